// The options of tavelmor-filter: which argument lists are accepted and what
// they set.
#include "driver/filter_command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

// The expected result for one argument list. The defaults describe a run with nothing set, so a
// row lists only what it changes. For rows that are not run, only request and wrong are checked.
struct FilterArgsCase {
    std::vector<const char*> args;  // after the program's name
    Request request;
    bool no_html = false;
    bool crlf = false;
    Voice voice = Voice::normal;
    // The text expected in parsed.wrong, and empty when the list is accepted.
    const char* wrong = "";
    bool undo = false;
};

// Short names keep the table rows brief.
constexpr Request RUN = Request::run;
constexpr Request WRONG = Request::wrong;

// Options match in any letter case and may repeat. -q and -v exclude each other, and so do -nohtml
// and -undo, in either order. --help and --version are accepted alone, but after -crlf, --help is
// an unknown option. An argument that does not start with a dash is refused as a file name, even
// when it is empty.
const FilterArgsCase FILTER_ARGS_CASES[] = {
    {{}, RUN},
    {{"-nohtml"}, RUN, true},
    {{"-NOHTML"}, RUN, true},
    {{"-crlf"}, RUN, false, true},
    {{"-CrLf"}, RUN, false, true},
    {{"-nohtml", "-crlf"}, RUN, true, true},
    {{"-crlf", "-nohtml"}, RUN, true, true},
    {{"-crlf", "-crlf"}, RUN, false, true},
    {{"-q"}, RUN, false, false, Voice::quiet},
    {{"-crlf", "-V"}, RUN, false, true, Voice::verbose},
    {{"-undo"}, RUN, false, false, Voice::normal, "", true},
    {{"-crlf", "-UNDO", "-v"}, RUN, false, true, Voice::verbose, "", true},
    {{"-undo", "-nohtml"}, WRONG, false, false, Voice::normal, "-nohtml and -undo cannot be given together"},
    {{"-nohtml", "-undo"}, WRONG, false, false, Voice::normal, "-nohtml and -undo cannot be given together"},
    {{"--undo"}, WRONG, false, false, Voice::normal, "unknown option --undo"},
    {{"--help"}, Request::help},
    {{"--version"}, Request::version},
    // a file name: the filter reads standard input only
    {{"mail.eml"},
     WRONG,
     false,
     false,
     Voice::normal,
     "mail.eml: no file is taken; the message comes on standard input"},
    {{"-nohtml", "mail.eml"},
     WRONG,
     false,
     false,
     Voice::normal,
     "mail.eml: no file is taken; the message comes on standard input"},
    {{"-"}, WRONG, false, false, Voice::normal, "unknown option -"},
    {{""}, WRONG, false, false, Voice::normal, ": no file is taken; the message comes on standard input"},
    {{"-nohtmlx"}, WRONG, false, false, Voice::normal, "unknown option -nohtmlx"},
    {{"nohtml"},
     WRONG,
     false,
     false,
     Voice::normal,
     "nohtml: no file is taken; the message comes on standard input"},
    {{"--crlf"}, WRONG, false, false, Voice::normal, "unknown option --crlf"},
    {{"-cr"}, WRONG, false, false, Voice::normal, "unknown option -cr"},
    {{"-crlf", "-x"}, WRONG, false, false, Voice::normal, "unknown option -x"},
    {{"-v", "-q"}, WRONG, false, false, Voice::normal, "-q and -v cannot be given together"},
    {{"-crlf", "--help"}, WRONG, false, false, Voice::normal, "unknown option --help"},
    // only A-Z fold: a Latin-1 capital is not a letter of the option
    {{"-crl\xC6"}, WRONG, false, false, Voice::normal, "unknown option -crl\xC6"},
};

// Test names show the arguments, bytes outside ASCII as \xNN.
void PrintTo(const FilterArgsCase& c, std::ostream* os) {
    // Bytes of 0x80 and above are printed as \x with their high and low nibbles, so 0xC6 shows as
    // \xC6 and the printed arguments stay ASCII.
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
    // argv[0] holds the program's name, as on a real command line, so the row's arguments start at
    // index 1.
    std::vector<const char*> argv{"tavelmor-filter"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ParsedFilterCommandLine parsed =
        parse_filter_command_line(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(parsed.request, c.request);
    EXPECT_EQ(parsed.wrong, c.wrong);
    // Options are compared only for accepted runs. For help, version or a wrong list, only the
    // request and the message are compared.
    if (c.request != Request::run) return;
    EXPECT_EQ(parsed.options.no_html, c.no_html);
    EXPECT_EQ(parsed.options.crlf, c.crlf);
    EXPECT_EQ(parsed.options.voice, c.voice);
    EXPECT_EQ(parsed.options.undo, c.undo);
}

// With no name generator, GoogleTest numbers the instances, and PrintTo shows each row's arguments
// in failure output.
INSTANTIATE_TEST_SUITE_P(forms, FilterCommandLine, testing::ValuesIn(FILTER_ARGS_CASES));

}  // namespace
