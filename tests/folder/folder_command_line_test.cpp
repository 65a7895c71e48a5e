// The command line of tavelmor-folder: options in any letter case before the
// folders; help on standard output; anything wrong is exit 1 with the usage
// on standard error; a folder of no known kind is exit 2 and touches nothing.
#include <gtest/gtest.h>

#include "driver/folder_command_line.h"
#include "folder_support.h"

namespace {

using namespace folder_test;

struct LineCase {
    const char* label;
    std::vector<std::string> args;
    int exit_code;
    bool usage_on_stdout;
    bool usage_on_stderr;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.label; }

class FolderCommandLine : public testing::TestWithParam<LineCase> {};

TEST_P(FolderCommandLine, GivesTheExitCodeAndUsage) {
    const LineCase& c = GetParam();
    e2e::ScratchDir scratch;
    make_maildir(scratch / "Maildir");
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(arg == "MAILDIR" ? (scratch / "Maildir").string() : arg);
    const e2e::RunResult run = run_folder(args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.out.starts_with("Usage: tavelmor-folder"), c.usage_on_stdout);
    EXPECT_EQ(run.err.starts_with("Usage: tavelmor-folder"), c.usage_on_stderr);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FolderCommandLine,
    testing::Values(LineCase{"help", {"-h"}, 0, true, false}, LineCase{"long_help", {"--HELP"}, 0, true, false},
                    LineCase{"no_folder", {}, 1, false, true}, LineCase{"options_only", {"-n"}, 1, false, true},
                    LineCase{"unknown_option", {"-x", "MAILDIR"}, 1, false, true},
                    LineCase{"option_after_folder", {"MAILDIR", "-n"}, 2, false, false},
                    LineCase{"workers_missing", {"-j"}, 1, false, true},
                    LineCase{"workers_zero", {"-j", "0", "MAILDIR"}, 1, false, true},
                    LineCase{"workers_not_a_number", {"-j", "2x", "MAILDIR"}, 1, false, true},
                    LineCase{"every_option_any_case", {"-NOHTML", "-N", "-J", "2", "MAILDIR"}, 0, false, false}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.label); });

TEST(FolderCommandLineParse, ReadsTheOptions) {
    const char* argv[] = {"tavelmor-folder", "-nohtml", "-n", "-j", "3", "a", "b"};
    const auto line = parse_folder_command_line(7, argv, 8);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->run.convert.no_html);
    EXPECT_TRUE(line->run.dry_run);
    EXPECT_EQ(line->run.workers, 3U);
    EXPECT_EQ(line->run.folders, (std::vector<std::string>{"a", "b"}));
    const char* plain[] = {"tavelmor-folder", "a"};
    EXPECT_EQ(parse_folder_command_line(2, plain, 8)->run.workers, 8U);
}

struct KindCase {
    const char* label;
    std::function<void(const fs::path&)> make;  // makes `path`
    const char* reason;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.label; }

class NotAFolder : public testing::TestWithParam<KindCase> {};

// Every folder is looked at before any is touched.
TEST_P(NotAFolder, IsReportedAndNothingIsTouched) {
    const KindCase& c = GetParam();
    e2e::ScratchDir scratch;
    make_maildir(scratch / "Maildir");
    put_message(scratch / "Maildir/cur/1.M1P1.host:2,S", ENRICHED);
    const fs::path odd = scratch / "odd";
    c.make(odd);
    const auto before = snapshot(scratch.path());
    const e2e::RunResult run = run_folder({(scratch / "Maildir").string(), odd.string()});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find(odd.string() + ": " + c.reason), std::string::npos) << run.err;
    EXPECT_EQ(snapshot(scratch.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotAFolder,
    testing::Values(KindCase{"missing", [](const fs::path&) {}, "No such file or directory"},
                    KindCase{"empty_directory", [](const fs::path& p) { fs::create_directory(p); }, "a directory"},
                    KindCase{"maildir_without_new",
                             [](const fs::path& p) { fs::create_directories(p / "cur"); }, "a directory"},
                    KindCase{"message_file", [](const fs::path& p) { e2e::write_file(p, ENRICHED); }, "not an mbox"},
                    KindCase{"empty_file", [](const fs::path& p) { e2e::write_file(p, ""); }, "not an mbox"},
                    KindCase{"fifo", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, "neither"}),
    [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.label); });

}  // namespace
