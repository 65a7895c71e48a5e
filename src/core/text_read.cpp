// Both line-end rules. The read rule is an in-place collapse over the file
// image, piece by piece: sixteen bytes at a time, each block stored back
// whole. The write rule expands a buffer at a time as it is sent.
#include "core/text_read.h"

#include <bit>
#include <cstring>

#include "core/byte_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <tmmintrin.h>
#define TAVELMOR_SHUFFLE_COLLAPSE 1  // the collapse and the expansion
#endif

namespace {

#if defined(__SSE2__)
// Loads the block at `at` and returns its CRs that a LF follows, one bit
// each: the block a byte later is compared too, so 17 bytes are read.
inline unsigned crlf_pairs(const unsigned char* at, __m128i& block) {
    block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\r')),
                                                                 _mm_cmpeq_epi8(next, _mm_set1_epi8('\n')))));
}
#endif

#if defined(TAVELMOR_SHUFFLE_COLLAPSE)
// Shuffles for half a block, eight bytes, chosen by the eight bits of its
// line ends. Built once, at compile time.
struct HalfShuffles {
    // the bytes whose bit is clear, moved down in order; 0x80 (a zero byte)
    // behind them
    alignas(8) unsigned char compact[256][8];
    // each byte in order, and before each whose bit is set a place for its
    // CR: 0x80, so the shuffle leaves a zero there for the CR to be laid in
    alignas(16) unsigned char expand[256][16];
    // how many bits are set: a load, where the CPU may lack a count
    // instruction and the library's count is a call
    unsigned char ones[256];
};

constexpr HalfShuffles make_half_shuffles() {
    HalfShuffles shuffles{};
    for (int bits = 0; bits < 256; ++bits) {
        int kept = 0;
        int spread = 0;
        for (int j = 0; j < 8; ++j) {
            if ((bits >> j & 1) == 0) shuffles.compact[bits][kept++] = static_cast<unsigned char>(j);
            if ((bits >> j & 1) != 0) shuffles.expand[bits][spread++] = 0x80;
            shuffles.expand[bits][spread++] = static_cast<unsigned char>(j);
        }
        shuffles.ones[bits] = static_cast<unsigned char>(8 - kept);
        for (; kept < 8; ++kept) shuffles.compact[bits][kept] = 0x80;
        for (; spread < 16; ++spread) shuffles.expand[bits][spread] = 0x80;
    }
    return shuffles;
}

constexpr HalfShuffles HALF = make_half_shuffles();

// Whole blocks of sixteen, each stored back with its CR LF pairs' CRs
// shuffled out, half a block at a time: no branch on where or how many lines
// end. Moves `read` and `write` on while 17 bytes remain.
__attribute__((target("ssse3"))) void collapse_blocks_shuffled(unsigned char* bytes, std::size_t& read_at,
                                                               std::size_t& write_at, std::size_t n) {
    // copies of their own: a store into `bytes` could alias the caller's
    std::size_t read = read_at;
    std::size_t write = write_at;
    while (n - read >= 17) {
        __m128i block;
        const unsigned pairs = crlf_pairs(bytes + read, block);
        const unsigned low = pairs & 0xFFu;
        const unsigned high = pairs >> 8;
        const __m128i low_kept =
            _mm_shuffle_epi8(block, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(HALF.compact[low])));
        const __m128i high_kept = _mm_shuffle_epi8(
            _mm_srli_si128(block, 8), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(HALF.compact[high])));
        // eight bytes each, all inside [write, read + 16): the block is
        // taken, so no byte not yet read is overwritten
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + write), low_kept);
        write += 8u - HALF.ones[low];
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + write), high_kept);
        write += 8u - HALF.ones[high];
        read += 16;
    }
    read_at = read;
    write_at = write;
}

// The eight bytes at the bottom of `half`, each line feed as CR LF, stored at
// `to` as 16 bytes; returns where the expanded bytes end. The shuffle spreads
// the bytes and the CRs are laid into the gaps it leaves.
__attribute__((target("ssse3"))) inline unsigned char* expand_half(unsigned char* to, __m128i half,
                                                                   unsigned bits) {
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(HALF.expand[bits]));
    // a shuffle place with its top bit set is a CR's
    const __m128i cr_places = _mm_cmplt_epi8(shuffle, _mm_setzero_si128());
    const __m128i spread =
        _mm_or_si128(_mm_shuffle_epi8(half, shuffle), _mm_and_si128(cr_places, _mm_set1_epi8('\r')));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), spread);
    return to + 8 + HALF.ones[bits];
}

// Whole blocks of sixteen, each line feed as CR LF, half a block at a time.
// Moves `i` and `to` on while 16 bytes remain; each store reaches at most 16
// bytes past where its half begins, inside the 2n the caller has room for.
__attribute__((target("ssse3"))) void expand_blocks_shuffled(unsigned char*& to_at, const unsigned char* from,
                                                             std::size_t& i_at, std::size_t n) {
    unsigned char* to = to_at;
    std::size_t i = i_at;
    const __m128i line_feeds = _mm_set1_epi8('\n');
    while (n - i >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, line_feeds)));
        if (hits == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block);
            to += 16;
        } else {
            to = expand_half(to, block, hits & 0xFFu);
            to = expand_half(to, _mm_srli_si128(block, 8), hits >> 8);
        }
        i += 16;
    }
    to_at = to;
    i_at = i;
}

bool has_byte_shuffle() {
    // one question to the processor: the compiler's own feature check would
    // ask it a few dozen at every start, each a trap on a virtual machine
    static const bool has = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_SSSE3) != 0;
    }();
    return has;
}
#endif

// The CR LF part of the rule over bytes[read, n), moved down to `write`
// (write <= read): returns where the collapsed bytes end. The CR of a pair
// goes; a CR that is the range's last byte counts as a lone one.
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
#if defined(TAVELMOR_SHUFFLE_COLLAPSE)
    if (has_byte_shuffle()) collapse_blocks_shuffled(bytes, read, write, n);
#endif
#if defined(__SSE2__)
    // while 17 bytes remain, the look a byte ahead stays in the file
    while (n - read >= 17) {
        __m128i block;
        const unsigned pairs = crlf_pairs(bytes + read, block);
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

}  // namespace

void apply_read_rule_to_piece(unsigned char* block, ReadProgress& progress) {
    const bool held = progress.used > progress.kept && block[progress.used - 1] == '\r';
    progress.kept =
        collapse_crlf(block, progress.kept, progress.kept, held ? progress.used - 1 : progress.used);
    if (held) block[progress.kept] = '\r';
    progress.used = progress.kept + (held ? 1 : 0);
}

std::size_t finish_read_rule(unsigned char* block, ReadProgress& progress) {
    progress.kept = progress.used;
    // a Ctrl-Z ends the file only as its very last byte; the rule keeps the
    // file's last byte last, so it is the message's last byte now
    if (progress.kept > 0 && block[progress.kept - 1] == 0x1A) --progress.kept;
    return progress.kept;
}

std::size_t apply_read_rule(unsigned char* bytes, std::size_t n) {
    ReadProgress progress{0, n};
    apply_read_rule_to_piece(bytes, progress);
    return finish_read_rule(bytes, progress);
}

std::size_t expand_line_feeds(unsigned char* to, const unsigned char* from, std::size_t n) {
    unsigned char* const start = to;
    std::size_t i = 0;
#if defined(TAVELMOR_SHUFFLE_COLLAPSE)
    if (has_byte_shuffle()) expand_blocks_shuffled(to, from, i, n);
#endif
#if defined(__SSE2__)
    // sixteen bytes at a time; a block with a line feed is taken up to it
    const __m128i line_feeds = _mm_set1_epi8('\n');
    while (n - i >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block);
        const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, line_feeds)));
        if (hits == 0) {
            to += 16;
            i += 16;
            continue;
        }
        const auto before = static_cast<std::size_t>(std::countr_zero(hits));
        to += before;
        *to++ = '\r';
        *to++ = '\n';
        i += before + 1;
    }
    // the rest as the last sixteen bytes, when they hold no line feed: the
    // first of them were copied one for one already
    if (i < n && n >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(block, line_feeds)) == 0) {
            const std::size_t left = n - i;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to - (16 - left)), block);
            return static_cast<std::size_t>(to - start) + left;
        }
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        // eight bytes at a time, the same way
        while (n - i >= sizeof(Word)) {
            const Word word = load_word(from + i);
            store_word(to, word);
            const Word hits = byte_bits(word, '\n');
            if (hits == 0) {
                to += sizeof(Word);
                i += sizeof(Word);
                continue;
            }
            const auto before = static_cast<std::size_t>(std::countr_zero(hits)) / 8;
            to += before;
            *to++ = '\r';
            *to++ = '\n';
            i += before + 1;
        }
        if (i < n && n >= sizeof(Word)) {
            const Word word = load_word(from + n - sizeof(Word));
            if (byte_bits(word, '\n') == 0) {
                const std::size_t left = n - i;
                store_word(to - (sizeof(Word) - left), word);
                return static_cast<std::size_t>(to - start) + left;
            }
        }
    }
    for (; i < n; ++i) {
        const unsigned char c = from[i];
        *to = '\r';
        to += c == '\n';
        *to++ = c;
    }
    return static_cast<std::size_t>(to - start);
}
