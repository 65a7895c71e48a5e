// The terminal rendering of a body: each tag kind, nesting and unbalanced
// closers, colors, excerpts, line rules, control bytes and the final reset.
#include "ansi/ansi_body.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support.h"

namespace {

#define CSI "\x1b["

struct AnsiCase {
    const char* name;
    std::string body;
    std::string written;
};

// The body stands behind a line feed, as behind a header's empty line.
std::string render(const std::string& body) {
    GuardedMessage guarded("\n" + body);
    std::string sink;
    OutStream out = memory_stream(sink);
    write_ansi_body(out, guarded.text(), 1);
    finish_stream(out);
    return sink;
}

const AnsiCase ANSI_CASES[] = {
    // each attribute set by a sequence of its own, ended by a reset
    {"bold", "<bold>x</bold>y", CSI "1mx" CSI "0my\n"},
    {"italic", "<italic>x</italic>y", CSI "3mx" CSI "0my\n"},
    {"underline", "<underline>x</underline>y", CSI "4mx" CSI "0my\n"},
    {"names_fold_case", "<BOLD>x</Bold>y", CSI "1mx" CSI "0my\n"},
    {"name_is_a_prefix", "<boldface>", CSI "1mace>" CSI "0m\n"},
    {"tags_around_nothing_write_nothing", "<bold></bold><italic>\n</italic>x", "x\n"},
    // nesting: each closing tag ends only its own attribute (the reset is
    // followed by the attributes still open)
    {"overlapping", "<bold><italic>ab</bold>cd</italic>ef",
     CSI "1m" CSI "3mab" CSI "0m" CSI "3mcd" CSI "0mef\n"},
    {"doubled_needs_two_closers", "<bold><bold>a</bold>b</bold>c", CSI "1mab" CSI "0mc\n"},
    {"closer_first_voids_next_opener", "</bold>a<bold>b</bold>c", "abc\n"},
    {"other_closer_leaves_bold", "<bold>a</italic>b</underline>c</bold>d", CSI "1mabc" CSI "0md\n"},
    {"underline_inside_bold", "<bold>a<underline>b</underline>c</bold>",
     CSI "1ma" CSI "4mb" CSI "0m" CSI "1mc" CSI "0m\n"},
    // colors: the HTML rendering's values, as 24-bit SGR
    {"color_name", "<color><param>red</param>x</color>y", CSI "38;2;255;0;0mx" CSI "0my\n"},
    {"color_name_any_case", "<COLOR><PARAM>Yellow</PARAM>x", CSI "38;2;255;255;0mx" CSI "0m\n"},
    {"color_blanks_dropped", "<color><param> b l u e </param>x", CSI "38;2;0;0;255mx" CSI "0m\n"},
    {"color_numeric", "<color><param>ffff,8000,0080</param>x", CSI "38;2;255;128;1mx" CSI "0m\n"},
    {"color_numeric_rounded", "<color><param>017f,0180,0080</param>x", CSI "38;2;1;2;1mx" CSI "0m\n"},
    {"color_undefined_is_black", "<color><param>orange</param>x", CSI "38;2;0;0;0mx" CSI "0m\n"},
    {"color_empty_parameter_is_black", "<color><param></param>x", CSI "38;2;0;0;0mx" CSI "0m\n"},
    {"color_without_parameter_keeps_the_terminal_color", "<color>x</color>y", "xy\n"},
    {"color_closer_brings_back_the_outer_color",
     "<color><param>red</param>a<color><param>blue</param>b</color>c</color>d",
     CSI "38;2;255;0;0ma" CSI "38;2;0;0;255mb" CSI "38;2;255;0;0mc" CSI "0md\n"},
    {"color_closer_first_voids_next_color", "</color><color><param>red</param>x", "x\n"},
    {"color_with_bold", "<bold><color><param>red</param>x</color></bold>y",
     CSI "1m" CSI "38;2;255;0;0mx" CSI "0my\n"},
    {"color_parameter_runs_out", "a<color><param>re", "a\n"},
    // parameter text is never shown
    {"param_hidden", "<param>red</param>", ""},
    {"doubled_lt_in_param_hidden", "<param><<</param>x", "x\n"},
    {"param_closer_first_voids_next_param", "</param>x<param>y</param>z", "xyz\n"},
    // "<<", unknown tags, tags without a terminal effect
    {"doubled_lt", "<<bold>>", "<bold>>\n"},
    {"doubled_lt_in_bold", "<bold>a<<b</bold>", CSI "1ma<b" CSI "0m\n"},
    {"fixed_is_unknown", "<fixed>x</fixed>", "x\n"},
    {"bigger_is_unknown", "<bigger>x</bigger><smaller>y", "xy\n"},
    {"unknown_tag_over_lines", "a <x\ny> b", "a  b\n"},
    // control bytes in caret notation, tab and 8-bit bytes as they are
    {"escape_shown_as_caret", "a\x1b[31mb", "a^[[31mb\n"},
    {"tab_kept_del_and_cr_shown", "a\tb\x7f\rc", "a\tb^?^Mc\n"},
    {"eight_bit_bytes_kept",
     "\xe4"
     "b\xc3\xa9",
     "\xe4"
     "b\xc3\xa9\n"},
    {"control_after_a_long_run", "0123456789abcdefghijklmnopqrstuvwxyz\x01z",
     "0123456789abcdefghijklmnopqrstuvwxyz^Az\n"},
    {"tag_after_a_long_run", "0123456789abcdefghijklmnop<bold>q",
     "0123456789abcdefghijklmnop" CSI "1mq" CSI "0m\n"},
    // the plain rendering's line rules; blanks that line feeds stand for
    // are not written at a line's start or end
    {"single_line_feed", "a\nb", "a b\n"},
    {"two_line_feeds", "a\n\nb", "a\nb\n"},
    {"three_line_feeds", "a\n\n\nb", "a\n\nb\n"},
    {"blank_line_of_blanks", "a\n \nb", "a   b\n"},
    {"final_line_feed", "Hello\n", "Hello\n"},
    {"first_line_feed", "\nHello", "Hello\n"},
    {"line_feed_alone", "\n", ""},
    {"empty", "", ""},
    {"bold_over_a_line_feed", "<bold>a\nb</bold>", CSI "1ma b" CSI "0m\n"},
    {"blank_after_underline_not_underlined", "<underline>a</underline>\nb", CSI "4ma" CSI "0m b\n"},
    {"blank_before_underline_not_underlined", "a\n<underline>b", "a " CSI "4mb" CSI "0m\n"},
    {"attributes_reopened_on_the_next_line", "<bold>a\n\nb</bold>",
     CSI "1ma" CSI "0m\n" CSI "1mb" CSI "0m\n"},
    {"justification_inside_a_line", "a<center>b</center>c", "a\nb\nc\n"},
    {"justification_at_a_line_feed", "x\n<center>y", "x y\n"},
    {"justification_at_the_body_start", "<center>y", "y\n"},
    {"nofill_keeps_line_feeds", "<nofill>a\n\nb</nofill>", "a\n\nb\n"},
    {"nofill_then_filling", "<nofill>a\nb</nofill>\nc", "a\nb c\n"},
    {"nofill_bold", "<nofill><bold>a\nb</bold></nofill>", CSI "1ma" CSI "0m\n" CSI "1mb" CSI "0m\n"},
    {"nofill_param_hidden", "<nofill><param>a\nb</param></nofill>", ""},
    {"owed_break_after_nofill", "<nofill>a<center>b</nofill>\nc", "ab\nc\n"},
    // excerpts: on lines of their own, each line quoted
    {"excerpt", "<excerpt>q</excerpt>", "> q\n"},
    {"excerpt_between_lines", "A\n<excerpt>\nquoted\n</excerpt>\nB", "A\n> quoted\nB\n"},
    {"excerpt_inside_a_line", "a<excerpt>b\n\nc</excerpt>d", "a\n> b\n> c\nd\n"},
    {"excerpt_empty_line", "<excerpt>a\n\n\nb</excerpt>", "> a\n>\n> b\n"},
    {"excerpt_nested", "<excerpt>a<excerpt>b\n\n\nc</excerpt>d</excerpt>", "> a\n> > b\n> >\n> > c\n> d\n"},
    {"excerpt_marks_not_bold", "<excerpt><bold>a\n\nb</bold></excerpt>",
     "> " CSI "1ma" CSI "0m\n> " CSI "1mb" CSI "0m\n"},
    {"excerpt_nofill", "<excerpt><nofill>a\n\nb</nofill></excerpt>", "> a\n>\n> b\n"},
    {"excerpt_closer_first", "</excerpt>a<excerpt>b", "a\nb\n"},
    // everything reset at the end
    {"final_reset_bold", "<bold>x", CSI "1mx" CSI "0m\n"},
    {"final_reset_all", "<color><param>red</param><bold><italic><underline>x",
     CSI "1m" CSI "3m" CSI "4m" CSI "38;2;255;0;0mx" CSI "0m\n"},
    {"final_reset_in_excerpt", "<excerpt><bold>x", "> " CSI "1mx" CSI "0m\n"},
    // a body that ends inside a tag shows nothing from its "<" on
    {"ends_inside_bold", "a<bold", "a\n"},
    {"ends_with_lt", "a<", "a\n"},
    {"ends_inside_unknown_tag", "a<x", "a\n"},
    {"ends_with_justification", "a<center>", "a\n"},
};

void PrintTo(const AnsiCase& c, std::ostream* os) { *os << c.name; }

class AnsiBody : public testing::TestWithParam<AnsiCase> {};

TEST_P(AnsiBody, WritesTheTerminalRendering) { EXPECT_EQ(render(GetParam().body), GetParam().written); }

INSTANTIATE_TEST_SUITE_P(Bodies, AnsiBody, testing::ValuesIn(ANSI_CASES),
                         [](const testing::TestParamInfo<AnsiCase>& info) { return info.param.name; });

// Quote marks stop at sixteen levels however deep excerpts nest; colors
// nest as deep as the levels kept, and closing one brings back the next.
TEST(AnsiBodyDepth, DeepNestingStaysBounded) {
    std::string body;
    for (int i = 0; i < 40; ++i) body += "<excerpt>";
    for (int i = 0; i < 15; ++i) body += "<color><param>red</param>";
    body += "<color><param>blue</param>x</color>y";
    EXPECT_EQ(render(body),
              "> > > > > > > > > > > > > > > > " CSI "38;2;0;0;255mx" CSI "38;2;255;0;0my" CSI "0m\n");
}

// Every prefix of a body that uses each tag kind, flush against an
// unreadable page: nothing past the last byte is read, the output ends with
// a line end, and no line leaves an attribute on past its end (text
// control bytes show in caret notation, so every ESC is a sequence).
TEST(AnsiBodyBounds, EveryPrefixStaysInsideAndEndsClean) {
    const std::string body =
        "<bold>B</bold> <italic>I</italic> "
        "<underline>U</underline>\n<color><param>ffff,0,8000</param>C</color>"
        "<center>c</center><flushleft>l</flushleft><flushright>r</flushright><flushboth>b</flushboth>"
        "<excerpt>q\n\n\nq</excerpt><nofill>n\nn</nofill><param>p</"
        "param><<<fixed>f<bigger>g<smaller>s<x>\x1b";
    for (std::size_t n = 0; n <= body.size(); ++n) {
        const std::string written = render(body.substr(0, n));
        if (written.empty()) continue;
        EXPECT_EQ(written.back(), '\n') << n;
        std::size_t line_start = 0;
        for (std::size_t lf = written.find('\n'); lf != std::string::npos; lf = written.find('\n', lf + 1)) {
            const std::string line = written.substr(line_start, lf - line_start);
            // the last sequence of a line that has any is the reset
            const std::size_t last = line.rfind('\x1b');
            if (last != std::string::npos) {
                EXPECT_EQ(line.compare(last, 4, CSI "0m"), 0) << n << ": " << line;
            }
            line_start = lf + 1;
        }
    }
}

}  // namespace
