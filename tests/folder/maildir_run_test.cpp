// tavelmor-folder on Maildirs: what is converted and how it is named, what
// is kept (flags, line ends, mode, times), the pair an interrupted run
// leaves, and a second run that changes nothing.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "folder/maildir.h"
#include "folder/stored_message.h"
#include "folder_support.h"

namespace {

using namespace folder_test;
using e2e::read_file;

// The size fields a name should carry for these bytes.
std::string sizes(const std::string& bytes) {
    return ",S=" + std::to_string(bytes.size()) + ",W=" +
           std::to_string(crlf_size(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

class MaildirRun : public testing::Test {
protected:
    void SetUp() override {
        make_maildir(maildir);
        make_maildir(maildir / ".Sub");
    }
    e2e::ScratchDir scratch;
    fs::path maildir = scratch / "Maildir";
};

TEST_F(MaildirRun, ConvertsEnrichedUnderDerivedNamesAndLeavesTheRest) {
    const std::string converted = filter_output(ENRICHED);
    const std::string converted_crlf = widened(filter_output(ENRICHED_CRLF));
    put_message(maildir / "cur/100.M1P1.host,S=9:2,FS", ENRICHED, 0640, 1500000000);
    put_message(maildir / ("cur/200.M2P2.host" + sizes(ENRICHED_CRLF) + ":2,"), ENRICHED_CRLF, 0600);
    put_message(maildir / "new/300.M3P3.host", ENRICHED);
    put_message(maildir / ".Sub/cur/600.M6P6.host:2,S", ENRICHED);
    const std::vector<std::string> left = {"cur/400.M4P4.host:2,S", "cur/500.M5P5.host:2,S", "new/700.M7P7.host",
                                           "tmp/800.M8P8.host", ".Sub/cur/.hidden"};
    put_message(maildir / left[0], PLAIN);
    put_message(maildir / left[1], MULTIPART);
    put_message(maildir / left[2], NO_TYPE);
    put_message(maildir / left[3], ENRICHED);  // tmp/ holds no messages yet
    put_message(maildir / left[4], ENRICHED);  // nor do names with a dot
    const auto before = snapshot(maildir);

    const e2e::RunResult run = run_folder({"-j", "3", "-v", maildir.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("2 folders, 7 messages seen, 4 converted, 3 left alone, 0 failed"), std::string::npos)
        << run.err;

    const auto after = snapshot(maildir);
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        // new name, from the old name
        {"cur/100.M1P1.host.tavelmor,S=" + std::to_string(converted.size()) + ":2,FS",
         {converted, "cur/100.M1P1.host,S=9:2,FS"}},
        {"cur/200.M2P2.host.tavelmor" + sizes(converted_crlf) + ":2,",
         {converted_crlf, "cur/200.M2P2.host" + sizes(ENRICHED_CRLF) + ":2,"}},
        {"new/300.M3P3.host.tavelmor", {converted, "new/300.M3P3.host"}},
        {".Sub/cur/600.M6P6.host.tavelmor:2,S", {converted, ".Sub/cur/600.M6P6.host:2,S"}},
    };
    EXPECT_EQ(after.size(), expected.size() + left.size());
    for (const auto& [name, want] : expected) {
        SCOPED_TRACE(name);
        ASSERT_EQ(after.count(name), 1U);
        const FileState& now = after.at(name);
        const FileState& was = before.at(want.second);
        EXPECT_EQ(now.bytes, want.first);
        // the arrival date and the permissions stay
        EXPECT_EQ(now.mtime, was.mtime);
        EXPECT_EQ(now.mtime_ns, was.mtime_ns);
        EXPECT_EQ(now.mode, was.mode);
        EXPECT_EQ(after.count(want.second), 0U);
    }
    for (const std::string& name : left) EXPECT_EQ(after.at(name), before.at(name)) << name;

    // a second run converts nothing and changes no byte, name or time
    const e2e::RunResult again = run_folder({"-v", maildir.string()});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_NE(again.err.find(" 0 converted"), std::string::npos) << again.err;
    EXPECT_EQ(snapshot(maildir), after);
}

TEST_F(MaildirRun, DryRunListsAndChangesNothing) {
    put_message(maildir / "cur/1.M1P1.host:2,S", ENRICHED);
    put_message(maildir / "cur/2.M2P2.host:2,S", PLAIN);
    const auto before = snapshot(maildir);
    const e2e::RunResult run = run_folder({"-n", maildir.string()});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, (maildir / "cur/1.M1P1.host:2,S").string() + "\n");
    EXPECT_EQ(snapshot(maildir), before);
}

TEST_F(MaildirRun, NoHtmlLeavesOutTheHtmlPart) {
    put_message(maildir / "cur/1.M1P1.host:2,S", ENRICHED);
    ASSERT_EQ(run_folder({"-NoHtml", maildir.string()}).exit_code, 0);
    EXPECT_EQ(read_file(maildir / "cur/1.M1P1.host.tavelmor:2,S"), filter_output(ENRICHED, {"-nohtml"}));
}

// A crash between the link and the removal leaves both names; the next run
// checks the converted one and removes the old one.
TEST_F(MaildirRun, FinishesThePairAnInterruptedRunLeft) {
    const std::string converted = filter_output(ENRICHED);
    put_message(maildir / "cur/1.M1P1.host,S=5:2,S", ENRICHED);
    // a reader may have changed the converted copy's flags since
    put_message(maildir / ("cur/1.M1P1.host.tavelmor,S=" + std::to_string(converted.size()) + ":2,RS"), converted);
    const e2e::RunResult run = run_folder({maildir.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const auto after = snapshot(maildir);
    ASSERT_EQ(after.size(), 1U);
    EXPECT_EQ(after.begin()->second.bytes, converted);
}

TEST_F(MaildirRun, KeepsBothWhenTheConvertedNameHoldsSomethingElse) {
    put_message(maildir / "cur/1.M1P1.host:2,S", ENRICHED);
    put_message(maildir / "cur/1.M1P1.host.tavelmor:2,S", "Subject: other\n\nnot the conversion\n");
    const auto before = snapshot(maildir);
    const e2e::RunResult run = run_folder({maildir.string()});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("holds something else"), std::string::npos) << run.err;
    EXPECT_EQ(snapshot(maildir), before);
}

TEST_F(MaildirRun, RemovesTemporaryFilesOfRunsThatAreGone) {
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    wait_exit(gone);
    const fs::path stale = maildir / ("tmp/.tavelmor-" + std::to_string(gone) + ".AbCdEf");
    const fs::path running = maildir / ("tmp/.tavelmor-" + std::to_string(::getpid()) + ".AbCdEf");
    put_message(stale, "half");
    put_message(running, "half");
    ASSERT_EQ(run_folder({maildir.string()}).exit_code, 0);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(running));
}

TEST_F(MaildirRun, AnUnreadableMessageIsReportedAndTheRunGoesOn) {
    put_message(maildir / "cur/1.M1P1.host:2,S", ENRICHED, 0000);
    put_message(maildir / "cur/2.M2P2.host:2,S", ENRICHED);
    const e2e::RunResult run = run_folder_unprivileged({maildir.string()}, scratch.path());
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("1.M1P1.host:2,S: Permission denied"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::exists(maildir / "cur/1.M1P1.host:2,S"));
    EXPECT_TRUE(fs::exists(maildir / "cur/2.M2P2.host.tavelmor:2,S"));
}

TEST_F(MaildirRun, AFullDiskLeavesTheMessageAndReportsIt) {
    // a file size limit below the converted size fails its write as a full disk would
    put_message(maildir / "cur/1.M1P1.host:2,S", ENRICHED);
    const auto before = snapshot(maildir);
    const e2e::RunResult run = e2e::run_program(TAVELMOR_FOLDER_BIN, {maildir.string()},
                                                e2e::RunOptions{"", [] {
                                                                    const struct rlimit limit{100, 100};
                                                                    ::setrlimit(RLIMIT_FSIZE, &limit);
                                                                }, false, "."});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("cannot write the converted message"), std::string::npos) << run.err;
    EXPECT_EQ(snapshot(maildir), before);
}

// Ctrl-C: finished messages stay converted, the one in flight stays the
// original, no temporary file is left, exit 2 after the summary.
TEST_F(MaildirRun, AnInterruptStopsBetweenMessages) {
    constexpr int COUNT = 3000;
    for (int i = 0; i < COUNT; ++i) e2e::write_file(maildir / ("cur/" + std::to_string(i) + ".M1P1.host:2,S"), ENRICHED);
    const pid_t pid = spawn_folder({"-j", "2", maildir.string()}, scratch / "log");
    // wait until some are done
    for (int tries = 0; tries < 2000; ++tries) {
        bool some = false;
        for (const auto& entry : fs::directory_iterator(maildir / "cur")) {
            if (is_converted_name(entry.path().filename().string())) {
                some = true;
                break;
            }
        }
        if (some) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGINT);
    const int code = wait_exit(pid);
    const std::string log = read_file(scratch / "log");
    ASSERT_EQ(code, 2) << "the run ended before the interrupt: make it longer\n" << log;
    EXPECT_NE(log.find("stopped by a signal"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_empty(maildir / "tmp"));
    std::map<std::string, int> copies;
    int converted = 0;
    const std::string converted_bytes = filter_output(ENRICHED);
    for (const auto& entry : fs::directory_iterator(maildir / "cur")) {
        const std::string name = entry.path().filename().string();
        std::string unique(split_maildir_name(name).unique);
        if (is_converted_name(name)) {
            unique.resize(unique.size() - CONVERTED_SUFFIX.size());
            ++converted;
            EXPECT_EQ(read_file(entry.path()), converted_bytes);
        } else {
            EXPECT_EQ(read_file(entry.path()), ENRICHED);
        }
        ++copies[unique];
    }
    EXPECT_EQ(copies.size(), static_cast<std::size_t>(COUNT));
    for (const auto& [unique, count] : copies) EXPECT_EQ(count, 1) << unique;
    EXPECT_GT(converted, 0);
    EXPECT_LT(converted, COUNT);
}

}  // namespace

namespace {

// tavelmor given one message of a Maildir converts it as a folder run does:
// a new name with renewed sizes and the flags kept, the old name gone, the
// mode, times and line ends kept; a file beside no tmp/ is rewritten under
// its name, with tavelmor's own CR LF line ends.
struct SingleCase {
    const char* label;
    const char* directory;  // under the scratch directory
    bool maildir;           // the directory is a Maildir's cur/ or new/
};
void PrintTo(const SingleCase& c, std::ostream* os) { *os << c.label; }

class TavelmorOnAMaildirMessage : public testing::TestWithParam<SingleCase> {};

TEST_P(TavelmorOnAMaildirMessage, GetsANewNameOnlyInAMaildir) {
    const SingleCase& c = GetParam();
    e2e::ScratchDir scratch;
    make_maildir(scratch / "Maildir");
    fs::create_directories(scratch / "mail/cur");
    const fs::path directory = scratch / c.directory;
    const std::string name = "1.M1P1.host,S=" + std::to_string(ENRICHED.size()) + ":2,RS";
    put_message(directory / name, ENRICHED, 0640, 1500000000);
    const e2e::RunResult run = e2e::run_program(TAVELMOR_BIN, {(directory / name).string()}, e2e::RunOptions{});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string converted = filter_output(ENRICHED);
    const std::string new_name = c.maildir ? "1.M1P1.host.tavelmor,S=" + std::to_string(converted.size()) + ":2,RS" : name;
    EXPECT_EQ(e2e::ScratchDir::entries_of(directory), std::set<std::string>{new_name});
    const FileState state = file_state(directory / new_name);
    EXPECT_EQ(state.bytes, c.maildir ? converted : widened(converted));
    EXPECT_EQ(state.mode & 07777, 0640u);
    if (c.maildir) {
        EXPECT_EQ(state.mtime, 1500000000);
        EXPECT_TRUE(fs::is_empty(scratch / "Maildir/tmp"));
    }
}

INSTANTIATE_TEST_SUITE_P(Places, TavelmorOnAMaildirMessage,
                         testing::Values(SingleCase{"maildir_cur", "Maildir/cur", true},
                                         SingleCase{"maildir_new", "Maildir/new", true},
                                         SingleCase{"cur_without_tmp_beside", "mail/cur", false}),
                         [](const testing::TestParamInfo<SingleCase>& info) { return std::string(info.param.label); });

}  // namespace
