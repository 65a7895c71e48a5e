// One stored message: where its header ends, the line ends it is stored
// with, its size with CR LF line ends, and the conversion in the folder's
// line ends, which is the filter's output for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folder/stored_message.h"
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

INSTANTIATE_TEST_SUITE_P(Headers, HeaderLength,
                         testing::Values(HeaderCase{"lf", "A: b\n\nbody\n", 6},
                                         HeaderCase{"crlf", "A: b\r\n\r\nbody\r\n", 8},
                                         HeaderCase{"lone_cr_is_no_empty_line", "A: b\n\r\rC: d\n\nx", 13},
                                         HeaderCase{"no_empty_line", "A: b\nC: d\n", 10},
                                         HeaderCase{"cut_after_a_line_feed", "A: b\n", 5},
                                         HeaderCase{"cut_after_a_cr", "A: b\n\r", 6},
                                         HeaderCase{"empty", "", 0}),
                         [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.label); });

struct StoredCase {
    const char* label;
    std::string message;
    bool converted;
};
void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.label; }

class ConvertStored : public testing::TestWithParam<StoredCase> {};

// A converted message is the filter's output, widened to CR LF where the
// message's first line ends in CR LF; any other is left (nothing written).
TEST_P(ConvertStored, IsTheFiltersOutputInTheStoredLineEnds) {
    const StoredCase& c = GetParam();
    std::vector<unsigned char> scratch;
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.message.data());
    const StoredConversion got = convert_stored(bytes, c.message.size(), ConvertOptions{}, scratch);
    EXPECT_FALSE(got.failed);
    EXPECT_EQ(got.verdict == MailVerdict::convert, c.converted);
    EXPECT_EQ(judge_stored(bytes, c.message.size(), scratch) == MailVerdict::convert, c.converted);
    if (!c.converted) {
        EXPECT_TRUE(got.bytes.empty());
        return;
    }
    const std::string lf = filter_output(c.message);
    EXPECT_EQ(got.bytes, stored_with_crlf(bytes, c.message.size()) ? widened(lf) : lf);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ConvertStored,
    testing::Values(StoredCase{"enriched", ENRICHED, true}, StoredCase{"enriched_crlf", ENRICHED_CRLF, true},
                    StoredCase{"envelope_kept", "From a@b Mon Jan  5 10:00:00 2026\n" + ENRICHED, true},
                    StoredCase{"crlf_body_lf_header", "Content-Type: text/enriched\n\nx\r\ny\r\n", true},
                    StoredCase{"plain", PLAIN, false}, StoredCase{"multipart", MULTIPART, false},
                    StoredCase{"no_type", NO_TYPE, false},
                    StoredCase{"converted_before", filter_output(ENRICHED), false},
                    StoredCase{"enriched_in_the_body_only", "Subject: x\n\nContent-Type: text/enriched\n", false}),
    [](const testing::TestParamInfo<StoredCase>& info) { return std::string(info.param.label); });

TEST(StoredMessage, CountsItsSizeWithCrLfLineEnds) {
    const std::string mixed = "a\nb\r\nc\n\n";
    EXPECT_EQ(crlf_size(reinterpret_cast<const unsigned char*>(mixed.data()), mixed.size()), mixed.size() + 3);
    EXPECT_TRUE(stored_with_crlf(reinterpret_cast<const unsigned char*>("a\r\nb\n"), 5));
    EXPECT_FALSE(stored_with_crlf(reinterpret_cast<const unsigned char*>("a\nb\r\n"), 5));
    EXPECT_FALSE(stored_with_crlf(reinterpret_cast<const unsigned char*>("\r"), 1));
}

}  // namespace
