// Finding the end of a run of ordinary body bytes, so that each run goes out
// in one block. Blocks of sixteen bytes (SSE2) or words of eight are tested at
// once while that many remain; the rest byte by byte through a table. Nothing
// at or after `end` is read.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/message_text.h"

namespace byte_scan {

constexpr std::uint64_t ONES = 0x0101010101010101u;
constexpr std::uint64_t HIGHS = 0x8080808080808080u;

// Nonzero when some byte of `word` is zero.
constexpr std::uint64_t has_zero_byte(std::uint64_t word) { return (word - ONES) & ~word & HIGHS; }

constexpr std::array<bool, 256> stop_table(bool line_feed_stops) {
    std::array<bool, 256> stops{};
    stops['<'] = true;
    stops['>'] = true;
    stops['\n'] = line_feed_stops;
    return stops;
}

// Outside nofill a line feed means something; inside it is text.
inline constexpr std::array<bool, 256> FILL_STOPS = stop_table(true);
inline constexpr std::array<bool, 256> NOFILL_STOPS = stop_table(false);

}  // namespace byte_scan

// The first position in [p, end) that holds "<", ">" or (when
// `line_feed_stops`) a line feed; `end` when there is none.
inline Pos next_stop(const unsigned char* bytes, Pos p, Pos end, bool line_feed_stops) {
    using namespace byte_scan;
#if defined(__SSE2__)
    const __m128i lt16 = _mm_set1_epi8('<');
    const __m128i gt16 = _mm_set1_epi8('>');
    const __m128i lf16 = _mm_set1_epi8(line_feed_stops ? '\n' : '<');
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + p));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, lt16), _mm_cmpeq_epi8(block, gt16)),
                                          _mm_cmpeq_epi8(block, lf16));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0) return p + std::countr_zero(mask);
        p += 16;
    }
#endif
    const std::uint64_t lt = ONES * '<';
    const std::uint64_t gt = ONES * '>';
    const std::uint64_t lf = ONES * (line_feed_stops ? '\n' : '<');
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + p, sizeof word);
        if (has_zero_byte(word ^ lt) | has_zero_byte(word ^ gt) | has_zero_byte(word ^ lf)) break;
        p += 8;
    }
    const auto& stops = line_feed_stops ? FILL_STOPS : NOFILL_STOPS;
    while (p < end && !stops[bytes[p]]) ++p;
    return p;
}
