// The text/plain part: the newline rule, emphasis in capitals, parameter
// text, excerpt marks, justification breaks, and bodies that end inside a tag.
#include "plain/plain_part.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "assembly/convert_message.h"
#include "enriched/enriched_tags.h"
#include "part_writers.h"
#include "support.h"

namespace {

using namespace std::string_view_literals;

// The body after an empty header, so the byte before it is a line feed, as
// in every real message; returns what was written after the header.
std::string render_plain_body(std::string_view body) {
    return without_part_header(capture(write_plain_part, "\n\n" + std::string(body)));
}

struct BodyCase {
    std::string_view body, want;
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << '"' << escaped(c.body) << '"'; }

constexpr BodyCase PLAIN_CASES[] = {
    // the newline rule
    {"a\nb", "a b"},
    {"a\n\nb", "a\nb"},
    {"a\n\n\nb", "a\n\nb"},
    {"a\n \nb", "a   b"},
    {"Hello\n", "Hello "},
    {"Hello\n\n", "Hello\n"},
    {"\n", " "},
    {"a\n\n\n", "a\n\n"},
    // emphasis, and counts with no floor
    {"<bold>x</bold>", "X"},
    {"<BOLD>x</Bold>", "X"},
    {"<bOlD>x", "X"},
    {"<bold><italic>ab</bold>cd</italic>ef", "ABCDef"},
    {"<bold><bold>a</bold>b</bold>c", "ABc"},
    {"</bold>a<bold>b</bold>c", "abc"},
    {"</italic></italic><italic><italic>a<italic>b", "aB"},
    {"<underline>x\ny</underline>", "X Y"},
    {"<bold>az AZ 09 @[`{ \344b", "AZ AZ 09 @[`{ \344B"},
    // long runs go through the block path: every byte value around a-z
    {"<bold>`abcdefghijklmnopqrstuvwxyz{@ABCXYZ[\340\341\372\373 quite a long run of text</bold>!",
     "`ABCDEFGHIJKLMNOPQRSTUVWXYZ{@ABCXYZ[\340\341\372\373 QUITE A LONG RUN OF TEXT!"},
    // doubled "<"
    {"<<", "<"},
    {"<<bold>>", "<bold>>"},
    {"<bold>a<<b</bold>", "A<B"},
    {"<<<bold>x", "<X"},
    // parameter text
    {"<param>red</param>", ""},
    {"<color><param>red</param>text</color>", "text"},
    {"<param>a\nb</param>", " "},
    {"<param><<</param>", "<"},
    {"</param>x<param>y</param>z", "xyz"},
    {"<paramx>y</param>z", "z"},
    // prefix matching, unrecognised tags
    {"<boldface>", "ACE>"},
    {"<bolder>x", "R>X"},
    {"<bold >x", ">X"},
    {"<fixed>x</fixed>", "x"},
    {"a > b", "a > b"},
    {"a < b > c", "a  c"},
    {"<x\ny>z", "z"},
    {"<x<bold>y>z", "y>z"},
    // nofill
    {"<nofill>a\n\nb</nofill>", "a\n\nb"},
    {"<nofill>a\nb</nofill>\nc", "a\nb c"},
    {"a\n<nofill>\nb\n</nofill>\nc", "a \nb\n c"},
    {"<nofill><bold>a\nb</bold></nofill>", "A\nB"},
    {"<nofill><param>a\nb</param></nofill>", ""},
    {"</nofill>a\nb<nofill>c\nd", "a bc d"},
    {"<nofill><nofill>a\n</nofill>b\n</nofill>c\n", "a\nb\nc "},
    // excerpt marks
    {"<excerpt>q</excerpt>", "\n\n\"...q...\"\n\n"},
    {"A\n<excerpt>\nquoted\n</excerpt>\nB", "A \n\n\"... quoted ...\"\n\n B"},
    {"<param><excerpt>x</excerpt></param>", "\n\n\"......\"\n\n"},
    {"<nofill>a<center>b<excerpt>c</nofill>d", "ab\n\n\"...c\nd"},
    // justification
    {"a<center>b</center>c", "a\nb\nc"},
    {"one\n\n<center>Title</center>\n\ntwo", "one\nTitle\ntwo"},
    {"x\n<center>y", "x y"},
    {"x<center>\ny", "x y"},
    {"<center>y", "y"},
    {"x<center><flushleft>y", "x\n\ny"},
    {"x<center><bold>y", "x\nY"},
    {"x<centered>y", "x\nd>y"},
    {"a<center>b\nc", "a\nb c"},
    {"a<flushright><param>x</param>b", "a\nb"},
    {"x<center><zz>", "x\n"},
    {"<nofill>a<center>b</center>c</nofill>d", "abc\nd"},
    {"<nofill>a<center>b</nofill>\nc", "ab\nc"},
    {"<nofill>a<center>b</nofill>\n\nc", "ab\n\nc"},
    // a name complete at the end of the body takes effect
    {"a<bold", "a"},
    {"a<center>", "a"},
    {"<bold>a</bold", "A"},
    {"x<excerpt", "x\n\n\"..."},
    {"x</excerpt", "x...\"\n\n"},
    // the body ends inside a tag: nothing more is written from its "<" on
    {"a<", "a"},
    {"a<bo", "a"},
    {"a<BO", "a"},
    {"a<x y", "a"},
    {"a<zz\nq\n\nr", "a"},
    {"x<<<", "x<"},
    {"x<center><", "x"},
    {"x<center><bo", "x"},
    {"x<center><zz", "x"},
    // bytes that mean nothing are written unchanged, or hidden
    {"a\tb\rc\0d\x80\xff"sv, "a\tb\rc\0d\x80\xff"sv},
    {"<bold>a\tb\rc\0d\x80\xff"sv, "A\tB\rC\0D\x80\xff"sv},
    {"<param>a\tb\rc\0d\x80\xff</param>"sv, ""},
    // the empty body
    {"", ""},
    {"<bold>Note:</bold> the meeting is\nat <italic>noon</italic>.\n\n<excerpt>Quoted</excerpt>\n",
     "NOTE: the meeting is at NOON.\n\n\n\"...Quoted...\"\n\n "},
};

class PlainBody : public testing::TestWithParam<BodyCase> {};

TEST_P(PlainBody, renders) { EXPECT_EQ(render_plain_body(GetParam().body), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(edge_cases, PlainBody, testing::ValuesIn(PLAIN_CASES), NameBy<&BodyCase::body>());

// Every name of the vocabulary cut short at the end of the body, in both
// cases of letters; those the renderer gives no effect are unknown tags.
// The body lies flush against an unreadable page, so a single read past its
// last byte faults.
TEST(PlainBodyEnd, readsNothingPastTheLastByte) {
    for (const EnrichedTagName& tag : ENRICHED_TAGS) {
        const std::string_view name = tag.name;
        for (std::size_t k = 0; k <= name.size(); ++k) {
            std::string want = "x";
            if (k == name.size() && name == "excerpt") want += "\n\n\"...";
            if (k == name.size() && name == "/excerpt") want += "...\"\n\n";
            std::string prefix(name.substr(0, k));
            for (const bool upper : {false, true}) {
                if (upper) {
                    for (char& c : prefix) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
                }
                const std::string body = "x<" + prefix;
                EXPECT_EQ(render_plain_body(body), want) << "body: " << escaped(body);
                // the same inside nofill and parameter text
                EXPECT_EQ(render_plain_body("<nofill><param>" + body), want.substr(1))
                    << "body: " << escaped(body);
            }
        }
    }
}

// Emphasis over runs of every length, made of every byte value but "<" and
// the line feed: only a-z change, whichever way a run is upper-cased.
TEST(PlainBody, emphasisUpperCasesOnlyAsciiLetters) {
    std::string bytes;
    for (int c = 0; c < 256; ++c) {
        if (c != '<' && c != '\n') bytes += static_cast<char>(c);
    }
    for (std::size_t length = 1; length <= 40; ++length) {
        for (std::size_t from = 0; from + length <= bytes.size(); from += 7) {
            const std::string run = bytes.substr(from, length);
            std::string want;
            for (const char c : run) want += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
            EXPECT_EQ(render_plain_body("<bold>" + run), want) << "length " << length << ", from " << from;
        }
    }
}

// Runs of line feeds of every length, inside the body and ending it (flush
// against an unreadable page): a run of N keeps N - 1, a single one is a blank.
TEST(PlainBody, runsOfLineFeedsKeepAllButOne) {
    for (std::size_t n = 1; n <= 40; ++n) {
        const std::string run(n, '\n');
        const std::string kept = n == 1 ? " " : std::string(n - 1, '\n');
        EXPECT_EQ(render_plain_body("a" + run + "b"), "a" + kept + "b") << n << " line feeds";
        EXPECT_EQ(render_plain_body("a" + run), "a" + kept) << n << " line feeds ending the body";
    }
    // a run longer than the stream's buffer goes out over several flushes
    const std::size_t long_run = STREAM_BUFFER_SIZE + 100;
    EXPECT_EQ(render_plain_body(std::string(long_run, '\n') + "b"), std::string(long_run - 1, '\n') + "b");
}

TEST(PlainPart, messageWithoutEmptyLineHasNoBody) {
    EXPECT_EQ(capture(write_plain_part, "Subject: x\n<bold>y"), PLAIN_ASCII_HEADER);
    EXPECT_EQ(capture(write_plain_part, "Subject: x\n"), PLAIN_ASCII_HEADER);
}

// The whole converted message, with the text/plain part filled in.
constexpr std::string_view GREETINGS =
    "MIME-Version: 1.0\n"
    "Subject: Greetings\n"
    "Content-Type: text/enriched; charset=us-ascii\n"
    "\n"
    "Hello, enriched world\n";

std::string convert(std::string_view message, bool no_html) {
    GuardedMessage guarded(message);
    std::string sink;
    OutStream out = memory_stream(sink);
    convert_whole(out, guarded.text(), no_html);
    finish_stream(out);
    return sink;
}

TEST(PlainPart, convertedMessageCarriesTheRendering) {
    const std::string boundary_line = "\n--" + std::string(PART_BOUNDARY) + "\n";
    const std::string plain_part = std::string(PLAIN_ASCII_HEADER) + "Hello, enriched world ";
    const std::string want =
        "MIME-Version: 1.0\n"
        "Subject: Greetings\n"
        "Content-Type: multipart/alternative; boundary=" +
        std::string(PART_BOUNDARY) +
        "; charset=us-ascii\n"
        "X-Filtered: Converted from text/enriched to multipart/alternative by Tavelmor "
        "(V1.2, 1998-03-15, Tavelmor Authors <tavelmor@example.org>)\n"
        "\n" +
        boundary_line + plain_part + boundary_line + std::string(GREETINGS) + "\n--" +
        std::string(PART_BOUNDARY) + "--\n";
    EXPECT_EQ(convert(GREETINGS, true), want);

    // with the HTML part, the text/plain part is the same between the first
    // two boundary lines
    const std::string full = convert(GREETINGS, false);
    const std::size_t start = full.find(boundary_line);
    ASSERT_NE(start, std::string::npos);
    const std::size_t body = start + boundary_line.size();
    const std::size_t end = full.find(boundary_line, body);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(full.substr(body, end - body), plain_part);
}

}  // namespace
