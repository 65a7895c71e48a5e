// The front door: which messages are converted, which are left alone and
// why, and that nothing at all is written for a message left alone.
#include "assembly/convert_mail.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "assembly/convert_message.h"
#include "support.h"

namespace {

struct JudgeCase {
    const char* name;
    std::string_view message;
    MailVerdict verdict;
};
void PrintTo(const JudgeCase& c, std::ostream* os) { *os << c.name; }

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

// A message sent quoted-printable or base64 converts as the same message
// with its body decoded and its encoding 8bit would, but for the last part,
// which stays the message as it came.
struct DecodedCase {
    const char* name;
    std::string_view message;
    std::string_view decoded;  // the same message, decoded by hand
};
void PrintTo(const DecodedCase& c, std::ostream* os) { *os << c.name; }

constexpr DecodedCase DECODED_CASES[] = {
    {"quoted_printable",
     "Subject: a&b\nContent-Type: text/enriched\nContent-Transfer-Encoding: quoted-printable\n\n"
     "<bold>enc=\noder</bold> =3D=3C=3C\n=E9t=C3=A9 \t\n\n\nx=",
     "Subject: a&b\nContent-Type: text/enriched\nContent-Transfer-Encoding: 8bit\n\n"
     "<bold>encoder</bold> =<<\n\xe9t\xc3\xa9\n\n\nx"},
    {"base64_with_crlf",
     "Content-Type: text/enriched\nContent-Transfer-Encoding: base64\nX: y\n\n"
     "PGJvbGQ+eDwvYm9sZD4NCg0KeQ0K\n",
     "Content-Type: text/enriched\nContent-Transfer-Encoding: 8bit\nX: y\n\n<bold>x</bold>\n\ny\n"},
    {"folded_encoding_field",
     "Content-Transfer-Encoding: base64\n (sent so)\nContent-Type: text/enriched\n\neA==",
     "Content-Transfer-Encoding: 8bit\n (sent so)\nContent-Type: text/enriched\n\nx"},
    {"empty_body", "Content-Type: text/enriched\nContent-Transfer-Encoding: base64\n\n",
     "Content-Type: text/enriched\nContent-Transfer-Encoding: 8bit\n\n"},
    {"header_ends_at_last_byte", "Content-Type: text/enriched\nContent-Transfer-Encoding: base64\n",
     "Content-Type: text/enriched\nContent-Transfer-Encoding: 8bit\n"},
    {"no_empty_line", "Content-Type: text/enriched\nContent-Transfer-Encoding: quoted-printable",
     "Content-Type: text/enriched\nContent-Transfer-Encoding: 8bit"},
    {"body_of_soft_breaks", "Content-Type: text/enriched\nContent-Transfer-Encoding: quoted-printable\n\n=\n=\n=",
     "Content-Type: text/enriched\nContent-Transfer-Encoding: 8bit\n\n"},
};

std::string converted(std::string_view message, bool no_html) {
    GuardedMessage guarded(message);
    std::string sink;
    OutStream out = memory_stream(sink);
    EXPECT_EQ(convert_mail(out, guarded.text(), ConvertOptions{no_html}), MailVerdict::convert);
    finish_stream(out);
    return sink;
}

class Decoded : public testing::TestWithParam<DecodedCase> {};

TEST_P(Decoded, rendersTheDecodedBodyAndKeepsTheOriginal) {
    const auto& c = GetParam();
    const std::string closing = std::string("\n--") + PART_BOUNDARY + "--\n";
    for (const bool no_html : {false, true}) {
        std::string want = converted(c.decoded, no_html);
        ASSERT_GE(want.size(), c.decoded.size() + closing.size());
        want.replace(want.size() - closing.size() - c.decoded.size(), c.decoded.size(), c.message);
        EXPECT_EQ(converted(c.message, no_html), want) << (no_html ? "-nohtml" : "with html");
    }
}

INSTANTIATE_TEST_SUITE_P(messages, Decoded, testing::ValuesIn(DECODED_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct DetailCase {
    const char* name;
    std::string_view message;
    std::string_view detail;
};
void PrintTo(const DetailCase& c, std::ostream* os) { *os << c.name; }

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

}  // namespace
