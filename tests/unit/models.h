// The byte kernels' and the read and write rules' models: the same rule
// one byte at a time, which the tests and the fuzz target hold the fast
// versions to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/ascii.h"
#include "core/byte_kernels.h"
#include "core/message_text.h"

inline Pos find_first_of3_model(const unsigned char* bytes, Pos p, Pos end, unsigned char a, unsigned char b,
                                unsigned char c) {
    for (; p < end; ++p) {
        if (bytes[p] == a || bytes[p] == b || bytes[p] == c) return p;
    }
    return end;
}

inline Pos find_first_of4_model(const unsigned char* bytes, Pos p, Pos end, unsigned char a, unsigned char b,
                                unsigned char c, unsigned char d) {
    for (; p < end; ++p) {
        if (bytes[p] == a || bytes[p] == b || bytes[p] == c || bytes[p] == d) return p;
    }
    return end;
}

inline Pos find_header_mark_model(const unsigned char* bytes, Pos p, Pos end) {
    for (; p < end; ++p) {
        const unsigned char b = bytes[p];
        if (b == '\n' || b == 'C' || b == 'c' || b == 'S' || b == 's') return p;
    }
    return end;
}

inline Pos line_feed_run_end_model(const unsigned char* bytes, Pos p, Pos end) {
    while (p < end && bytes[p] == '\n') ++p;
    return p;
}

inline Pos find_lt_or_control_model(const unsigned char* bytes, Pos p, Pos end) {
    for (; p < end; ++p) {
        if (bytes[p] < 0x20 || bytes[p] == '<' || bytes[p] >= 0x7F) return p;
    }
    return end;
}

inline void upper_bytes_model(unsigned char* to, const unsigned char* from, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) to[i] = upper_ascii(from[i]);
}

inline void blank_line_feeds_model(unsigned char* to, const unsigned char* from, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i] == '\n' ? ' ' : from[i];
}

// The classes of 64 bytes one byte at a time.
inline BlockClasses classify_block_model(const unsigned char* at, ExtraWeights w, bool weigh, bool want_highs) {
    BlockClasses c;
    for (unsigned i = 0; i < 64; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        const unsigned char b = at[i];
        if (b == '\n') c.line_feeds |= bit;
        if (b == '<') c.lts |= bit;
        if (b == '>') c.gts |= bit;
        if (b >= 0x80 && want_highs) c.highs |= bit;
        if (!weigh) continue;
        if (b == '\n' || b == '&' || b == '>') c.extra += w.other;
        if (b == '<') c.extra += w.lt;
    }
    return c;
}

// The read rule one byte at a time, over a whole image.
inline std::size_t apply_read_rule_model(unsigned char* bytes, std::size_t n) {
    if (n > 0 && bytes[n - 1] == 0x1A) --n;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] == '\r' && i + 1 < n && bytes[i + 1] == '\n') continue;
        bytes[kept++] = bytes[i];
    }
    return kept;
}

// The write rule one byte at a time.
inline std::size_t expand_line_feeds_model(unsigned char* to, const unsigned char* from, std::size_t n) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (from[i] == '\n') to[k++] = '\r';
        to[k++] = from[i];
    }
    return k;
}
