// The bound on the renderings against the renderings themselves: where it
// decides a part's encoding, measuring the rendering gives the same; where
// a line feed is swallowed or hidden, or text widens, it does not decide
// wrongly.
#include "assembly/rendered_bound.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "assembly/convert_message.h"
#include "assembly/part_encoding.h"
#include "html/html_part.h"
#include "part_writers.h"
#include "plain/plain_part.h"
#include "support.h"

namespace {

using Encoding = std::optional<PartEncoding>;
constexpr PartEncoding SEVEN = PartEncoding::seven_bit;
constexpr PartEncoding EIGHT = PartEncoding::eight_bit;
constexpr PartEncoding QP = PartEncoding::quoted_printable;

std::string run(char c, std::size_t n) { return std::string(n, c); }

struct BoundCase {
    const char* name;
    std::string body;
    PartEncoding plain;  // what measuring the rendering gives
    PartEncoding html;
    Encoding plain_bound;  // what the bound decides
    Encoding html_bound;
};

// Lines of 600 bytes: two joined are too long for mail.
const BoundCase BOUND_CASES[] = {
    {"short_ascii", "Hello <bold>world</bold>\n", SEVEN, SEVEN, SEVEN, SEVEN},
    {"shown_high_byte", "caf\xe9 au lait\n", EIGHT, EIGHT, EIGHT, EIGHT},
    {"high_byte_in_parameter_text", "<param>\xe9</param>x\n", SEVEN, SEVEN, SEVEN, SEVEN},
    {"high_byte_as_color", "<color><param>\xe9</param>x</color>\n", SEVEN, SEVEN, SEVEN, SEVEN},
    // a stray closing param: the plain part shows the color's parameter
    {"high_byte_as_color_after_stray_close", "</param><color><param>\xe9</param>x\n", EIGHT, SEVEN, EIGHT,
     SEVEN},
    {"paragraphs", run('a', 600) + "\n\n" + run('b', 600) + "\n\n\n" + run('c', 600) + "\n", SEVEN, SEVEN,
     SEVEN, SEVEN},
    {"one_paragraph_of_lines", run('a', 600) + "\n" + run('b', 600) + "\n", QP, QP, std::nullopt,
     std::nullopt},
    {"nofill_lines", "<nofill>\n" + run('a', 600) + "\n" + run('b', 600) + "\n</nofill>\n", SEVEN, SEVEN,
     SEVEN, SEVEN},
    {"line_feeds_inside_an_unknown_tag", run('a', 600) + "<x\n\n>" + run('b', 600), QP, QP, std::nullopt,
     std::nullopt},
    {"line_feeds_hidden_in_nofill_parameter_text",
     "<nofill>" + run('a', 600) + "<param>\n\n</param>" + run('b', 600) + "</nofill>", QP, QP, std::nullopt,
     std::nullopt},
    {"line_feeds_taken_as_a_color", run('a', 600) + "<color>\n\n<param>red</param>" + run('b', 600), SEVEN,
     QP, SEVEN, std::nullopt},
    {"entities_widen_the_html", run('&', 300) + "\n", SEVEN, QP, SEVEN, std::nullopt},
    {"font_changes_widen_the_html",
     [] {
         std::string body;
         for (int i = 0; i < 40; ++i) body += "<bigger>x</bigger>";
         return body;
     }(),
     SEVEN, QP, SEVEN, std::nullopt},
    {"tag_name_running_on", "<boldface>x\n", SEVEN, SEVEN, SEVEN, SEVEN},
    {"tag_cut_by_the_body_end", "abc<bol", SEVEN, SEVEN, SEVEN, SEVEN},
    {"break_owed_inside_a_line", "a<flushleft>b</flushleft>c\n", SEVEN, SEVEN, SEVEN, SEVEN},
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

template <class Write>
std::string written(Write write) {
    std::string sink;
    OutStream out = memory_stream(sink);
    write(out);
    finish_stream(out);
    return sink;
}

class Bound : public testing::TestWithParam<BoundCase> {};

const auto* const TITLE = reinterpret_cast<const unsigned char*>("Title");

// The encodings that measuring the renderings of body `m` gives, plain and
// HTML, and those that `bound` decides.
struct Encodings {
    PartEncoding plain;
    PartEncoding html;
};
Encodings measured(const MessageText& m) {
    return {measured_encoding([&](OutStream& out) { write_plain_body(out, m, 0); }),
            measured_encoding([&](OutStream& out) { write_html_document(out, m, 0, TITLE, 5); })};
}
struct Decided {
    Encoding plain;
    Encoding html;
};
Decided decided(const RenderedBound& bound) {
    return {bounded_encoding(bound, HeaderVariant::plain, nullptr, 0),
            bounded_encoding(bound, HeaderVariant::html, TITLE, 5)};
}

TEST_P(Bound, decidesOnlyWhatMeasuringGives) {
    const BoundCase& c = GetParam();
    GuardedMessage guarded(c.body);
    const Encodings measure = measured(guarded.text());
    EXPECT_EQ(measure.plain, c.plain);
    EXPECT_EQ(measure.html, c.html);
    const Decided bound = decided(bound_renderings(guarded.text(), 0, MAX_LINE_LENGTH));
    EXPECT_EQ(bound.plain, c.plain_bound);
    EXPECT_EQ(bound.html, c.html_bound);
}

INSTANTIATE_TEST_SUITE_P(bodies, Bound, testing::ValuesIn(BOUND_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct FirstLevelCase {
    const char* name;
    std::string body;
    Encoding plain;  // what the first level decides; where it decides, measuring agrees
    Encoding html;
};

// Lines of 600 bytes again; the blocks are 64 bytes from the body's first,
// so a byte at 639 is a block's last.
const FirstLevelCase FIRST_LEVEL_CASES[] = {
    {"paragraph_break_across_a_block_edge", run('a', 639) + "\n\n" + run('b', 600), SEVEN, SEVEN},
    {"single_line_feed_at_a_block_edge", run('a', 639) + "\n" + run('b', 600), std::nullopt, std::nullopt},
    {"paragraph_break_in_the_last_short_block", run('a', 600) + "\n\n\n" + run('b', 9), SEVEN, SEVEN},
    {"entities_weighed_for_html", run('&', 160) + "\n\n" + run('&', 160), SEVEN, SEVEN},
    {"entities_too_wide_for_html", run('>', 250) + "\n\n" + run('&', 260), SEVEN, std::nullopt},
    {"line_feeds_inside_a_tag_at_a_block_edge", run('a', 637) + "<x\n\n>" + run('b', 600), std::nullopt,
     std::nullopt},
    {"tags_close_before_the_break", run('a', 600) + "<bold>x</bold>\n\n" + run('b', 600), SEVEN, SEVEN},
    {"color_parameter_taken_over_a_break", run('a', 600) + "<color>\n\n<param>red</param>" + run('b', 600), SEVEN,
     std::nullopt},
    {"doubled_lt_across_a_block_edge", run('a', 639) + "<<\n\n" + run('b', 600), SEVEN, SEVEN},
    {"lt_after_a_doubled_lt_opens_a_tag", run('a', 600) + "<<<x\n\n>" + run('b', 600), std::nullopt,
     std::nullopt},
    {"nofill_parameter_closed_across_a_block_edge",
     "<nofill>" + run('a', 620) + "<param>x</param>\n\n" + run('b', 600) + "</nofill>", SEVEN, SEVEN},
    {"nofill_parameter_text_hides_the_break",
     "<nofill>" + run('a', 600) + "<param>\n\n</param>" + run('b', 600) + "</nofill>", std::nullopt,
     std::nullopt},
    {"parameter_close_after_a_doubled_lt",
     "<nofill>" + run('a', 600) + "<param><</param>\n\n" + run('b', 600) + "</nofill>", std::nullopt,
     std::nullopt},
    {"lt_as_the_last_byte_of_a_block", run('a', 63) + "<", SEVEN, SEVEN},
    {"parameter_close_cut_by_the_end", "<nofill><param>x</para", SEVEN, SEVEN},
    {"high_byte_as_the_last_byte", run('a', 20) + "\xe9", EIGHT, EIGHT},
    {"high_byte_shown_after_tags", "<bold>\xe9</bold>\n", EIGHT, EIGHT},
    {"high_byte_only_inside_a_tag", "<x\xe9>text\n", std::nullopt, std::nullopt},
    {"high_byte_only_in_parameter_text", "<param>\xe9</param>text\n", std::nullopt, std::nullopt},
    {"line_too_long_for_both", run('a', 1200), std::nullopt, std::nullopt},
};

void PrintTo(const FirstLevelCase& c, std::ostream* os) { *os << c.name; }

class FirstLevel : public testing::TestWithParam<FirstLevelCase> {};

TEST_P(FirstLevel, decidesOnlyWhatMeasuringGives) {
    const FirstLevelCase& c = GetParam();
    GuardedMessage guarded(c.body);
    const Decided first = decided(first_level_bound(guarded.text(), 0, MAX_LINE_LENGTH));
    EXPECT_EQ(first.plain, c.plain);
    EXPECT_EQ(first.html, c.html);
    const Encodings measure = measured(guarded.text());
    // the whole bound decides at least what its first level does
    const Decided whole = decided(bound_renderings(guarded.text(), 0, MAX_LINE_LENGTH));
    if (c.plain) {
        EXPECT_EQ(measure.plain, *c.plain);
        EXPECT_EQ(whole.plain, c.plain);
    }
    if (c.html) {
        EXPECT_EQ(measure.html, *c.html);
        EXPECT_EQ(whole.html, c.html);
    }
}

INSTANTIATE_TEST_SUITE_P(bodies, FirstLevel, testing::ValuesIn(FIRST_LEVEL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The HTML part's title stands on a line of its own: a long one, or one
// with a byte above 127, decides the part as a long body line would.
TEST(Bound, countsTheTitleLine) {
    GuardedMessage guarded("text\n");
    const RenderedBound bound = bound_renderings(guarded.text(), 0, MAX_LINE_LENGTH);
    const std::string high = "R\xe9sum\xe9";
    const std::string wide = run('&', 250);
    EXPECT_EQ(bounded_encoding(bound, HeaderVariant::html,
                               reinterpret_cast<const unsigned char*>(high.data()), high.size()),
              EIGHT);
    EXPECT_EQ(bounded_encoding(bound, HeaderVariant::html,
                               reinterpret_cast<const unsigned char*>(wide.data()), wide.size()),
              std::nullopt);
}

// A body too large for its renderings to be kept is written once where the
// bound decides: its header with the encoding decided, then the rendering.
TEST(Bound, decidesTheLargePartsOfAConversion) {
    std::string body;
    while (body.size() < (std::size_t{600} << 10)) body += run('w', 500) + " <bold>caf\xe9</bold>\n\n";
    const std::string message = "Subject: S\nContent-Type: text/enriched; charset=iso-8859-1\n\n" + body;
    GuardedMessage guarded(message);
    const MessageText& m = guarded.text();
    const Pos start = static_cast<Pos>(message.size() - body.size());
    const std::string plain = written([&](OutStream& out) { write_part(out, m, PLAIN_PART); });
    const std::string rendered = written([&](OutStream& out) { write_plain_body(out, m, start); });
    EXPECT_EQ(plain,
              "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: 8bit\n\n" + rendered);
    const std::string html = written([&](OutStream& out) { write_part(out, m, HTML_PART); });
    const std::string document = written([&](OutStream& out) {
        write_html_document(out, m, start, reinterpret_cast<const unsigned char*>("S"), 1);
    });
    EXPECT_EQ(html,
              "Content-Type: text/html; charset=iso-8859-1\nContent-Transfer-Encoding: 8bit\n\n" + document);
}

}  // namespace
