// The mbox text rules: where a message ends, its envelope and separator,
// mboxrd quoting that gives back every byte, the Content-Length that may
// delimit a message, an IMAP server's marks and the converted message as
// stored. Messages sit flush against an unreadable page, so a read past the
// end faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folder/mbox_text.h"
#include "support.h"

namespace {

// Expected cut of the first message in a parameter mbox, with offsets counted from the start of
// the text. In "two_messages" the envelope "From a\n" ends at 7 and the body line ends at 18. The
// empty line before "From b" runs to 19, so the chunk is 0..19 and its separator begins at 18.
struct ChunkCase {
    const char* label;
    const char* mbox;
    std::size_t end;           // of the first chunk
    std::size_t envelope_end;  // its envelope's end
    std::size_t separator_at;  // where its separator begins
};
// Lets googletest name a failing case by its label instead of dumping the struct's bytes.
void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.label; }

class FirstChunk : public testing::TestWithParam<ChunkCase> {};

TEST_P(FirstChunk, IsCutAtTheNextEnvelope) {
    const ChunkCase& c = GetParam();
    const std::string mbox = c.mbox;
    const GuardedMessage guarded(mbox);
    const unsigned char* bytes = guarded.text().bytes;
    // chunk_end scans from offset 0 for the next envelope line. Where none comes, as in
    // "no_separator_at_the_end", the chunk runs to the end of the text and the separator is empty,
    // so separator_at equals end. ">From b", "x From b" and a trailing "Fro" do not end it.
    const std::size_t end = chunk_end(bytes, mbox.size(), 0);
    EXPECT_EQ(end, c.end);
    // cut_chunk splits the range into envelope, message and separator. In "empty_message" the lone
    // empty line is the separator, so the message between 7 and 7 is empty. In "envelope_alone"
    // the envelope has no line feed and runs to 6, the text's end.
    const MboxChunk chunk = cut_chunk(bytes, 0, end);
    EXPECT_EQ(chunk.envelope_end, c.envelope_end);
    EXPECT_EQ(chunk.separator_at, c.separator_at);
}

// Labels become test names, so each must be unique and made only of letters, digits and
// underscores.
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

// One line pair for mboxrd: quoting adds one '>' to a line made of any run of '>' followed by
// "From ", and unquoting takes exactly one away. The two strings must match byte for byte in both
// directions.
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
    // The message ends at the guard page, so quoting a last line without a line feed
    // ("first_line", "last_line_without_lf") must stop at the final byte.
    quote_mboxrd(plain.text().bytes, message.size(), quoted);
    EXPECT_EQ(quoted, stored_text);

    const GuardedMessage stored(stored_text);
    std::vector<unsigned char> unquoted;
    // Unquoting reads its own guarded copy of the expected stored text, not the quoting's output,
    // so each direction is checked on its own.
    unquote_mboxrd(stored.text().bytes, stored_text.size(), unquoted);
    EXPECT_EQ(std::string(unquoted.begin(), unquoted.end()), message);
}

// In "not_quite_from", "From" without its space, ">Fromage", ">From" and lower-case "from x" are
// not envelope-like and stay as they are.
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

// A chunk whose header may give a Content-Length. body_at is the offset from the chunk's start
// where the counted body begins, and length is the field's value. In "counted", "From a\n" (7)
// plus "Content-Length: 5\n" (18) plus the empty line (1) puts the body at 26.
struct CountedCase {
    const char* label;
    const char* chunk;  // from its envelope line on
    bool counted;
    std::size_t body_at;
    std::uint64_t length;
};
void PrintTo(const CountedCase& c, std::ostream* os) { *os << c.label; }

class CountedBodies : public testing::TestWithParam<CountedCase> {};

// The header value tells the length (its unit tests say how); here the
// body it counts is found after the header's end in the chunk as stored.
TEST_P(CountedBodies, BeginAfterTheHeaderThatGivesTheirLength) {
    const CountedCase& c = GetParam();
    const std::string chunk = c.chunk;
    const GuardedMessage guarded(chunk);
    const MessageText& text = guarded.text();
    // The header starts past the envelope line. Without a line feed ("envelope_alone") it starts
    // at the chunk's end and holds nothing.
    const std::size_t envelope_end = chunk.find('\n') == std::string::npos ? chunk.size() : chunk.find('\n') + 1;
    // Only the start moves past the envelope; text.last still marks the chunk's final byte.
    const EntityHeader header = read_entity_header(MessageText{text.bytes, static_cast<Pos>(envelope_end), text.last});
    // counted_body gets the whole chunk from offset 0. In "blanks_and_case" the body sits at 7 +
    // 22 + 2 = 31 and the length is 12 though one byte follows, so the value is reported as the
    // field gives it.
    const auto body = counted_body(text.bytes, 0, chunk.size(), header);
    // ASSERT, so a missing body stops the test before it is dereferenced.
    ASSERT_EQ(body.has_value(), c.counted);
    if (!body) return;
    EXPECT_EQ(body->at, c.body_at);
    EXPECT_EQ(body->length, c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, CountedBodies,
    testing::Values(CountedCase{"counted", "From a\nContent-Length: 5\n\nhello", true, 26, 5},
                    CountedCase{"blanks_and_case", "From a\ncontent-length :\t12 \r\n\r\nx", true, 31, 12},
                    CountedCase{"zero", "From a\nContent-Length: 0\n\n", true, 26, 0},
                    CountedCase{"not_a_number", "From a\nContent-Length: 5 bytes\n\nhello", false, 0, 0},
                    CountedCase{"other_field", "From a\nX-Content-Length: 5\n\nhello", false, 0, 0},
                    CountedCase{"in_the_body", "From a\nSubject: x\n\nContent-Length: 5\n", false, 0, 0},
                    CountedCase{"header_never_ends", "From a\nContent-Length: 5\n", false, 0, 0},
                    CountedCase{"envelope_alone", "From a", false, 0, 0}),
    [](const testing::TestParamInfo<CountedCase>& info) { return std::string(info.param.label); });

// Seven bytes is a CR LF separator (2) plus "From " (5), the longest lookahead these cases need to
// tell whether a counted body ends where its field says.
struct AfterCase {
    const char* label;
    const char* after;  // the bytes after a counted body, up to seven
    // Whether the counted body's last byte was a line feed, so that "From " straight after it
    // starts a line.
    bool line_start;
    int separator;  // -1: the Content-Length is wrong
};
void PrintTo(const AfterCase& c, std::ostream* os) { *os << c.label; }

class CountedEnds : public testing::TestWithParam<AfterCase> {};

TEST_P(CountedEnds, OnlyWhereTheNextMessageOrTheFileBegins) {
    const AfterCase& c = GetParam();
    const std::string after = c.after;
    const GuardedMessage guarded(after);
    // counted_separator gives the separator's length in bytes, or nothing when what follows shows
    // the Content-Length is wrong; nothing is compared as -1.
    const auto separator = counted_separator(guarded.text().bytes, after.size(), c.line_start);
    EXPECT_EQ(separator ? static_cast<int>(*separator) : -1, c.separator);
}

// "cut_envelope_at_file_end" and "lone_cr" show that "From" without its space, or a lone CR, is no
// line end or envelope. "two_empty_lines" shows only one empty line may separate.
INSTANTIATE_TEST_SUITE_P(
    Lookahead, CountedEnds,
    testing::Values(AfterCase{"file_end", "", false, 0},
                    AfterCase{"empty_line_then_file_end", "\n", false, 1},
                    AfterCase{"crlf_empty_line_then_file_end", "\r\n", false, 2},
                    AfterCase{"empty_line_then_envelope", "\nFrom a", true, 1},
                    AfterCase{"crlf_empty_line_then_envelope", "\r\nFrom ", false, 2},
                    AfterCase{"envelope_at_once_after_a_line_feed", "From a\n", true, 0},
                    AfterCase{"envelope_at_once_inside_a_line", "From a\n", false, -1},
                    AfterCase{"two_empty_lines", "\n\nFrom", true, -1},
                    AfterCase{"body_text", "more te", true, -1},
                    AfterCase{"quoted_envelope", "\n>From ", true, -1},
                    AfterCase{"cut_envelope_at_file_end", "\nFrom", true, -1},
                    AfterCase{"lone_cr", "\rFrom a", true, -1}),
    [](const testing::TestParamInfo<AfterCase>& info) { return std::string(info.param.label); });

// A header and whether it belongs to the mbox's first message. field is the name
// server_index_field reports, spelled "X-UID" whatever case the header used.
struct MarkCase {
    const char* label;
    const char* header;
    bool first;
    const char* field;  // nullptr: no mark
};
void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.label; }

class ServerMarks : public testing::TestWithParam<MarkCase> {};

TEST_P(ServerMarks, AreTheIndexFieldsOfTheHeader) {
    const MarkCase& c = GetParam();
    const std::string header = c.header;
    const GuardedMessage guarded(header);
    // X-UID counts on any message, while X-IMAPbase and X-IMAP count only when first is set. Where
    // several appear, as in "the_first_of_several", the earliest in the header is named. Folded
    // continuations, body lines and longer names such as X-UIDL do not count.
    const char* field = server_index_field(read_entity_header(guarded.text()), c.first);
    // Both sides go through "none" because a std::string cannot be built from nullptr.
    EXPECT_EQ(field == nullptr ? std::string("none") : std::string(field),
              c.field == nullptr ? std::string("none") : std::string(c.field));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ServerMarks,
    testing::Values(
        MarkCase{"uid_on_a_later_message", "Subject: x\nX-UID: 7\n\nbody", false, "X-UID"},
        MarkCase{"uid_any_case", "x-uid:7\n\n", false, "X-UID"},
        MarkCase{"uid_blank_before_colon", "X-UID : 7\n\n", false, "X-UID"},
        MarkCase{"the_first_of_several", "X-UID: 1\nX-IMAPbase: 1234 9\n\n", true, "X-UID"},
        MarkCase{"imapbase_on_the_first", "X-IMAPbase: 1234 9\nSubject: x\n\n", true, "X-IMAPbase"},
        MarkCase{"imap_on_the_first", "Subject: DON'T DELETE\nX-IMAP: 1234 9\n\n", true, "X-IMAP"},
        MarkCase{"imapbase_on_a_later_message", "X-IMAPbase: 1234 9\n\n", false, nullptr},
        MarkCase{"pop3_uidl_is_no_mark", "X-UIDL: 3fa1\n\n", true, nullptr},
        MarkCase{"longer_name", "X-IMAPbaseline: 1\nX-UIDs: 2\n\n", true, nullptr},
        MarkCase{"in_the_body", "Subject: x\n\nX-UID: 7\n", true, nullptr},
        MarkCase{"in_a_folded_line", "Subject: x\n X-UID: 7\n\n", true, nullptr},
        MarkCase{"none", "Subject: x\nStatus: RO\nX-Keywords: $Label1\n\n", true, nullptr},
        MarkCase{"cut_short", "X-UI", true, nullptr},
        MarkCase{"empty", "", true, nullptr}),
    [](const testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.label); });

// A converted message and whether the mbox delimits it by Content-Length; stored is what
// store_converted appends.
struct StoreCase {
    const char* label;
    const char* converted;  // as the converter writes it
    bool counted;
    const char* stored;
};
void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.label; }

class StoredConverted : public testing::TestWithParam<StoreCase> {};

TEST_P(StoredConverted, LosesTheUidAndCountsItsBodyAsWritten) {
    const StoreCase& c = GetParam();
    const std::string converted = c.converted;
    const GuardedMessage guarded(converted);
    // out starts non-empty to show that store_converted appends after what is already there.
    std::string out = "kept";
    // Every header X-UID goes, in any case and with its folded lines, while one in the body stays.
    // When counted, the first Content-Length takes the quoted body's size and later ones go; with
    // none, one is added at the header's end. In "length_in_its_place_counting_quotes" the body
    // quotes to ">From x\n>>From y\n", 8 + 9 = 17 bytes. Uncounted messages lose their
    // Content-Length.
    store_converted(guarded.text().bytes, converted.size(), c.counted, out);
    EXPECT_EQ(out, std::string("kept") + c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, StoredConverted,
    testing::Values(
        StoreCase{"uncounted_and_quoted", "Subject: x\n\nFrom here\n", false, "Subject: x\n\n>From here\n"},
        StoreCase{"uid_taken_out", "X-UID: 4\nSubject: x\nx-uid : 5\n\nX-UID: 6\n", false,
                  "Subject: x\n\nX-UID: 6\n"},
        StoreCase{"folded_uid_taken_out_whole", "X-UID:\n 4\nSubject: x\n\nb\n", false, "Subject: x\n\nb\n"},
        StoreCase{"length_in_its_place_counting_quotes", "A: 1\nContent-Length: 3\nB: 2\n\nFrom x\n>From y\n", true,
                  "A: 1\nContent-Length: 17\nB: 2\n\n>From x\n>>From y\n"},
        StoreCase{"one_length_for_several", "Content-Length: 1\nA: 1\ncontent-length: 2\n\nab", true,
                  "Content-Length: 2\nA: 1\n\nab"},
        StoreCase{"length_added_at_the_header_end", "A: 1\n\nabc\n", true, "A: 1\nContent-Length: 4\n\nabc\n"},
        StoreCase{"crlf_lines", "A: 1\r\nContent-Length: 9\r\n\r\nab\r\n", true,
                  "A: 1\r\nContent-Length: 4\r\n\r\nab\r\n"},
        StoreCase{"empty_body", "Content-Length: 9\n\n", true, "Content-Length: 0\n\n"},
        StoreCase{"uncounted_loses_a_length", "Content-Length: 9\nA: 1\n\nab", false, "A: 1\n\nab"}),
    [](const testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.label); });

}  // namespace
