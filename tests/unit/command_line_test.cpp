// The accepted command-line forms.
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct ArgsCase {
    std::vector<const char*> args;  // after the program's name
    bool accepted;
    bool no_html;
    const char* path;
};

const ArgsCase ARGS_CASES[] = {
    {{"mail.eml"}, true, false, "mail.eml"},
    {{"-nohtml", "mail.eml"}, true, true, "mail.eml"},
    {{"-NOHTML", "mail.eml"}, true, true, "mail.eml"},
    {{"-NoHtml", "mail.eml"}, true, true, "mail.eml"},
    {{"-nohtml"}, true, false, "-nohtml"},  // a single argument is the file name
    {{""}, true, false, ""},
    {{}, false, false, nullptr},
    {{"mail.eml", "-nohtml"}, false, false, nullptr},
    {{"-nohtmlx", "mail.eml"}, false, false, nullptr},
    {{"nohtml", "mail.eml"}, false, false, nullptr},
    {{"-nohtml", "a", "b"}, false, false, nullptr},
    {{"a", "b", "c"}, false, false, nullptr},
};

// The arguments, each in brackets; a readable test name from them.
void PrintTo(const ArgsCase& c, std::ostream* os) {
    for (const char* a : c.args) *os << '[' << a << ']';
}

std::string case_name(const testing::TestParamInfo<ArgsCase>& info) {
    std::string name = std::to_string(info.index);
    for (const char* a : info.param.args) {
        name += '_';
        for (const char* c = a; *c != '\0'; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : 'x';
    }
    return name;
}

class CommandLineForms : public testing::TestWithParam<ArgsCase> {};

TEST_P(CommandLineForms, acceptsOnlyTheTwoForms) {
    const auto& c = GetParam();
    std::vector<const char*> argv{"tavelmor"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto parsed = parse_command_line(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(parsed.has_value(), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(parsed->no_html, c.no_html);
        EXPECT_STREQ(parsed->path, c.path);
    }
}

INSTANTIATE_TEST_SUITE_P(forms, CommandLineForms, testing::ValuesIn(ARGS_CASES), case_name);

}  // namespace
