// Finding the end of a run of ordinary bytes, so that a renderer can emit
// each run in one block: the first byte that is one of three given values.
// Blocks of sixteen bytes (SSE2) or words of eight are tested at once while
// that many remain, the rest byte by byte. Nothing at or after `end` is read.
#pragma once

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

}  // namespace byte_scan

// The first position in [p, end) that holds a, b or c; `end` when there is
// none. Give a value twice to look for two.
inline Pos find_first_of3(const unsigned char* bytes, Pos p, Pos end, unsigned char a, unsigned char b,
                          unsigned char c) {
    using namespace byte_scan;
#if defined(__SSE2__)
    const __m128i a16 = _mm_set1_epi8(static_cast<char>(a));
    const __m128i b16 = _mm_set1_epi8(static_cast<char>(b));
    const __m128i c16 = _mm_set1_epi8(static_cast<char>(c));
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + p));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, a16), _mm_cmpeq_epi8(block, b16)),
                                          _mm_cmpeq_epi8(block, c16));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0) return p + std::countr_zero(mask);
        p += 16;
    }
#endif
    const std::uint64_t a8 = ONES * a;
    const std::uint64_t b8 = ONES * b;
    const std::uint64_t c8 = ONES * c;
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + p, sizeof word);
        if (has_zero_byte(word ^ a8) | has_zero_byte(word ^ b8) | has_zero_byte(word ^ c8)) break;
        p += 8;
    }
    while (p < end && bytes[p] != a && bytes[p] != b && bytes[p] != c) ++p;
    return p;
}
