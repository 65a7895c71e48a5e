// tavelmor-folder on mboxes that carry Content-Length fields or an IMAP
// server's marks: a right length delimits its message past the "From "
// lines of the body (also across read blocks), a wrong one is ignored, the
// converted message counts its body as written; an mbox that a server
// indexes is left as it is unless -indexed is given.
#include <gtest/gtest.h>

#include <cstring>

#include "folder/mbox_text.h"
#include "folder_support.h"

namespace {

using namespace folder_test;
using e2e::read_file;

constexpr char ENVELOPE[] = "From bob@example.org Tue Jan  6 09:00:00 2026\n";

const std::string ENRICHED_HEADER = "Subject: counted\nContent-Type: text/enriched\n";
const std::string PLAIN_HEADER = "Subject: plain\nContent-Type: text/plain\n";
// unquoted "From " lines, as an mbox that delimits by length keeps them
const std::string FROM_BODY = "<bold>x</bold>\nFrom the body\n>From a literal quote\n";

std::string length_field(std::size_t n) { return "Content-Length: " + std::to_string(n) + "\n"; }

// A message as an mbox that delimits by length stores it: a right
// Content-Length, the body unquoted.
std::string counted(const std::string& header, const std::string& body) {
    return ENVELOPE + header + length_field(body.size()) + "\n" + body + "\n";
}

// The same, converted and stored: the filter's conversion of the message as
// it stands, mboxrd quoted, its outer Content-Length giving its body's
// length as written.
std::string counted_converted(const std::string& header, const std::string& body) {
    const std::string field = length_field(body.size());
    std::string quoted;
    const std::string converted = filter_output(header + field + "\n" + body);
    quote_mboxrd(reinterpret_cast<const unsigned char*>(converted.data()), converted.size(), quoted);
    const std::size_t body_at = quoted.find("\n\n") + 2;
    quoted.replace(quoted.find(field), field.size(), length_field(quoted.size() - body_at));
    return ENVELOPE + quoted + "\n";
}

// A message with mboxrd quoting and no length.
std::string stored(const std::string& message) {
    std::string quoted;
    quote_mboxrd(reinterpret_cast<const unsigned char*>(message.data()), message.size(), quoted);
    return ENVELOPE + quoted + "\n";
}

// An enriched body bigger than a read block, with unquoted "From " lines at
// many offsets, so that some fall on the edge of a block.
std::string big_body() {
    std::string body;
    for (std::size_t line = 0; body.size() < (std::size_t{5} << 19); ++line) {
        body += line % 7 == 0 ? "From a line of the body\n" : "<italic>text</italic> and " + std::to_string(line) + "\n";
    }
    return body;
}

struct CountedCase {
    const char* label;
    std::string mbox;
    std::string converted;
    const char* summary;
};
void PrintTo(const CountedCase& c, std::ostream* os) { *os << c.label; }

std::vector<CountedCase> counted_cases() {
    const std::string big = big_body();
    const std::string wrong_long = "Subject: long\nContent-Length: 99999999999\nContent-Type: text/enriched\n\n<bold>w</bold>\n";
    // 40 reaches into the next message, where no envelope begins
    const std::string wrong_short = "Subject: short\nContent-Length: 40\nContent-Type: text/enriched\n\n<bold>s</bold>\n";
    return {
        {"mboxcl2_every_message_counted",
         counted(ENRICHED_HEADER, FROM_BODY) + counted(PLAIN_HEADER, "From kept\n") + counted(ENRICHED_HEADER, "<bold>y</bold>\n"),
         counted_converted(ENRICHED_HEADER, FROM_BODY) + counted(PLAIN_HEADER, "From kept\n") +
             counted_converted(ENRICHED_HEADER, "<bold>y</bold>\n"),
         "3 messages seen, 2 converted, 1 left alone"},
        {"counted_across_read_blocks", stored(PLAIN) + counted(ENRICHED_HEADER, big) + stored(ENRICHED),
         stored(PLAIN) + counted_converted(ENRICHED_HEADER, big) + stored(filter_output(ENRICHED)),
         "3 messages seen, 2 converted, 1 left alone"},
        {"wrong_lengths_ignored", stored(wrong_long) + stored(wrong_short) + stored(PLAIN),
         [&] {
             std::string both = stored(filter_output(wrong_long)) + stored(filter_output(wrong_short));
             // each outer length set right, the copies in the parts as they were
             for (const char* old : {"Content-Length: 99999999999\n", "Content-Length: 40\n"}) {
                 const std::size_t at = both.find(old);
                 const std::size_t body = both.find("\n\n", at) + 2;
                 const std::size_t end = both.find("\n\nFrom ", body);
                 both.replace(at, std::strlen(old), length_field((end == std::string::npos ? both.size() - 1 : end + 1) - body));
             }
             return both + stored(PLAIN);
         }(),
         "3 messages seen, 2 converted, 1 left alone"},
        {"counted_last_message_without_separator", stored(PLAIN) + ENVELOPE + ENRICHED_HEADER + length_field(8) + "\nFrom x\nz",
         stored(PLAIN) + [] {
             std::string last = counted_converted(ENRICHED_HEADER, "From x\nz");
             last.pop_back();  // as the original ended: no empty line after it
             return last;
         }(),
         "2 messages seen, 1 converted, 1 left alone"},
    };
}

class CountedMbox : public testing::TestWithParam<CountedCase> {
protected:
    e2e::ScratchDir scratch;
};

TEST_P(CountedMbox, RightLengthsDelimitAndConvertedLengthsCountTheBody) {
    const CountedCase& c = GetParam();
    const fs::path mbox = scratch / "mbox";
    put_message(mbox, c.mbox);
    const e2e::RunResult run = run_folder({"-v", mbox.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find(c.summary), std::string::npos) << run.err;
    EXPECT_EQ(read_file(mbox), c.converted);
    const e2e::RunResult again = run_folder({mbox.string()});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(read_file(mbox), c.converted) << "a second run changed it";
}

INSTANTIATE_TEST_SUITE_P(Mboxes, CountedMbox, testing::ValuesIn(counted_cases()),
                         [](const testing::TestParamInfo<CountedCase>& info) { return std::string(info.param.label); });

struct MarkedCase {
    const char* label;
    std::string mbox;
    const char* reason;  // what the notice names
    const char* seen;    // the summary's counts
    std::size_t converted;  // with -indexed
    std::string kept;       // with -indexed: stays byte for byte
};
void PrintTo(const MarkedCase& c, std::ostream* os) { *os << c.label; }

// A message with the fields an IMAP server adds before its own header.
std::string marked(const std::string& fields, const std::string& message) { return stored(fields + message); }

std::vector<MarkedCase> marked_cases() {
    return {
        {"imapbase_on_the_first", marked("X-IMAPbase: 1700000000 3\nX-UID: 1\n", PLAIN) + marked("X-UID: 2\n", ENRICHED),
         "(X-IMAPbase in message 1)",
         "2 messages seen, 0 converted, 2 left alone, 0 failed; left alone: 1 not enriched, 1 in an IMAP server's mbox", 1,
         marked("X-IMAPbase: 1700000000 3\nX-UID: 1\n", PLAIN)},
        {"pseudo_message", marked("X-IMAP: 1700000000 3\n", "Subject: DON'T DELETE THIS MESSAGE\n\ninternal\n") + stored(ENRICHED),
         "(X-IMAP in message 1)", "2 messages seen, 0 converted, 2 left alone", 1,
         marked("X-IMAP: 1700000000 3\n", "Subject: DON'T DELETE THIS MESSAGE\n\ninternal\n")},
        // found only after a message to convert: what was written goes
        {"uid_after_one_to_convert", stored(ENRICHED) + stored(PLAIN) + marked("X-UID: 3\n", ENRICHED) + stored(ENRICHED),
         "(X-UID in message 3)",
         "4 messages seen, 0 converted, 4 left alone, 0 failed; left alone: 1 not enriched, 3 in an IMAP server's mbox", 3,
         stored(PLAIN)},
    };
}

class MarkedMbox : public testing::TestWithParam<MarkedCase> {
protected:
    e2e::ScratchDir scratch;
    fs::path mbox = scratch / "mbox";
};

TEST_P(MarkedMbox, IsLeftAloneWithTheWayThatWorks) {
    const MarkedCase& c = GetParam();
    put_message(mbox, c.mbox);
    const FileState before = file_state(mbox);
    const e2e::RunResult run = run_folder({"-v", mbox.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find(mbox.string() + ": left alone: an IMAP server indexes it " + c.reason), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("mbsync round trip"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("-indexed"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.seen), std::string::npos) << run.err;
    EXPECT_EQ(file_state(mbox), before);
    EXPECT_EQ(scratch.entries(), std::set<std::string>{"mbox"});

    // quiet off a terminal without -v; a dry run lists nothing of it
    const e2e::RunResult quiet = run_folder({mbox.string()});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.err, "");
    const e2e::RunResult dry = run_folder({"-n", mbox.string()});
    EXPECT_EQ(dry.exit_code, 0);
    EXPECT_EQ(dry.out, "");
    EXPECT_EQ(file_state(mbox), before);
}

TEST_P(MarkedMbox, IsConvertedWithIndexedAndLosesTheUidsOfWhatItConverts) {
    const MarkedCase& c = GetParam();
    put_message(mbox, c.mbox);
    const e2e::RunResult run = run_folder({"-indexed", "-v", mbox.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err.find("left alone: an IMAP server"), std::string::npos) << run.err;
    const std::string after = read_file(mbox);
    // each enriched message converted, its outer header without X-UID; the rest as it was
    std::size_t converted = 0;
    for (std::size_t at = 0; (at = after.find(ENVELOPE, at)) != std::string::npos; at += 1) {
        const std::size_t header_end = after.find("\n\n", at);
        const std::string header = after.substr(at, header_end - at);
        if (header.find("multipart/alternative") == std::string::npos) continue;
        ++converted;
        EXPECT_EQ(header.find("X-UID"), std::string::npos) << header;
    }
    EXPECT_EQ(converted, c.converted) << after;
    EXPECT_NE(after.find(c.kept), std::string::npos) << after;
}

INSTANTIATE_TEST_SUITE_P(Mboxes, MarkedMbox, testing::ValuesIn(marked_cases()),
                         [](const testing::TestParamInfo<MarkedCase>& info) { return std::string(info.param.label); });

}  // namespace
