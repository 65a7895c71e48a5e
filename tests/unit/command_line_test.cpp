// The command line of tavelmor: options, then the file name, which is
// always the last argument; "--help" and "--version" only as the only
// argument; and what is said of a wrong one.
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace {

// One row of the table: the arguments that follow the program's name, and what the parse must give
// for them. Trailing fields have defaults, so a row for help or version needs only its arguments
// and its request.
struct ArgsCase {
    std::vector<const char*> args;  // after the program's name
    Request request;
    bool no_html = false;
    Voice voice = Voice::normal;
    // Compared with EXPECT_STREQ, and only on rows whose request is run; rows of another request
    // leave it null and it is never read.
    const char* path = nullptr;  // for `run`
    // Compared on every row, whatever the request, so a row that parses without complaint keeps
    // this default.
    const char* wrong = "";      // for `wrong`
    bool undo = false;
};

// The last argument is taken as the path even when it looks like an option. For example {"-q",
// "--help"} gives quiet with the path "--help", and a lone "-undo" is a path, not an option.
// "--help" and "--version" are requests only when they stand alone.
const ArgsCase ARGS_CASES[] = {
    {{"mail.eml"}, Request::run, false, Voice::normal, "mail.eml"},
    {{"-nohtml", "mail.eml"}, Request::run, true, Voice::normal, "mail.eml"},
    {{"-NOHTML", "mail.eml"}, Request::run, true, Voice::normal, "mail.eml"},
    {{"-NoHtml", "mail.eml"}, Request::run, true, Voice::normal, "mail.eml"},
    {{"-q", "mail.eml"}, Request::run, false, Voice::quiet, "mail.eml"},
    {{"-V", "mail.eml"}, Request::run, false, Voice::verbose, "mail.eml"},
    {{"-v", "-nohtml", "mail.eml"}, Request::run, true, Voice::verbose, "mail.eml"},
    {{"-nohtml", "-q", "-q", "mail.eml"}, Request::run, true, Voice::quiet, "mail.eml"},
    {{"-undo", "mail.eml"}, Request::run, false, Voice::normal, "mail.eml", "", true},
    {{"-v", "-UNDO", "mail.eml"}, Request::run, false, Voice::verbose, "mail.eml", "", true},
    {{"-undo"}, Request::run, false, Voice::normal, "-undo"},
    {{"-undo", "-nohtml", "mail.eml"},
     Request::wrong,
     false,
     Voice::normal,
     nullptr,
     "-nohtml and -undo cannot be given together"},
    // a single argument is the file name, whatever it holds
    {{"-nohtml"}, Request::run, false, Voice::normal, "-nohtml"},
    {{"-q"}, Request::run, false, Voice::normal, "-q"},
    {{"-h"}, Request::run, false, Voice::normal, "-h"},
    {{"--HELP"}, Request::run, false, Voice::normal, "--HELP"},
    {{""}, Request::run, false, Voice::normal, ""},
    // so is the last one
    {{"-q", "--help"}, Request::run, false, Voice::quiet, "--help"},
    {{"-nohtml", "-nohtml"}, Request::run, true, Voice::normal, "-nohtml"},
    {{"./--help"}, Request::run, false, Voice::normal, "./--help"},
    {{"--help"}, Request::help},
    {{"--version"}, Request::version},
    {{}, Request::wrong, false, Voice::normal, nullptr, "no file given"},
    {{"mail.eml", "-nohtml"},
     Request::wrong,
     false,
     Voice::normal,
     nullptr,
     "mail.eml: one file only, and it comes last, after the options"},
    {{"-nohtmlx", "mail.eml"}, Request::wrong, false, Voice::normal, nullptr, "unknown option -nohtmlx"},
    {{"nohtml", "mail.eml"},
     Request::wrong,
     false,
     Voice::normal,
     nullptr,
     "nohtml: one file only, and it comes last, after the options"},
    {{"-nohtml", "a", "b"},
     Request::wrong,
     false,
     Voice::normal,
     nullptr,
     "a: one file only, and it comes last, after the options"},
    {{"-q", "-v", "mail.eml"},
     Request::wrong,
     false,
     Voice::normal,
     nullptr,
     "-q and -v cannot be given together"},
    {{"--help", "mail.eml"}, Request::wrong, false, Voice::normal, nullptr, "unknown option --help"},
    {{"--version", "--help"}, Request::wrong, false, Voice::normal, nullptr, "unknown option --version"},
};

// The arguments, each in brackets; a readable test name from them.
void PrintTo(const ArgsCase& c, std::ostream* os) {
    // Each argument is printed in brackets, so an empty argument shows as [] and stays visible in
    // a failure message.
    for (const char* a : c.args) *os << '[' << a << ']';
}

// gtest takes only letters, digits and underscores in a name, so every other byte becomes 'x'. The
// index at the front keeps two rows apart when they map to the same text. For example, row 5,
// {"-V", "mail.eml"}, becomes "5_xV_mailxeml".
std::string case_name(const testing::TestParamInfo<ArgsCase>& info) {
    std::string name = std::to_string(info.index);
    for (const char* a : info.param.args) {
        name += '_';
        // The byte is cast to unsigned char because std::isalnum is undefined for negative values
        // other than EOF.
        for (const char* c = a; *c != '\0'; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : 'x';
    }
    return name;
}

class CommandLineForms : public testing::TestWithParam<ArgsCase> {};

TEST_P(CommandLineForms, parsesAsDocumented) {
    const auto& c = GetParam();
    // The program's name comes first, as it does for a real main, so argc is the row's argument
    // count plus one.
    std::vector<const char*> argv{"tavelmor"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ParsedCommandLine parsed = parse_command_line(static_cast<int>(argv.size()), argv.data());
    // ASSERT rather than EXPECT: with the wrong request, the checks of the line fields below would
    // only add noise.
    ASSERT_EQ(parsed.request, c.request);
    EXPECT_EQ(parsed.wrong, c.wrong);
    // Rows for help, version and wrong carry no expected line, so only run rows go on to check it.
    if (c.request != Request::run) return;
    EXPECT_EQ(parsed.line.no_html, c.no_html);
    EXPECT_EQ(parsed.line.voice, c.voice);
    EXPECT_EQ(parsed.line.undo, c.undo);
    EXPECT_STREQ(parsed.line.path, c.path);
}

INSTANTIATE_TEST_SUITE_P(forms, CommandLineForms, testing::ValuesIn(ARGS_CASES), case_name);

}  // namespace
