// A rendered part measured for its transfer encoding, and written
// quoted-printable: every reader's decoding gives back the bytes exactly.
#include "assembly/part_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "assembly/transfer_decoding.h"
#include "support.h"

namespace {

PartMeasure measured(std::string_view text, std::size_t keep_limit = 1 << 20) {
    PartMeasure measure;
    measure.keep_limit = keep_limit;
    OutStream out = measuring_stream(measure);
    emit_bytes(out, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    finish_stream(out);
    return measure;
}

struct MeasureCase {
    const char* name;
    std::string text;
    PartEncoding encoding;
};

const MeasureCase MEASURE_CASES[] = {
    {"empty", "", PartEncoding::seven_bit},
    {"ascii", "a\nb\n", PartEncoding::seven_bit},
    {"high_byte_last", std::string(100, 'a') + "\xe9", PartEncoding::eight_bit},
    {"line_of_998", std::string(998, 'a') + "\nb", PartEncoding::seven_bit},
    {"line_of_999", "b\n" + std::string(999, 'a'), PartEncoding::quoted_printable},
    {"long_line_with_high_bytes", std::string(2000, '\xe9'), PartEncoding::quoted_printable},
};

void PrintTo(const MeasureCase& c, std::ostream* os) { *os << c.name; }

class Measure : public testing::TestWithParam<MeasureCase> {};

TEST_P(Measure, choosesTheEncoding) {
    const MeasureCase& c = GetParam();
    const PartMeasure measure = measured(c.text);
    EXPECT_EQ(measure.encoding(), c.encoding);
    EXPECT_EQ(measure.kept, c.text);
    // too large to keep, it is measured all the same
    const PartMeasure not_kept = measured(c.text, 10);
    EXPECT_EQ(not_kept.encoding(), c.encoding);
    EXPECT_EQ(not_kept.all_kept(), c.text.size() <= 10);
}

INSTANTIATE_TEST_SUITE_P(texts, Measure, testing::ValuesIn(MEASURE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

std::string encoded(std::string_view text) {
    std::string out;
    OutStream stream = memory_stream(out);
    write_quoted_printable(stream, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    finish_stream(stream);
    return out;
}

std::string decoded(const std::string& qp) {
    std::string out(qp.size(), '\0');
    out.resize(decode_quoted_printable(reinterpret_cast<const unsigned char*>(qp.data()), qp.size(),
                                       reinterpret_cast<unsigned char*>(out.data())));
    return out;
}

const std::string QP_TEXTS[] = {
    "",
    "a=b",
    std::string(5000, 'x'),
    "trailing blank \nand tab\t\nlast blank ",
    std::string("nul \0 cr \r del \x7f high \xe9\xff", 25),
    std::string(75, 'a') + "=" + std::string(80, ' ') + "\n" + std::string(74, 'b') + "\xe9",
};

TEST(QuotedPrintable, decodesBackAndKeepsLinesShort) {
    for (const std::string& text : QP_TEXTS) {
        const std::string qp = encoded(text);
        EXPECT_EQ(decoded(qp), text) << escaped(text);
        std::size_t line = 0;
        for (const char c : qp) {
            line = c == '\n' ? 0 : line + 1;
            EXPECT_LE(line, 76u) << escaped(qp);
            EXPECT_TRUE(c == '\n' || (c >= 32 && c <= 126)) << escaped(qp);
        }
        // no line ends in a blank or tab that a reader would drop
        EXPECT_EQ(qp.find(" \n"), std::string::npos) << escaped(qp);
        EXPECT_FALSE(qp.ends_with(" ") || qp.ends_with("\t")) << escaped(qp);
    }
}

// Through the stream, cut into pieces anywhere, the same bytes come out.
TEST(QuotedPrintable, streamWritesWhatTheWholeTextGives) {
    const std::string text = "x \n" + std::string(300, 'y') + " \t=\xe9\n z ";
    std::string out;
    OutStream sink = memory_stream(out);
    QuotedPrintable qp{&sink};
    {
        OutStream stream = quoted_printable_stream(qp);
        for (const char c : text) emit_char(stream, static_cast<unsigned char>(c));
        finish_stream(stream);
    }
    finish_quoted_printable(qp);
    finish_stream(sink);
    EXPECT_EQ(out, encoded(text));
}

}  // namespace
