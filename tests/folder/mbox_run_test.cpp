// tavelmor-folder on mbox files: messages split and requoted so that every
// byte of what is left stays, converted messages as the filter writes them,
// a wrong Content-Length ignored and set right, the locks delivery agents
// take, and a second run that changes nothing.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "folder/mbox_text.h"
#include "folder_support.h"

namespace {

using namespace folder_test;
using e2e::read_file;

constexpr char ENVELOPE[] = "From alice@example.org Mon Jan  5 10:00:00 2026\n";

// A message as an mbox stores it: envelope, mboxrd quoting, empty line.
std::string stored(const std::string& message) {
    std::string quoted;
    quote_mboxrd(reinterpret_cast<const unsigned char*>(message.data()), message.size(), quoted);
    return ENVELOPE + quoted + "\n";
}

// a wrong length (the body has 15 bytes): the message is delimited by the
// next envelope, and converted with its length set right
const std::string WITH_LENGTH = "Subject: counted\nContent-Length: 17\nContent-Type: text/enriched\n\n<bold>x</bold>\n";

// The converted WITH_LENGTH as stored: the filter's output with the first
// Content-Length (the outer header's) giving the length of its body.
std::string stored_with_length() {
    std::string converted = filter_output(WITH_LENGTH);
    const std::size_t body = converted.find("\n\n") + 2;
    const std::string field = "Content-Length: 17";
    converted.replace(converted.find(field), field.size(), "Content-Length: " + std::to_string(converted.size() - body));
    return ENVELOPE + converted + "\n";
}

class MboxRun : public testing::Test {
protected:
    void SetUp() override {
        original = stored(PLAIN) + stored(ENRICHED) + stored(MULTIPART) + stored(WITH_LENGTH) + stored(ENRICHED);
        put_message(mbox, original, 0620);
    }
    std::string converted_mbox() const {
        const std::string enriched = stored(filter_output(ENRICHED));
        return stored(PLAIN) + enriched + stored(MULTIPART) + stored_with_length() + enriched;
    }
    e2e::ScratchDir scratch;
    fs::path mbox = scratch / "mbox";
    std::string original;
};

TEST_F(MboxRun, ConvertsEnrichedMessagesAndKeepsEveryOtherByte) {
    const FileState before = file_state(mbox);
    const e2e::RunResult run = run_folder({"-v", mbox.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("1 folder, 5 messages seen, 3 converted, 2 left alone, 0 failed"), std::string::npos)
        << run.err;
    const FileState after = file_state(mbox);
    EXPECT_EQ(after.bytes, converted_mbox());
    EXPECT_EQ(after.mode, before.mode);
    // rewritten in place, its times kept
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.mtime, before.mtime);
    EXPECT_EQ(after.mtime_ns, before.mtime_ns);
    EXPECT_FALSE(fs::exists(scratch / "mbox.lock"));
    EXPECT_EQ(scratch.entries(), std::set<std::string>{"mbox"});

    const e2e::RunResult again = run_folder({mbox.string()});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(file_state(mbox), after);
}

TEST_F(MboxRun, DryRunListsAndChangesNothing) {
    // it only reads: a delivery holding the lock does not stop it
    e2e::write_file(scratch / "mbox.lock", std::to_string(::getpid()) + "\n");
    const FileState before = file_state(mbox);
    const e2e::RunResult run = run_folder({"-n", mbox.string()});
    EXPECT_EQ(run.exit_code, 0);
    const std::string envelope = std::string(ENVELOPE).substr(0, sizeof ENVELOPE - 2);
    EXPECT_EQ(run.out, mbox.string() + ": message 2 (" + envelope + ")\n" + mbox.string() + ": message 4 (" +
                           envelope + ")\n" + mbox.string() + ": message 5 (" + envelope + ")\n");
    EXPECT_EQ(file_state(mbox), before);
}

TEST_F(MboxRun, ALargeMessageBetweenSmallOnesIsReadWhole) {
    // bigger than one read block, with envelope-like text near every block edge
    std::string body;
    while (body.size() < (std::size_t{3} << 20)) body += "From the middle of a line? no: a quoted one\n>From here\nx\n";
    const std::string big = "Subject: big\nContent-Type: text/enriched\n\n" + body;
    put_message(mbox, stored(PLAIN) + stored(big) + stored(ENRICHED));
    ASSERT_EQ(run_folder({mbox.string()}).exit_code, 0);
    EXPECT_EQ(read_file(mbox), stored(PLAIN) + stored(filter_output(big)) + stored(filter_output(ENRICHED)));
}

// Runs the tool while `hold` holds a lock; the mbox must stay as it was until
// the lock is let go, then be converted.
void expect_waits_for(const fs::path& mbox, const fs::path& log, const std::string& original,
                      const std::function<void()>& release, const std::string& converted) {
    const pid_t pid = spawn_folder({mbox.string()}, log);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "did not wait for the lock";
    EXPECT_EQ(read_file(mbox), original);
    release();
    EXPECT_EQ(wait_exit(pid), 0) << read_file(log);
    EXPECT_EQ(read_file(mbox), converted);
}

TEST_F(MboxRun, WaitsForADotLockHeldByARunningProgram) {
    const fs::path lock = scratch / "mbox.lock";
    e2e::write_file(lock, std::to_string(::getpid()) + "\n");
    expect_waits_for(mbox, scratch / "log", original, [&] { fs::remove(lock); }, converted_mbox());
}

TEST_F(MboxRun, WaitsForAnFcntlLock) {
    const int fd = ::open(mbox.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);
    expect_waits_for(mbox, scratch / "log", original, [&] { ::close(fd); }, converted_mbox());
}

TEST_F(MboxRun, AStopSignalEndsTheWaitForALock) {
    e2e::write_file(scratch / "mbox.lock", std::to_string(::getpid()) + "\n");
    const pid_t pid = spawn_folder({mbox.string()}, scratch / "log");
    ASSERT_TRUE(catches_signal(pid, SIGTERM));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid), 2);
    EXPECT_NE(read_file(scratch / "log").find("stopped while waiting for the lock file"), std::string::npos)
        << read_file(scratch / "log");
    EXPECT_EQ(read_file(mbox), original);
}

TEST_F(MboxRun, TakesOverADotLockAndFilesLeftByAKilledRun) {
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    wait_exit(gone);
    e2e::write_file(scratch / "mbox.lock", std::to_string(gone) + "\n");
    // a journal cut short before it was complete: the mbox was not touched
    e2e::write_file(scratch / ".mbox.tavelmor-journal", "tavelmor-journal 1 0 12");
    const e2e::RunResult run = run_folder({mbox.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_file(mbox), converted_mbox());
    EXPECT_EQ(scratch.entries(), std::set<std::string>{"mbox"});
}

TEST_F(MboxRun, ALockThatCannotBeTakenLeavesTheMbox) {
    fs::create_directory(scratch / "locked");
    const fs::path locked = scratch / "locked/mbox";
    put_message(locked, original);
    ::chmod((scratch / "locked").c_str(), 0555);
    const e2e::RunResult run = run_folder_unprivileged({locked.string()}, scratch.path());
    ::chmod((scratch / "locked").c_str(), 0755);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("cannot create the lock file"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(locked), original);
}

TEST_F(MboxRun, CrLfMessagesKeepTheirLineEnds) {
    const std::string crlf_mbox = "From a\r\n" + ENRICHED_CRLF + "\r\nFrom b\r\n" + ENRICHED_CRLF;
    put_message(mbox, crlf_mbox);
    ASSERT_EQ(run_folder({mbox.string()}).exit_code, 0);
    const std::string converted = widened(filter_output(ENRICHED_CRLF));
    EXPECT_EQ(read_file(mbox), "From a\r\n" + converted + "\r\nFrom b\r\n" + converted);
}

}  // namespace
