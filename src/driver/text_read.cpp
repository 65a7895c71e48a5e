// The read rule as one in-place collapse over the file image: sixteen bytes
// at a time, each block stored back whole where it holds no CR LF pair.
#include "driver/text_read.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

std::size_t collapse_crlf(unsigned char* bytes, std::size_t write, std::size_t read, std::size_t n) {
    if (read == n) return write;
    // while nothing has moved, nothing moves up to the first CR: a file with
    // LF line ends is left as it is
    if (write == read) {
        const void* first_cr = std::memchr(bytes + read, '\r', n - read);
        if (first_cr == nullptr) return n;
        read = static_cast<std::size_t>(static_cast<const unsigned char*>(first_cr) - bytes);
        write = read;
    }
#if defined(__SSE2__)
    // a block at `read` and the one a byte later find the CRs that a LF
    // follows; while 17 bytes remain, the second load stays in the file
    const __m128i crs = _mm_set1_epi8('\r');
    const __m128i lfs = _mm_set1_epi8('\n');
    while (n - read >= 17) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + read));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + read + 1));
        const auto pairs = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(block, crs), _mm_cmpeq_epi8(next, lfs))));
        if (pairs == 0) {
            // the whole block is taken, so storing it cannot overwrite a byte
            // not yet read
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + write), block);
            read += 16;
            write += 16;
            continue;
        }
        // the bytes before the pair's CR move down; the CR goes
        const auto before = static_cast<std::size_t>(std::countr_zero(pairs));
        if (read - write >= 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + write), block);
        } else {
            std::memmove(bytes + write, bytes + read, before);
        }
        write += before;
        read += before + 1;
    }
#endif
    // the last bytes one at a time: the CR of a CR LF pair is dropped, a lone
    // one is text
    for (; read < n; ++read) {
        if (bytes[read] == '\r' && read + 1 < n && bytes[read + 1] == '\n') continue;
        bytes[write++] = bytes[read];
    }
    return write;
}

std::size_t apply_read_rule(unsigned char* bytes, std::size_t n) {
    // a Ctrl-Z ends the file only as its very last byte
    if (n > 0 && bytes[n - 1] == 0x1A) --n;
    return collapse_crlf(bytes, 0, 0, n);
}
