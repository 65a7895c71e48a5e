// The command lines of all four programs, run for real: "--help" and
// "--version" as the only argument, each option, a file named "--help"
// reached as "./--help", and a wrong command line, which says in one line
// what is wrong before the usage text (on standard output for tavelmor, on
// standard error for the others) and exits 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::ScratchDir;
using e2e::write_file;

const std::string ENRICHED = "Subject: s\nContent-Type: text/enriched\n\n<bold>Hi</bold>\n";

enum class Program { tavelmor, filter, folder, show };

struct ProgramInfo {
    const char* binary;
    const char* name;
};

// Indexed by Program.
const ProgramInfo PROGRAMS[] = {
    {TAVELMOR_BIN, "tavelmor"},
    {TAVELMOR_FILTER_BIN, "tavelmor-filter"},
    {TAVELMOR_FOLDER_BIN, "tavelmor-folder"},
    {TAVELMOR_SHOW_BIN, "tavelmor-show"},
};

// Where a run finds what it works on: a message "mail.eml" and one named
// "--help", a Maildir "box" and one named "--help.d"... each program's own.
void prepare(Program program, const fs::path& dir) {
    switch (program) {
        case Program::tavelmor:
        case Program::show:
            write_file(dir / "mail.eml", ENRICHED);
            write_file(dir / "--help", ENRICHED);
            break;
        case Program::filter:
            break;
        case Program::folder:
            for (const char* maildir : {"box", "--help"}) {
                for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(dir / maildir / sub);
                write_file(dir / maildir / "cur" / "1.M1P1.host:2,S", ENRICHED);
            }
            break;
    }
}

// A wrong command line's usage text is what "--help" prints, but for
// tavelmor: its usage text of old, on standard output.
enum class Usage { none, on_stdout, on_stderr };

struct LineCase {
    const char* name;
    Program program;
    std::vector<std::string> args;
    int exit_code;
    std::string out_start;  // what standard output begins with ("" for anything, when `usage` is none)
    std::string said;       // the first line on standard error; empty: nothing there but the usage
    Usage usage = Usage::none;  // where the usage text follows a wrong command line
    bool out_is_end = false;    // `out_start` is how standard output ends instead
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

const LineCase LINE_CASES[] = {
    // tavelmor
    {"tavelmor_help", Program::tavelmor, {"--help"}, 0, "Usage: tavelmor [-nohtml | -undo] [-q | -v] FILE\n", ""},
    {"tavelmor_version", Program::tavelmor, {"--version"}, 0, "tavelmor 1.2\n", ""},
    {"tavelmor_file_named_help", Program::tavelmor, {"./--help"}, 0, "", ""},
    // -v: what was done is said off a terminal too
    {"tavelmor_every_option", Program::tavelmor, {"-NoHtml", "-v", "mail.eml"}, 0, "",
     "tavelmor: mail.eml: converted 1 entity"},
    {"tavelmor_quiet", Program::tavelmor, {"-q", "absent.eml"}, 2, "", ""},
    {"tavelmor_missing_file", Program::tavelmor, {"absent.eml"}, 2, "",
     "tavelmor: absent.eml: No such file or directory"},
    {"tavelmor_no_file", Program::tavelmor, {}, 1, "\r\nTavelmor -- V1.2", "tavelmor: no file given", Usage::on_stdout},
    {"tavelmor_quiet_and_verbose", Program::tavelmor, {"-q", "-v", "mail.eml"}, 1, "",
     "tavelmor: -q and -v cannot be given together", Usage::on_stdout},
    {"tavelmor_help_among_others", Program::tavelmor, {"--help", "mail.eml"}, 1, "",
     "tavelmor: unknown option --help", Usage::on_stdout},
    // tavelmor-filter
    {"filter_help", Program::filter, {"--help"}, 0, "Usage: tavelmor-filter ", ""},
    {"filter_version", Program::filter, {"--version"}, 0, "tavelmor-filter 1.2\n", ""},
    {"filter_every_option", Program::filter, {"-nohtml", "-CRLF", "-q"}, 0, "Subject: s\r\n", ""},
    {"filter_verbose", Program::filter, {"-v"}, 0, "Subject: s\n", "tavelmor-filter: converted 1 entity"},
    {"filter_file", Program::filter, {"mail.eml"}, 1, "",
     "tavelmor-filter: mail.eml: no file is taken; the message comes on standard input", Usage::on_stderr},
    {"filter_unknown_option", Program::filter, {"-h"}, 1, "", "tavelmor-filter: unknown option -h", Usage::on_stderr},
    // tavelmor-folder
    {"folder_help", Program::folder, {"--help"}, 0, "Usage: tavelmor-folder ", ""},
    {"folder_version", Program::folder, {"--version"}, 0, "tavelmor-folder 1.2\n", ""},
    {"folder_maildir_named_help", Program::folder, {"./--help"}, 0, "", ""},
    {"folder_every_option", Program::folder, {"-nohtml", "-J", "2", "-q", "box"}, 0, "", ""},
    // a dry run lists each message by the folder's absolute path
    {"folder_dry_run", Program::folder, {"-n", "box"}, 0, "/box/cur/1.M1P1.host:2,S\n", "", Usage::none, true},
    {"folder_verbose", Program::folder, {"-v", "box"}, 0, "",
     "tavelmor-folder: 1 folder, 1 message seen, 1 converted, 0 left alone, 0 failed"},
    {"folder_no_folder", Program::folder, {"-n"}, 1, "", "tavelmor-folder: no folder given", Usage::on_stderr},
    {"folder_workers_zero", Program::folder, {"-j", "0", "box"}, 1, "",
     "tavelmor-folder: -j 0: the number of worker threads is 1 to 1024", Usage::on_stderr},
    {"folder_workers_missing", Program::folder, {"-j"}, 1, "", "tavelmor-folder: -j needs a number of worker threads",
     Usage::on_stderr},
    {"folder_short_help", Program::folder, {"-h"}, 1, "", "tavelmor-folder: unknown option -h", Usage::on_stderr},
    // tavelmor-show
    {"show_help", Program::show, {"--help"}, 0, "Usage: tavelmor-show ", ""},
    {"show_version", Program::show, {"--version"}, 0, "tavelmor-show 1.2\n", ""},
    {"show_file_named_help", Program::show, {"./--help"}, 0, "Subject: s Content-Type: text/enriched\n", ""},
    {"show_every_option", Program::show, {"-Ansi", "-q", "mail.eml"}, 0, "Subject: s Content-Type: text/enriched\n",
     ""},
    {"show_quiet", Program::show, {"-q", "absent.txt"}, 2, "", ""},
    {"show_missing_file", Program::show, {"absent.txt"}, 2, "", "tavelmor-show: absent.txt: No such file or directory"},
    {"show_two_modes", Program::show, {"-plain", "-html"}, 1, "",
     "tavelmor-show: one of -plain, -html and -ansi at most", Usage::on_stderr},
};

class CommandLines : public testing::TestWithParam<LineCase> {};

TEST_P(CommandLines, BehaveAsDocumented) {
    const LineCase& c = GetParam();
    const ProgramInfo& program = PROGRAMS[static_cast<int>(c.program)];
    ScratchDir dir;
    prepare(c.program, dir.path());
    const e2e::RunResult run = e2e::run_program(program.binary, c.args, {ENRICHED, {}, false, dir.path().string()});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    if (c.out_is_end) {
        EXPECT_TRUE(run.out.ends_with(c.out_start)) << run.out;
    } else {
        EXPECT_EQ(run.out.substr(0, c.out_start.size()), c.out_start);
    }
    const std::string said = c.said.empty() ? "" : c.said + "\n";
    EXPECT_EQ(run.err.substr(0, said.size()), said);
    const std::string usage = e2e::run_program(program.binary, {"--help"}, {}).out;
    const std::string old_usage = e2e::run_program(program.binary, {}, {}).out;
    switch (c.usage) {
        case Usage::none:
            EXPECT_EQ(run.err, said);
            break;
        case Usage::on_stdout:
            EXPECT_EQ(run.err, said);
            EXPECT_EQ(run.out, old_usage);
            EXPECT_NE(run.out, usage);
            break;
        case Usage::on_stderr:
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, said + usage);
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(AllPrograms, CommandLines, testing::ValuesIn(LINE_CASES),
                         [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// Each program's "--help" text names every option the program takes, says
// what "--version" does and gives the exit statuses, in lines that end in a
// bare line feed.
TEST(CommandLines, HelpNamesEveryOption) {
    const std::pair<Program, std::vector<std::string>> cases[] = {
        {Program::tavelmor, {"-nohtml", "-undo", "-q", "-v", "FILE", "text/enriched", "text/richtext"}},
        {Program::filter, {"-nohtml", "-undo", "-crlf", "-q", "-v", "text/enriched", "text/richtext"}},
        {Program::folder, {"-nohtml", "-n", "-j N", "-q", "-v", "FOLDER", "text/enriched", "text/richtext"}},
        {Program::show, {"-plain", "-html", "-ansi", "-richtext", "-q", "FILE"}},
    };
    for (const auto& [program, names] : cases) {
        const ProgramInfo& info = PROGRAMS[static_cast<int>(program)];
        const e2e::RunResult help = e2e::run_program(info.binary, {"--help"}, {});
        EXPECT_EQ(help.exit_code, 0);
        EXPECT_TRUE(help.out.starts_with(std::string("Usage: ") + info.name + " ")) << help.out;
        for (const std::string& name : names) {
            EXPECT_NE(help.out.find(name), std::string::npos) << info.name << ": " << name;
        }
        EXPECT_NE(help.out.find("--version"), std::string::npos) << info.name;
        EXPECT_NE(help.out.find("Exit status: 0 "), std::string::npos) << info.name;
        EXPECT_EQ(help.out.find('\r'), std::string::npos) << info.name;
    }
}

// A file named "--help" is reached as "./--help": it is converted.
TEST(CommandLines, AFileNamedHelpIsConverted) {
    ScratchDir dir;
    write_file(dir / "--help", ENRICHED);
    ASSERT_EQ(e2e::run_tavelmor({"./--help"}, dir.path().string()).exit_code, 0);
    EXPECT_NE(e2e::read_file(dir / "--help"), ENRICHED);
    EXPECT_NE(e2e::read_file(dir / "--help").find("multipart/alternative"), std::string::npos);
}

}  // namespace
