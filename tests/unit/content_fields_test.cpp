// Finding the media type and the transfer encoding: only a line that begins
// with the field's name counts, only the first such line, and the value
// stops where rule and header end say, never past the message's last byte.
#include "mime/content_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "mime/header_pass.h"
#include "support.h"

namespace {

// One row for the media type search. The expected value is checked only when found is true.
struct MediaTypeCase {
    const char* name;
    std::string_view message;
    bool found;
    std::string_view value;
};
// Only the row's name is printed, so a failure names its row and does not dump the raw message
// bytes.
void PrintTo(const MediaTypeCase& c, std::ostream* os) { *os << c.name; }

// The rows show where a value stops: at a blank, a tab, ';', '(' or a lone CR, and at the
// message's last byte when there is no empty line. In "no_empty_line_value_cut_short" it stops
// there and gives "text/enri". A field is found but its value is empty when a comment, a fold or a
// CR comes before the value. Only a line that starts the header's field names counts.
constexpr MediaTypeCase MEDIA_TYPE_CASES[] = {
    {"plain_field", "Content-Type: text/enriched\n\nbody", true, "text/enriched"},
    {"any_case", "CONTENT-type:TEXT/Enriched\n\n", true, "TEXT/Enriched"},
    {"blanks_around", "Content-Type:    text/enriched  \n\n", true, "text/enriched"},
    {"tab_before", "Content-Type:\t \ttext/enriched\n\n", true, "text/enriched"},
    {"tab_after", "Content-Type: text/enriched\tx\n\n", true, "text/enriched"},
    {"parameters", "Content-Type: text/enriched; charset=us-ascii\n\n", true, "text/enriched"},
    {"parameters_without_blank", "Content-Type: text/enriched;charset=x\n\n", true, "text/enriched"},
    {"comment_after", "Content-Type: text/enriched(a comment)\n\n", true, "text/enriched"},
    {"comment_before", "Content-Type: (a comment) text/enriched\n\n", true, ""},
    {"folded_onto_continuation", "Content-Type:\n\ttext/enriched\n\n", true, ""},
    {"empty", "Content-Type:\nA: b\n\n", true, ""},
    {"only_first_field_counts", "Content-Type: text/plain\nContent-Type: text/enriched\n\n", true, "text/plain"},
    {"later_line", "A: b\nSubject: c\ncontent-type: text/enriched\n\n", true, "text/enriched"},
    {"x_content_type_is_another_field", "X-Content-Type: text/enriched\n\n", false, ""},
    {"inside_another_field", "Comments: see Content-Type: text/enriched\n\n", false, ""},
    {"on_a_continuation_line", "Subject: x\n Content-Type: text/enriched\n\n", false, ""},
    {"blank_before_colon", "Content-Type : text/enriched\n\n", false, ""},
    {"lone_cr_ends_value", "Content-Type: text/enriched\rX: y\n\n", true, "text/enriched"},
    {"lone_cr_before_value", "Content-Type:\rtext/enriched\n\n", true, ""},
    {"in_the_body", "A: b\n\nContent-Type: text/enriched\n", false, ""},
    {"empty_header", "\n\nContent-Type: text/enriched\n", false, ""},
    {"header_ends_inside_name", "A: b\nContent-Ty", false, ""},
    {"header_ends_before_colon", "Content-Type", false, ""},
    {"header_ends_after_colon", "Content-Type:", true, ""},
    {"no_empty_line", "Content-Type: text/enriched", true, "text/enriched"},
    {"no_empty_line_value_cut_short", "Content-Type: text/enri", true, "text/enri"},
    {"last_byte_is_header_line_feed", "Content-Type: text/enriched\n", true, "text/enriched"},
    {"blank_line_does_not_end_header", "A: b\n \nContent-Type: text/enriched\n\n", true, "text/enriched"},
    {"empty_message", "", false, ""},
};

class MediaType : public testing::TestWithParam<MediaTypeCase> {};

TEST_P(MediaType, isFoundAsTheRuleSays) {
    const auto& c = GetParam();
    GuardedMessage guarded(c.message);
    const MessageText& m = guarded.text();
    const FieldValue value = media_type(m);
    // ASSERT stops the row here when found differs, so begin and end are never read from a value
    // that was not found.
    ASSERT_EQ(value.found, c.found);
    if (!value.found) return;
    // The value is a byte range, begin up to end, into m.bytes. It is copied out as chars to
    // compare with the row; for "plain_field" the range must cover exactly the 13 bytes of
    // "text/enriched". The cast is needed because bytes is not a char pointer.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.bytes) + value.begin,
                          static_cast<std::size_t>(value.end - value.begin)),
              c.value);
}

// The fields are looked for in the same header that the header pass copies.
TEST_P(MediaType, headerEndsWhereTheHeaderPassEndsIt) {
    // Every media type row is reused here, including those with no empty line or an empty message,
    // so the two ways of finding the header's end are held to the same answer on all of them.
    GuardedMessage guarded(GetParam().message);
    std::string sink;
    OutStream out = memory_stream(sink);
    // The copy goes into a string that is never read; only body_start from the pass's result is
    // compared.
    const HeaderPassResult pass = header_pass(out, guarded.text(), HeaderVariant::plain, "");
    EXPECT_EQ(header_end_of(guarded.text()) + 2, pass.body_start);
}

// Each row's name becomes the test name, so names in the table must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(lines, MediaType, testing::ValuesIn(MEDIA_TYPE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// One row: header lines that go after a fixed Content-Type line, and the encoding that
// body_encoding must report for them.
struct EncodingCase {
    const char* name;
    std::string_view header;
    BodyEncoding encoding;
};
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

// Only the exact values count, in any case and with trailing blanks or comments. A missing field
// or one that is only named inside another name gives identity. An empty, folded, longer, shorter
// or other value gives unknown, and only the first field counts.
constexpr EncodingCase ENCODING_CASES[] = {
    {"no_field", "Subject: x\n", BodyEncoding::identity},
    {"seven_bit", "Content-Transfer-Encoding: 7bit\n", BodyEncoding::identity},
    {"eight_bit_any_case", "content-transfer-encoding: 8BIT\n", BodyEncoding::identity},
    {"binary", "Content-Transfer-Encoding: Binary\n", BodyEncoding::identity},
    {"quoted_printable", "Content-Transfer-Encoding: quoted-printable\n", BodyEncoding::quoted_printable},
    {"quoted_printable_any_case", "CONTENT-TRANSFER-ENCODING:Quoted-Printable\n",
     BodyEncoding::quoted_printable},
    {"base64", "Content-Transfer-Encoding: base64\n", BodyEncoding::base64},
    {"base64_tab_and_comment", "Content-Transfer-Encoding:\tBASE64 (sent so)\n", BodyEncoding::base64},
    {"empty", "Content-Transfer-Encoding:\n", BodyEncoding::unknown},
    {"folded", "Content-Transfer-Encoding:\n base64\n", BodyEncoding::unknown},
    {"other_value", "Content-Transfer-Encoding: x-uuencode\n", BodyEncoding::unknown},
    {"longer_than_a_known_value", "Content-Transfer-Encoding: base64x\n", BodyEncoding::unknown},
    {"shorter_than_a_known_value", "Content-Transfer-Encoding: base6\n", BodyEncoding::unknown},
    {"only_first_field_counts", "Content-Transfer-Encoding: base64\nContent-Transfer-Encoding: x\n",
     BodyEncoding::base64},
    {"x_field_is_another_field", "X-Content-Transfer-Encoding: base64\n", BodyEncoding::identity},
};

class Encoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(Encoding, isReadFromTheFirstField) {
    // Every row ends with '\n', so the extra "\n" here forms the empty line that ends the header.
    // The body is the same for every row, so only the header lines differ between rows.
    const std::string message = std::string("Content-Type: text/enriched\n") + std::string(GetParam().header) +
                                "\n=41QUJD\n";
    GuardedMessage guarded(message);
    EXPECT_EQ(body_encoding(guarded.text()), GetParam().encoding);
}

INSTANTIATE_TEST_SUITE_P(values, Encoding, testing::ValuesIn(ENCODING_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// One row for the boundary parameter: header lines to read, and whether a value is found and what
// it is.
struct BoundaryCase {
    const char* name;
    std::string_view header;
    bool found;
    std::string_view value;
};
void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }

// The rows cover both kinds of value. A quoted value keeps blanks and ';', and a backslash takes
// the byte after it. A token stops at ';', a blank or a tab. A fold is undone before reading, but
// a line that is not folded ends the field. A name that only contains "boundary", or "boundary*",
// does not count, and neither does a parameter of a later Content-Type field.
constexpr BoundaryCase BOUNDARY_CASES[] = {
    {"token", "Content-Type: multipart/mixed; boundary=abc\n", true, "abc"},
    {"name_in_any_case", "Content-Type: multipart/mixed; BOUNDARY=abc\n", true, "abc"},
    {"quoted", "Content-Type: multipart/mixed; boundary=\"a b;c\"\n", true, "a b;c"},
    {"backslash_takes_the_next_byte", "Content-Type: multipart/mixed; boundary=\"a\\\"b\\\\c\"\n", true,
     "a\"b\\c"},
    {"quote_never_closed", "Content-Type: multipart/mixed; boundary=\"ab\n", true, "ab"},
    {"token_ends_at_semicolon", "Content-Type: multipart/mixed; boundary=abc;charset=x\n", true, "abc"},
    {"token_ends_at_blank", "Content-Type: multipart/mixed; boundary=abc (comment)\n", true, "abc"},
    {"token_ends_at_tab", "Content-Type: multipart/mixed; boundary=abc\tx\n", true, "abc"},
    {"blanks_around_equals", "Content-Type: multipart/mixed; boundary = abc\n", true, "abc"},
    {"later_parameter", "Content-Type: multipart/mixed; type=x; boundary=abc\n", true, "abc"},
    {"semicolon_in_an_earlier_quoted_value", "Content-Type: multipart/mixed; x=\"; boundary=no\"; boundary=yes\n",
     true, "yes"},
    {"folded_before_parameter", "Content-Type: multipart/mixed;\n\tboundary=abc\n", true, "abc"},
    {"folded_inside_quoted_value", "Content-Type: multipart/mixed; boundary=\"ab\n cd\"\n", true, "ab cd"},
    {"field_ends_at_unfolded_line", "Content-Type: multipart/mixed;\nboundary=abc\n", false, ""},
    {"first_one_counts", "Content-Type: multipart/mixed; boundary=a; boundary=b\n", true, "a"},
    {"empty_value", "Content-Type: multipart/mixed; boundary=\n", true, ""},
    {"empty_quoted_value", "Content-Type: multipart/mixed; boundary=\"\"\n", true, ""},
    {"longer_name", "Content-Type: multipart/mixed; xboundary=abc\n", false, ""},
    {"star_name", "Content-Type: multipart/mixed; boundary*=abc\n", false, ""},
    {"no_equals", "Content-Type: multipart/mixed; boundary\n", false, ""},
    {"no_parameters", "Content-Type: multipart/mixed\n", false, ""},
    {"only_first_field_counts", "Content-Type: multipart/mixed\nContent-Type: x/y; boundary=abc\n", false, ""},
    {"no_field", "Subject: x; boundary=abc\n", false, ""},
};

class BoundaryParameter : public testing::TestWithParam<BoundaryCase> {};

TEST_P(BoundaryParameter, isReadFromTheUnfoldedField) {
    // The header is followed by the empty line and by a delimiter line that uses the boundary of
    // most rows.
    GuardedMessage guarded(std::string(GetParam().header) + "\n--abc\n");
    // The result is an owned string, not a range into the message: an unescaped or unfolded value,
    // such as "ab cd" from a folded quote, is not a run of bytes in the message.
    const std::optional<std::string> value = boundary_parameter(guarded.text());
    ASSERT_EQ(value.has_value(), GetParam().found);
    if (value) {
        EXPECT_EQ(*value, GetParam().value);
    }
}

INSTANTIATE_TEST_SUITE_P(parameters, BoundaryParameter, testing::ValuesIn(BOUNDARY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// nothing past the message is read; a backslash with nothing after it stays
TEST(BoundaryParameter, aHeaderCutShortInsideTheValue) {
    // The message ends just after a backslash inside a quote that is never closed. The expected
    // value keeps that backslash, since no byte follows for it to take.
    GuardedMessage guarded("Content-Type: multipart/mixed; boundary=\"ab\\");
    EXPECT_EQ(boundary_parameter(guarded.text()), std::optional<std::string>("ab\\"));
}

TEST(Encoding, aFieldInTheBodyDoesNotCount) {
    // The empty line after "A: b" ends the header, so the field below it is body text. The result
    // is identity, the same as when no field is given at all.
    GuardedMessage guarded("A: b\n\nContent-Transfer-Encoding: x-unknown\n");
    EXPECT_EQ(body_encoding(guarded.text()), BodyEncoding::identity);
}

}  // namespace
