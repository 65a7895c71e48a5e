// One stored message: where its header ends, the line ends it is stored
// with, its size with CR LF line ends, and the conversion in the folder's
// line ends, which is the filter's output for it, the same whether the
// header was judged first or the whole at once.
#include "folder/stored_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folder_support.h"
#include "support.h"

namespace {

using namespace folder_test;

struct HeaderCase {
    const char* label;
    const char* message;
    std::size_t length;
};
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.label; }

class HeaderLength : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderLength, EndsAfterTheFirstEmptyLine) {
    const HeaderCase& c = GetParam();
    const std::string message = c.message;
    const GuardedMessage guarded(message);
    EXPECT_EQ(header_length(guarded.text().bytes, message.size()), c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderLength,
    testing::Values(HeaderCase{"lf", "A: b\n\nbody\n", 6}, HeaderCase{"crlf", "A: b\r\n\r\nbody\r\n", 8},
                    HeaderCase{"lone_cr_is_no_empty_line", "A: b\n\r\rC: d\n\nx", 13},
                    HeaderCase{"no_empty_line", "A: b\nC: d\n", 10},
                    HeaderCase{"cut_after_a_line_feed", "A: b\n", 5},
                    HeaderCase{"cut_after_a_cr", "A: b\n\r", 6}, HeaderCase{"empty", "", 0}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.label); });

struct StoredCase {
    const char* label;
    std::string message;
    bool converted;
};
void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.label; }

const std::string QUOTED_PART =
    "Content-Type: multipart/mixed; boundary=XX\r\n\r\n--XX\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
    "--XX\r\nContent-Type: text/richtext\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
    "a=3Cbold=3Eb=3C/bold=3E\r\n--XX--\r\n";

const StoredCase STORED_CASES[] = {
    {"enriched", ENRICHED, true},
    {"enriched_crlf", ENRICHED_CRLF, true},
    {"envelope_kept", "From a@b Mon Jan  5 10:00:00 2026\n" + ENRICHED, true},
    {"envelope_crlf", "From a@b Mon Jan  5 10:00:00 2026\r\n" + ENRICHED_CRLF, true},
    {"crlf_body_lf_header", "Content-Type: text/enriched\n\nx\r\ny\r\n", true},
    {"part_decoded_in_a_crlf_multipart", QUOTED_PART, true},
    {"forwarded", "Content-Type: message/rfc822\n\nSubject: in\n" + ENRICHED, true},
    {"plain", PLAIN, false},
    {"multipart", MULTIPART, false},
    {"no_type", NO_TYPE, false},
    {"all_header", "Subject: x\r\nContent-Type: text/enriched\r\n", true},
    {"converted_before", filter_output(ENRICHED), false},
    {"enriched_in_the_body_only", "Subject: x\n\nContent-Type: text/enriched\n", false},
};

class ConvertStored : public testing::TestWithParam<StoredCase> {};

// A converted message is the filter's output, widened to CR LF where the
// message's first line ends in CR LF; any other is left (nothing written).
TEST_P(ConvertStored, IsTheFiltersOutputInTheStoredLineEnds) {
    const StoredCase& c = GetParam();
    std::vector<unsigned char> scratch;
    const GuardedMessage guarded(c.message);
    const unsigned char* bytes = guarded.text().bytes;
    const StoredMessage stored = judge_stored_message(bytes, c.message.size(), scratch);
    EXPECT_EQ(stored_changes(stored), c.converted);
    const StoredConversion got = convert_stored(stored, ConvertOptions{});
    EXPECT_FALSE(got.failed);
    EXPECT_EQ(got.verdict == MailVerdict::convert, c.converted);
    if (!c.converted) {
        EXPECT_TRUE(got.bytes.empty());
        return;
    }
    const std::string lf = filter_output(c.message);
    EXPECT_EQ(got.bytes, stored_with_crlf(bytes, c.message.size()) ? widened(lf) : lf);
}

// Judged by the header alone (all an mbox's reader copies at first), then
// given the whole: the plan is the one the whole message read at once
// gives, and so is the conversion, with the read rule in a copy or in
// place.
TEST_P(ConvertStored, HeaderFirstPlansAsTheWholeDoes) {
    const StoredCase& c = GetParam();
    const GuardedMessage guarded(c.message);
    auto* bytes = const_cast<unsigned char*>(guarded.text().bytes);
    const std::size_t n = c.message.size();
    std::vector<unsigned char> scratch;
    const StoredConversion at_once =
        convert_stored(judge_stored_message(bytes, n, scratch), ConvertOptions{});

    std::vector<unsigned char> header_scratch;
    StoredMessage stored = judge_stored_header(bytes, header_length(bytes, n), header_scratch);
    if (needs_whole(stored)) read_stored_whole(stored, bytes, n, header_scratch);
    const StoredConversion in_copy = convert_stored(stored, ConvertOptions{});
    EXPECT_EQ(in_copy.verdict, at_once.verdict);
    EXPECT_EQ(in_copy.bytes, at_once.bytes);

    std::vector<unsigned char> header_only;
    StoredMessage ruled = judge_stored_header(bytes, header_length(bytes, n), header_only);
    if (needs_whole(ruled)) read_stored_whole_in_place(ruled, bytes, n);
    const StoredConversion in_place = convert_stored(ruled, ConvertOptions{});
    EXPECT_EQ(in_place.verdict, at_once.verdict);
    EXPECT_EQ(in_place.bytes, at_once.bytes);
    EXPECT_EQ(stored_detail(ruled), stored_detail(judge_stored_message(bytes, n, scratch)));
}

INSTANTIATE_TEST_SUITE_P(Messages, ConvertStored, testing::ValuesIn(STORED_CASES),
                         [](const testing::TestParamInfo<StoredCase>& info) {
                             return std::string(info.param.label);
                         });

// Taking back: a conversion gives back the message as stored; a message
// that carries the mark but is not laid out as a conversion is left, and
// said to be converted before; one without the mark is not even ruled.
TEST(StoredMessage, TakesAConversionBack) {
    std::vector<unsigned char> scratch;
    for (const std::string& original :
         {ENRICHED, ENRICHED_CRLF, "From a@b Mon Jan  5 10:00:00 2026\n" + ENRICHED}) {
        const std::string converted =
            convert_stored(judge_stored_message(reinterpret_cast<const unsigned char*>(original.data()),
                                                original.size(), scratch),
                           ConvertOptions{})
                .bytes;
        const StoredMessage stored = judge_stored_message(
            reinterpret_cast<const unsigned char*>(converted.data()), converted.size(), scratch, true);
        EXPECT_TRUE(stored_changes(stored));
        const StoredConversion restored = convert_stored(stored, ConvertOptions{});
        EXPECT_EQ(restored.verdict, MailVerdict::convert);
        EXPECT_EQ(restored.bytes, original);
    }
    const std::string marked = "Subject: s\nX-Filtered: Converted from text/enriched\n\nbody\n";
    const StoredMessage left = judge_stored_message(reinterpret_cast<const unsigned char*>(marked.data()),
                                                    marked.size(), scratch, true);
    EXPECT_FALSE(stored_changes(left));
    EXPECT_EQ(stored_verdict(left), MailVerdict::converted_before);
    const StoredMessage unmarked = judge_stored_message(reinterpret_cast<const unsigned char*>(PLAIN.data()),
                                                        PLAIN.size(), scratch, true);
    EXPECT_EQ(stored_verdict(unmarked), MailVerdict::not_enriched);
    // only its header was put under the read rule, to be read
    EXPECT_EQ(unmarked.text.last + 1, static_cast<Pos>(PLAIN.find("\n\n") + 2));
}

TEST(StoredMessage, CountsItsSizeWithCrLfLineEnds) {
    const std::string mixed = "a\nb\r\nc\n\n";
    EXPECT_EQ(crlf_size(reinterpret_cast<const unsigned char*>(mixed.data()), mixed.size()),
              mixed.size() + 3);
    EXPECT_TRUE(stored_with_crlf(reinterpret_cast<const unsigned char*>("a\r\nb\n"), 5));
    EXPECT_FALSE(stored_with_crlf(reinterpret_cast<const unsigned char*>("a\nb\r\n"), 5));
    EXPECT_FALSE(stored_with_crlf(reinterpret_cast<const unsigned char*>("\r"), 1));
}

}  // namespace
