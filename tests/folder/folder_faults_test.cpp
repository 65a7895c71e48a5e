// One fault matrix for both kinds of folder: a terminating signal or SIGKILL
// while the converted message (Maildir) or the journal (mbox) is flushed,
// and while the directory is flushed after it, and a disk that fills up.
// Right after the fault every message is there, as the original or its
// conversion; a signal that is caught leaves nothing behind (exit 2); and
// one more run always gives what an undisturbed run gives, with no
// temporary, journal or lock file left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "fault_support.h"
#include "folder_support.h"

namespace {

using namespace folder_test;
using e2e::read_file;

enum class Kind { maildir, mbox };
enum class Moment { file_fsync, directory_fsync, disk_full };

struct FaultCase {
    const char* label;
    Kind kind;
    Moment moment;
    int signal;  // 0 for the full disk; SIGKILL for a kill
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.label; }

const std::string PLAIN_MESSAGE = PLAIN;

// Five messages, three of them enriched.
void make_folder(const fs::path& where, Kind kind) {
    const std::vector<std::string> messages{ENRICHED, PLAIN_MESSAGE, ENRICHED_CRLF, MULTIPART, ENRICHED};
    if (kind == Kind::maildir) {
        make_maildir(where);
        for (std::size_t i = 0; i < messages.size(); ++i) {
            put_message(where / (i % 2 == 0 ? "cur" : "new") / (std::to_string(i) + ".M1P1.host,S=1:2,S"), messages[i]);
        }
        return;
    }
    fs::create_directories(where);
    std::string mbox;
    for (const std::string& message : messages) mbox += "From a@example.org Mon Jan  5 10:00:00 2026\n" + message + "\n";
    put_message(where / "mbox", mbox);
}

std::string target(const fs::path& where, Kind kind) { return (kind == Kind::maildir ? where : where / "mbox").string(); }

// Every file under the folder by name, bytes only.
std::map<std::string, std::string> contents(const fs::path& where) {
    std::map<std::string, std::string> files;
    for (const auto& [name, state] : snapshot(where)) files[name] = state.bytes;
    return files;
}

// A Maildir message's unique part: its name up to the first ',' or ':'
// without the converted suffix.
std::string unique_of(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    name = name.substr(0, name.find_first_of(",:"));
    if (name.ends_with(".tavelmor")) name.resize(name.size() - 9);
    return name;
}

// Right after the fault: every message there, as the original or its
// conversion (a Maildir may hold both names of one message; an mbox is the
// old one or the new one whole, or a journal is there for the next run).
void expect_every_message_there(const fs::path& where, Kind kind, const std::map<std::string, std::string>& start,
                                const std::map<std::string, std::string>& reference) {
    const auto now = contents(where);
    if (kind == Kind::mbox) {
        if (now.count(".mbox.tavelmor-journal") != 0) return;
        EXPECT_TRUE(now.at("mbox") == start.at("mbox") || now.at("mbox") == reference.at("mbox"));
        return;
    }
    std::map<std::string, std::set<std::string>> allowed;
    for (const auto& files : {start, reference}) {
        for (const auto& [name, bytes] : files) allowed[unique_of(name)].insert(bytes);
    }
    std::set<std::string> seen;
    for (const auto& [name, bytes] : now) {
        if (name.starts_with("tmp/")) continue;
        seen.insert(unique_of(name));
        EXPECT_EQ(allowed[unique_of(name)].count(bytes), 1u) << name;
    }
    EXPECT_EQ(seen.size(), allowed.size());
}

// The run with one fsync held back, and the signal sent meanwhile.
int held_run(const std::string& folder, Moment moment, int signal) {
    int note[2];
    if (::pipe(note) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(note[0]);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::dup2(note[1], 9);
        for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
        hold_first_fsync(moment == Moment::file_fsync ? "file" : "directory", "1500");
        exec_folder({"-j", "1", folder});
    }
    ::close(note[1]);
    pollfd p{note[0], POLLIN, 0};
    char c = 0;
    const bool held = ::poll(&p, 1, 30000) == 1 && ::read(note[0], &c, 1) == 1;
    ::close(note[0]);
    if (held) ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!held) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class FolderFault : public testing::TestWithParam<FaultCase> {};

TEST_P(FolderFault, LosesNoMessageAndTheNextRunFinishes) {
    const FaultCase& c = GetParam();
    e2e::ScratchDir scratch;
    const fs::path reference = scratch / "reference";
    make_folder(reference, c.kind);
    ASSERT_EQ(run_folder({target(reference, c.kind)}).exit_code, 0);
    const auto want = contents(reference);

    const fs::path where = scratch / "folder";
    std::optional<faults::SmallFilesystem> small;
    if (c.moment == Moment::disk_full) {
        fs::create_directories(where);
        // room for the folder (and the mbox's lock file), not for a converted
        // copy or a journal besides
        small.emplace(where, c.kind == Kind::maildir ? "size=20k,nr_inodes=64" : "size=8k,nr_inodes=64");
        if (!small->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    }
    make_folder(where, c.kind);
    const auto start = contents(where);

    if (c.moment == Moment::disk_full) {
        const e2e::RunResult run = run_folder({target(where, c.kind)});
        EXPECT_EQ(run.exit_code, 2) << run.err;
        EXPECT_EQ(contents(where), start) << "a full disk must leave every message as it was";
        return;
    }
    const int code = held_run(target(where, c.kind), c.moment, c.signal);
    ASSERT_NE(code, -1) << "the run never reached the moment";
    expect_every_message_there(where, c.kind, start, want);
    if (c.signal != SIGKILL) {
        EXPECT_EQ(code, 2);
        // a caught signal leaves no temporary, journal or lock file
        for (const auto& [name, bytes] : contents(where)) {
            EXPECT_FALSE(name.starts_with("tmp/") || name.starts_with(".") || name.ends_with(".lock")) << name;
        }
    } else {
        EXPECT_EQ(code, 128 + SIGKILL);
    }
    const e2e::RunResult again = run_folder({target(where, c.kind)});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(contents(where), want);
}

const int REAL_TIME = SIGRTMIN + 1;

INSTANTIATE_TEST_SUITE_P(
    Faults, FolderFault,
    testing::Values(FaultCase{"maildir_sigterm_while_flushing_the_message", Kind::maildir, Moment::file_fsync, SIGTERM},
                    FaultCase{"maildir_realtime_signal_while_flushing_the_message", Kind::maildir, Moment::file_fsync, REAL_TIME},
                    FaultCase{"maildir_sigterm_while_flushing_the_directory", Kind::maildir, Moment::directory_fsync, SIGTERM},
                    FaultCase{"maildir_kill_while_flushing_the_message", Kind::maildir, Moment::file_fsync, SIGKILL},
                    FaultCase{"maildir_kill_while_flushing_the_directory", Kind::maildir, Moment::directory_fsync, SIGKILL},
                    FaultCase{"maildir_disk_full", Kind::maildir, Moment::disk_full, 0},
                    FaultCase{"mbox_sigterm_while_flushing_the_journal", Kind::mbox, Moment::file_fsync, SIGTERM},
                    FaultCase{"mbox_realtime_signal_while_flushing_the_journal", Kind::mbox, Moment::file_fsync, REAL_TIME},
                    FaultCase{"mbox_sigterm_while_flushing_the_directory", Kind::mbox, Moment::directory_fsync, SIGTERM},
                    FaultCase{"mbox_kill_while_flushing_the_journal", Kind::mbox, Moment::file_fsync, SIGKILL},
                    FaultCase{"mbox_kill_while_flushing_the_directory", Kind::mbox, Moment::directory_fsync, SIGKILL},
                    FaultCase{"mbox_disk_full", Kind::mbox, Moment::disk_full, 0}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.label); });

// More folders than the limit on open files lets a run hold at once: the
// ones it could hold are converted, each of the others is said to be
// stopped by that limit (not taken for something that is no Maildir) and
// left as it is.
TEST(DescriptorLimit, IsSaidAsThatAndTheHeldFoldersRun) {
    constexpr int FOLDERS = 40;
    constexpr rlim_t LIMIT = 64;
    e2e::ScratchDir scratch;
    std::vector<std::string> args{"-j", "2"};
    for (int i = 0; i < FOLDERS; ++i) {
        const fs::path folder = scratch / ("Maildir" + std::to_string(i));
        make_maildir(folder);
        put_message(folder / "cur/1.M1P1.host:2,S", ENRICHED);
        args.push_back(folder.string());
    }
    e2e::RunOptions options;
    options.in_child = [] {
        const struct rlimit limit {LIMIT, LIMIT};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    };
    const e2e::RunResult run = e2e::run_program(TAVELMOR_FOLDER_BIN, args, options);
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_EQ(run.err.find("no Maildir"), std::string::npos) << run.err;
    int converted = 0;
    for (int i = 0; i < FOLDERS; ++i) {
        const fs::path folder = scratch / ("Maildir" + std::to_string(i));
        if (fs::exists(folder / "cur/1.M1P1.host.tavelmor:2,S")) {
            ++converted;
            EXPECT_EQ(read_file(folder / "cur/1.M1P1.host.tavelmor:2,S"), filter_output(ENRICHED));
            continue;
        }
        EXPECT_EQ(read_file(folder / "cur/1.M1P1.host:2,S"), ENRICHED);
        EXPECT_NE(run.err.find(folder.string() + ": cannot be held open with the others: the limit on open files (64) "
                                                 "is reached"),
                  std::string::npos)
            << folder << "\n" << run.err;
    }
    EXPECT_GT(converted, 0);
    EXPECT_LT(converted, FOLDERS);
}

}  // namespace
