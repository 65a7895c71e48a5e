// The command line of tavelmor-folder: options in any letter case before the
// folders, and what is said of a wrong one; a folder of no known kind is
// said (exit 2) while the others are converted.
#include <gtest/gtest.h>

#include "driver/folder_command_line.h"
#include "folder_support.h"

namespace {

using namespace folder_test;

// One command line and what the parser should make of it; `wrong` defaults to empty, so each case
// that parses cleanly also expects no message.
struct LineCase {
    const char* label;
    // The test puts "tavelmor-folder" in front of these to form the full argv.
    std::vector<const char*> args;  // after the program's name
    Request request;
    const char* wrong = "";
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.label; }

class FolderLines : public testing::TestWithParam<LineCase> {};

TEST_P(FolderLines, SaysWhatIsWrong) {
    const LineCase& c = GetParam();
    std::vector<const char*> argv{"tavelmor-folder"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // The last argument, 8, is the worker count the parser falls back on when no -j is given, as
    // ReadsTheOptions shows for a bare folder.
    const FolderCommandLine line = parse_folder_command_line(static_cast<int>(argv.size()), argv.data(), 8);
    EXPECT_EQ(line.request, c.request);
    // Checked for every case, so a run, help or version case fails if any message is set.
    EXPECT_EQ(line.wrong, c.wrong);
}

// The cases show that "--help" is a request only when it stands alone, and that "./--help" is
// taken as a folder. The first word that is not an option ends the options, so "-n" after "d" is a
// folder. The -j value must be a whole number from 1 to 1024, so "2x" fails as a whole. "-V" is
// reported as -v, since letter case is ignored.
INSTANTIATE_TEST_SUITE_P(
    Lines, FolderLines,
    testing::Values(LineCase{"help", {"--help"}, Request::help}, LineCase{"version", {"--version"}, Request::version},
                    LineCase{"help_file", {"./--help"}, Request::run},
                    LineCase{"short_help", {"-h"}, Request::wrong, "unknown option -h"},
                    LineCase{"help_with_more", {"--help", "d"}, Request::wrong, "unknown option --help"},
                    LineCase{"no_folder", {}, Request::wrong, "no folder given"},
                    LineCase{"options_only", {"-n"}, Request::wrong, "no folder given"},
                    LineCase{"unknown_option", {"-x", "d"}, Request::wrong, "unknown option -x"},
                    LineCase{"option_after_folder_is_a_folder", {"d", "-n"}, Request::run},
                    LineCase{"workers_missing", {"-j"}, Request::wrong, "-j needs a number of worker threads"},
                    LineCase{"workers_zero", {"-j", "0", "d"}, Request::wrong,
                             "-j 0: the number of worker threads is 1 to 1024"},
                    LineCase{"workers_too_many", {"-j", "1025", "d"}, Request::wrong,
                             "-j 1025: the number of worker threads is 1 to 1024"},
                    LineCase{"workers_not_a_number", {"-j", "2x", "d"}, Request::wrong,
                             "-j 2x: the number of worker threads is 1 to 1024"},
                    LineCase{"quiet_and_verbose", {"-q", "-V", "d"}, Request::wrong,
                             "-q and -v cannot be given together"},
                    LineCase{"every_option_any_case", {"-NOHTML", "-N", "-J", "2", "-Q", "d"}, Request::run},
                    LineCase{"undo", {"-Undo", "-n", "d"}, Request::run},
                    LineCase{"undo_and_nohtml", {"-undo", "-nohtml", "d"}, Request::wrong,
                             "-nohtml and -undo cannot be given together"}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.label); });

// Sets every run option at once, then checks the defaults that a single bare folder leaves: 8
// workers, normal voice, no undo and no indexed conversion.
TEST(FolderCommandLineParse, ReadsTheOptions) {
    const char* argv[] = {"tavelmor-folder", "-nohtml", "-n", "-Indexed", "-j", "3", "-v", "a", "b"};
    const FolderCommandLine line = parse_folder_command_line(9, argv, 8);
    ASSERT_EQ(line.request, Request::run);
    EXPECT_TRUE(line.run.convert.no_html);
    EXPECT_TRUE(line.run.dry_run);
    EXPECT_TRUE(line.run.convert_indexed);
    EXPECT_EQ(line.run.workers, 3U);
    EXPECT_EQ(line.voice, Voice::verbose);
    EXPECT_EQ(line.run.folders, (std::vector<std::string>{"a", "b"}));
    const char* plain[] = {"tavelmor-folder", "a"};
    EXPECT_EQ(parse_folder_command_line(2, plain, 8).run.workers, 8U);
    EXPECT_EQ(parse_folder_command_line(2, plain, 8).voice, Voice::normal);
    EXPECT_FALSE(parse_folder_command_line(2, plain, 8).run.convert.undo);
    const char* undo[] = {"tavelmor-folder", "-undo", "a"};
    EXPECT_TRUE(parse_folder_command_line(3, undo, 8).run.convert.undo);
    EXPECT_FALSE(parse_folder_command_line(2, plain, 8).run.convert_indexed);
}

// `make` builds whatever sits at the path, or nothing for a missing one; `reason` is the text
// expected after "path: " in the run's error output.
struct KindCase {
    const char* label;
    std::function<void(const fs::path&)> make;  // makes `path`
    const char* reason;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.label; }

class NotAFolder : public testing::TestWithParam<KindCase> {};

// A folder that cannot be taken is said and left; the others still run.
TEST_P(NotAFolder, IsReportedAndTheOthersRun) {
    const KindCase& c = GetParam();
    e2e::ScratchDir scratch;
    make_maildir(scratch / "Maildir");
    put_message(scratch / "Maildir/cur/1.M1P1.host:2,S", ENRICHED);
    const fs::path odd = scratch / "odd";
    c.make(odd);
    // Only a regular file has bytes to compare afterwards; for the other kinds the empty string is
    // never used.
    const std::string odd_bytes = fs::is_regular_file(odd) ? e2e::read_file(odd) : "";
    const e2e::RunResult run = run_folder({odd.string(), (scratch / "Maildir").string()});
    // The run exits 2 because of the odd folder, even though the Maildir beside it is converted.
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find(odd.string() + ": " + c.reason), std::string::npos) << run.err;
    if (fs::is_regular_file(odd)) {
        EXPECT_EQ(e2e::read_file(odd), odd_bytes);
    }
    // A converted Maildir message loses its old name and gets ".tavelmor" inserted before ":2,S",
    // so the old name must be gone and the new one must hold the filtered text.
    EXPECT_FALSE(fs::exists(scratch / "Maildir/cur/1.M1P1.host:2,S"));
    EXPECT_EQ(e2e::read_file(scratch / "Maildir/cur/1.M1P1.host.tavelmor:2,S"), filter_output(ENRICHED));
}

// A missing path reports the system error text. An empty directory and one with cur/ but no new/
// both give "a directory". A message file with no envelope line gives "not an mbox", and a fifo
// gives "neither".
INSTANTIATE_TEST_SUITE_P(
    Kinds, NotAFolder,
    testing::Values(KindCase{"missing", [](const fs::path&) {}, "No such file or directory"},
                    KindCase{"empty_directory", [](const fs::path& p) { fs::create_directory(p); }, "a directory"},
                    KindCase{"maildir_without_new",
                             [](const fs::path& p) { fs::create_directories(p / "cur"); }, "a directory"},
                    KindCase{"message_file", [](const fs::path& p) { e2e::write_file(p, ENRICHED); }, "not an mbox"},
                    KindCase{"fifo", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, "neither"}),
    [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.label); });

// An empty file is an mbox with no messages, as a spool is between
// deliveries: nothing to do, and the mbox beside it is converted.
TEST(EmptyMbox, IsAnMboxWithNoMessages) {
    e2e::ScratchDir scratch;
    // A zero-byte file that stands for a spool between deliveries.
    const fs::path empty = scratch / "spool";
    const fs::path real = scratch / "real.mbox";
    put_message(empty, "", 0600);
    const std::string envelope = "From a@example.org Mon Jan  5 10:00:00 2026\n";
    const std::string message = "Subject: s\nContent-Type: text/enriched\n\n<bold>hi</bold>\n";
    put_message(real, envelope + message + "\n", 0600);
    // The whole file state is kept, not just its bytes, so any touch to the empty file would show.
    const FileState empty_before = file_state(empty);
    const e2e::RunResult run = run_folder({empty.string(), real.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // An empty mbox is not worth a message, so stderr must be entirely empty.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(file_state(empty), empty_before);
    EXPECT_EQ(e2e::read_file(real), envelope + filter_output(message) + "\n");
    // Only "spool" and "real.mbox" may remain, so any lock or journal left behind would raise the
    // count above 2.
    EXPECT_EQ(snapshot(scratch.path()).size(), 2U) << "no lock or journal is left";
}

}  // namespace
