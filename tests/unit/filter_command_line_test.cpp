// The options of tavelmor-filter: which argument lists are accepted and what
// they set.
#include "driver/filter_command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

struct FilterArgsCase {
    std::vector<const char*> args;  // after the program's name
    bool accepted;
    bool no_html;
    bool crlf;
};

const FilterArgsCase FILTER_ARGS_CASES[] = {
    {{}, true, false, false},
    {{"-nohtml"}, true, true, false},
    {{"-NOHTML"}, true, true, false},
    {{"-crlf"}, true, false, true},
    {{"-CrLf"}, true, false, true},
    {{"-nohtml", "-crlf"}, true, true, true},
    {{"-crlf", "-nohtml"}, true, true, true},
    {{"-crlf", "-crlf"}, true, false, true},
    // a file name: the filter reads standard input only
    {{"mail.eml"}, false, false, false},
    {{"-nohtml", "mail.eml"}, false, false, false},
    {{"-"}, false, false, false},
    {{""}, false, false, false},
    {{"-nohtmlx"}, false, false, false},
    {{"nohtml"}, false, false, false},
    {{"--crlf"}, false, false, false},
    {{"-cr"}, false, false, false},
    {{"-crlf", "-x"}, false, false, false},
    // only A-Z fold: a Latin-1 capital is not a letter of the option
    {{"-crl\xC6"}, false, false, false},
};

// Test names show the arguments, bytes outside ASCII as \xNN.
void PrintTo(const FilterArgsCase& c, std::ostream* os) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    *os << "args:";
    for (const char* a : c.args) {
        *os << " [";
        for (; *a != '\0'; ++a) {
            const auto b = static_cast<unsigned char>(*a);
            if (b < 0x80) {
                *os << *a;
            } else {
                *os << "\\x" << HEX[b >> 4] << HEX[b & 15];
            }
        }
        *os << ']';
    }
}

class FilterCommandLine : public testing::TestWithParam<FilterArgsCase> {};

TEST_P(FilterCommandLine, acceptsOnlyItsOptions) {
    const auto& c = GetParam();
    std::vector<const char*> argv{"tavelmor-filter"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto parsed = parse_filter_command_line(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(parsed.has_value(), c.accepted);
    if (!parsed) return;
    EXPECT_EQ(parsed->no_html, c.no_html);
    EXPECT_EQ(parsed->crlf, c.crlf);
}

INSTANTIATE_TEST_SUITE_P(forms, FilterCommandLine, testing::ValuesIn(FILTER_ARGS_CASES));

}  // namespace
