// The mbox text rules: where a message ends, its envelope and separator, and
// mboxrd quoting that gives back every byte. Messages sit flush against an
// unreadable page, so a read past the end faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folder/mbox_text.h"
#include "support.h"

namespace {

struct ChunkCase {
    const char* label;
    const char* mbox;
    std::size_t end;           // of the first chunk
    std::size_t envelope_end;  // its envelope's end
    std::size_t separator_at;  // where its separator begins
};
void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.label; }

class FirstChunk : public testing::TestWithParam<ChunkCase> {};

TEST_P(FirstChunk, IsCutAtTheNextEnvelope) {
    const ChunkCase& c = GetParam();
    const std::string mbox = c.mbox;
    const GuardedMessage guarded(mbox);
    const unsigned char* bytes = guarded.text().bytes;
    const std::size_t end = chunk_end(bytes, mbox.size(), 0);
    EXPECT_EQ(end, c.end);
    const MboxChunk chunk = cut_chunk(bytes, 0, end);
    EXPECT_EQ(chunk.envelope_end, c.envelope_end);
    EXPECT_EQ(chunk.separator_at, c.separator_at);
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, FirstChunk,
    testing::Values(
        ChunkCase{"two_messages", "From a\nS: x\n\nbody\n\nFrom b\nS: y\n\nz\n", 19, 7, 18},
        ChunkCase{"last_message", "From a\nS: x\n\nbody\n\n", 19, 7, 18},
        ChunkCase{"no_separator_at_the_end", "From a\nS: x\n\nbody\n", 18, 7, 18},
        ChunkCase{"crlf_separator", "From a\r\nS: x\r\n\r\nb\r\n\r\nFrom b\r\n", 21, 8, 19},
        ChunkCase{"quoted_from_is_text", "From a\n\n>From b\nFrom c\n", 16, 7, 16},
        ChunkCase{"from_inside_a_line_is_text", "From a\n\nx From b\n", 17, 7, 17},
        ChunkCase{"short_last_line", "From a\n\nFro", 11, 7, 11},
        ChunkCase{"envelope_alone", "From a", 6, 6, 6},
        ChunkCase{"empty_message", "From a\n\nFrom b\n", 8, 7, 7}),
    [](const testing::TestParamInfo<ChunkCase>& info) { return std::string(info.param.label); });

struct QuoteCase {
    const char* label;
    const char* message;  // as the converter sees it
    const char* stored;   // as the mbox stores it
};
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.label; }

class Mboxrd : public testing::TestWithParam<QuoteCase> {};

TEST_P(Mboxrd, QuotesAndUnquotesByteForByte) {
    const QuoteCase& c = GetParam();
    const std::string message = c.message;
    const std::string stored_text = c.stored;
    const GuardedMessage plain(message);
    std::string quoted;
    quote_mboxrd(plain.text().bytes, message.size(), quoted);
    EXPECT_EQ(quoted, stored_text);

    const GuardedMessage stored(stored_text);
    std::vector<unsigned char> unquoted;
    unquote_mboxrd(stored.text().bytes, stored_text.size(), unquoted);
    EXPECT_EQ(std::string(unquoted.begin(), unquoted.end()), message);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Mboxrd,
    testing::Values(QuoteCase{"from_line", "a\nFrom b\n", "a\n>From b\n"},
                    QuoteCase{"quoted_from_gets_one_more", "a\n>From b\n>>From c\n", "a\n>>From b\n>>>From c\n"},
                    QuoteCase{"first_line", "From x", ">From x"},
                    QuoteCase{"not_quite_from", "From\n>Fromage\n>From\nfrom x\n", "From\n>Fromage\n>From\nfrom x\n"},
                    QuoteCase{"crlf_lines", "a\r\nFrom b\r\n", "a\r\n>From b\r\n"},
                    QuoteCase{"last_line_without_lf", "x\n>From y", "x\n>>From y"},
                    QuoteCase{"empty", "", ""}),
    [](const testing::TestParamInfo<QuoteCase>& info) { return std::string(info.param.label); });

struct FieldCase {
    const char* label;
    const char* message;
    bool has;
};
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.label; }

class ContentLength : public testing::TestWithParam<FieldCase> {};

TEST_P(ContentLength, IsFoundInTheHeaderOnly) {
    const FieldCase& c = GetParam();
    const std::string message = c.message;
    const GuardedMessage guarded(message);
    EXPECT_EQ(has_content_length(guarded.text().bytes, message.size()), c.has);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ContentLength,
    testing::Values(FieldCase{"present", "Subject: x\nContent-Length: 5\n\nhello", true},
                    FieldCase{"any_case", "content-LENGTH: 5\n\nhello", true},
                    FieldCase{"in_the_body", "Subject: x\n\nContent-Length: 5\n", false},
                    FieldCase{"after_a_crlf_empty_line", "Subject: x\r\n\r\nContent-Length: 5\r\n", false},
                    FieldCase{"other_field", "X-Content-Length: 5\n\n", false},
                    FieldCase{"cut_short", "Content-Len", false},
                    FieldCase{"empty", "", false}),
    [](const testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.label); });

}  // namespace
