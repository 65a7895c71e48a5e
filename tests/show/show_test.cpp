// tavelmor-show as a program: -plain and -html write exactly the text/plain
// and text/html parts that the converter writes for the same body (bodies
// of a table and of the fixtures, enriched and, with -richtext, richtext),
// ended by a line feed, and at a terminal with their controls shown; -ansi
// is the terminal rendering; and the
// command line, the input (file, standard input, CR LF) and the output
// behave as documented.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using e2e::RunOptions;
using e2e::RunResult;


RunResult run_show(const std::vector<std::string>& args, const std::string& input = "",
                   const std::function<void()>& in_child = {}) {
    return e2e::run_program(TAVELMOR_SHOW_BIN, args, RunOptions{input, in_child, false, "."});
}

struct ConvertedParts {
    std::string plain;
    std::string html;
};

// The bodies of the text/plain and text/html parts that tavelmor-filter
// writes for a message without a Subject that holds `body` as `media_type`:
// what follows each part's header, up to the line feed before the next
// boundary line.
ConvertedParts converted_parts(const std::string& body, const std::string& media_type = "text/enriched") {
    const RunResult converted = e2e::run_program(
        TAVELMOR_FILTER_BIN, {}, RunOptions{"Content-Type: " + media_type + "\n\n" + body, {}, false, "."});
    EXPECT_EQ(converted.exit_code, 0);
    const std::string& out = converted.out;
    // the boundary the outer header gives: a body that holds a line with the
    // fixed one gets another
    const std::size_t given = out.find("boundary=") + 9;
    const std::string boundary_line = "\n--" + out.substr(given, out.find_first_of(";\n", given) - given) + "\n";
    const auto part = [&out, &boundary_line](std::size_t boundary) {
        const std::size_t start = out.find("\n\n", boundary + 1) + 2;
        return out.substr(start, out.find(boundary_line, start) - start);
    };
    const std::size_t first = out.find(boundary_line);
    const std::size_t second = out.find(boundary_line, first + 1);
    if (first == std::string::npos || second == std::string::npos) {
        ADD_FAILURE() << "no parts in:\n" << out;
        return {};
    }
    return {part(first), part(second)};
}

// What -plain and -html write for a part: its bytes, and a line feed after a
// last line that has none.
std::string ended(std::string part) {
    if (!part.empty() && part.back() != '\n') part += '\n';
    return part;
}

struct BodyCase {
    const char* name;
    std::string body;
};

const BodyCase BODY_CASES[] = {
    {"empty", ""},
    {"line_feed_alone", "\n"},
    {"text", "Hello\n"},
    {"no_final_line_feed", "Hello"},
    {"line_feed_runs", "a\nb\n\nc\n\n\nd\n\n\n\ne"},
    {"emphasis", "<bold>Note:</bold> the <italic>meeting</italic> is <underline>now</underline>.\n"},
    {"unbalanced", "</bold>a<bold><italic>b</bold>c</italic>d"},
    {"justification_at_the_start", "<center>Title</center>\n\ntext"},
    {"justification_inside_a_line", "a<flushright>b</flushright>c<flushboth>d"},
    {"colours", "<color><param>red</param>r</color><color><param>ffff,8000,0000</param>o</color>"},
    {"colour_runs_out", "a<color><param>re"},
    {"sizes_and_fixed", "<bigger>big</bigger><smaller>small</smaller><fixed>tt</fixed>"},
    {"excerpt", "A\n<excerpt>\nquoted\n</excerpt>\nB\n"},
    {"nofill", "<nofill>a\n\nb<center>c</nofill>\nd"},
    {"param", "<param>hidden</param>shown<param><<</param>"},
    {"escapes", "1 << 2 > 0 & <x\ny> z"},
    {"prefix_names", "<boldface><centered>x"},
    {"ends_inside_a_tag", "a<bol"},
    {"eight_bit_and_controls", "\xe4\xc3\xa9\t\r\x1b[1m\x7f"},
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class ShowMatchesConverter : public testing::TestWithParam<BodyCase> {};

TEST_P(ShowMatchesConverter, PlainAndHtmlAreTheConvertedParts) {
    const ConvertedParts parts = converted_parts(GetParam().body);
    const RunResult plain = run_show({"-plain"}, GetParam().body);
    EXPECT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(plain.out, ended(parts.plain));
    const RunResult html = run_show({"-html"}, GetParam().body);
    EXPECT_EQ(html.exit_code, 0) << html.err;
    EXPECT_EQ(html.out, ended(parts.html));
}

// The read rule: a body stored with CR LF line ends is the same body.
TEST_P(ShowMatchesConverter, CrLfBodyIsTheSameBody) {
    std::string crlf;
    for (const char c : GetParam().body) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const char* mode : {"-plain", "-html", "-ansi"}) {
        EXPECT_EQ(run_show({mode}, crlf).out, run_show({mode}, GetParam().body).out) << mode;
    }
}

INSTANTIATE_TEST_SUITE_P(Bodies, ShowMatchesConverter, testing::ValuesIn(BODY_CASES),
                         [](const testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

const BodyCase RICHTEXT_CASES[] = {
    {"empty", ""},
    {"breaks_and_source_lines", "Dear all,<nl><nl>\nthe <bold>plan</bold>\nholds.<np>\nBye<nl>\n"},
    {"literal_lt_and_comment",
     "1 <lt> 2 < 3<comment>not <bold>this</bold></comment> <x-unknown>kept</x-unknown>"},
    {"kept_commands", "<center><bigger>T</bigger></center><nl><excerpt><italic>q</italic></excerpt><nl>end"},
    {"unmatched_comment", "a<comment>b<nl>c"},
};

class ShowRichtextMatchesConverter : public testing::TestWithParam<BodyCase> {};

// A richtext body: the parts of a text/richtext message, its HTML comment
// line naming text/richtext; -ansi renders the same translation.
TEST_P(ShowRichtextMatchesConverter, PlainAndHtmlAreTheConvertedParts) {
    const ConvertedParts parts = converted_parts(GetParam().body, "text/richtext");
    const RunResult plain = run_show({"-richtext", "-plain"}, GetParam().body);
    EXPECT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(plain.out, ended(parts.plain));
    const RunResult html = run_show({"-html", "-richtext"}, GetParam().body);
    EXPECT_EQ(html.exit_code, 0) << html.err;
    EXPECT_EQ(html.out, ended(parts.html));
    EXPECT_NE(html.out.find("<!-- Converted from text/richtext to text/html"), std::string::npos);
    const RunResult ansi = run_show({"-richtext", "-ansi"}, GetParam().body);
    EXPECT_EQ(ansi.exit_code, 0) << ansi.err;
    EXPECT_EQ(run_show({"-richtext"}, GetParam().body).out, plain.out);
}

INSTANTIATE_TEST_SUITE_P(Bodies, ShowRichtextMatchesConverter, testing::ValuesIn(RICHTEXT_CASES),
                         [](const testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

// Translated first: the terminal rendering of a richtext body is that of
// its enriched translation.
TEST(ShowModes, RichtextAnsiRendersTheTranslation) {
    EXPECT_EQ(run_show({"-ansi", "-richtext"}, "<bold>Hi</bold><nl>\nthere\nnow <lt>").out,
              run_show({"-ansi"}, "<bold>Hi</bold>\n\nthere now <<").out);
}

// The fixtures' bodies, from the byte after the header's empty line.
TEST(ShowFixtures, PlainAndHtmlAreTheConvertedParts) {
    int bodies = 0;
    for (const auto& entry : std::filesystem::directory_iterator(FIXTURE_DIR)) {
        if (entry.path().extension() != ".eml") continue;
        std::string message = e2e::read_file(entry.path());
        std::string lf;
        for (std::size_t i = 0; i < message.size(); ++i) {
            if (message[i] != '\r' || i + 1 >= message.size() || message[i + 1] != '\n') lf += message[i];
        }
        const std::size_t header_end = lf.find("\n\n");
        ASSERT_NE(header_end, std::string::npos) << entry.path();
        const std::string body = lf.substr(header_end + 2);
        // each body as its own format, and every one as enriched text
        if (lf.substr(0, header_end).find("Content-Type: text/richtext") != std::string::npos) {
            const ConvertedParts parts = converted_parts(body, "text/richtext");
            EXPECT_EQ(run_show({"-richtext", "-plain"}, body).out, parts.plain) << entry.path();
            EXPECT_EQ(run_show({"-richtext", "-html"}, body).out, parts.html) << entry.path();
        }
        const ConvertedParts parts = converted_parts(body);
        EXPECT_EQ(run_show({"-plain"}, body).out, ended(parts.plain)) << entry.path();
        EXPECT_EQ(run_show({"-html"}, body).out, ended(parts.html)) << entry.path();
        ++bodies;
    }
    EXPECT_GT(bodies, 0);
}

TEST(ShowModes, PlainIsTheDefaultAndOptionsFoldCase) {
    const std::string body = "<bold>Hi</bold>\n";
    EXPECT_EQ(run_show({}, body).out, run_show({"-plain"}, body).out);
    EXPECT_EQ(run_show({"-PLAIN"}, body).out, run_show({"-plain"}, body).out);
    EXPECT_EQ(run_show({"-Html"}, body).out, run_show({"-html"}, body).out);
    EXPECT_EQ(run_show({"-ANSI"}, body).out, "\x1b[1mHi\x1b[0m\n");
}

TEST(ShowInput, FileAndStandardInputAgree) {
    e2e::ScratchDir dir;
    const std::string body = "<excerpt><italic>quoted</italic></excerpt>\r\nafter\r\n";
    e2e::write_file(dir / "body.txt", body);
    const RunResult from_stdin = run_show({"-ansi"}, body);
    const RunResult from_dash = run_show({"-ansi", "-"}, body);
    const RunResult from_file = run_show({"-ansi", (dir / "body.txt").string()});
    const RunResult file_first = run_show({(dir / "body.txt").string(), "-ansi"});
    EXPECT_EQ(from_stdin.out, "> \x1b[3mquoted\x1b[0m\nafter\n");
    for (const RunResult* run : {&from_stdin, &from_dash, &from_file, &file_first}) {
        EXPECT_EQ(run->exit_code, 0);
        EXPECT_EQ(run->out, from_stdin.out);
        EXPECT_EQ(run->err, "");
    }
}

TEST(ShowUsage, HelpAndVersionGoToStandardOutput) {
    const RunResult help = run_show({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("Usage: tavelmor-show [-plain | -html | -ansi] [-richtext] [-charset NAME] [-q] [FILE]\n", 0), 0u)
        << help.out;
    EXPECT_EQ(help.err, "");
    const RunResult version = run_show({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "tavelmor-show 1.2\n");
    EXPECT_EQ(version.err, "");
}

struct WrongCase {
    const char* name;
    std::vector<std::string> args;
    const char* said;  // the line before the usage text
};

const WrongCase WRONG_CASES[] = {
    {"unknown_option", {"-x"}, "unknown option -x"},
    {"option_with_more", {"-plainer"}, "unknown option -plainer"},
    {"double_dash_mode", {"--ansi"}, "unknown option --ansi"},
    {"short_help", {"-h"}, "unknown option -h"},
    {"help_among_others", {"-ansi", "--help"}, "unknown option --help"},
    {"two_modes", {"-plain", "-html"}, "one of -plain, -html and -ansi at most"},
    {"same_mode_twice", {"-ansi", "-ansi"}, "one of -plain, -html and -ansi at most"},
    {"richtext_twice", {"-richtext", "-html", "-RICHTEXT"}, "-richtext once at most"},
    {"two_files", {"a.txt", "b.txt"}, "one file at most"},
    {"empty_argument", {""}, "an empty file name"},
};

void PrintTo(const WrongCase& c, std::ostream* os) { *os << c.name; }

class ShowWrongCommandLine : public testing::TestWithParam<WrongCase> {};

TEST_P(ShowWrongCommandLine, WhatIsWrongThenUsageOnStandardErrorExitOne) {
    const RunResult run = run_show(GetParam().args, "x");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tavelmor-show: " + std::string(GetParam().said) + "\n" + run_show({"--help"}).out);
}

INSTANTIATE_TEST_SUITE_P(Args, ShowWrongCommandLine, testing::ValuesIn(WRONG_CASES),
                         [](const testing::TestParamInfo<WrongCase>& info) { return info.param.name; });

// One line on standard error that names what failed, nothing on standard output.
void expect_trouble(const RunResult& run, const std::string& named) {
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("tavelmor-show: " + named + ": ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

TEST(ShowTrouble, UnreadableFile) {
    e2e::ScratchDir dir;
    expect_trouble(run_show({"-ansi", (dir / "missing.txt").string()}), (dir / "missing.txt").string());
    expect_trouble(run_show({dir.path().string()}), dir.path().string());
}

TEST(ShowTrouble, ClosedStandardOutput) {
    expect_trouble(run_show({"-plain"}, "text\n", [] { ::close(1); }), "standard output");
    // -q: the exit code alone
    const RunResult quiet = run_show({"-q", "-plain"}, "text\n", [] { ::close(1); });
    EXPECT_EQ(quiet.exit_code, 2);
    EXPECT_EQ(quiet.err, "");
}

TEST(ShowTrouble, ClosedStandardInput) {
    expect_trouble(run_show({"-plain"}, "", [] { ::close(0); }), "standard input");
}

// A pager that quits early: a write error, not a killing signal.
TEST(ShowTrouble, ReaderGoesAway) {
    const std::string body(4 << 20, 'x');
    const RunResult run = e2e::run_program(TAVELMOR_SHOW_BIN, {"-ansi"}, RunOptions{body, {}, true, "."});
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err.rfind("tavelmor-show: standard output: ", 0), 0u) << run.err;
}

// C1 controls, as bytes and in UTF-8, shown as C0 controls are (M-^[ for
// CSI): an 8-bit terminal takes 0x9B as CSI and 0x9D as the start of a
// window title. Other UTF-8 text, whose characters may hold bytes 0x80 to
// 0x9F, and Latin-1 letters show as they are.
struct ControlCase {
    const char* name;
    std::string body;
    std::string shown;  // the line as -ansi shows it, and -plain at a terminal
};

const ControlCase CONTROL_CASES[] = {
    {"csi_byte", "a\x9b" "31mb", "aM-^[31mb"},
    {"osc_byte_sets_a_title", "\x9d" "0;owned\x07", "M-^]0;owned^G"},
    {"every_c1_byte_edge", "\x80\x9f", "M-^@M-^_"},
    {"csi_in_utf8", "a\xc2\x9b" "31mb", "aM-^[31mb"},
    {"osc_in_utf8", "\xc2\x9d" "0;owned\xc2\x9c", "M-^]0;ownedM-^\\"},
    {"c0_and_del", "\x1b[2J\x7f\r", "^[[2J^?^M"},
    {"utf8_quotes_hold_c1_bytes", "\xe2\x80\x9cquoted\xe2\x80\x9d \xe2\x80\x94 \xc3\xa9", "\xe2\x80\x9cquoted\xe2\x80\x9d \xe2\x80\x94 \xc3\xa9"},
    {"no_break_space_is_no_control", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
    {"latin1_letters", "caf\xe9 \xe4", "caf\xe9 \xe4"},
    {"lead_byte_then_c1", "\xe2\x9b", "\xe2M-^["},
    {"overlong_csi", "\xc1\x9b", "\xc1M-^["},
    {"cut_short_at_the_end", "x\xe2\x80", "x\xe2M-^@"},
};

void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

class ShowControls : public testing::TestWithParam<ControlCase> {};

TEST_P(ShowControls, AnsiShowsThem) {
    const RunResult run = run_show({"-ansi"}, GetParam().body);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, GetParam().shown + "\n");
}

// -plain and -html: the converter's bytes on a pipe, the controls shown at a
// terminal.
TEST_P(ShowControls, PlainAndHtmlShowThemAtATerminal) {
    const std::string body = GetParam().body;
    const ConvertedParts parts = converted_parts(body);
    EXPECT_EQ(run_show({"-plain"}, body).out, ended(parts.plain));
    EXPECT_EQ(run_show({"-html"}, body).out, ended(parts.html));
    e2e::PseudoTerminal terminal;
    const RunResult plain = run_show({"-plain"}, body, terminal.as_standard_output());
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(terminal.said(), GetParam().shown + "\n");
    const RunResult html = run_show({"-html"}, body, terminal.as_standard_output());
    EXPECT_EQ(html.exit_code, 0);
    const std::string page = terminal.said();
    EXPECT_NE(page.find(GetParam().shown), std::string::npos) << page;
    EXPECT_EQ(page.find_first_of("\x1b\x07\r\x7f"), std::string::npos) << page;
}

INSTANTIATE_TEST_SUITE_P(Bodies, ShowControls, testing::ValuesIn(CONTROL_CASES),
                         [](const testing::TestParamInfo<ControlCase>& info) { return info.param.name; });

// A body without a final line feed ends with one, so the prompt comes on a
// line of its own.
TEST(ShowAtATerminal, PlainEndsWithALineFeed) {
    e2e::PseudoTerminal terminal;
    const RunResult run = run_show({"-plain"}, "hello world", terminal.as_standard_output());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(terminal.said(), "hello world\n");
}

// -charset: the viewer renders a body in each charset as the converter
// renders a message in it (shifted and multibyte ones decoded into UTF-8),
// and its HTML document says in a META element which charset it wrote.
struct CharsetCase {
    const char* label;
    std::string body;
    const char* written;  // the charset the document says
    bool converted;       // the converter renders such a message
};

const CharsetCase CHARSET_CASES[] = {
    {"ISO-2022-JP", "\x1b$B<7$D\x1b(B<bold>\x1b$B4A;z\x1b(B</bold>\x1b$B$N8e\x1b(B\n", "utf-8", true},
    {"shift_jis", "<bold>\x89z\x89" "a\x89\x62\x89\x63</bold>\n", "utf-8", true},
    {" \"unicode-1-1-utf-7\" ", "<bold>+APwA3wDpAOAA9gDk</bold> +ADw-x+AD4-\n", "utf-8", true},
    {"hz-gb-2312", "<bold>~{$r$j7j\\g~}</bold>\n", "utf-8", true},
    {"Latin1", "<bold>Gr\xfc\xdf" "e</bold>\n", "iso-8859-1", true},
    {"cp037", "\x4c\xa2\x83\x99\x89\x97\xa3\x6e" "\n", "unknown-8bit", false},
};

void PrintTo(const CharsetCase& c, std::ostream* os) { *os << c.label; }

class ShowCharset : public testing::TestWithParam<CharsetCase> {};

TEST_P(ShowCharset, followsTheConverter) {
    const CharsetCase& c = GetParam();
    const RunResult html = run_show({"-html", "-charset", c.label}, c.body);
    EXPECT_EQ(html.exit_code, 0) << html.err;
    const std::string meta = std::string("<HEAD>\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=") +
                             c.written + "\">\n";
    const std::size_t at = html.out.find(meta);
    ASSERT_NE(at, std::string::npos) << html.out;
    if (!c.converted) return;
    const ConvertedParts parts = converted_parts(c.body, std::string("text/enriched; charset=") + c.label);
    EXPECT_EQ(html.out.substr(0, at + 7) + html.out.substr(at + meta.size()), ended(parts.html));
    EXPECT_EQ(run_show({"-plain", "-charset", c.label}, c.body).out, ended(parts.plain));
}

INSTANTIATE_TEST_SUITE_P(Charsets, ShowCharset, testing::ValuesIn(CHARSET_CASES));

}  // namespace
