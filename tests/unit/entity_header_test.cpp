// The header value: only a line that begins with a field's name counts, only
// the first such line, and a value stops where rule and header end say,
// never past the message's last byte; the title, the header's end and the
// conversion's mark are found as the header pass finds them.
#include "mime/entity_header.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "mime/header_pass.h"
#include "support.h"

namespace {

// The bytes [first, end) of the message; empty when end is not after first.
std::string bytes_of(const MessageText& m, Pos first, Pos end) {
    // Returning early means end - first is only taken when it is positive. An empty span, such as
    // title_last + 1 that is not after title_first, therefore becomes an empty string and never a
    // negative or wrapped length.
    if (end <= first) return {};
    return std::string(reinterpret_cast<const char*>(m.bytes) + first, static_cast<std::size_t>(end - first));
}

// A field's value as text; nothing when the field was not found.
std::optional<std::string> value_text(const MessageText& m, FieldValue value) {
    // begin and end are read only when found is set. A field that was not found compares unequal
    // to a field found with an empty value, so the tables can tell "found, empty" apart from "not
    // found".
    if (!value.found) return std::nullopt;
    return bytes_of(m, value.begin, value.end);
}

// Builds the same shape that value_text returns, so one EXPECT_EQ checks both whether the field
// was found and its text. When found is false, the row's value column is ignored.
std::optional<std::string> expected(bool found, std::string_view value) {
    return found ? std::optional<std::string>(value) : std::nullopt;
}

// One row per header form. name becomes the instance's test name, message is the whole message
// text, and value is the expected media type, checked only when found is true.
struct MediaTypeCase {
    const char* name;
    std::string_view message;
    bool found;
    std::string_view value;
};
// GoogleTest calls PrintTo to show a parameter in failure output. Printing only the row's name
// keeps the raw message bytes out of the report.
void PrintTo(const MediaTypeCase& c, std::ostream* os) { *os << c.name; }

// The value ends at a blank, tab, semicolon, parenthesis, CR or line end. A value that starts with
// a comment or lies only on a continuation line is found but empty: "Content-Type: (a comment)
// text/enriched" gives found with "". At the message end, "Content-Type" without a colon is not
// found, while "Content-Type:" is found and empty.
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
    {"only_first_field_counts", "Content-Type: text/plain\nContent-Type: text/enriched\n\n", true,
     "text/plain"},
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

// An empty fixture: the suite exists only to be parameterized by MEDIA_TYPE_CASES through TEST_P
// and INSTANTIATE_TEST_SUITE_P.
class MediaType : public testing::TestWithParam<MediaTypeCase> {};

TEST_P(MediaType, isFoundAsTheRuleSays) {
    const auto& c = GetParam();
    GuardedMessage guarded(c.message);
    const MessageText& m = guarded.text();
    // The whole message is read, and media_type's span is turned into text. That text is compared
    // with the row's found and value together.
    EXPECT_EQ(value_text(m, read_entity_header(m).media_type), expected(c.found, c.value));
}

// The fields are looked for in the same header that the header pass copies.
TEST_P(MediaType, headerEndsWhereTheHeaderPassEndsIt) {
    GuardedMessage guarded(GetParam().message);
    std::string sink;
    OutStream out = memory_stream(sink);
    // The pass writes into sink, and sink is never checked. The pass runs only for its body_start,
    // which must match read_entity_header's for every row, including those with no empty line and
    // the empty message.
    const HeaderPassResult pass = header_pass(out, guarded.text(), HeaderVariant::plain, "");
    EXPECT_EQ(read_entity_header(guarded.text()).body_start, pass.body_start);
}

// The lambda names each instance after the row's name. Names must therefore be unique within a
// table and use only letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(lines, MediaType, testing::ValuesIn(MEDIA_TYPE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// header is a single field line that the test wraps into a full message; encoding is what
// read_entity_header must report for it.
struct EncodingCase {
    const char* name;
    std::string_view header;
    BodyEncoding encoding;
};
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

// Only 7bit, 8bit and binary map to identity, in any letter case. quoted-printable and base64 are
// compared as whole words, so base64x and base6 are both unknown. A missing field means identity,
// but a field that is present with an empty or folded value means unknown.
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
    // The row's field follows a Content-Type line and comes before the empty line, so it is read
    // as a header line and not as the first line. The line after the empty line is body, and the
    // encoding must come from the header alone.
    const std::string message =
        std::string("Content-Type: text/enriched\n") + std::string(GetParam().header) + "\n=41QUJD\n";
    GuardedMessage guarded(message);
    EXPECT_EQ(read_entity_header(guarded.text()).encoding, GetParam().encoding);
}

INSTANTIATE_TEST_SUITE_P(values, Encoding, testing::ValuesIn(ENCODING_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// found says a boundary parameter exists; value is its unquoted, unescaped text and is checked
// only when found is true.
struct BoundaryCase {
    const char* name;
    std::string_view header;
    bool found;
    std::string_view value;
};
void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }

// A quoted value runs to its closing quote, with a backslash taking the next byte: a\"b\\c in
// quotes gives a"b\c. An unclosed quote stops at the line end. A token ends at a semicolon, blank
// or tab. A quoted semicolon does not split parameters, so the boundary inside x's quotes is
// skipped and "yes" is read. A fold inside quotes drops the line feed but keeps the blank, so
// "ab\n cd" gives "ab cd".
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
    {"semicolon_in_an_earlier_quoted_value",
     "Content-Type: multipart/mixed; x=\"; boundary=no\"; boundary=yes\n", true, "yes"},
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
    {"only_first_field_counts", "Content-Type: multipart/mixed\nContent-Type: x/y; boundary=abc\n", false,
     ""},
    {"no_field", "Subject: x; boundary=abc\n", false, ""},
};

class BoundaryParameter : public testing::TestWithParam<BoundaryCase> {};

TEST_P(BoundaryParameter, isReadFromTheUnfoldedField) {
    // The "--abc" line comes after the empty line and so is body. A boundary is looked for only in
    // the header's first Content-Type field.
    GuardedMessage guarded(std::string(GetParam().header) + "\n--abc\n");
    const std::optional<std::string> value = read_entity_header(guarded.text()).boundary;
    // The ASSERT stops the test when presence differs. *value below is therefore read only when
    // the row also expected a value.
    ASSERT_EQ(value.has_value(), GetParam().found);
    if (value) {
        EXPECT_EQ(*value, GetParam().value);
    }
}

INSTANTIATE_TEST_SUITE_P(parameters, BoundaryParameter, testing::ValuesIn(BOUNDARY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// nothing past the message is read; a backslash with nothing after it stays
TEST(BoundaryParameter, aHeaderCutShortInsideTheValue) {
    // The message ends right after the backslash, inside a quote that never closes, and the value
    // is still found.
    GuardedMessage guarded("Content-Type: multipart/mixed; boundary=\"ab\\");
    EXPECT_EQ(read_entity_header(guarded.text()).boundary, std::optional<std::string>("ab\\"));
}

TEST(Encoding, aFieldInTheBodyDoesNotCount) {
    // The empty line ends the header, so the field after it is body text and the encoding stays
    // identity, as when no field is present.
    GuardedMessage guarded("A: b\n\nContent-Transfer-Encoding: x-unknown\n");
    EXPECT_EQ(read_entity_header(guarded.text()).encoding, BodyEncoding::identity);
}

// The other fields read in the same pass, each from the first line that
// begins with its name.
struct FieldCase {
    // name is the instance's name suffix; header is the field lines that the test completes with
    // an empty line and a body.
    const char* name;
    std::string_view header;
    // A pointer to the EntityHeader member this row checks. One table can then cover several
    // fields through a single TEST_P.
    FieldValue EntityHeader::*field;
    bool found;
    std::string_view value;
};
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

// Values stop where the media type's do: "attachment; filename=a" gives attachment, and "x-uue
// (old)" gives x-uue. A name inside another field's value, as in "Subject: Status: no", is not a
// field line. A field on a continuation line or after the empty line is not found.
const FieldCase FIELD_CASES[] = {
    {"disposition", "Content-Disposition: attachment; filename=a\n", &EntityHeader::disposition, true,
     "attachment"},
    {"disposition_first_line_counts", "Content-Disposition: inline\nContent-Disposition: attachment\n",
     &EntityHeader::disposition, true, "inline"},
    {"no_disposition", "Content-Type: text/plain\n", &EntityHeader::disposition, false, ""},
    {"transfer_encoding_value", "Content-Transfer-Encoding: x-uue (old)\n", &EntityHeader::transfer_encoding,
     true, "x-uue"},
    {"x_uid", "Subject: s\nX-UID: 42\n", &EntityHeader::x_uid, true, "42"},
    {"x_uid_any_case", "x-uid:7\n", &EntityHeader::x_uid, true, "7"},
    {"x_uid_on_a_continuation_line", "Subject: s\n X-UID: 42\n", &EntityHeader::x_uid, false, ""},
    {"content_length", "Content-Length: 1234\n", &EntityHeader::content_length, true, "1234"},
    {"content_length_beside_content_type", "Content-Type: text/plain\nContent-Length: 5\n",
     &EntityHeader::content_length, true, "5"},
    {"status", "Status: RO\n", &EntityHeader::status, true, "RO"},
    {"status_after_a_subject", "Subject: Status: no\nSTATUS: O\n", &EntityHeader::status, true, "O"},
    {"status_in_the_body", "A: b\n\nStatus: RO\n", &EntityHeader::status, false, ""},
};

class Fields : public testing::TestWithParam<FieldCase> {};

TEST_P(Fields, areReadFromTheirFirstLine) {
    const auto& c = GetParam();
    // The empty line and a body are appended, so each row is read from a complete header.
    GuardedMessage guarded(std::string(c.header) + "\nbody\n");
    const MessageText& m = guarded.text();
    // .* applies the row's member pointer to the returned EntityHeader and picks the one field
    // this row compares.
    EXPECT_EQ(value_text(m, read_entity_header(m).*c.field), expected(c.found, c.value));
}

INSTANTIATE_TEST_SUITE_P(lines, Fields, testing::ValuesIn(FIELD_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The fields a mail store keeps in an mbox message are named as the IMAP
// server that keeps such mboxes reads them: in any letter case, blanks or
// tabs allowed before the colon (it frames a message by "Content-Length :"
// too, and a reader that took the line for no field would see a message
// cut at a "From " line of its body). The MIME fields allow none there.
const FieldCase STORE_FIELD_CASES[] = {
    {"length_blank_before_colon", "Content-Length : 12\n", &EntityHeader::content_length, true, "12"},
    {"length_tab_before_colon", "content-LENGTH\t:12\n", &EntityHeader::content_length, true, "12"},
    {"uid_blanks_before_colon", "X-UID \t : 7\n", &EntityHeader::x_uid, true, "7"},
    {"status_blank_before_colon", "Status : RO\n", &EntityHeader::status, true, "RO"},
    {"imapbase", "X-IMAPbase: 1600000000 7\n", &EntityHeader::x_imapbase, true, "1600000000"},
    {"imap_beside_imapbase", "X-IMAPbase: 1 2\nx-imap : 3 4\n", &EntityHeader::x_imap, true, "3"},
    {"imap_is_not_imapbase", "X-IMAP: 3 4\n", &EntityHeader::x_imapbase, false, ""},
    {"uidl_is_not_uid", "X-UIDL: 3fa1\n", &EntityHeader::x_uid, false, ""},
    {"a_longer_name", "Content-Lengths: 5\n", &EntityHeader::content_length, false, ""},
    {"no_colon", "Content-Length 5\n", &EntityHeader::content_length, false, ""},
    {"colon_on_a_continuation_line", "Content-Length\n : 5\n", &EntityHeader::content_length, false, ""},
    {"media_type_no_blank_before_colon", "Content-Type : text/enriched\n", &EntityHeader::media_type, false,
     ""},
    {"disposition_no_blank_before_colon", "Content-Disposition : attachment\n", &EntityHeader::disposition,
     false, ""},
};

// The same Fields test runs over the store table under the prefix store. Values stop at a blank
// here too: "X-IMAPbase: 1600000000 7" gives 1600000000. X-IMAP and X-IMAPbase, and X-UID and
// X-UIDL, are told apart by the whole name before the optional blanks and colon.
INSTANTIATE_TEST_SUITE_P(store, Fields, testing::ValuesIn(STORE_FIELD_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The length a Content-Length field counts, which may delimit an mbox
// message: the first such field's text, continuation lines included, is
// digits between blanks, or nothing is counted.
struct CountCase {
    const char* name;
    std::string_view message;
    // nullopt means no length is counted. A sign, a word, a comment, an empty value or a number
    // too large for 64 bits all give nullopt.
    std::optional<std::uint64_t> length;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

// Continuation lines join the value, so "Content-Length:\n 12" counts 12, while a continuation
// that holds a word spoils the count. Only the first field is tried: when it cannot be read, a
// later valid field is not used. A lone CR counts as a blank, and the message may end inside the
// number.
const CountCase COUNT_CASES[] = {
    {"counted", "Content-Length: 5\n\nhello", 5},
    {"blanks_around", "Content-Length :\t12 \n\nx", 12},
    {"lone_cr_is_a_blank", "Content-Length: 12\r\nA: b\n\nx", 12},
    {"on_a_continuation_line", "Content-Length:\n 12\nA: b\n\nx", 12},
    {"zero", "Content-Length: 0\n\n", 0},
    {"first_field_counts", "Content-Length: 1\nContent-Length: 2\n\nx", 1},
    {"first_field_unreadable", "Content-Length: x\nContent-Length: 2\n\nxy", std::nullopt},
    {"a_word_after", "Content-Length: 5 bytes\n\nhello", std::nullopt},
    {"a_comment", "Content-Length: 5 (bytes)\n\nhello", std::nullopt},
    {"continued_with_a_word", "Content-Length: 5\n more\n\nhello", std::nullopt},
    {"negative", "Content-Length: -5\n\nhello", std::nullopt},
    {"too_large", "Content-Length: 99999999999999999999999\n\nx", std::nullopt},
    {"empty_value", "Content-Length:\n\nhello", std::nullopt},
    {"the_message_ends_in_it", "Content-Length: 12", 12},
    {"in_the_body", "Subject: x\n\nContent-Length: 5\n", std::nullopt},
};

class CountedLength : public testing::TestWithParam<CountCase> {};

TEST_P(CountedLength, isTheFirstFieldsNumber) {
    GuardedMessage guarded(GetParam().message);
    EXPECT_EQ(read_entity_header(guarded.text()).counted_length, GetParam().length);
}

INSTANTIATE_TEST_SUITE_P(fields, CountedLength, testing::ValuesIn(COUNT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The charset parameter, read from the same unfolded Content-Type field as
// the boundary.
TEST(Fields, charsetIsAParameterOfTheFirstContentType) {
    // The second row folds the parameter onto a tab-led line, writes its name in mixed case and
    // quotes the value. The fourth row shows that a charset on a second Content-Type is not read,
    // because only the first field counts.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"Content-Type: text/enriched; charset=iso-2022-jp\n", "iso-2022-jp"},
        {"Content-Type: text/enriched;\n\tCharSet=\"utf-8\"; boundary=x\n", "utf-8"},
        {"Content-Type: text/enriched\n", std::nullopt},
        {"Content-Type: text/plain\nContent-Type: text/enriched; charset=x\n", std::nullopt},
    };
    for (const auto& [header, charset] : cases) {
        // The appended line feed gives each header its empty line.
        GuardedMessage guarded(header + "\n");
        EXPECT_EQ(read_entity_header(guarded.text()).charset, charset) << header;
    }
}

// The title is the header pass's: the last "Subject:" anywhere, spaces
// around it left out; the subject line is one that begins with "Subject:".
struct TitleCase {
    const char* name;
    std::string_view message;
    std::string_view title;
    bool subject_line;
};
void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }

// Only spaces are trimmed and tabs are kept: "Subject:   \tHello  world \t  " gives "\tHello
// world \t". The title comes from the last "Subject:" in the header, even inside Old-Subject or
// after a parameter. Yet "Subject:" inside the media type text/Subject:x, or with a blank before
// the colon, gives no title. subject_line needs a line that itself begins with Subject:.
constexpr TitleCase TITLE_CASES[] = {
    {"subject", "Subject: Hello\n\nbody", "Hello", true},
    {"spaces_go_tabs_stay", "Subject:   \tHello  world \t  \n\n", "\tHello  world \t", true},
    {"empty_subject", "Subject:   \n\n", "", true},
    {"no_subject", "From: a\n\n", "", false},
    {"last_one_counts", "Subject: alpha\nOld-Subject: beta\n\n", "beta", true},
    {"only_inside_a_name", "Old-Subject: beta\n\n", "beta", false},
    {"subject_in_a_subject", "Subject: Re: Subject: inner\n\n", "Re: Subject: inner", true},
    {"blank_before_colon", "Subject : x\n\n", "", false},
    {"inside_a_media_type", "Content-Type: text/Subject:x; a=b\n\n", "", false},
    {"after_a_content_type_parameter", "Content-Type: text/plain; Subject: y\n\n", "y", false},
    {"in_the_body", "A: b\n\nSubject: no\n", "", false},
    {"no_empty_line", "Subject: end  ", "end", true},
    {"subject_line_later", "From: a\nsubject:x\n\n", "x", true},
};

class HeaderTitle : public testing::TestWithParam<TitleCase> {};

TEST_P(HeaderTitle, isWhatTheHeaderPassCaptures) {
    const auto& c = GetParam();
    GuardedMessage guarded(c.message);
    const MessageText& m = guarded.text();
    // The header is read first, and then the html header pass runs on the same message. Both
    // titles must equal the row's, so the two readers agree. A row with no title expects a span
    // that bytes_of turns into an empty string.
    const EntityHeader h = read_entity_header(m);
    std::string sink;
    OutStream out = memory_stream(sink);
    const HeaderPassResult pass = header_pass(out, m, HeaderVariant::html, "");
    EXPECT_EQ(bytes_of(m, h.title_first, h.title_last + 1), c.title);
    EXPECT_EQ(bytes_of(m, pass.title_first, pass.title_last + 1), c.title);
    EXPECT_EQ(h.subject_line, c.subject_line);
}

INSTANTIATE_TEST_SUITE_P(headers, HeaderTitle, testing::ValuesIn(TITLE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The conversion's mark: a line that begins with "X-Filtered: Converted
// from text/", as every version writes it.
TEST(ConversionMark, isTheXFilteredFieldAConversionWrites) {
    // The mark must begin a line with exactly "X-Filtered: Converted from text/" in this letter
    // case and spacing. A lower-case name with a tab fails, and so does a text cut before the
    // slash. An earlier X-Filtered field with other text does not hide a later matching one.
    const std::pair<std::string, bool> cases[] = {
        {"X-Filtered: Converted from text/enriched to multipart/alternative by Tavelmor (V1.2)\n", true},
        {"Subject: s\nX-Filtered: Converted from text/richtext to multipart/alternative\n", true},
        {"Subject: s\nx-filtered:\tConverted from text/richtext to multipart/alternative\n", false},
        {"X-Filtered: Converted\n", false},
        {"X-Filtered: spam checked\nX-Filtered: Converted from text/enriched\n", true},
        {"Subject: s\n X-Filtered: Converted from text/enriched\n", false},
        {"X-Filtered-By: Converted from text/enriched\n", false},
        {"Subject: s\n\nX-Filtered: Converted from text/enriched\n", false},
        {"X-Filtered: Converted from text", false},
    };
    for (const auto& [header, marked] : cases) {
        // The appended line feed ends the header. In the row that already has an empty line, the
        // mark lies in the body and does not count.
        GuardedMessage guarded(header + "\n");
        EXPECT_EQ(read_entity_header(guarded.text()).converted, marked) << header;
    }
}

}  // namespace
