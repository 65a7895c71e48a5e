// The front door: which messages are converted, which are left alone and
// why, that nothing at all is written for a message left alone, and that a
// richtext message converts as its translation into enriched text would.
#include "assembly/convert_mail.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "assembly/convert_message.h"
#include "support.h"

namespace {

// The plan, then the message written by it.
MailVerdict convert_whole(OutStream& out, const MessageText& m, const ConvertOptions& options) {
    // The plan is made from the same message it is then used with. Other tests pass a plan they
    // made themselves, as the rerun test does with plan_mail of the converted output.
    return convert_mail(out, m, plan_mail(m), options);
}

const std::string TEXT_PLAIN_PART = "Content-Type: text/plain\n\nhi\n";
const std::string ENRICHED_PART = "Content-Type: text/enriched\n\n<bold>hi</bold>\n";
// The field line that CONVERTED_PART carries. named_richtext later rewrites the same "Converted
// from text/enriched to " wording.
const std::string MARK = "X-Filtered: Converted from text/enriched to multipart/alternative by Tavelmor\n";

// The parts, each after a delimiter line of boundary XX, and the closing line.
std::string multipart(const std::string& type, const std::vector<std::string>& parts) {
    // For example, multipart("multipart/mixed", {"A"}) gives "Content-Type: multipart/mixed;
    // boundary=XX\n\n--XX\nA\n--XX--\n". The "\n" after each part ends the part's last line before
    // the next delimiter.
    std::string message = "Content-Type: " + type + "; boundary=XX\n\n";
    for (const std::string& part : parts) message += "--XX\n" + part + "\n";
    return message + "--XX--\n";
}

struct JudgeCase {
    const char* name;
    std::string_view message;
    MailVerdict verdict;
};
void PrintTo(const JudgeCase& c, std::ostream* os) { *os << c.name; }

// The rows show the media type is matched whole and in any case: "text/enrichedx" or a cut-short
// type is not enriched. Only the first Content-Type field counts. Quoted-printable, base64 and
// binary are read; an unknown or empty encoding gives unreadable_encoding only once the type is
// enriched or richtext. A multipart converts only if an enriched part is inside it.
constexpr JudgeCase JUDGE_CASES[] = {
    {"enriched", "Content-Type: text/enriched\n\n<bold>x</bold>\n", MailVerdict::convert},
    {"enriched_any_case_with_charset", "content-type: Text/ENRICHED; charset=us-ascii\n\nx",
     MailVerdict::convert},
    {"enriched_no_empty_line", "Content-Type: text/enriched", MailVerdict::convert},
    {"no_content_type", "Subject: hi\n\n<x>\n", MailVerdict::not_enriched},
    {"plain_text", "Content-Type: text/plain\n\n<brackets>\n", MailVerdict::not_enriched},
    {"enriched_prefix_only", "Content-Type: text/enrichedx\n\n", MailVerdict::not_enriched},
    {"enriched_cut_short", "Content-Type: text/enriche", MailVerdict::not_enriched},
    {"folded_media_type", "Content-Type:\n\ttext/enriched\n\n", MailVerdict::not_enriched},
    {"second_field_enriched", "Content-Type: text/plain\nContent-Type: text/enriched\n\n",
     MailVerdict::not_enriched},
    {"x_content_type", "X-Content-Type: text/enriched\n\n", MailVerdict::not_enriched},
    {"multipart_with_enriched_part",
     "Content-Type: multipart/mixed; boundary=XX\n\n--XX\nContent-Type: text/enriched\n\nhi\n--XX--\n",
     MailVerdict::convert},
    {"multipart_without_enriched_part",
     "Content-Type: multipart/mixed; boundary=XX\n\n--XX\nContent-Type: text/plain\n\nhi\n--XX--\n",
     MailVerdict::not_enriched},
    {"alternative_with_another_x_filtered_field",
     "Content-Type: multipart/alternative; boundary=gq\nX-Filtered: Converted\n\n--gq\n",
     MailVerdict::not_enriched},
    {"empty_message", "", MailVerdict::not_enriched},
    {"quoted_printable", "Content-Type: text/enriched\nContent-Transfer-Encoding: Quoted-Printable\n\n=41",
     MailVerdict::convert},
    {"base64", "Content-Type: text/enriched\nContent-Transfer-Encoding: BASE64\n\nQUJD",
     MailVerdict::convert},
    {"binary", "Content-Type: text/enriched\nContent-Transfer-Encoding: binary\n\nx", MailVerdict::convert},
    {"unknown_encoding", "Content-Type: text/enriched\nContent-Transfer-Encoding: x-uuencode\n\nx",
     MailVerdict::unreadable_encoding},
    {"empty_encoding", "Content-Type: text/enriched\nContent-Transfer-Encoding:\n\nx",
     MailVerdict::unreadable_encoding},
    {"richtext", "Content-Type: text/richtext\n\n<bold>x</bold><nl>\n", MailVerdict::convert},
    {"richtext_any_case_with_charset", "Content-Type: TEXT/RichText; charset=us-ascii\n\nx",
     MailVerdict::convert},
    {"richtext_prefix_only", "Content-Type: text/richtextx\n\n", MailVerdict::not_enriched},
    {"richtext_base64", "Content-Type: text/richtext\nContent-Transfer-Encoding: base64\n\nQUJD",
     MailVerdict::convert},
    {"richtext_unknown_encoding", "Content-Type: text/richtext\nContent-Transfer-Encoding: x-uue\n\nx",
     MailVerdict::unreadable_encoding},
    // the media type is judged first: a text/plain in base64 is simply not enriched
    {"plain_in_unknown_encoding", "Content-Type: text/plain\nContent-Transfer-Encoding: x\n\nx",
     MailVerdict::not_enriched},
};

// What was seen and left, in a message around: what a conversion wrote,
// rich text that is one of the alternatives the sender offers, rich text in
// an unreadable encoding; and rich text beside any of them is converted.
struct LeftCase {
    // Held as std::string, not string_view, because most messages here are built at run time by
    // multipart.
    const char* name;
    std::string message;
    MailVerdict verdict;
};
void PrintTo(const LeftCase& c, std::ostream* os) { *os << c.name; }

// A multipart/alternative with boundary gq, MARK in its header and one enriched part. plan_mail
// reports a message with this part, at top level or nested, as converted_before.
const std::string CONVERTED_PART =
    "Content-Type: multipart/alternative; boundary=gq\n" + MARK + "\n--gq\n" + ENRICHED_PART + "\n--gq--\n";

// In the last two rows an enriched part sits beside a part that alone would be left, and the
// verdict is convert. One is nested in a mixed part within an alternative; the other sits next to
// CONVERTED_PART and a plain part. So one part that can be converted outweighs what is left
// elsewhere.
const LeftCase LEFT_CASES[] = {
    {"message_converted_before", CONVERTED_PART, MailVerdict::converted_before},
    {"part_converted_before", multipart("multipart/mixed", {TEXT_PLAIN_PART, CONVERTED_PART}),
     MailVerdict::converted_before},
    {"enriched_offered_as_an_alternative",
     multipart("multipart/alternative", {TEXT_PLAIN_PART, ENRICHED_PART}),
     MailVerdict::offered_as_alternative},
    {"enriched_in_a_mixed_in_an_alternative",
     multipart("multipart/alternative",
               {TEXT_PLAIN_PART,
                "Content-Type: multipart/mixed; boundary=YY\n\n--YY\n" + ENRICHED_PART + "\n--YY--\n"}),
     MailVerdict::convert},
    {"part_in_an_unreadable_encoding",
     multipart("multipart/mixed", {"Content-Type: text/enriched\nContent-Transfer-Encoding: x-uue\n\nx"}),
     MailVerdict::unreadable_encoding},
    {"converted_beside_what_is_left",
     multipart("multipart/mixed", {CONVERTED_PART, ENRICHED_PART, TEXT_PLAIN_PART}), MailVerdict::convert},
};

class SeenAndLeft : public testing::TestWithParam<LeftCase> {};

TEST_P(SeenAndLeft, givesTheVerdictOfWhatWasSeen) {
    GuardedMessage guarded(GetParam().message);
    const MailPlan plan = plan_mail(guarded.text());
    EXPECT_EQ(plan.verdict, GetParam().verdict);
    // The plan lists entities exactly when the verdict is convert. A plan that is left alone
    // carries none to write.
    EXPECT_EQ(plan.entities.empty(), GetParam().verdict != MailVerdict::convert);
}

// Converted once, a message is left alone the next time: what was
// converted carries the conversion's mark, and what was left before is
// left again.
TEST_P(SeenAndLeft, isLeftAloneWhenRunAgain) {
    GuardedMessage guarded(GetParam().message);
    std::string once;
    OutStream out = memory_stream(once);
    // Each LEFT_CASES row is converted once with the default options; rows that are left alone the
    // first time stop after this step.
    const MailVerdict first = convert_whole(out, guarded.text(), ConvertOptions{});
    finish_stream(out);
    if (first != MailVerdict::convert) return;
    // The output of the first conversion becomes the input of the second.
    GuardedMessage again(once);
    const MailPlan plan = plan_mail(again.text());
    EXPECT_EQ(plan.verdict, MailVerdict::converted_before);
    std::string twice;
    OutStream second = memory_stream(twice);
    // The plan made for the converted output is passed in, and the second conversion must also
    // report converted_before and write nothing.
    EXPECT_EQ(convert_mail(second, again.text(), plan, ConvertOptions{}), MailVerdict::converted_before);
    finish_stream(second);
    EXPECT_EQ(twice, "");
}

INSTANTIATE_TEST_SUITE_P(messages, SeenAndLeft, testing::ValuesIn(LEFT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

class Judge : public testing::TestWithParam<JudgeCase> {};

TEST_P(Judge, givesTheVerdict) {
    GuardedMessage guarded(GetParam().message);
    EXPECT_EQ(plan_mail(guarded.text()).verdict, GetParam().verdict);
}

// A message left alone gets not one byte written; a converted one is the
// converted message.
TEST_P(Judge, writesOnlyWhatIsConverted) {
    GuardedMessage guarded(GetParam().message);
    std::string sink;
    OutStream out = memory_stream(sink);
    // The verdict from convert_whole must equal the one plan_mail gives alone in the test above.
    EXPECT_EQ(convert_whole(out, guarded.text(), ConvertOptions{}), GetParam().verdict);
    finish_stream(out);
    if (GetParam().verdict == MailVerdict::convert) {
        // Only the top-level multipart/alternative header line is looked for; the boundary that
        // follows it is not checked here.
        EXPECT_NE(sink.find("Content-Type: multipart/alternative; boundary="), std::string::npos);
    } else {
        EXPECT_EQ(sink, "");
    }
}

INSTANTIATE_TEST_SUITE_P(messages, Judge, testing::ValuesIn(JUDGE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A message that converts as another one, its stand-in, would: the same
// message with its body decoded or translated by hand.
struct StandInCase {
    // One row: a message, and a second message in `stand_in` whose conversion, with its last part
    // swapped, must equal the message's own conversion.
    const char* name;
    std::string_view message;
    std::string_view stand_in;
};
void PrintTo(const StandInCase& c, std::ostream* os) { *os << c.name; }

// A message sent quoted-printable or base64 converts as the same message
// with its body decoded and its encoding 8bit would, but for the last part,
// which stays the message as it came.
constexpr StandInCase DECODED_CASES[] = {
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
    {"body_of_soft_breaks",
     "Content-Type: text/enriched\nContent-Transfer-Encoding: quoted-printable\n\n=\n=\n=",
     "Content-Type: text/enriched\nContent-Transfer-Encoding: 8bit\n\n"},
};

// Converts one message with no_html as ConvertOptions' first member and returns all it wrote.
// EXPECT, not ASSERT, so a wrong verdict is reported and whatever was written is still returned
// and compared.
std::string converted(std::string_view message, bool no_html) {
    GuardedMessage guarded(message);
    std::string sink;
    OutStream out = memory_stream(sink);
    EXPECT_EQ(convert_whole(out, guarded.text(), ConvertOptions{no_html}), MailVerdict::convert);
    finish_stream(out);
    return sink;
}

class Decoded : public testing::TestWithParam<StandInCase> {};

// The converted `stand_in` with `message` in its place as the last part.
std::string with_original(std::string converted_stand_in, std::string_view stand_in,
                          std::string_view message) {
    // The last part is the bytes right before the closing delimiter line. With 500 bytes written,
    // a 20-byte closing line and a 100-byte `stand_in`, bytes 380 to 479 are replaced by the
    // message.
    const std::string closing = std::string("\n--") + PART_BOUNDARY + "--\n";
    EXPECT_GE(converted_stand_in.size(), stand_in.size() + closing.size());
    // If the output is too short, the position below would wrap around as an unsigned value, and
    // string::replace throws std::out_of_range for a position past the end. So the failed check
    // above is reported, and the output is returned unchanged.
    if (converted_stand_in.size() < stand_in.size() + closing.size()) return converted_stand_in;
    return converted_stand_in.replace(converted_stand_in.size() - closing.size() - stand_in.size(),
                                      stand_in.size(), message);
}

TEST_P(Decoded, rendersTheDecodedBodyAndKeepsTheOriginal) {
    const auto& c = GetParam();
    // Both kinds of output are checked. The text streamed into the check says which one failed.
    for (const bool no_html : {false, true}) {
        EXPECT_EQ(converted(c.message, no_html),
                  with_original(converted(c.stand_in, no_html), c.stand_in, c.message))
            << (no_html ? "-nohtml" : "with html");
    }
}

INSTANTIATE_TEST_SUITE_P(messages, Decoded, testing::ValuesIn(DECODED_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A richtext message converts as the same message in enriched text would,
// its body translated by hand, but for the two lines that name the source
// and for the last part, which stays the message as it came. Its transfer
// encoding field is kept unless an encoding was undone.
constexpr StandInCase RICHTEXT_CASES[] = {
    {"seven_bit",
     "Subject: old\nContent-Type: text/richtext\nContent-Transfer-Encoding: 7bit\n\n"
     "<bold>Hi</bold><nl><nl>\nthere <lt>3 <signature>me</signature>\n",
     "Subject: old\nContent-Type: text/enriched\nContent-Transfer-Encoding: 7bit\n\n"
     "<bold>Hi</bold>\n\n\nthere <<3 me "},
    {"any_case_with_charset", "Content-Type: Text/RICHTEXT; charset=iso-8859-1\n\na\xe9<NL>b",
     "Content-Type: text/enriched; charset=iso-8859-1\n\na\xe9\n\nb"},
    {"quoted_printable",
     "Content-Type: text/richtext\nContent-Transfer-Encoding: quoted-printable\n\na=3Cnl=3Eb=\nc=3C\n",
     "Content-Type: text/enriched\nContent-Transfer-Encoding: 8bit\n\na\n\nbc<< "},
    {"base64_with_crlf",
     "Content-Type: text/richtext\nContent-Transfer-Encoding: base64\n\nYTxubD4NCmINCg==\n",
     "Content-Type: text/enriched\nContent-Transfer-Encoding: 8bit\n\na\n\nb "},
    {"empty_body", "Content-Type: text/richtext\n\n", "Content-Type: text/enriched\n\n"},
    {"no_empty_line", "Content-Type: text/richtext", "Content-Type: text/enriched"},
};

// Every "text/enriched" that names the source of a conversion, as the
// converted message of a richtext one names it.
std::string named_richtext(std::string converted) {
    // Both prefixes have the same length, so each replacement leaves the positions that follow
    // where they were. The search resumes one byte past the last match, and the richtext wording
    // never holds the enriched one, so the loop ends.
    constexpr std::string_view ENRICHED_SOURCE = "Converted from text/enriched to ";
    constexpr std::string_view RICHTEXT_SOURCE = "Converted from text/richtext to ";
    for (auto at = converted.find(ENRICHED_SOURCE); at != std::string::npos;
         at = converted.find(ENRICHED_SOURCE, at + 1)) {
        converted.replace(at, ENRICHED_SOURCE.size(), RICHTEXT_SOURCE);
    }
    return converted;
}

class Richtext : public testing::TestWithParam<StandInCase> {};

TEST_P(Richtext, rendersTheTranslationAndKeepsTheOriginal) {
    const auto& c = GetParam();
    for (const bool no_html : {false, true}) {
        // The output of the richtext message itself, compared with the enriched conversion of
        // `stand_in` renamed by named_richtext and given the original as its last part.
        const std::string got = converted(c.message, no_html);
        EXPECT_EQ(got, with_original(named_richtext(converted(c.stand_in, no_html)), c.stand_in, c.message))
            << (no_html ? "-nohtml" : "with html");
        // the X-Filtered field, and the HTML comment line where there is one
        std::size_t named = 0;
        // Counting the renamed wording in the real output also checks that named_richtext matched
        // what the conversion writes: if it had matched nothing, the comparison above would fail,
        // and this count would too.
        for (auto at = got.find("text/richtext to "); at != std::string::npos;
             at = got.find("text/richtext to ", at + 1)) {
            ++named;
        }
        // One for the X-Filtered field alone under -nohtml, two when the HTML part adds its
        // comment line.
        EXPECT_EQ(named, no_html ? 1u : 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(messages, Richtext, testing::ValuesIn(RICHTEXT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// One row: a message and the sentence verdict_detail must give for it. The sentence is empty when
// the message is converted.
struct DetailCase {
    const char* name;
    std::string message;
    std::string_view detail;
};
void PrintTo(const DetailCase& c, std::ostream* os) { *os << c.name; }

// The rows show how odd values are shown: control and high bytes become '?', and a long media type
// is cut and followed by "...". The word for the part found inside a multipart names its own type,
// enriched or richtext. A charset given as an RFC 2231 parameter is reported apart from a charset
// that is merely unknown.
const DetailCase DETAIL_CASES[] = {
    {"converted", "Content-Type: text/enriched\n\n", ""},
    {"converted_richtext", "Content-Type: text/richtext\n\n", ""},
    {"no_field", "Subject: x\n\n", "no Content-Type field, so not text/enriched or text/richtext"},
    {"empty_type", "Content-Type:\n text/enriched\n\n",
     "no media type on its Content-Type line, so not text/enriched or text/richtext"},
    {"other_type", "Content-Type: text/plain; charset=x\n\n",
     "media type text/plain, not text/enriched or text/richtext"},
    {"control_bytes_not_shown", "Content-Type: a\x1b[2J\x7f\xff\n\n",
     "media type a?[2J??, not text/enriched or text/richtext"},
    {"long_type_cut_short",
     "Content-Type: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n\n",
     "media type aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa..., not text/enriched or "
     "text/richtext"},
    {"other_encoding", "Content-Type: text/enriched\nContent-Transfer-Encoding: x-uue\n\n",
     "transfer encoding x-uue, which cannot be read"},
    {"empty_encoding", "Content-Type: text/enriched\nContent-Transfer-Encoding: \n\n",
     "an empty Content-Transfer-Encoding, which cannot be read"},
    {"multipart_with_nothing_to_convert",
     "Content-Type: multipart/mixed; boundary=X\n\n--X\nContent-Type: text/plain\n\nx\n--X--\n",
     "media type multipart/mixed, with no text/enriched or text/richtext in it to convert"},
    {"every_boundary_taken",
     "Content-Type: text/enriched\n\n--" + std::string(PART_BOUNDARY) + "\n" +
         [] {
             // The body already holds a line of "--" and PART_BOUNDARY. These 100 lines add it
             // built from PART_BOUNDARY and PART_BOUNDARY_STEM with every two-digit suffix, "00"
             // to "99". For n = 42 the suffix is '4' then '2'.
             std::string lines;
             for (int n = 0; n < 100; ++n) {
                 lines += "--" + std::string(PART_BOUNDARY, PART_BOUNDARY_STEM) +
                          static_cast<char>('0' + n / 10) + static_cast<char>('0' + n % 10) + "\n";
             }
             return lines;
         }(),
     "it holds \"--\" and each boundary its parts could have"},
    {"part_with_every_boundary_taken",
     multipart("multipart/mixed", {"Content-Type: text/richtext\n\n--" + std::string(PART_BOUNDARY) +
                                   [] {
                                       // The same hundred suffixes as above, but inside a richtext
                                       // part and joined by blanks on one line, not each on a line
                                       // of its own.
                                       std::string text;
                                       for (int n = 0; n < 100; ++n) {
                                           text += " --" + std::string(PART_BOUNDARY, PART_BOUNDARY_STEM) +
                                                   static_cast<char>('0' + n / 10) +
                                                   static_cast<char>('0' + n % 10);
                                       }
                                       return text;
                                   }()}),
     "media type multipart/mixed, with text/richtext in it that holds \"--\" and each boundary its parts "
     "could "
     "have"},
    {"converted_before", CONVERTED_PART, "converted before (its X-Filtered field says so)"},
    {"part_converted_before", multipart("multipart/mixed", {CONVERTED_PART}),
     "media type multipart/mixed, with what is in it converted before (an X-Filtered field says so)"},
    {"offered_as_an_alternative", multipart("multipart/alternative", {TEXT_PLAIN_PART, ENRICHED_PART}),
     "media type multipart/alternative, with text/enriched in it as one of the alternatives of a "
     "multipart/alternative: the sender offers a choice already"},
    {"part_in_an_unreadable_encoding",
     multipart("multipart/mixed", {"Content-Type: text/richtext\nContent-Transfer-Encoding: x-uue\n\nx"}),
     "media type multipart/mixed, with text/richtext in it in transfer encoding x-uue, which cannot be read"},
    {"part_in_an_empty_encoding",
     multipart("multipart/mixed", {"Content-Type: text/enriched\nContent-Transfer-Encoding:\n\nx"}),
     "media type multipart/mixed, with text/enriched in it in an empty Content-Transfer-Encoding, which "
     "cannot be "
     "read"},
    {"charset_on_neither_list", "Content-Type: text/enriched; charset=\"CP037\"\n\nx\n",
     "charset CP037, which is neither rendered as it stands nor decoded"},
    {"charset_as_rfc2231_parameter", "Content-Type: text/enriched;\n charset*0=utf-7\n\nx\n",
     "a charset given as an RFC 2231 parameter (charset*), which is not read"},
    {"bytes_that_do_not_decode", "Content-Type: text/enriched; charset=shift_jis\n\n\x81\n",
     "charset shift_jis, whose bytes do not decode as such"},
    {"nested_charset_named",
     "Content-Type: multipart/mixed; boundary=X\n\n--X\nContent-Type: text/enriched; "
     "charset=mac_farsi\n\nx\n--X--\n",
     "charset mac_farsi, which is neither rendered as it stands nor decoded"},
    {"decoded_charset_converted", "Content-Type: text/enriched; charset=UTF-7\n\n+ADw-x\n", ""},
};

class Detail : public testing::TestWithParam<DetailCase> {};

TEST_P(Detail, saysWhatWasFound) {
    GuardedMessage guarded(GetParam().message);
    const MessageText& m = guarded.text();
    // The sentence comes from both the message and the plan made from it, so it can name what the
    // plan found deep inside a multipart.
    EXPECT_EQ(verdict_detail(m, plan_mail(m)), GetParam().detail);
}

INSTANTIATE_TEST_SUITE_P(messages, Detail, testing::ValuesIn(DETAIL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The title of a nested entity's HTML part: from its own header when a line
// of it begins with "Subject:", else from the nearest message around it.
struct TitleCase {
    // One row: a message, and the titles its HTML parts must carry. The titles are listed once for
    // each converted entity, in output order.
    const char* name;
    std::string message;
    std::vector<std::string> titles;  // of each converted entity, in order
};
void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }

const std::string NO_SUBJECT_PART = "Content-Type: text/enriched\n\nx\n";

// The row's header lines come first, then a mixed type holding one part. The boundary can be
// changed so a mixed nested inside another, as in "inside_a_forwarded_message", uses YY inside XX.
std::string in_mixed(const std::string& header, const std::string& part, const std::string& boundary = "XX") {
    return header + "Content-Type: multipart/mixed; boundary=" + boundary + "\n\n--" + boundary + "\n" +
           part + "\n--" + boundary + "--\n";
}

// The rows show that the blanks around a subject are dropped ("Subject:  own  " gives "own"), and
// that a field merely ending in "Subject" is not taken. A part inside message/rfc822 takes that
// message's subject, and a part with none gives an empty title.
const TitleCase TITLE_CASES[] = {
    {"own_subject", in_mixed("Subject: outer\n", "Subject:  own  \n" + NO_SUBJECT_PART), {"own"}},
    {"none_takes_the_message_s", in_mixed("Subject: outer\n", NO_SUBJECT_PART), {"outer"}},
    {"none_anywhere", in_mixed("From: a\n", NO_SUBJECT_PART), {""}},
    {"another_field_ending_in_subject_is_no_subject_line",
     in_mixed("Subject: outer\n", "X-Old-Subject: old\n" + NO_SUBJECT_PART),
     {"outer"}},
    {"the_message_s_by_today_s_rule",
     in_mixed("Subject: first\nOld-Subject: last\n", NO_SUBJECT_PART),
     {"last"}},
    {"inside_a_forwarded_message",
     in_mixed("Subject: outer\n",
              "Content-Type: message/rfc822\n\n" + in_mixed("Subject: forwarded\n", NO_SUBJECT_PART, "YY")),
     {"forwarded"}},
    {"forwarded_message_with_its_own",
     "Subject: outer\nContent-Type: message/rfc822\n\nSubject: fwd\n" + NO_SUBJECT_PART,
     {"fwd"}},
    {"forwarded_message_without_one",
     "Subject: outer\nContent-Type: message/rfc822\n\n" + NO_SUBJECT_PART,
     {"outer"}},
    {"each_part_its_own",
     "Subject: outer\nContent-Type: multipart/mixed; boundary=XX\n\n--XX\nSubject: one\n" + NO_SUBJECT_PART +
         "\n--XX\n" + NO_SUBJECT_PART + "\n--XX--\n",
     {"one", "outer"}},
};

// Finds each "<TITLE>" and takes the text after its 7 characters up to the next "</TITLE>". If
// that end tag is missing, find gives npos and substr takes the rest of the output.
std::vector<std::string> titles_in(const std::string& converted) {
    std::vector<std::string> titles;
    for (std::size_t at = converted.find("<TITLE>"); at != std::string::npos;
         at = converted.find("<TITLE>", at + 1)) {
        const std::size_t first = at + 7;
        titles.push_back(converted.substr(first, converted.find("</TITLE>", first) - first));
    }
    return titles;
}

class NestedTitle : public testing::TestWithParam<TitleCase> {};

TEST_P(NestedTitle, comesFromTheNearestSubject) {
    GuardedMessage guarded(GetParam().message);
    std::string converted;
    OutStream out = memory_stream(converted);
    // ASSERT, so titles are never read from an empty output when the message was not converted.
    ASSERT_EQ(convert_whole(out, guarded.text(), ConvertOptions{}), MailVerdict::convert);
    finish_stream(out);
    EXPECT_EQ(titles_in(converted), GetParam().titles);
}

INSTANTIATE_TEST_SUITE_P(entities, NestedTitle, testing::ValuesIn(TITLE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
