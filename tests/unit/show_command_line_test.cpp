// The command line of tavelmor-show: which argument lists are accepted and
// what they choose.
#include "driver/show_command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct ShowArgsCase {
    const char* name;
    std::vector<const char*> args;  // after the program's name
    bool accepted;
    bool help = false;
    ShowMode mode = ShowMode::plain;
    const char* path = nullptr;
    SourceFormat format = SourceFormat::enriched;
};

constexpr SourceFormat RICHTEXT = SourceFormat::richtext;

const ShowArgsCase SHOW_ARGS_CASES[] = {
    {"nothing", {}, true},
    {"plain", {"-plain"}, true, false, ShowMode::plain},
    {"html", {"-html"}, true, false, ShowMode::html},
    {"ansi", {"-ansi"}, true, false, ShowMode::ansi},
    {"any_case", {"-AnSi"}, true, false, ShowMode::ansi},
    {"file", {"body.txt"}, true, false, ShowMode::plain, "body.txt"},
    {"mode_and_file", {"-html", "body.txt"}, true, false, ShowMode::html, "body.txt"},
    {"file_and_mode", {"body.txt", "-ansi"}, true, false, ShowMode::ansi, "body.txt"},
    {"dash_is_standard_input", {"-ansi", "-"}, true, false, ShowMode::ansi, "-"},
    {"short_help", {"-h"}, true, true},
    {"long_help", {"--help"}, true, true},
    {"help_any_case", {"-H"}, true, true},
    {"help_with_a_mode", {"-ansi", "--help"}, true, true, ShowMode::ansi},
    {"two_modes", {"-plain", "-ansi"}, false},
    {"one_mode_twice", {"-html", "-html"}, false},
    {"two_files", {"a", "b"}, false},
    {"unknown_option", {"-nohtml"}, false},
    {"mode_with_a_tail", {"-ansii"}, false},
    {"double_dash_mode", {"--plain"}, false},
    {"empty_argument", {""}, false},
    {"help_with_a_wrong_argument", {"-h", "-x"}, false},
    {"richtext", {"-richtext"}, true, false, ShowMode::plain, nullptr, RICHTEXT},
    {"richtext_any_case_with_mode_and_file",
     {"-HTML", "-RichText", "b"},
     true,
     false,
     ShowMode::html,
     "b",
     RICHTEXT},
    {"richtext_before_mode", {"-richtext", "-ansi"}, true, false, ShowMode::ansi, nullptr, RICHTEXT},
    {"richtext_twice", {"-richtext", "-richtext"}, false},
    {"richtext_with_a_tail", {"-richtexts"}, false},
};

void PrintTo(const ShowArgsCase& c, std::ostream* os) { *os << c.name; }

class ShowCommandLine : public testing::TestWithParam<ShowArgsCase> {};

TEST_P(ShowCommandLine, ParsesAsDocumented) {
    const ShowArgsCase& c = GetParam();
    std::vector<const char*> argv{"tavelmor-show"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto command = parse_show_command_line(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(command.has_value(), c.accepted);
    if (!command) return;
    EXPECT_EQ(command->help, c.help);
    EXPECT_EQ(command->mode, c.mode);
    EXPECT_EQ(command->format, c.format);
    EXPECT_EQ(std::string(command->path == nullptr ? "(none)" : command->path),
              std::string(c.path == nullptr ? "(none)" : c.path));
}

INSTANTIATE_TEST_SUITE_P(Args, ShowCommandLine, testing::ValuesIn(SHOW_ARGS_CASES),
                         [](const testing::TestParamInfo<ShowArgsCase>& info) { return info.param.name; });

}  // namespace
