// A rendered part measured for its transfer encoding, and written
// quoted-printable: every reader's decoding gives back the bytes exactly.
#include "assembly/part_encoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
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
    // measured sixteen bytes at a time: a high byte anywhere in a block, a
    // line that spans blocks
    {"high_byte_inside_a_block", "ab\xe9" + std::string(40, 'c') + "\n", PartEncoding::eight_bit},
    {"line_of_998_across_blocks", "abc\n" + std::string(998, 'b') + "\n" + std::string(37, 'c'),
     PartEncoding::seven_bit},
    {"line_of_999_across_blocks", "abc\n" + std::string(999, 'b') + "\n" + std::string(37, 'c'),
     PartEncoding::quoted_printable},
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

// The rule one byte at a time: each byte that fits on the line goes out as it
// is, or as "=" and two hex digits, a soft break first when it would not fit;
// a blank or tab waits to see whether its line ends.
std::string encoded_model(std::string_view text) {
    std::string out;
    std::size_t line = 0;
    int held = -1;
    const auto room = [&](std::size_t n) {
        if (line + n > 75) {
            out += "=\n";
            line = 0;
        }
        line += n;
    };
    const auto escape = [&](unsigned char c) {
        room(3);
        out += '=';
        out += "0123456789ABCDEF"[c >> 4];
        out += "0123456789ABCDEF"[c & 15];
    };
    const auto release = [&](bool line_ends) {
        if (held < 0) return;
        const auto c = static_cast<unsigned char>(held);
        held = -1;
        if (line_ends) {
            escape(c);
        } else {
            room(1);
            out += static_cast<char>(c);
        }
    };
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n') {
            release(true);
            out += '\n';
            line = 0;
            continue;
        }
        release(false);
        if (c == ' ' || c == '\t') {
            held = c;
        } else if (c >= 33 && c <= 126 && c != '=') {
            room(1);
            out += ch;
        } else {
            escape(c);
        }
    }
    release(true);
    return out;
}

// Runs of plain bytes are written in pieces, not one at a time: the same
// bytes come out, at every place a run can start on its line.
TEST(QuotedPrintable, writesWhatTheRuleOneByteAtATimeWrites) {
    // runs that end at, before and after the 16-byte search blocks and the
    // 64-byte writes, and "=" back to back
    const std::string pieces[] = {
        "a",     " ",    "  ",   "\t", "=",  "\xe9",  "\n", std::string(17, 'w'), std::string(80, 'l'),
        "word ", " -- ", "\r\n", "==", "a=b", std::string(15, 'f'), std::string(16, 's'),
        std::string(63, 'm'), std::string(64, 'n'), std::string(65, 'o'), std::string(75, 'p')};
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (int round = 0; round < 300; ++round) {
        std::string text;
        for (int k = 0; k < 40; ++k) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            text += pieces[state % std::size(pieces)];
        }
        ASSERT_EQ(encoded(text), encoded_model(text)) << escaped(text);
    }
    for (const std::string& text : QP_TEXTS) EXPECT_EQ(encoded(text), encoded_model(text)) << escaped(text);
}

// Through the stream, cut into pieces anywhere, the same bytes come out.
TEST(QuotedPrintable, streamWritesWhatTheWholeTextGives) {
    const std::string text = "x \n" + std::string(300, 'y') + " \t=\xe9\n z ";
    std::string out;
    OutStream sink = memory_stream(out);
    QuotedPrintable qp;
    qp.out = &sink;
    {
        OutStream stream = quoted_printable_stream(qp);
        for (const char c : text) emit_char(stream, static_cast<unsigned char>(c));
        finish_stream(stream);
    }
    finish_quoted_printable(qp);
    finish_stream(sink);
    EXPECT_EQ(out, encoded(text));
}

// Told how to write the part's header, the measure writes a part that
// turns out quoted-printable as it is rendered: the header, then what
// encoding the whole rendering gives. A part that only turns out so once
// too large to keep is left to be rendered again.
TEST(Measure, writesAQuotedPrintablePartAsItIsRendered) {
    const std::string long_line = "first\n" + std::string(1200, 'x') + " \n" + std::string(40000, 'y');
    for (const std::size_t keep_limit : {std::size_t{1} << 20, std::size_t{100}}) {
        std::string out;
        OutStream sink = memory_stream(out);
        PartMeasure measure;
        measure.keep_limit = keep_limit;
        measure.header = [](void* context) { emit_text(*static_cast<OutStream*>(context), "HEADER\n"); };
        measure.context = &sink;
        measure.qp.out = &sink;
        {
            OutStream stream = measuring_stream(measure);
            emit_bytes(stream, reinterpret_cast<const unsigned char*>(long_line.data()), long_line.size());
            finish_stream(stream);
        }
        EXPECT_EQ(measure.encoding(), PartEncoding::quoted_printable);
        EXPECT_EQ(measure.streaming, keep_limit > long_line.size());
        if (measure.streaming) finish_quoted_printable(measure.qp);
        finish_stream(sink);
        EXPECT_EQ(out, measure.streaming ? "HEADER\n" + encoded(long_line) : "");
    }
}

const std::string DELIMITERS[] = {"--BOUND", "--=_x"};

struct DelimiterCase {
    const char* name;
    std::string text;
    std::string encoded;  // with DELIMITERS
};
void PrintTo(const DelimiterCase& c, std::ostream* os) { *os << c.name; }

const DelimiterCase DELIMITER_CASES[] = {
    {"delimiter_line", "a\n--BOUND\nb", "a\n=2D-BOUND\nb"},
    {"closing_line", "--BOUND--\n", "=2D-BOUND--\n"},
    {"line_that_goes_on", "--BOUNDARY and more\n", "=2D-BOUNDARY and more\n"},
    {"the_other_boundary", "x\n--=_x\n", "x\n=2D-=3D_x\n"},
    {"another_boundary", "--BOUNCE\n--\n-- \n", "--BOUNCE\n--\n--=20\n"},
    {"not_at_a_line_start", "a --BOUND\n", "a --BOUND\n"},
    {"cut_by_the_end", "a\n--BOU", "a\n--BOU"},
    {"after_a_soft_break", std::string(75, 'a') + "--BOUND\n", std::string(75, 'a') + "=\n=2D-BOUND\n"},
    {"blank_before_a_soft_break", std::string(74, 'a') + " --BOUND\n",
     std::string(74, 'a') + " =\n=2D-BOUND\n"},
};

class Delimiters : public testing::TestWithParam<DelimiterCase> {};

// A line that would read as a delimiter line has its first "-" encoded,
// at a hard line start or after a soft break, whole or cut into pieces;
// the decoding gives the text back.
TEST_P(Delimiters, areEncodedAwayAndDecodeBack) {
    const DelimiterCase& c = GetParam();
    std::string whole;
    {
        OutStream out = memory_stream(whole);
        write_quoted_printable(out, reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size(),
                               DELIMITERS);
        finish_stream(out);
    }
    EXPECT_EQ(whole, c.encoded);
    EXPECT_EQ(decoded(whole), c.text);
    std::string pieces;
    OutStream sink = memory_stream(pieces);
    QuotedPrintable qp;
    qp.out = &sink;
    qp.delimiters = DELIMITERS;
    // one byte at a time, so every decision waits for the next
    for (const char ch : c.text) encode_quoted_printable(qp, reinterpret_cast<const unsigned char*>(&ch), 1);
    finish_quoted_printable(qp);
    finish_stream(sink);
    EXPECT_EQ(pieces, whole);
    // without delimiter lines to keep out, nothing changes
    EXPECT_EQ(encoded(c.text), encoded_model(c.text));
}

INSTANTIATE_TEST_SUITE_P(texts, Delimiters, testing::ValuesIn(DELIMITER_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// n bytes of short lines, the last without its line feed.
std::string filler(std::size_t n) {
    std::string text;
    while (text.size() < n) text += text.size() % 100 == 99 ? '\n' : 'a';
    return text;
}

// A rendered line that reads as a delimiter line makes the part
// quoted-printable, wherever the line stands in the blocks measured.
TEST(Measure, findsDelimiterLines) {
    const struct {
        std::string text;
        PartEncoding encoding;
    } cases[] = {
        {"a\n--BOUND\n", PartEncoding::quoted_printable},
        {"--=_x and text", PartEncoding::quoted_printable},
        {"a --BOUND\n--BOUNCE\n", PartEncoding::seven_bit},
        // the measure's blocks are 16 KiB: lines that begin at and across their edges
        {filler(16382) + "\n--BOUND\n", PartEncoding::quoted_printable},
        {filler(16383) + "\n--BOUND\n", PartEncoding::quoted_printable},
        {filler(16380) + "\n--BOUND\n", PartEncoding::quoted_printable},
        {filler(16380) + "\n--BOU\nND\n", PartEncoding::seven_bit},
    };
    for (const auto& c : cases) {
        PartMeasure measure;
        measure.delimiters = DELIMITERS;
        {
            OutStream out = measuring_stream(measure);
            for (const char ch : c.text) emit_char(out, static_cast<unsigned char>(ch));
            finish_stream(out);
        }
        EXPECT_EQ(measure.encoding(), c.encoding)
            << escaped(c.text.substr(c.text.size() > 20 ? c.text.size() - 20 : 0));
    }
}

}  // namespace
