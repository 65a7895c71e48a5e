// What a person sees: the progress line's figures, and at a terminal the
// line redrawn in place and cleared before the summary; elsewhere nothing
// unless asked with -v, and then the summary alone; with -q nothing.
#include <gtest/gtest.h>

#include <pty.h>

#include "folder/maildir.h"
#include "folder/progress.h"
#include "folder_support.h"

namespace {

using namespace folder_test;

TEST(ProgressLine, ShowsDoneConvertedRateAndTimeLeft) {
    // 2 MB of 8 in 2 s: 1 MB/s, and 6 s left at that rate
    EXPECT_EQ(progress_line(25, 100, 3, 2000000, 8000000, 2.0),
              "25 of 100 messages, 3 converted, 1.0 MB/s, 0:00:06 left");
    EXPECT_EQ(progress_line(0, 100, 0, 0, 8000000, 0.0), "0 of 100 messages, 0 converted, 0.0 MB/s, --:--:-- left");
    EXPECT_EQ(progress_line(1, 1, 1, 1000000, 3601000000, 1.0),
              "1 of 1 messages, 1 converted, 1.0 MB/s, 1:00:00 left");
}

// Runs tavelmor-folder with its standard error on a pseudo-terminal (or not)
// and returns what it wrote there.
std::string standard_error(const std::vector<std::string>& args, bool terminal) {
    if (!terminal) return run_folder(args).err;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        // the first message's fsync is held back for longer than a redraw,
        // so the line is drawn however fast the disk is
        hold_first_fsync("file", "700");
        exec_folder(args);
    }
    std::string seen;
    char chunk[4096];
    // the terminal reports EIO once the program has gone
    for (ssize_t got; (got = ::read(master, chunk, sizeof chunk)) > 0;) seen.append(chunk, static_cast<std::size_t>(got));
    ::close(master);
    wait_exit(pid);
    return seen;
}

TEST(ProgressLine, IsDrawnOnlyAtATerminal) {
    e2e::ScratchDir scratch;
    const fs::path maildir = scratch / "Maildir";
    make_maildir(maildir);
    constexpr int COUNT = 150;
    for (int i = 0; i < COUNT; ++i) e2e::write_file(maildir / ("cur/" + std::to_string(i) + ".M1P1.host:2,S"), ENRICHED);
    fs::copy(maildir, scratch / "copy", fs::copy_options::recursive);

    const std::string at_terminal = standard_error({"-j", "1", maildir.string()}, true);
    EXPECT_NE(at_terminal.find(" of 150 messages, "), std::string::npos) << at_terminal;
    const std::size_t summary = at_terminal.find("tavelmor-folder: 1 folder, 150 messages seen");
    ASSERT_NE(summary, std::string::npos) << at_terminal;
    // the line is cleared before the summary
    EXPECT_EQ(at_terminal.rfind(CLEAR_LINE, summary), summary - std::strlen(CLEAR_LINE));

    // elsewhere nothing, or with -v the summary alone
    fs::copy(scratch / "copy", scratch / "copy2", fs::copy_options::recursive);
    EXPECT_EQ(standard_error({"-j", "1", (scratch / "copy").string()}, false), "");
    EXPECT_EQ(standard_error({"-j", "1", "-v", (scratch / "copy2").string()}, false),
              "tavelmor-folder: 1 folder, 150 messages seen, 150 converted, 0 left alone, 0 failed\n");
    // -q: nothing at a terminal either
    EXPECT_EQ(standard_error({"-q", maildir.string()}, true), "");
}

}  // namespace
