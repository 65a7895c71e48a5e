// tavelmor-show as a program: -plain and -html write exactly the text/plain
// and text/html parts that the converter writes for the same body (bodies
// of a table and of the fixtures, enriched and, with -richtext, richtext),
// -ansi is the terminal rendering, and the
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
    EXPECT_EQ(plain.out, parts.plain);
    const RunResult html = run_show({"-html"}, GetParam().body);
    EXPECT_EQ(html.exit_code, 0) << html.err;
    EXPECT_EQ(html.out, parts.html);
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
    EXPECT_EQ(plain.out, parts.plain);
    const RunResult html = run_show({"-html", "-richtext"}, GetParam().body);
    EXPECT_EQ(html.exit_code, 0) << html.err;
    EXPECT_EQ(html.out, parts.html);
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
        EXPECT_EQ(run_show({"-plain"}, body).out, parts.plain) << entry.path();
        EXPECT_EQ(run_show({"-html"}, body).out, parts.html) << entry.path();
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

TEST(ShowUsage, HelpGoesToStandardOutput) {
    for (const char* help : {"-h", "--help", "--HELP"}) {
        const RunResult run = run_show({help});
        EXPECT_EQ(run.exit_code, 0) << help;
        EXPECT_NE(run.out.find("Usage: tavelmor-show [-plain | -html | -ansi] [-richtext] [FILE]"),
                  std::string::npos)
            << help;
        EXPECT_EQ(run.err, "") << help;
    }
}

struct WrongCase {
    const char* name;
    std::vector<std::string> args;
};

const WrongCase WRONG_CASES[] = {
    {"unknown_option", {"-x"}},
    {"option_with_more", {"-plainer"}},
    {"double_dash_mode", {"--ansi"}},
    {"two_modes", {"-plain", "-html"}},
    {"same_mode_twice", {"-ansi", "-ansi"}},
    {"richtext_twice", {"-richtext", "-html", "-RICHTEXT"}},
    {"two_files", {"a.txt", "b.txt"}},
    {"empty_argument", {""}},
};

void PrintTo(const WrongCase& c, std::ostream* os) { *os << c.name; }

class ShowWrongCommandLine : public testing::TestWithParam<WrongCase> {};

TEST_P(ShowWrongCommandLine, UsageOnStandardErrorExitOne) {
    const RunResult run = run_show(GetParam().args, "x");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Usage: tavelmor-show"), std::string::npos);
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

}  // namespace
