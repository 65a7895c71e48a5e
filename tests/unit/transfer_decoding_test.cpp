// Quoted-printable and base64 decoding, well-formed and malformed, and the
// CR LF that an encoded body may carry made LF again.
#include "assembly/transfer_decoding.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support.h"

namespace {

using namespace std::literals;

// One body: the name for the test, its transfer encoding, the encoded bytes and the decoded bytes
// expected.
struct DecodeCase {
    const char* name;
    BodyEncoding encoding;
    std::string_view in;
    std::string_view want;
};
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// Short names for the table's rows.
constexpr BodyEncoding QP = BodyEncoding::quoted_printable;
constexpr BodyEncoding B64 = BodyEncoding::base64;

// From the rows: "=" with two hex digits of either case gives a byte, and any other "=" stays.
// Blanks before a line end go unless encoded as "=20". An "=" at a line's end joins it to the next
// line but never completes a pair, so "=4=\n1" stays "=41". Base64 skips bytes outside its
// alphabet, stops at the first "=", and drops a lone trailing symbol, so "QUJDR" gives "ABC".
constexpr DecodeCase DECODE_CASES[] = {
    {"qp_plain_text", QP, "abc\n<bold>x</bold>\n", "abc\n<bold>x</bold>\n"},
    {"qp_hex_upper", QP, "=41=42\n", "AB\n"},
    {"qp_hex_lower", QP, "=4a=3d\n", "J=\n"},
    {"qp_high_byte", QP, "=FF=e9", "\xff\xe9"},
    {"qp_stray_equals", QP, "a=b\n", "a=b\n"},
    {"qp_not_hex", QP, "=G1 and =4G\n", "=G1 and =4G\n"},
    {"qp_one_digit_at_line_end", QP, "x=4\ny", "x=4\ny"},
    {"qp_double_equals", QP, "==41\n", "=A\n"},
    {"qp_trailing_blanks", QP, "a \t \nb\n", "a\nb\n"},
    {"qp_trailing_blanks_last_line", QP, "a  \t", "a"},
    {"qp_encoded_blank_kept", QP, "a=20\n", "a \n"},
    {"qp_blank_line", QP, "a\n \t\nb", "a\n\nb"},
    {"qp_soft_break", QP, "enc=\noder\n", "encoder\n"},
    {"qp_soft_break_blanks_after_equals", QP, "enc= \t\noder", "encoder"},
    {"qp_soft_break_keeps_blank_before", QP, "a =\nb", "a b"},
    {"qp_soft_break_last_line", QP, "abc=", "abc"},
    {"qp_soft_break_only", QP, "=\n=\n", ""},
    {"qp_soft_break_never_joins_a_pair", QP, "=4=\n1\n", "=41\n"},
    {"qp_encoded_equals_before_soft_break", QP, "=3D=\nx", "=x"},
    {"qp_encoded_cr_lf", QP, "a=0D=0Ab=0D\nc", "a\nb\nc"},
    {"qp_lone_cr_kept", QP, "a=0Db\rc\n", "a\rb\rc\n"},
    {"qp_empty", QP, "", ""},
    {"b64_group", B64, "QUJD", "ABC"},
    {"b64_line_breaks", B64, "QU\nJD\nRA==\n", "ABCD"},
    {"b64_padding_two", B64, "QQ==", "A"},
    {"b64_padding_one", B64, "QUI=", "AB"},
    {"b64_missing_padding_two", B64, "QQ", "A"},
    {"b64_missing_padding_one", B64, "QUI", "AB"},
    {"b64_truncated_one_symbol", B64, "QUJDR", "ABC"},
    {"b64_garbage_skipped", B64, "Q!U*J D\xff-_", "ABC"},
    {"b64_equals_ends_data", B64, "QQ==QUJD", "A"},
    {"b64_equals_first", B64, "=QUJD", ""},
    {"b64_binary_bytes", B64, "////AAAA", "\xff\xff\xff\0\0\0"sv},
    {"b64_encoded_cr_lf", B64, "YQ0KYg0NCmM=", "a\nb\r\nc"},
    {"b64_empty", B64, "", ""},
};

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, givesTheBytes) {
    const auto& c = GetParam();
    // The encoded bytes end against an unreadable page, so a decoder that reads past c.in.size()
    // faults.
    GuardedMessage guarded(c.in);
    const MessageText& m = guarded.text();
    // decode_body gets a pointer to the first encoded byte and the length; the decoded text it
    // returns runs from body.text.bytes through index last, so its length is last + 1.
    const DecodedBody body = decode_body(c.encoding, m.bytes + m.first, c.in.size());
    // the body follows an empty line, as it does in a message
    const std::string_view text(reinterpret_cast<const char*>(body.text.bytes),
                                static_cast<std::size_t>(body.text.last + 1));
    EXPECT_EQ(text.substr(0, 2), "\n\n");
    // body_start marks where the decoded bytes begin, just after the two line feeds, which is why
    // the comparison below starts at offset 2.
    EXPECT_EQ(body.body_start, 2);
    EXPECT_EQ(text.substr(2), c.want);
}

INSTANTIATE_TEST_SUITE_P(bodies, Decode, testing::ValuesIn(DECODE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct CrLfCase {
    const char* name;
    std::string_view in;
    std::string_view want;
};
void PrintTo(const CrLfCase& c, std::ostream* os) { *os << c.name; }

// Only a CR directly before a LF goes: "\r\r\n" keeps its first CR, and a CR at the end or after a
// LF stays.
constexpr CrLfCase CR_LF_CASES[] = {
    {"cr_lf", "a\r\nb\r\n", "a\nb\n"}, {"lone_cr", "a\rb", "a\rb"}, {"cr_cr_lf", "\r\r\n", "\r\n"},
    {"cr_at_end", "a\r", "a\r"},       {"lf_cr", "\n\r", "\n\r"},
};

class CrLf : public testing::TestWithParam<CrLfCase> {};

TEST_P(CrLf, onlyTheCrBeforeALineFeedGoes) {
    std::string bytes(GetParam().in);
    // Works in place and returns the new length, so only that many bytes are compared.
    const std::size_t size = drop_cr_before_lf(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    EXPECT_EQ(bytes.substr(0, size), GetParam().want);
}

// Each test is named by its row's name.
INSTANTIATE_TEST_SUITE_P(bytes, CrLf, testing::ValuesIn(CR_LF_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
