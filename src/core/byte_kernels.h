// The byte kernels that the renderers and the output stream share: words of
// eight bytes tested or changed at once, blocks of sixteen where SSE2 is
// there. The tests hold each kernel to its model, the same rule one byte at
// a time (tests/unit/models.h).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/ascii.h"
#include "core/message_text.h"

using Word = std::uint64_t;
inline constexpr Word ONES = 0x0101010101010101u;
inline constexpr Word HIGHS = 0x8080808080808080u;

inline Word load_word(const unsigned char* at) {
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

inline void store_word(unsigned char* at, Word word) { std::memcpy(at, &word, sizeof word); }

// Nonzero when some byte of `word` is zero. Bits above the first zero byte
// may be false alarms; the lowest one is always exact.
constexpr Word zero_byte_bits(Word word) { return (word - ONES) & ~word & HIGHS; }

// The same for the bytes of `word` that equal `c`.
constexpr Word byte_bits(Word word, unsigned char c) { return zero_byte_bits(word ^ (ONES * c)); }

// a-z upper-cased in all eight bytes of a word; every other byte, 0x80 and
// above too, stays. No byte's sum carries into the next.
constexpr Word upper_word(Word word) {
    const Word low7 = word & ~HIGHS;
    const Word from_a = low7 + ONES * (0x80 - 'a');      // high bit: at least 'a'
    const Word past_z = low7 + ONES * (0x80 - 'z' - 1);  // high bit: beyond 'z'
    const Word lower = from_a & ~past_z & ~word & HIGHS;
    return word - (lower >> 2);
}
static_assert(upper_word(0x617A40605B7B80E1u) == 0x415A40605B7B80E1u);

// The search loop that the finders below share: sixteen bytes at a time
// where SSE2 is there (`kind.block` sets all bits of each byte sought),
// then eight (`kind.word` is nonzero when some byte may be one; the bytes
// decide), then one at a time (`kind.byte`). Nothing at or after `end` is
// read.
template <class Kind>
inline Pos find_first(const unsigned char* bytes, Pos p, Pos end, const Kind& kind) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + p));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(kind.block(block)));
        if (mask != 0) return p + std::countr_zero(mask);
        p += 16;
    }
#endif
    while (end - p >= 8) {
        if (kind.word(load_word(bytes + p)) != 0) break;
        p += 8;
    }
    while (p < end && !kind.byte(bytes[p])) ++p;
    return p;
}

// Three byte values sought.
struct ThreeBytes {
    unsigned char a, b, c;
#if defined(__SSE2__)
    __m128i block(__m128i x) const {
        return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(a))),
                                         _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(b)))),
                            _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(c))));
    }
#endif
    Word word(Word w) const { return byte_bits(w, a) | byte_bits(w, b) | byte_bits(w, c); }
    bool byte(unsigned char x) const { return x == a || x == b || x == c; }
};

// The first position in [p, end) that holds a, b or c; `end` when there is
// none. Give a value twice to look for two. Nothing at or after `end` is
// read.
inline Pos find_first_of3(const unsigned char* bytes, Pos p, Pos end, unsigned char a, unsigned char b,
                          unsigned char c) {
    return find_first(bytes, p, end, ThreeBytes{a, b, c});
}

// Four byte values sought.
struct FourBytes {
    unsigned char a, b, c, d;
#if defined(__SSE2__)
    __m128i block(__m128i x) const {
        return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(a))),
                                         _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(b)))),
                            _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(c))),
                                         _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(d)))));
    }
#endif
    Word word(Word w) const { return byte_bits(w, a) | byte_bits(w, b) | byte_bits(w, c) | byte_bits(w, d); }
    bool byte(unsigned char x) const { return x == a || x == b || x == c || x == d; }
};

// The first position in [p, end) that holds a, b, c or d; `end` when there
// is none. Give a value twice to look for three. Nothing at or after `end`
// is read.
inline Pos find_first_of4(const unsigned char* bytes, Pos p, Pos end, unsigned char a, unsigned char b,
                          unsigned char c, unsigned char d) {
    return find_first(bytes, p, end, FourBytes{a, b, c, d});
}

// A line feed, C, c, S or s: a byte with 0x20 set is c or s only if it
// was C, c, S or s.
struct HeaderMark {
#if defined(__SSE2__)
    static __m128i block(__m128i x) {
        const __m128i folded = _mm_or_si128(x, _mm_set1_epi8(0x20));
        return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('c')),
                                         _mm_cmpeq_epi8(folded, _mm_set1_epi8('s'))),
                            _mm_cmpeq_epi8(x, _mm_set1_epi8('\n')));
    }
#endif
    static Word word(Word w) {
        const Word folded = w | (ONES * 0x20);
        return byte_bits(folded, 'c') | byte_bits(folded, 's') | byte_bits(w, '\n');
    }
    static bool byte(unsigned char x) { return (x | 0x20) == 'c' || (x | 0x20) == 's' || x == '\n'; }
};

// The first position in [p, end) that holds a line feed, C, c, S or s;
// `end` when there is none. The header pass copies the bytes between them
// as they stand: only there can a field it changes begin, or the header
// end. Nothing at or after `end` is read.
inline Pos find_header_mark(const unsigned char* bytes, Pos p, Pos end) {
    return find_first(bytes, p, end, HeaderMark{});
}

// The first position in [p, end) that is not a line feed; `end` when the
// rest is line feeds. Eight bytes are compared at once: the lowest set bit
// of a word XOR line feeds lies in its first other byte.
inline Pos line_feed_run_end(const unsigned char* bytes, Pos p, Pos end) {
    if constexpr (std::endian::native == std::endian::little) {
        for (; end - p >= 8; p += 8) {
            const Word others = load_word(bytes + p) ^ (ONES * '\n');
            if (others != 0) return p + std::countr_zero(others) / 8;
        }
    }
    while (p < end && bytes[p] == '\n') ++p;
    return p;
}

// "<", a control byte (below 0x20) or DEL, or a byte from 0x80 on.
struct LtOrControl {
#if defined(__SSE2__)
    static __m128i block(__m128i x) {
        // as signed bytes, those from 0x80 on lie below zero: one compare
        // finds them and those below 0x20
        return _mm_or_si128(
            _mm_cmplt_epi8(x, _mm_set1_epi8(0x20)),
            _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('<')), _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F))));
    }
#endif
    static Word word(Word w) {
        // bytes below 0x20 have their high bit set by the subtraction and clear in the word
        const Word control = (w - ONES * 0x20) & ~w & HIGHS;
        return control | (w & HIGHS) | byte_bits(w, '<') | byte_bits(w, 0x7F);
    }
    static bool byte(unsigned char x) { return x < 0x20 || x == '<' || x >= 0x7F; }
};

// The first position in [p, end) that holds "<", a control byte (below 0x20:
// line feed and tab among them), DEL or a byte from 0x80 on; `end` when
// there is none. The terminal rendering stops there: each of them means
// something to it (a byte from 0x80 on may begin a C1 control).
inline Pos find_lt_or_control(const unsigned char* bytes, Pos p, Pos end) {
    return find_first(bytes, p, end, LtOrControl{});
}

#if defined(__SSE2__)
// a-z upper-cased in a block of sixteen bytes.
inline __m128i upper_block(__m128i block) {
    // a-z moved to the bottom of the signed range, so one compare finds them
    const __m128i lower = _mm_cmplt_epi8(_mm_sub_epi8(block, _mm_set1_epi8(static_cast<char>('a' + 128))),
                                         _mm_set1_epi8(static_cast<char>(-128 + 26)));
    return _mm_sub_epi8(block, _mm_and_si128(lower, _mm_set1_epi8(0x20)));
}

// Copies n bytes, at most 16, to `to` with a-z upper-cased, storing a whole
// block of 16 there (`to` has room for 16). Only the n bytes at `from` are
// read: a short run is gathered into a block on the stack first.
inline void upper_short(unsigned char* to, const unsigned char* from, std::size_t n) {
    alignas(16) unsigned char gathered[16];
    std::memcpy(gathered, from, n);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                     upper_block(_mm_load_si128(reinterpret_cast<const __m128i*>(gathered))));
}
#endif

// The copy loop that the changing copies below share: sixteen bytes at a
// time where SSE2 is there (`kind.block`), the rest as the last sixteen,
// which repeats a few bytes already done; fewer than sixteen as two
// overlapping words (`kind.word`), fewer than eight one by one
// (`kind.byte`). Each operation changes its bytes on their own, so a byte
// done twice comes out the same. `to` and `from` do not overlap.
template <class Kind>
[[gnu::always_inline]] inline void copy_changed(unsigned char* to, const unsigned char* from, std::size_t n,
                                                const Kind& kind) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const auto block16 = [&](std::size_t at) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), kind.block(block));
    };
    for (; n - i >= 16; i += 16) block16(i);
    if (i < n && n >= 16) {
        block16(n - 16);
        i = n;
    }
#endif
    if (n - i >= 8) {
        store_word(to + i, kind.word(load_word(from + i)));
        store_word(to + n - 8, kind.word(load_word(from + n - 8)));
        i = n;
    }
    for (; i < n; ++i) to[i] = kind.byte(from[i]);
}

// a-z upper-cased: the kernel of upper_bytes.
struct UpperCase {
#if defined(__SSE2__)
    static __m128i block(__m128i x) { return upper_block(x); }
#endif
    static Word word(Word w) { return upper_word(w); }
    static unsigned char byte(unsigned char c) { return upper_ascii(c); }
};

// Copies n bytes to `to` with a-z upper-cased. `to` and `from` do not
// overlap.
inline void upper_bytes(unsigned char* to, const unsigned char* from, std::size_t n) {
    copy_changed(to, from, n, UpperCase{});
}

// A word with every line feed made a blank: the high bit of each byte that
// was a line feed is found exactly (no carry crosses a byte), then moved to
// the bits that tell the two apart.
inline Word blank_line_feeds_word(Word w) {
    constexpr Word LOWS = ~HIGHS;
    const Word x = w ^ (ONES * '\n');
    const Word line_feeds = ~(((x & LOWS) + LOWS) | x) & HIGHS;
    return w ^ ((line_feeds >> 7) * ('\n' ^ ' '));
}

// Every line feed made a blank: the kernel of blank_line_feeds.
struct LineFeedsBlank {
#if defined(__SSE2__)
    static __m128i block(__m128i x) {
        const __m128i line_feeds = _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'));
        return _mm_xor_si128(x, _mm_and_si128(line_feeds, _mm_set1_epi8('\n' ^ ' ')));
    }
#endif
    static Word word(Word w) { return blank_line_feeds_word(w); }
    static unsigned char byte(unsigned char c) { return c == '\n' ? ' ' : c; }
};

// Copies n bytes to `to` with every line feed made a blank. `to` and `from`
// do not overlap.
inline void blank_line_feeds(unsigned char* to, const unsigned char* from, std::size_t n) {
    copy_changed(to, from, n, LineFeedsBlank{});
}

// Where the bytes of a block of 64 that a bound on the renderings weighs
// stand, as masks (bit i for byte i): line feeds, "<", ">", bytes from 0x80
// on; and `extra`, the sum of the weights given to line feeds, "&", ">"
// and "<".
struct BlockClasses {
    std::uint64_t line_feeds = 0;
    std::uint64_t lts = 0;
    std::uint64_t gts = 0;
    std::uint64_t highs = 0;
    std::size_t extra = 0;
};

// The weight of a line feed, "&" or ">", and that of "<".
struct ExtraWeights {
    unsigned char other;
    unsigned char lt;
};

// The classes of the 64 bytes at `at`, all of them readable; `extra` only
// when `weigh`, `highs` only when `want_highs`.
[[gnu::always_inline]] inline BlockClasses classify_block(const unsigned char* at, ExtraWeights w, bool weigh,
                                                          bool want_highs = true) {
    BlockClasses c;
#if defined(__SSE2__)
    // the weights of line feeds, "&" and ">" summed in bytes (four blocks
    // give at most four times the largest), the "<" counted apart; the
    // bytes or'ed, to tell whether any is high
    __m128i small = _mm_setzero_si128();
    __m128i lt_count = _mm_setzero_si128();
    __m128i any = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * k));
        const __m128i lf = _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'));
        const __m128i lt = _mm_cmpeq_epi8(x, _mm_set1_epi8('<'));
        const __m128i gt = _mm_cmpeq_epi8(x, _mm_set1_epi8('>'));
        const auto bits = [&](__m128i m) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << (16 * k);
        };
        c.line_feeds |= bits(lf);
        c.lts |= bits(lt);
        c.gts |= bits(gt);
        any = _mm_or_si128(any, x);
        if (!weigh) continue;
        const __m128i amp = _mm_cmpeq_epi8(x, _mm_set1_epi8('&'));
        small = _mm_add_epi8(small, _mm_and_si128(_mm_or_si128(_mm_or_si128(lf, amp), gt),
                                                  _mm_set1_epi8(static_cast<char>(w.other))));
        lt_count = _mm_sub_epi8(lt_count, lt);
    }
    if (weigh) {
        const __m128i sums = _mm_add_epi64(_mm_sad_epu8(small, _mm_setzero_si128()),
                                           _mm_mullo_epi16(_mm_sad_epu8(lt_count, _mm_setzero_si128()),
                                                           _mm_set1_epi16(static_cast<short>(w.lt))));
        c.extra = static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                  static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    }
    if (want_highs && _mm_movemask_epi8(any) != 0) {
        for (int k = 0; k < 4; ++k) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * k));
            c.highs |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(x))) << (16 * k);
        }
    }
#else
    for (unsigned i = 0; i < 64; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        const unsigned char b = at[i];
        c.line_feeds |= b == '\n' ? bit : 0;
        c.lts |= b == '<' ? bit : 0;
        c.gts |= b == '>' ? bit : 0;
        if (want_highs) c.highs |= b >= 0x80 ? bit : 0;
        if (weigh) c.extra += b == '\n' || b == '&' || b == '>' ? w.other : b == '<' ? w.lt : 0;
    }
#endif
    return c;
}
