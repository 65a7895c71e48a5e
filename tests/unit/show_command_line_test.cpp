// The command line of tavelmor-show: which argument lists are accepted and
// what they choose.
#include "driver/show_command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// One argument list and what parsing it should give. The defaults are what a list without those
// options gives, so a row names fields in declaration order only up to the last one it changes.
struct ShowArgsCase {
    const char* name;
    std::vector<const char*> args;  // after the program's name
    Request request;
    ShowMode mode = ShowMode::plain;
    // Null when no file is named.
    const char* path = nullptr;
    SourceFormat format = SourceFormat::enriched;
    bool quiet = false;
    // The expected complaint, empty when the list is accepted.
    const char* wrong = "";
};

// Short names that keep most rows on one line.
constexpr Request RUN = Request::run;
constexpr Request WRONG = Request::wrong;
constexpr SourceFormat ENRICHED = SourceFormat::enriched;
constexpr SourceFormat RICHTEXT = SourceFormat::richtext;
constexpr ShowMode PLAIN = ShowMode::plain;

// From the rows: options match in any letter case, and at most one mode, one file, one -richtext
// and one -charset are accepted. "-" counts as a file, and --help and --version are honoured only
// alone. -charset takes the next argument as its name even when it looks like an option, so
// {"-charset", "-html"} leaves the mode plain.
const ShowArgsCase SHOW_ARGS_CASES[] = {
    {"nothing", {}, RUN},
    {"plain", {"-plain"}, RUN, ShowMode::plain},
    {"html", {"-html"}, RUN, ShowMode::html},
    {"ansi", {"-ansi"}, RUN, ShowMode::ansi},
    {"any_case", {"-AnSi"}, RUN, ShowMode::ansi},
    {"file", {"body.txt"}, RUN, PLAIN, "body.txt"},
    {"mode_and_file", {"-html", "body.txt"}, RUN, ShowMode::html, "body.txt"},
    {"file_and_mode", {"body.txt", "-ansi"}, RUN, ShowMode::ansi, "body.txt"},
    {"dash_is_standard_input", {"-ansi", "-"}, RUN, ShowMode::ansi, "-"},
    {"quiet", {"-Q", "-ansi"}, RUN, ShowMode::ansi, nullptr, ENRICHED, true},
    {"help_file", {"./--help"}, RUN, PLAIN, "./--help"},
    {"richtext", {"-richtext"}, RUN, PLAIN, nullptr, RICHTEXT},
    {"richtext_any_case_with_mode_and_file", {"-HTML", "-RichText", "b"}, RUN, ShowMode::html, "b", RICHTEXT},
    {"richtext_before_mode", {"-richtext", "-ansi"}, RUN, ShowMode::ansi, nullptr, RICHTEXT},
    {"long_help", {"--help"}, Request::help},
    {"version", {"--version"}, Request::version},
    {"help_with_a_mode",
     {"-ansi", "--help"},
     WRONG,
     PLAIN,
     nullptr,
     ENRICHED,
     false,
     "unknown option --help"},
    {"short_help", {"-h"}, WRONG, PLAIN, nullptr, ENRICHED, false, "unknown option -h"},
    {"two_modes",
     {"-plain", "-ansi"},
     WRONG,
     PLAIN,
     nullptr,
     ENRICHED,
     false,
     "one of -plain, -html and -ansi at most"},
    {"one_mode_twice",
     {"-html", "-html"},
     WRONG,
     PLAIN,
     nullptr,
     ENRICHED,
     false,
     "one of -plain, -html and -ansi at most"},
    {"two_files", {"a", "b"}, WRONG, PLAIN, nullptr, ENRICHED, false, "one file at most"},
    {"unknown_option", {"-nohtml"}, WRONG, PLAIN, nullptr, ENRICHED, false, "unknown option -nohtml"},
    {"verbose_is_not_an_option_here", {"-v"}, WRONG, PLAIN, nullptr, ENRICHED, false, "unknown option -v"},
    {"mode_with_a_tail", {"-ansii"}, WRONG, PLAIN, nullptr, ENRICHED, false, "unknown option -ansii"},
    {"double_dash_mode", {"--plain"}, WRONG, PLAIN, nullptr, ENRICHED, false, "unknown option --plain"},
    {"empty_argument", {""}, WRONG, PLAIN, nullptr, ENRICHED, false, "an empty file name"},
    {"richtext_twice",
     {"-richtext", "-richtext"},
     WRONG,
     PLAIN,
     nullptr,
     ENRICHED,
     false,
     "-richtext once at most"},
    {"richtext_with_a_tail",
     {"-richtexts"},
     WRONG,
     PLAIN,
     nullptr,
     ENRICHED,
     false,
     "unknown option -richtexts"},
    {"charset_and_file", {"-Charset", "utf-7", "-html", "b"}, RUN, ShowMode::html, "b"},
    {"charset_name_like_an_option", {"-charset", "-html"}, RUN, PLAIN},
    {"charset_without_name",
     {"-html", "-charset"},
     WRONG,
     PLAIN,
     nullptr,
     ENRICHED,
     false,
     "-charset needs a charset name"},
    {"charset_twice",
     {"-charset", "a", "-charset", "a"},
     WRONG,
     PLAIN,
     nullptr,
     ENRICHED,
     false,
     "-charset once at most"},
};

// Prints a case by its name in googletest's failure output.
void PrintTo(const ShowArgsCase& c, std::ostream* os) { *os << c.name; }

class ShowCommandLine : public testing::TestWithParam<ShowArgsCase> {};

TEST_P(ShowCommandLine, ParsesAsDocumented) {
    const ShowArgsCase& c = GetParam();
    // The parser takes argc and argv as main gets them, so the program's name comes first and the
    // row's arguments follow.
    std::vector<const char*> argv{"tavelmor-show"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ShowCommand command = parse_show_command_line(static_cast<int>(argv.size()), argv.data());
    // ASSERT, so a wrong request ends the test before the other fields are compared.
    ASSERT_EQ(command.request, c.request);
    EXPECT_EQ(command.wrong, c.wrong);
    // Mode, format, quiet and path are compared only for a run; for help, version or a wrong list,
    // the row's defaults go unchecked.
    if (c.request != Request::run) return;
    EXPECT_EQ(command.mode, c.mode);
    EXPECT_EQ(command.format, c.format);
    EXPECT_EQ(command.quiet, c.quiet);
    // Null paths become "(none)" on both sides, since a std::string cannot be built from a null
    // pointer, and a missing path then shows readably.
    EXPECT_EQ(std::string(command.path == nullptr ? "(none)" : command.path),
              std::string(c.path == nullptr ? "(none)" : c.path));
}

// Each test is named by its row's name.
INSTANTIATE_TEST_SUITE_P(Args, ShowCommandLine, testing::ValuesIn(SHOW_ARGS_CASES),
                         [](const testing::TestParamInfo<ShowArgsCase>& info) { return info.param.name; });

}  // namespace
