// The line-end rules: what a file's bytes become in the message, and what
// a stream's line feeds become in a file.
#include "core/text_read.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "models.h"
#include "support.h"

namespace {

std::string read_rule(std::string_view file) {
    std::string bytes(file);
    const auto n = apply_read_rule(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    bytes.resize(n);
    return bytes;
}

struct ReadCase {
    std::string_view file;
    std::string_view message;
};

using namespace std::string_view_literals;

constexpr ReadCase READ_CASES[] = {
    {"", ""},
    {"a\r\nb\r\n", "a\nb\n"},
    {"a\nb\n", "a\nb\n"},
    {"a\rb", "a\rb"},        // a lone CR is ordinary text
    {"a\r", "a\r"},          // so is a CR that ends the file
    {"a\r\r\nb", "a\r\nb"},  // two CRs and a LF: one CR stays
    {"\r\n\r\n", "\n\n"},
    {"\r", "\r"},
    {"a\x1A", "a"},  // a final Ctrl-Z goes
    {"\x1A", ""},
    {"a\x1A"
     "b",
     "a\x1A"
     "b"},                   // an inner one stays
    {"a\x1A\x1A", "a\x1A"},  // of two at the end, the first stays
    {"a\r\x1A", "a\r"},
    {"a\r\n\x1A", "a\n"},
    {"\x1A\r\n", "\x1A\n"},
    {"x\0y\xFFz"sv, "x\0y\xFFz"sv},  // zero bytes and 0xFF are bytes like any other
    {"\n\r\n\r", "\n\n\r"},
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << '"' << escaped(c.file) << '"'; }

class ReadRule : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadRule, givesTheMessage) { EXPECT_EQ(read_rule(GetParam().file), GetParam().message); }

INSTANTIATE_TEST_SUITE_P(edge_cases, ReadRule, testing::ValuesIn(READ_CASES), NameBy<&ReadCase::file>());

TEST(ReadRule, longRunsOfLineEnds) {
    std::string file;
    std::string message;
    for (int i = 0; i < 100000; ++i) {
        file += (i % 3 == 0) ? "line\r\n" : (i % 3 == 1 ? "cr\rlf\n" : "x\r\r\n");
        message += (i % 3 == 0) ? "line\n" : (i % 3 == 1 ? "cr\rlf\n" : "x\r\n");
    }
    EXPECT_EQ(read_rule(file), message);
}

// The rule one byte at a time, to compare against.
std::string model(std::string_view file) {
    std::string bytes(file);
    bytes.resize(apply_read_rule_model(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()));
    return bytes;
}

// A pseudo-random source the agreement tests share.
struct Draw {
    std::uint64_t state;
    std::uint64_t operator()(std::uint64_t bound) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return (state >> 33) % bound;
    }
};

// How densely the agreement tests set line ends: the longest run of text
// between them. Runs of empty lines put several line ends, or all sixteen,
// into one block.
struct Density {
    const char* name;
    std::uint64_t longest_text;
};
void PrintTo(const Density& c, std::ostream* os) { *os << c.name; }

constexpr Density DENSITIES[] = {{"sparse", 40}, {"dense", 3}, {"runs", 1}};

class LineEndRule : public testing::TestWithParam<Density> {};

// Lines of every length up to a few blocks, CR LF pairs, lone CRs and CRs
// in runs, at every offset from the start and the end of the file.
TEST_P(LineEndRule, readRuleAgreesWithTheByteRule) {
    Draw next{12345};
    constexpr std::string_view PIECES[] = {"\r\n", "\r", "\n", "\r\r\n", "x", "\x1A", "\r\n\r\n"};
    for (int round = 0; round < 3000; ++round) {
        std::string file;
        const std::size_t pieces = next(40);
        for (std::size_t i = 0; i < pieces; ++i) {
            file.append(next(GetParam().longest_text), 'a' + static_cast<char>(i % 26));
            file += PIECES[next(std::size(PIECES))];
        }
        EXPECT_EQ(read_rule(file), model(file)) << "round " << round;
    }
}

// The write rule over lengths around the block sizes, line feeds (and CRs,
// which it leaves alone) at every place, the model's buffer and the
// kernel's both with room for 2n bytes.
TEST_P(LineEndRule, writeRuleAgreesWithTheByteRule) {
    Draw next{777};
    constexpr char ENDS[] = {'\n', '\n', '\r'};
    for (std::size_t n = 0; n <= 80; ++n) {
        for (int round = 0; round < 200; ++round) {
            std::string text;
            while (text.size() < n) {
                text.append(next(GetParam().longest_text), 'x');
                text += ENDS[next(std::size(ENDS))];
            }
            text.resize(n);
            const auto* from = reinterpret_cast<const unsigned char*>(text.data());
            std::string got(2 * n, '\0');
            std::string want(2 * n, '\0');
            got.resize(expand_line_feeds(reinterpret_cast<unsigned char*>(got.data()), from, n));
            want.resize(expand_line_feeds_model(reinterpret_cast<unsigned char*>(want.data()), from, n));
            ASSERT_EQ(got, want) << "length " << n << ", round " << round;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(line_ends, LineEndRule, testing::ValuesIn(DENSITIES), NameBy<&Density::name>());

}  // namespace
