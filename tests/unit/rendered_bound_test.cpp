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
     QP, std::nullopt, std::nullopt},
    {"entities_widen_the_html", run('&', 300) + "\n", SEVEN, QP, SEVEN, std::nullopt},
    {"font_changes_widen_the_html",
     [] {
         std::string body;
         for (int i = 0; i < 40; ++i) body += "<bigger>x</bigger>";
         return body;
     }(),
     SEVEN, QP, SEVEN, std::nullopt},
    {"tag_name_running_on", "<boldface>x\n", SEVEN, SEVEN, std::nullopt, std::nullopt},
    {"tag_cut_by_the_body_end", "abc<bol", SEVEN, SEVEN, std::nullopt, std::nullopt},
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

TEST_P(Bound, decidesOnlyWhatMeasuringGives) {
    const BoundCase& c = GetParam();
    GuardedMessage guarded(c.body);
    const MessageText& m = guarded.text();
    const auto* title = reinterpret_cast<const unsigned char*>("Title");
    EXPECT_EQ(measured_encoding([&](OutStream& out) { write_plain_body(out, m, 0); }), c.plain);
    EXPECT_EQ(measured_encoding([&](OutStream& out) { write_html_document(out, m, 0, title, 5); }), c.html);
    const RenderedBound bound = bound_renderings(m, 0, MAX_LINE_LENGTH);
    EXPECT_EQ(bounded_encoding(bound, HeaderVariant::plain, nullptr, 0), c.plain_bound);
    EXPECT_EQ(bounded_encoding(bound, HeaderVariant::html, title, 5), c.html_bound);
}

INSTANTIATE_TEST_SUITE_P(bodies, Bound, testing::ValuesIn(BOUND_CASES),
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
    const std::string plain = written([&](OutStream& out) { write_rendered_part(out, m, PLAIN_PART); });
    const std::string rendered = written([&](OutStream& out) { write_plain_body(out, m, start); });
    EXPECT_EQ(plain,
              "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: 8bit\n\n" + rendered);
    const std::string html = written([&](OutStream& out) { write_rendered_part(out, m, HTML_PART); });
    const std::string document = written([&](OutStream& out) {
        write_html_document(out, m, start, reinterpret_cast<const unsigned char*>("S"), 1);
    });
    EXPECT_EQ(html,
              "Content-Type: text/html; charset=iso-8859-1\nContent-Transfer-Encoding: 8bit\n\n" + document);
}

}  // namespace
