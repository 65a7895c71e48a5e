// The front door: which messages are converted, which are left alone and
// why, and that nothing at all is written for a message left alone.
#include "assembly/convert_mail.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support.h"

namespace {

struct JudgeCase {
    const char* name;
    std::string_view message;
    MailVerdict verdict;
};

constexpr JudgeCase JUDGE_CASES[] = {
    {"enriched", "Content-Type: text/enriched\n\n<bold>x</bold>\n", MailVerdict::convert},
    {"enriched_any_case_with_charset", "content-type: Text/ENRICHED; charset=us-ascii\n\nx", MailVerdict::convert},
    {"enriched_no_empty_line", "Content-Type: text/enriched", MailVerdict::convert},
    {"no_content_type", "Subject: hi\n\n<x>\n", MailVerdict::not_enriched},
    {"plain_text", "Content-Type: text/plain\n\n<brackets>\n", MailVerdict::not_enriched},
    {"enriched_prefix_only", "Content-Type: text/enrichedx\n\n", MailVerdict::not_enriched},
    {"enriched_cut_short", "Content-Type: text/enriche", MailVerdict::not_enriched},
    {"folded_media_type", "Content-Type:\n\ttext/enriched\n\n", MailVerdict::not_enriched},
    {"second_field_enriched", "Content-Type: text/plain\nContent-Type: text/enriched\n\n", MailVerdict::not_enriched},
    {"x_content_type", "X-Content-Type: text/enriched\n\n", MailVerdict::not_enriched},
    {"multipart_with_enriched_part",
     "Content-Type: multipart/mixed; boundary=XX\n\n--XX\nContent-Type: text/enriched\n\nhi\n--XX--\n",
     MailVerdict::not_enriched},
    {"converted_before",
     "Content-Type: multipart/alternative; boundary=gq\nX-Filtered: Converted\n\n--gq\n", MailVerdict::not_enriched},
    {"empty_message", "", MailVerdict::not_enriched},
    {"quoted_printable", "Content-Type: text/enriched\nContent-Transfer-Encoding: Quoted-Printable\n\n=41",
     MailVerdict::convert},
    {"base64", "Content-Type: text/enriched\nContent-Transfer-Encoding: BASE64\n\nQUJD", MailVerdict::convert},
    {"binary", "Content-Type: text/enriched\nContent-Transfer-Encoding: binary\n\nx", MailVerdict::convert},
    {"unknown_encoding", "Content-Type: text/enriched\nContent-Transfer-Encoding: x-uuencode\n\nx",
     MailVerdict::unknown_encoding},
    {"empty_encoding", "Content-Type: text/enriched\nContent-Transfer-Encoding:\n\nx", MailVerdict::unknown_encoding},
    // the media type is judged first: a text/plain in base64 is simply not enriched
    {"plain_in_unknown_encoding", "Content-Type: text/plain\nContent-Transfer-Encoding: x\n\nx",
     MailVerdict::not_enriched},
};

class Judge : public testing::TestWithParam<JudgeCase> {};

TEST_P(Judge, givesTheVerdict) {
    GuardedMessage guarded(GetParam().message);
    EXPECT_EQ(judge_message(guarded.text()), GetParam().verdict);
}

// A message left alone gets not one byte written; a converted one is the
// converted message.
TEST_P(Judge, writesOnlyWhatIsConverted) {
    GuardedMessage guarded(GetParam().message);
    std::string sink;
    OutStream out = memory_stream(sink);
    EXPECT_EQ(convert_mail(out, guarded.text(), ConvertOptions{}), GetParam().verdict);
    finish_stream(out);
    if (GetParam().verdict == MailVerdict::convert) {
        EXPECT_NE(sink.find("Content-Type: multipart/alternative; boundary="), std::string::npos);
    } else {
        EXPECT_EQ(sink, "");
    }
}

INSTANTIATE_TEST_SUITE_P(messages, Judge, testing::ValuesIn(JUDGE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct DetailCase {
    const char* name;
    std::string_view message;
    std::string_view detail;
};

constexpr DetailCase DETAIL_CASES[] = {
    {"converted", "Content-Type: text/enriched\n\n", ""},
    {"no_field", "Subject: x\n\n", "no Content-Type field, so not text/enriched"},
    {"empty_type", "Content-Type:\n text/enriched\n\n", "no media type on its Content-Type line, so not text/enriched"},
    {"other_type", "Content-Type: text/plain; charset=x\n\n", "media type text/plain, not text/enriched"},
    {"control_bytes_not_shown", "Content-Type: a\x1b[2J\x7f\xff\n\n", "media type a?[2J??, not text/enriched"},
    {"long_type_cut_short",
     "Content-Type: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n\n",
     "media type aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa..., not text/enriched"},
    {"other_encoding", "Content-Type: text/enriched\nContent-Transfer-Encoding: x-uue\n\n",
     "transfer encoding x-uue, which cannot be read"},
    {"empty_encoding", "Content-Type: text/enriched\nContent-Transfer-Encoding: \n\n",
     "an empty Content-Transfer-Encoding, which cannot be read"},
};

class Detail : public testing::TestWithParam<DetailCase> {};

TEST_P(Detail, saysWhatWasFound) {
    GuardedMessage guarded(GetParam().message);
    const MessageText& m = guarded.text();
    EXPECT_EQ(verdict_detail(m, judge_message(m)), GetParam().detail);
}

INSTANTIATE_TEST_SUITE_P(messages, Detail, testing::ValuesIn(DETAIL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VerdictReason, isWordsForEachVerdictLeftAlone) {
    EXPECT_STREQ(verdict_reason(MailVerdict::convert), "");
    EXPECT_STREQ(verdict_reason(MailVerdict::not_enriched), "not text/enriched");
    EXPECT_STREQ(verdict_reason(MailVerdict::unknown_encoding), "a transfer encoding that cannot be read");
}

}  // namespace
