// The byte kernels against their models, the same rules one byte at a time:
// every length around the block sizes, every offset, the wanted bytes at
// every place, and bytes at and above 0x80.
#include "core/byte_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/out_stream.h"
#include "models.h"
#include "support.h"

namespace {

// Every byte value turns up: letters of both cases near the edges of a-z,
// the searched bytes, and 0x80 and above.
std::string sample(std::size_t n, std::uint64_t seed) {
    constexpr unsigned char BYTES[] = {'a',  'z',  'A',  'Z',        '`',  '{',       '@', '[', '<',
                                       '>',  '\n', 0x80, 0xE1,       0xFA, 0xFF,      0,   'm', '\t',
                                       0x1F, ' ',  0x7F, 0x7E,       'c',  'C',       's', 'S', '*',
                                       0xE3, 0xF3, '#',  'S' | 0x80, '&',  '&' | 0x80};
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        text += static_cast<char>(BYTES[(seed >> 33) % sizeof BYTES]);
    }
    return text;
}

TEST(FindFirstOf, agreesWithItsModel) {
    for (std::size_t n = 0; n <= 70; ++n) {
        const std::string text = sample(n, n);
        GuardedMessage guarded(text);  // a read past the end faults
        const unsigned char* bytes = guarded.text().bytes;
        const auto end = static_cast<Pos>(n);
        for (Pos p = 0; p <= end; ++p) {
            EXPECT_EQ(find_first_of3(bytes, p, end, '<', '>', '\n'),
                      find_first_of3_model(bytes, p, end, '<', '>', '\n'))
                << "length " << n << ", from " << p;
            EXPECT_EQ(find_first_of3(bytes, p, end, 0xFF, 0xFF, 0xFF),
                      find_first_of3_model(bytes, p, end, 0xFF, 0xFF, 0xFF))
                << "length " << n << ", from " << p;
            EXPECT_EQ(find_first_of4(bytes, p, end, '<', '>', '&', '\n'),
                      find_first_of4_model(bytes, p, end, '<', '>', '&', '\n'))
                << "length " << n << ", from " << p;
        }
    }
}

// A block of 64 flush against the page's end, all "<", all line feeds or
// all high bytes too: the masks reach every bit, the weights their largest
// sums.
TEST(ClassifyBlock, agreesWithItsModel) {
    constexpr ExtraWeights WEIGHTS{4, 87};
    const auto expect_agrees = [&](const std::string& text, bool weigh, bool want_highs) {
        GuardedMessage guarded(text);
        const BlockClasses c = classify_block(guarded.text().bytes, WEIGHTS, weigh, want_highs);
        const BlockClasses model = classify_block_model(guarded.text().bytes, WEIGHTS, weigh, want_highs);
        EXPECT_EQ(c.line_feeds, model.line_feeds) << escaped(text);
        EXPECT_EQ(c.lts, model.lts) << escaped(text);
        EXPECT_EQ(c.gts, model.gts) << escaped(text);
        EXPECT_EQ(c.highs, model.highs) << escaped(text);
        EXPECT_EQ(c.extra, model.extra) << escaped(text);
    };
    for (const char fill : {'<', '\n', '\xff'}) {
        for (const bool weigh : {true, false}) {
            for (const bool want_highs : {true, false}) expect_agrees(std::string(64, fill), weigh, want_highs);
        }
    }
    for (std::uint64_t seed = 0; seed < 200; ++seed) expect_agrees(sample(64, seed), true, true);
}

TEST(FindHeaderMark, agreesWithItsModel) {
    for (std::size_t n = 0; n <= 70; ++n) {
        for (std::uint64_t seed = 0; seed < 4; ++seed) {
            const std::string text = sample(n, seed * 31 + n);
            GuardedMessage guarded(text);  // a read past the end faults
            const unsigned char* bytes = guarded.text().bytes;
            const auto end = static_cast<Pos>(n);
            for (Pos p = 0; p <= end; ++p) {
                EXPECT_EQ(find_header_mark(bytes, p, end), find_header_mark_model(bytes, p, end))
                    << "length " << n << ", seed " << seed << ", from " << p;
            }
        }
    }
}

TEST(FindLtOrControl, agreesWithItsModel) {
    for (std::size_t n = 0; n <= 70; ++n) {
        const std::string text = sample(n, n + 7);
        GuardedMessage guarded(text);  // a read past the end faults
        const unsigned char* bytes = guarded.text().bytes;
        const auto end = static_cast<Pos>(n);
        for (Pos p = 0; p <= end; ++p) {
            EXPECT_EQ(find_lt_or_control(bytes, p, end), find_lt_or_control_model(bytes, p, end))
                << "length " << n << ", from " << p;
        }
    }
}

TEST(LineFeedRunEnd, agreesWithItsModel) {
    for (std::size_t n = 0; n <= 40; ++n) {
        // runs of line feeds of every length, between other bytes
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += (i * 7 + n) % 11 == 0 ? 'x' : '\n';
        GuardedMessage guarded(text);  // a read past the end faults
        const unsigned char* bytes = guarded.text().bytes;
        const auto end = static_cast<Pos>(n);
        for (Pos p = 0; p <= end; ++p) {
            EXPECT_EQ(line_feed_run_end(bytes, p, end), line_feed_run_end_model(bytes, p, end))
                << "length " << n << ", from " << p;
        }
    }
}

using CopyKernel = void (*)(unsigned char*, const unsigned char*, std::size_t);

// A changing copy against its model, each length and sample read flush
// against an unreadable page.
void expect_copy_agrees(CopyKernel kernel, CopyKernel model) {
    for (std::size_t n = 0; n <= 70; ++n) {
        for (std::uint64_t seed = 0; seed < 20; ++seed) {
            const std::string text = sample(n, seed * 101 + n);
            GuardedMessage guarded(text);
            std::string got(n, '\0');
            std::string want(n, '\0');
            kernel(reinterpret_cast<unsigned char*>(got.data()), guarded.text().bytes, n);
            model(reinterpret_cast<unsigned char*>(want.data()), guarded.text().bytes, n);
            ASSERT_EQ(got, want) << "length " << n << ", seed " << seed;
        }
    }
}

TEST(UpperBytes, agreesWithItsModel) { expect_copy_agrees(upper_bytes, upper_bytes_model); }

TEST(BlankLineFeeds, agreesWithItsModel) {
    expect_copy_agrees(blank_line_feeds, blank_line_feeds_model);
    // the word kernel alone: a line feed beside bytes that differ from it by one bit, and 0x8A
    const unsigned char word[8] = {'\n', 0x0B, 0x8A, '\n', 0x0A ^ 0x80, 0x02, '\n', 0x0E};
    const unsigned char want[8] = {' ', 0x0B, 0x8A, ' ', 0x0A ^ 0x80, 0x02, ' ', 0x0E};
    unsigned char got[8];
    store_word(got, blank_line_feeds_word(load_word(word)));
    EXPECT_EQ(std::string(got, got + 8), std::string(want, want + 8));
}

// The stream operation: runs of every length, cut where a small buffer
// fills, agree with the model written byte by byte, and read nothing past
// their own bytes.
TEST(EmitUpper, agreesWithItsModelAcrossBufferCuts) {
    std::string got;
    std::string want;
    OutStream out = memory_stream(got, 100);
    for (std::size_t n = 0; n <= 70; ++n) {
        const std::string text = sample(n, n + 7);
        // flush against an unreadable page: a short run reads only its own bytes
        GuardedMessage guarded(text);
        const auto* bytes = guarded.text().bytes;
        emit_upper(out, bytes, n);
        std::string upper(n, '\0');
        upper_bytes_model(reinterpret_cast<unsigned char*>(upper.data()), bytes, n);
        want += upper;
    }
    ASSERT_TRUE(finish_stream(out));
    EXPECT_EQ(got, want);
}

}  // namespace
