// The real binary against things that happen around the file while it runs:
// the message or its directory swapped for a link, text appended, the
// directory renamed, a terminating signal in each phase, kills at random
// moments, a Maildir message's names renamed by a reader, an owner that
// cannot be kept, and too little memory. The moment is made by the test: an
// inotify watch on the message, or a library preloaded into the binary that
// holds one fsync back and says so.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_support.h"
#include "fault_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::read_file;
using e2e::ScratchDir;
using e2e::write_file;
using faults::enriched_message;
using faults::first_difference;
using faults::stat_of;
using faults::leftovers;
using faults::reference_conversion;

// ---------------------------------------------------------------------------
// A run that is not waited for, with the held-back fsync where asked.

enum class Hold { nothing, lock_asked, file_fsync, directory_fsync };
enum class Temp { unnamed, named };  // named: the file system refuses O_TMPFILE

struct Launch {
    std::vector<std::string> args;
    std::string cwd = ".";
    Hold hold = Hold::nothing;
    Temp temp = Temp::unnamed;
    std::string errors;  // where standard error goes; /dev/null when empty
};

// How long the fsync is held back: time enough for the test to act.
constexpr int HOLD_MS = 1500;

class HeldRun {
public:
    explicit HeldRun(const Launch& launch) {
        int note[2];
        if (::pipe(note) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            const int errors = launch.errors.empty()
                                   ? null
                                   : ::open(launch.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(errors, 2);
            ::dup2(note[1], 9);
        // every signal at its default, as a shell leaves them, whatever this
        // test process ignores
        for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
            ::setenv("SLOW_FSYNC_NOTE_FD", "9", 1);
            ::setenv("SLOW_FSYNC_MS", std::to_string(HOLD_MS).c_str(), 1);
            if (launch.hold == Hold::file_fsync) ::setenv("SLOW_FSYNC", "file", 1);
            if (launch.hold == Hold::directory_fsync) ::setenv("SLOW_FSYNC", "directory", 1);
            if (launch.hold == Hold::lock_asked) ::setenv("SLOW_FSYNC", "lock", 1);
            if (launch.temp == Temp::named) ::setenv("NO_TMPFILE", "1", 1);
            ::setenv("LD_PRELOAD", SLOW_FSYNC_SHIM, 1);
            // a sanitized build lets the helper library come first
            const char* asan = std::getenv("ASAN_OPTIONS");
            ::setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
            if (::chdir(launch.cwd.c_str()) != 0) ::_exit(127);
            // the program as built, but linked so that the library can be preloaded
            std::vector<char*> argv{const_cast<char*>(TAVELMOR_PRELOADABLE_BIN)};
            for (const auto& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(TAVELMOR_PRELOADABLE_BIN, argv.data());
            ::_exit(127);
        }
        ::close(note[1]);
        note_ = note[0];
    }
    HeldRun(const HeldRun&) = delete;
    HeldRun& operator=(const HeldRun&) = delete;
    ~HeldRun() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        ::close(note_);
    }

    // Waits until the fsync is being held back (or the lock asked for); false
    // if the run ended first.
    bool held() {
        pollfd p{note_, POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1) return false;
        char c = 0;
        return ::read(note_, &c, 1) == 1;
    }
    pid_t pid() const { return pid_; }
    // The exit code, or 128 + the signal that ended it.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int note_ = -1;
    bool waited_ = false;
};

void PrintTo(Temp temp, std::ostream* os) { *os << (temp == Temp::unnamed ? "unnamed" : "named"); }

const char* temp_name(Temp temp) { return temp == Temp::unnamed ? "unnamed temporary file" : "named temporary file"; }

// Waits for one inotify event on `path` of the kinds in `mask`, then runs
// `act`; in a thread of its own, so the run can be started after it watches.
class Swapper {
public:
    Swapper(const fs::path& path, std::uint32_t mask, std::function<void()> act) {
        fd_ = ::inotify_init1(IN_CLOEXEC);
        if (fd_ < 0 || ::inotify_add_watch(fd_, path.c_str(), mask) < 0) throw std::runtime_error("inotify");
        thread_ = std::thread([this, act = std::move(act)] {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 30000) != 1) return;
            act();
            acted_ = true;
        });
    }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;
    ~Swapper() {
        join();
        ::close(fd_);
    }
    bool join() {
        if (thread_.joinable()) thread_.join();
        return acted_;
    }

private:
    int fd_ = -1;
    std::thread thread_;
    bool acted_ = false;
};

// ---------------------------------------------------------------------------
// The message swapped for a link to another file right after it is opened
// (or first read): the other file is never touched, and the message is kept,
// as it was or converted, under the name it was moved to.

struct SwapCase {
    const char* name;
    std::uint32_t moment;
    std::size_t size;
};

const SwapCase SWAP_CASES[] = {
    {"opened_300k", IN_OPEN, 300 << 10},
    {"opened_4m", IN_OPEN, 4 << 20},
    {"first_read_300k", IN_ACCESS, 300 << 10},
    {"first_read_8m", IN_ACCESS, 8 << 20},
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class SwappedForALink : public testing::TestWithParam<SwapCase> {};

TEST_P(SwappedForALink, leavesTheLinkedFileAlone) {
    const auto& c = GetParam();
    const std::string file = enriched_message(c.size);
    const std::string converted = reference_conversion(file, false);
    // the victim would be converted too if it were reached: it is enriched
    const std::string secret = enriched_message(1000);
    for (int trial = 0; trial < 5; ++trial) {
        ScratchDir dir;
        fs::create_directory(dir / "box");
        write_file(dir / "secret", secret);
        const auto secret_before = stat_of(dir / "secret");
        write_file(dir / "box" / "mail.eml", file);
        Swapper swapper(dir / "box" / "mail.eml", c.moment, [&] {
            fs::rename(dir / "box" / "mail.eml", dir / "box" / "held.eml");
            fs::create_symlink(dir / "secret", dir / "box" / "mail.eml");
        });
        const auto result = e2e::run_tavelmor({"box/mail.eml"}, dir.path().string());
        ASSERT_TRUE(swapper.join()) << "the swap never came";
        SCOPED_TRACE("trial " + std::to_string(trial));
        EXPECT_EQ(read_file(dir / "secret"), secret);
        const auto secret_after = stat_of(dir / "secret");
        EXPECT_EQ(secret_after.st_ino, secret_before.st_ino);
        EXPECT_EQ(secret_after.st_mtim.tv_nsec, secret_before.st_mtim.tv_nsec);
        EXPECT_TRUE(fs::is_symlink(dir / "box" / "mail.eml"));
        // exit 2, the message as it was; or the run was done before the swap
        const std::string held = read_file(dir / "box" / "held.eml");
        if (result.exit_code == 2) {
            EXPECT_EQ(first_difference(held, file), "");
        } else {
            EXPECT_EQ(result.exit_code, 0);
            EXPECT_EQ(first_difference(held, converted), "");
        }
        EXPECT_EQ(leftovers(dir / "box"), std::set<std::string>{});
        EXPECT_EQ(leftovers(dir.path()), std::set<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(moments, SwappedForALink, testing::ValuesIn(SWAP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The message's directory swapped for a link to another directory right
// after the message is opened: the other directory's file of the same name
// is never touched; the message is converted where it now lies.
TEST(DirectorySwappedForALink, leavesTheOtherDirectoryAlone) {
    const std::string file = enriched_message(4 << 20);
    const std::string converted = reference_conversion(file, false);
    const std::string victim = enriched_message(1000);
    for (int trial = 0; trial < 5; ++trial) {
        ScratchDir dir;
        fs::create_directory(dir / "box");
        fs::create_directory(dir / "other");
        write_file(dir / "other" / "mail.eml", victim);
        const ino_t victim_inode = stat_of(dir / "other" / "mail.eml").st_ino;
        write_file(dir / "box" / "mail.eml", file);
        Swapper swapper(dir / "box" / "mail.eml", IN_OPEN, [&] {
            fs::rename(dir / "box", dir / "moved");
            fs::create_directory_symlink("other", dir / "box");
        });
        const auto result = e2e::run_tavelmor({"box/mail.eml"}, dir.path().string());
        ASSERT_TRUE(swapper.join());
        SCOPED_TRACE("trial " + std::to_string(trial));
        EXPECT_EQ(read_file(dir / "other" / "mail.eml"), victim);
        EXPECT_EQ(stat_of(dir / "other" / "mail.eml").st_ino, victim_inode);
        const std::string moved = read_file(dir / "moved" / "mail.eml");
        if (result.exit_code == 2) {
            EXPECT_EQ(first_difference(moved, file), "");
        } else {
            EXPECT_EQ(result.exit_code, 0);
            EXPECT_EQ(first_difference(moved, converted), "");
        }
        EXPECT_EQ(leftovers(dir / "moved"), std::set<std::string>{});
        EXPECT_EQ(leftovers(dir / "other"), std::set<std::string>{});
    }
}

// ---------------------------------------------------------------------------
// While the converted file is flushed (held back), the file is locked against
// writers that lock, text is appended by one that does not, and the
// directory is renamed. The appended text is converted too; the result lies
// in the renamed directory; nothing is left behind.

class WhileFlushing : public testing::TestWithParam<Temp> {};

TEST_P(WhileFlushing, anAppendIsConvertedAgainAndLocksAreHeld) {
    ScratchDir dir;
    const std::string file = enriched_message(1 << 20);
    const std::string appended = "APPENDED <bold>late</bold> line\n";
    write_file(dir / "mail.eml", file);
    HeldRun run({{"mail.eml"}, dir.path().string(), Hold::file_fsync, GetParam(), {}});
    ASSERT_TRUE(run.held());
    {
        // a writer that locks must wait
        const int fd = ::open((dir / "mail.eml").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        struct flock range {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        EXPECT_NE(::fcntl(fd, F_SETLK, &range), 0) << "no fcntl lock held";
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "no flock lock held";
        // one that does not lock appends anyway, as "echo >>" does
        ASSERT_EQ(::write(fd, appended.data(), appended.size()), static_cast<ssize_t>(appended.size()));
        ::close(fd);
    }
    EXPECT_EQ(run.wait(), 0);
    EXPECT_EQ(first_difference(read_file(dir / "mail.eml"), reference_conversion(file + appended, false)), "");
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"mail.eml"}));
}

TEST_P(WhileFlushing, aRenamedDirectoryGetsTheConversion) {
    ScratchDir dir;
    fs::create_directory(dir / "box");
    const std::string file = enriched_message(1 << 20);
    write_file(dir / "box" / "mail.eml", file);
    HeldRun run({{"box/mail.eml"}, dir.path().string(), Hold::file_fsync, GetParam(), {}});
    ASSERT_TRUE(run.held());
    fs::rename(dir / "box", dir / "moved");
    EXPECT_EQ(run.wait(), 0);
    EXPECT_EQ(first_difference(read_file(dir / "moved" / "mail.eml"), reference_conversion(file, false)), "");
    EXPECT_EQ(e2e::ScratchDir::entries_of(dir / "moved"), (std::set<std::string>{"mail.eml"}));
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"moved"}));
}

// The message replaced by another file meanwhile (a rename over it): the
// other file is left as it is, exit 2.
TEST_P(WhileFlushing, aFileRenamedOverTheMessageIsLeftAlone) {
    ScratchDir dir;
    const std::string file = enriched_message(1 << 20);
    const std::string newer = enriched_message(2000);
    write_file(dir / "mail.eml", file);
    HeldRun run({{"mail.eml"}, dir.path().string(), Hold::file_fsync, GetParam(), {}});
    ASSERT_TRUE(run.held());
    write_file(dir / "newer", newer);
    fs::rename(dir / "newer", dir / "mail.eml");
    EXPECT_EQ(run.wait(), 2);
    EXPECT_EQ(read_file(dir / "mail.eml"), newer);
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"mail.eml"}));
}

INSTANTIATE_TEST_SUITE_P(temporary_files, WhileFlushing, testing::Values(Temp::unnamed, Temp::named),
                         [](const auto& info) { return std::string(info.param == Temp::unnamed ? "unnamed" : "named"); });

// ---------------------------------------------------------------------------
// A terminating signal in each phase: while the run waits for a writer's
// lock and while the converted file is flushed the original stays (exit 2,
// said on standard error); once renamed, the conversion stays (exit 0).
// Nothing is left behind.

struct SignalCase {
    const char* name;
    int signal;
};

const SignalCase SIGNAL_CASES[] = {
    {"SIGHUP", SIGHUP},   {"SIGINT", SIGINT},       {"SIGQUIT", SIGQUIT}, {"SIGTERM", SIGTERM},
    {"SIGUSR1", SIGUSR1}, {"SIGUSR2", SIGUSR2},     {"SIGALRM", SIGALRM}, {"SIGXCPU", SIGXCPU},
    {"SIGPIPE", SIGPIPE}, {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF},
    {"SIGIO", SIGIO},     {"SIGPWR", SIGPWR},       {"SIGSTKFLT", SIGSTKFLT},
    // the real-time signals: their range is known only at run time
    {"SIGRTMIN_plus_1", SIGRTMIN + 1}, {"SIGRTMAX", SIGRTMAX},
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

enum class Phase { waiting_for_a_lock, flushing_the_converted_file, flushing_the_directory_after_the_rename };

class SignalIn : public testing::TestWithParam<SignalCase> {};

TEST_P(SignalIn, eachPhaseGivesTheExitCodeOfTheFileState) {
    const std::string file = enriched_message(256 << 10);
    const std::string converted = reference_conversion(file, false);
    for (const Phase phase : {Phase::waiting_for_a_lock, Phase::flushing_the_converted_file,
                              Phase::flushing_the_directory_after_the_rename}) {
        for (const Temp temp : {Temp::unnamed, Temp::named}) {
            SCOPED_TRACE(std::string(temp_name(temp)) + ", phase " + std::to_string(static_cast<int>(phase)));
            ScratchDir dir;
            write_file(dir / "mail.eml", file);
            // a writer holds its lock for the first phase
            std::optional<int> writer;
            if (phase == Phase::waiting_for_a_lock) {
                writer = ::open((dir / "mail.eml").c_str(), O_RDWR);
                struct flock range {};
                range.l_type = F_WRLCK;
                range.l_whence = SEEK_SET;
                ASSERT_EQ(::fcntl(*writer, F_SETLK, &range), 0);
            }
            const Hold hold = phase == Phase::flushing_the_converted_file ? Hold::file_fsync
                              : phase == Phase::waiting_for_a_lock    ? Hold::lock_asked
                                                                      : Hold::directory_fsync;
            ScratchDir said;
            HeldRun run({{"mail.eml"}, dir.path().string(), hold, temp, (said / "err").string()});
            ASSERT_TRUE(run.held());
            ::kill(run.pid(), GetParam().signal);
            const int code = run.wait();
            if (writer) ::close(*writer);
            const bool replaced = phase == Phase::flushing_the_directory_after_the_rename;
            EXPECT_EQ(code, replaced ? 0 : 2);
            const std::string stopped =
                "tavelmor: mail.eml: stopped by signal " + std::to_string(GetParam().signal);
            EXPECT_EQ(read_file(said / "err"), replaced ? "" : stopped + "\n");
            EXPECT_EQ(first_difference(read_file(dir / "mail.eml"), replaced ? converted : file), "");
            EXPECT_EQ(dir.entries(), (std::set<std::string>{"mail.eml"}));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(signals, SignalIn, testing::ValuesIn(SIGNAL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// SIGKILL at random moments on ext4 and on tmpfs, both of which make unnamed
// files: the name holds the original or the whole conversion, and nothing is
// left behind, but for the one instant that no file system closes: between
// linking the finished file in under its hidden name and renaming it over
// the message. A kill there (a busy machine can stop the program just then)
// leaves that hidden name, holding the whole conversion, never a part of it.

enum class Disk { ext4, tmpfs };

void PrintTo(Disk disk, std::ostream* os) { *os << (disk == Disk::ext4 ? "ext4" : "tmpfs"); }

class KilledAnywhere : public testing::TestWithParam<Disk> {};

TEST_P(KilledAnywhere, leavesNoPartOfAFile) {
    ScratchDir scratch;
    fs::path dir = scratch.path();
    std::optional<faults::SmallFilesystem> mounted;
    if (GetParam() == Disk::tmpfs) {
        dir /= "tmpfs";
        fs::create_directory(dir);
        mounted.emplace(dir, "size=256m");
        if (!mounted->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    } else {
        struct statfs about {};
        constexpr long EXT4_MAGIC = 0xEF53;
        if (::statfs(dir.c_str(), &about) != 0 || about.f_type != EXT4_MAGIC) {
            GTEST_SKIP() << "the temporary directory is not on ext4";
        }
    }
    const std::string file = enriched_message(2 << 20);
    const std::string converted = reference_conversion(file, false);
    // the kills fall anywhere in twice the time that a whole run takes
    write_file(dir / "mail.eml", file);
    const auto started = std::chrono::steady_clock::now();
    int status = 0;
    ::waitpid(faults::spawn_tavelmor({"mail.eml"}, dir.string()), &status, 0);
    const auto span_us =
        2 * std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    std::mt19937 random(20261217);  // fixed, so that a failure repeats
    std::uniform_int_distribution<long long> delay_us(0, span_us);
    int killed = 0;
    for (int round = 0; round < 30; ++round) {
        write_file(dir / "mail.eml", file);
        const long long delay = delay_us(random);
        const pid_t pid = faults::spawn_tavelmor({"mail.eml"}, dir.string());
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        ::kill(pid, SIGKILL);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (WIFSIGNALED(status)) ++killed;
        const std::string after = read_file(dir / "mail.eml");
        if (after != file) {
            ASSERT_EQ(first_difference(after, converted), "") << "round " << round;
        }
        for (const std::string& left : leftovers(dir)) {
            // killed between the link and the rename: the whole conversion
            EXPECT_EQ(after, file) << "round " << round << ": " << left << " beside a converted message";
            EXPECT_EQ(first_difference(read_file(dir / left), converted), "")
                << "round " << round << ", killed after " << delay << " us: " << left << " is not the whole conversion";
            fs::remove(dir / left);
        }
        ASSERT_EQ(e2e::ScratchDir::entries_of(dir), (std::set<std::string>{"mail.eml"}))
            << "round " << round << ", killed after " << delay << " us";
    }
    EXPECT_GT(killed, 0) << "no run was still going when the kill came";
}

INSTANTIATE_TEST_SUITE_P(disks, KilledAnywhere, testing::Values(Disk::ext4, Disk::tmpfs),
                         [](const auto& info) { return std::string(info.param == Disk::ext4 ? "ext4" : "tmpfs"); });

// ---------------------------------------------------------------------------
// A Maildir message converted by `tavelmor FILE` while a mail reader renames
// its names (a flag change). The converted copy is linked in under its new
// name before the old name goes; when the old name was renamed meanwhile,
// the copy is taken back, found by what it is even when the reader renamed
// it as well. The message is never lost; at most it is there twice.

const std::string MAILDIR_MESSAGE = "Subject: race\nContent-Type: text/enriched\n\n<bold>Hello</bold> world\n";
constexpr char OLD_NAME[] = "1.M1P1.host:2,S";
constexpr char NEW_NAME[] = "1.M1P1.host.tavelmor:2,S";

// The reader's flag change: "F" added to or taken from the flags.
std::string flag_toggled(const std::string& name) {
    const std::size_t info = name.find(":2,");
    if (info == std::string::npos) return name;
    std::string flags = name.substr(info + 3);
    const std::size_t f = flags.find('F');
    if (f == std::string::npos) {
        flags.insert(flags.begin(), 'F');
    } else {
        flags.erase(f, 1);
    }
    return name.substr(0, info + 3) + flags;
}

// A Maildir "box" with the message in cur/, and what an undisturbed
// conversion makes of it.
fs::path maildir_with_message(const ScratchDir& dir) {
    for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(dir / "box" / sub);
    write_file(dir / "box/cur" / OLD_NAME, MAILDIR_MESSAGE);
    return dir / "box/cur" / OLD_NAME;
}

std::string maildir_conversion() {
    ScratchDir dir;
    const fs::path message = maildir_with_message(dir);
    if (e2e::run_tavelmor({message.string()}).exit_code != 0) throw std::runtime_error("reference conversion failed");
    return read_file(dir / "box/cur" / NEW_NAME);
}

// Every file in the Maildir's cur/, new/ and tmp/ by its path below the box.
std::map<std::string, std::string> maildir_files(const fs::path& box) {
    std::map<std::string, std::string> files;
    for (const char* sub : {"cur", "new", "tmp"}) {
        for (const auto& entry : fs::directory_iterator(box / sub)) {
            files[std::string(sub) + "/" + entry.path().filename().string()] = read_file(entry.path());
        }
    }
    return files;
}

struct RenameCase {
    const char* label;
    bool rename_old;
    bool rename_new;
    int exit_code;
    std::map<std::string, bool> left;  // the name in cur/ left: true when it holds the conversion
};
void PrintTo(const RenameCase& c, std::ostream* os) { *os << c.label; }

class RenamedWhileLinked : public testing::TestWithParam<RenameCase> {};

// The names renamed while the new name, already linked in, is flushed.
TEST_P(RenamedWhileLinked, keepsTheMessageOnce) {
    const RenameCase& c = GetParam();
    const std::string converted = maildir_conversion();
    ScratchDir dir;
    const fs::path message = maildir_with_message(dir);
    const fs::path cur = dir / "box/cur";
    HeldRun run(Launch{{message.string()}, ".", Hold::directory_fsync, Temp::unnamed, ""});
    ASSERT_TRUE(run.held());
    ASSERT_TRUE(fs::exists(cur / NEW_NAME));
    if (c.rename_old) fs::rename(cur / OLD_NAME, cur / flag_toggled(OLD_NAME));
    if (c.rename_new) fs::rename(cur / NEW_NAME, cur / flag_toggled(NEW_NAME));
    EXPECT_EQ(run.wait(), c.exit_code);
    std::map<std::string, std::string> want;
    for (const auto& [name, is_conversion] : c.left) want["cur/" + name] = is_conversion ? converted : MAILDIR_MESSAGE;
    EXPECT_EQ(maildir_files(dir / "box"), want);
}

INSTANTIATE_TEST_SUITE_P(
    readers, RenamedWhileLinked,
    testing::Values(RenameCase{"old_name", true, false, 2, {{"1.M1P1.host:2,FS", false}}},
                    RenameCase{"new_name", false, true, 0, {{"1.M1P1.host.tavelmor:2,FS", true}}},
                    RenameCase{"both_names", true, true, 2, {{"1.M1P1.host:2,FS", false}}}),
    [](const testing::TestParamInfo<RenameCase>& info) { return std::string(info.param.label); });

// A reader that renames every message name in cur/ over and over while the
// conversion runs, tried many times: each time the message is there, as it
// was or converted, and at most twice.
TEST(RenamedOverAndOver, neverLosesTheMessage) {
    constexpr int TRIES = 100;
    const std::string converted = maildir_conversion();
    int twice = 0;
    for (int trial = 0; trial < TRIES; ++trial) {
        ScratchDir dir;
        const fs::path message = maildir_with_message(dir);
        const fs::path cur = dir / "box/cur";
        std::atomic<bool> done{false};
        std::thread reader([&] {
            while (!done.load()) {
                std::error_code error;
                for (const auto& entry : fs::directory_iterator(cur, error)) {
                    const std::string name = entry.path().filename().string();
                    ::rename((cur / name).c_str(), (cur / flag_toggled(name)).c_str());
                }
            }
        });
        const int code = e2e::run_tavelmor({message.string()}).exit_code;
        done.store(true);
        reader.join();
        const std::map<std::string, std::string> files = maildir_files(dir / "box");
        ASSERT_GE(files.size(), 1U) << "trial " << trial << ": the message is lost (exit " << code << ")";
        ASSERT_LE(files.size(), 2U) << "trial " << trial;
        for (const auto& [name, bytes] : files) {
            EXPECT_TRUE(name.starts_with("cur/")) << name;
            EXPECT_TRUE(bytes == MAILDIR_MESSAGE || bytes == converted) << name;
        }
        twice += files.size() == 2 ? 1 : 0;
    }
    std::cout << "renamed over and over: " << twice << " of " << TRIES << " runs left the message twice\n";
}

// ---------------------------------------------------------------------------
// Another user's file that the run may read and whose directory it may write:
// the owner cannot be kept, so nothing is replaced (exit 2), and the file
// keeps its owner, its set-user-id mode and its bytes.

TEST(Owner, thatCannotBeKeptLeavesTheOriginal) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make a file of another user and run as nobody";
    ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
    const std::string file = enriched_message(4096);
    write_file(dir / "mail.eml", file);
    ASSERT_EQ(::chmod((dir / "mail.eml").c_str(), 04755), 0);
    const auto before = stat_of(dir / "mail.eml");
    const auto result = e2e::run_tavelmor({"mail.eml"}, dir.path().string(), faults::become_unprivileged);
    if (result.exit_code == faults::BINARY_NOT_REACHABLE) {
        GTEST_SKIP() << "the built program cannot be run by the user nobody from where it lies";
    }
    EXPECT_EQ(result.exit_code, 2);
    const auto after = stat_of(dir / "mail.eml");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_mode & 07777, 04755u);
    EXPECT_EQ(read_file(dir / "mail.eml"), file);
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"mail.eml"}));
}

// ---------------------------------------------------------------------------
// Address space limits from where the program can just be loaded upwards:
// never an abort or a signal, always 0 or 2, 0 wherever the message fits,
// and for tavelmor the name holds the original or the whole conversion with
// nothing left behind.

bool not_started(const e2e::RunResult& result) {
    // the loader, not the program, gave up
    return result.exit_code == 127 && (result.err.find("while loading shared libraries") != std::string::npos ||
                                       result.err.find("cannot allocate TLS") != std::string::npos);
}

TEST(AddressSpaceSweep, neverAbortsAndLeavesTheFileWhole) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot start under a capped address space";
#endif
    // large enough that the writing thread fails to start, or the
    // conversion runs out of memory, at some of the limits
    const std::string file = enriched_message(2 << 20);
    const std::string converted = reference_conversion(file, false);
    ScratchDir dir;
    int started = 0;
    int gave_two = 0;
    // a quarter megabyte at a time where a run starts to fit, then wider
    std::vector<rlim_t> limits;
    for (rlim_t quarters = 16; quarters < 56; ++quarters) limits.push_back(quarters << 18);
    for (const rlim_t megabytes : {16u, 20u, 24u, 32u, 40u, 48u, 64u, 80u, 96u}) limits.push_back(megabytes << 20);
    for (const rlim_t limit : limits) {
        const auto cap = [limit] {
            const struct rlimit rl {limit, limit};
            ::setrlimit(RLIMIT_AS, &rl);
        };
        SCOPED_TRACE("limit " + std::to_string(limit));
        write_file(dir / "mail.eml", file);
        const auto result = e2e::run_tavelmor({"mail.eml"}, dir.path().string(), cap);
        if (!not_started(result)) {
            ++started;
            gave_two += result.exit_code == 2;
            EXPECT_EQ(result.signal, 0);
            EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 2) << result.exit_code;
            // with room for the message and its buffers the conversion is
            // made
            if (limit >= (32u << 20)) {
                EXPECT_EQ(result.exit_code, 0);
            }
            EXPECT_EQ(e2e::stderr_fault(result, "tavelmor: mail.eml: "), "");
            const std::string after = read_file(dir / "mail.eml");
            if (after != file) {
                EXPECT_EQ(first_difference(after, converted), "");
            }
            EXPECT_EQ(dir.entries(), (std::set<std::string>{"mail.eml"}));
        }
        const auto filtered = e2e::run_program(TAVELMOR_FILTER_BIN, {}, e2e::RunOptions{file, cap, false, "."});
        if (!not_started(filtered)) {
            EXPECT_EQ(filtered.signal, 0);
            EXPECT_TRUE(filtered.exit_code == 0 || filtered.exit_code == 2) << filtered.exit_code;
            if (limit >= (32u << 20)) {
                EXPECT_EQ(filtered.exit_code, 0);
            }
            EXPECT_EQ(e2e::stderr_fault(filtered, "tavelmor-filter: "), "");
        }
    }
    std::cout << "[ sweep    ] " << started << " runs started, " << gave_two << " gave 2\n";
    EXPECT_GT(started, 25);
    EXPECT_GT(gave_two, 0) << "no limit was tight enough to matter";
}

}  // namespace
