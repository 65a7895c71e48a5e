// tavelmor-folder run by root over folders that another user controls, and
// by a member of a folder's group: a directory of the folder swapped for a
// symbolic link to root's files at the moment the run reaches it (an
// inotify watch, as `nobody`), a later folder's directory swapped while an
// earlier one is converted, and an owner that the run cannot keep. Whatever
// happens, nothing outside the folder is touched, and a message whose owner
// cannot be kept stays as it is (exit 2).
#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "folder_support.h"

namespace {

using namespace folder_test;
using e2e::read_file;

constexpr uid_t OTHER = UNPRIVILEGED;  // nobody
constexpr uid_t DAEMON = 1;
constexpr gid_t MAIL_GROUP = 8;

std::string mbox_of(int messages, const std::string& message) {
    std::string mbox;
    for (int i = 0; i < messages; ++i) mbox += "From a@example.org Mon Jan  5 10:00:00 2026\n" + message + "\n";
    return mbox;
}

// An enriched message with no line that an mbox would take for an envelope.
const std::string ENRICHED_IN_MBOX = "Subject: enriched\nContent-Type: text/enriched\n\n<bold>Hello</bold> <<world>>\n";

void own_tree(const fs::path& root, uid_t uid, gid_t gid) {
    ::lchown(root.c_str(), uid, gid);
    for (const auto& entry : fs::recursive_directory_iterator(root)) ::lchown(entry.path().c_str(), uid, gid);
}

// A child that becomes `nobody` and, once `name` (any name when empty) in
// the directory `watched` sees one of `events`, calls `swap`. Started before
// the run; `wait` tells whether the swap happened.
class Swapper {
public:
    Swapper(const fs::path& watched, std::uint32_t events, std::string name, std::function<void()> swap) {
        int ready[2];
        if (::pipe(ready) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            const int watch = ::inotify_init1(IN_CLOEXEC);
            if (watch < 0 || ::inotify_add_watch(watch, watched.c_str(), events) < 0) ::_exit(3);
            if (::setgroups(0, nullptr) != 0 || ::setgid(OTHER) != 0 || ::setuid(OTHER) != 0) ::_exit(4);
            [[maybe_unused]] const ssize_t said = ::write(ready[1], "r", 1);
            alignas(inotify_event) char buffer[4096];
            for (;;) {
                pollfd p{watch, POLLIN, 0};
                if (::poll(&p, 1, 30000) != 1) ::_exit(5);
                const ssize_t got = ::read(watch, buffer, sizeof buffer);
                for (ssize_t at = 0; at < got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    if (event->len == 0 || (!name.empty() && name != event->name)) continue;
                    swap();
                    ::_exit(0);
                }
            }
        }
        ::close(ready[1]);
        char c = 0;
        if (::read(ready[0], &c, 1) != 1) throw std::runtime_error("swapper did not start");
        ::close(ready[0]);
    }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;
    ~Swapper() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    bool wait() {
        waited_ = true;
        return wait_exit(pid_) == 0;
    }

private:
    pid_t pid_ = -1;
    bool waited_ = false;
};

// One attack: the folder as `nobody` lays it out, root's own directory of
// files named as the folder's, the moment and the swap.
struct SwapCase {
    const char* label;
    bool mbox;                 // else a Maildir
    const char* watched;       // under the scratch directory
    std::uint32_t events;
    const char* name;          // the name the event is for; "" any
    const char* swapped;       // renamed away and replaced by a link to root's directory
    const char* link_target;   // (under the scratch directory)
    // the run goes on in the directory it held, now under the moved name,
    // and converts the folder there (exit 0); else it refuses it (exit 2)
    bool held = false;
};
void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.label; }

constexpr int MAILDIR_MESSAGES = 300;
constexpr int MBOX_MESSAGES = 3000;

class DirectorySwappedForALink : public testing::TestWithParam<SwapCase> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root, with nobody as the other user";
    }
    e2e::ScratchDir scratch;
};

TEST_P(DirectorySwappedForALink, TouchesNothingOutside) {
    const SwapCase& c = GetParam();
    const fs::path root = scratch.path();
    const fs::path home = root / "home";
    const fs::path roots = root / "roots";  // root's own, named as the folder's
    fs::create_directories(roots);
    std::vector<std::string> args{"-j", "1"};
    if (c.mbox) {
        fs::create_directories(home);
        put_message(home / "inbox", mbox_of(MBOX_MESSAGES, ENRICHED_IN_MBOX), 0600);
        put_message(roots / "inbox", mbox_of(3, ENRICHED), 0600);
        args.push_back((home / "inbox").string());
    } else {
        make_maildir(home / "Maildir");
        for (int i = 0; i < MAILDIR_MESSAGES; ++i) {
            const std::string name = std::to_string(i) + ".M1P1.host:2,S";
            put_message(home / "Maildir/cur" / name, ENRICHED, 0600);
            put_message(roots / name, ENRICHED, 0600);
        }
        args.push_back((home / "Maildir").string());
    }
    own_tree(home, OTHER, OTHER);
    ::chmod(root.c_str(), 0755);
    ::lchown(root.c_str(), OTHER, OTHER);  // nobody may rename home
    const auto before = snapshot(roots);
    // every change in root's directory, even one undone before the run ends
    const int changes = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(::inotify_add_watch(changes, roots.c_str(), IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_MODIFY | IN_ATTRIB), 0);

    const fs::path swapped = root / c.swapped;
    const fs::path moved = root / (std::string(c.swapped) + ".moved");
    const fs::path link_target = root / c.link_target;
    Swapper swapper(root / c.watched, c.events, c.name, [=] {
        ::rename(swapped.c_str(), moved.c_str());
        ::symlink(link_target.c_str(), swapped.c_str());
    });
    const e2e::RunResult run = run_folder(args);
    ASSERT_TRUE(swapper.wait()) << "the swap did not happen";

    alignas(inotify_event) char events[4096];
    EXPECT_LE(::read(changes, events, sizeof events), 0) << "root's directory saw a change";
    ::close(changes);
    EXPECT_EQ(snapshot(roots), before) << "root's files outside the folder were changed";
    EXPECT_EQ(e2e::ScratchDir::entries_of(roots).size(), before.size()) << "files were made in root's directory";
    for (const auto& [name, state] : snapshot(roots)) {
        struct stat status {};
        ::lstat((roots / name).c_str(), &status);
        EXPECT_EQ(status.st_uid, 0u) << name;
    }
    if (!c.held) {
        EXPECT_EQ(run.exit_code, 2) << run.err;
        return;
    }
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_file(moved / "inbox"), mbox_of(MBOX_MESSAGES, filter_output(ENRICHED_IN_MBOX)));
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, DirectorySwappedForALink,
    testing::Values(
        // the mbox's directory, once the run has taken the dot lock
        SwapCase{"mbox_directory_at_the_dot_lock", true, "home", IN_CREATE, "inbox.lock", "home", "roots", true},
        // cur/ once the run opens a message in it
        SwapCase{"maildir_cur_at_the_first_read", false, "home/Maildir/cur", IN_OPEN, "", "home/Maildir/cur",
                 "roots"},
        // tmp/ likewise: nothing may be made in root's directory
        SwapCase{"maildir_tmp_at_the_first_read", false, "home/Maildir/cur", IN_OPEN, "", "home/Maildir/tmp",
                 "roots"}),
    [](const testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.label); });

// Root runs over two of nobody's mboxes, one at a time; when the first one's
// dot lock appears, nobody swaps the second one's directory for a link to
// root's directory, which holds a file of the same name (an mbox, or a
// message that is none). The second folder was held before any work: root's
// directory is never opened, and nobody's mbox is converted where it now is.
struct LaterFolderCase {
    const char* label;
    std::string roots_inbox;  // what root's file named as the folder holds
};
void PrintTo(const LaterFolderCase& c, std::ostream* os) { *os << c.label; }

class LaterFolderSwapped : public testing::TestWithParam<LaterFolderCase> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root, with nobody as the other user";
    }
    e2e::ScratchDir scratch;
};

TEST_P(LaterFolderSwapped, RunsOnInTheHeldDirectory) {
    const fs::path root = scratch.path();
    const fs::path home = root / "home";
    const fs::path roots = root / "roots";
    fs::create_directories(home / "mail");
    fs::create_directories(roots);
    put_message(home / "big.mbox", mbox_of(MBOX_MESSAGES, ENRICHED_IN_MBOX), 0600);
    put_message(home / "mail/inbox", mbox_of(3, ENRICHED_IN_MBOX), 0600);
    put_message(roots / "inbox", GetParam().roots_inbox, 0600);
    own_tree(home, OTHER, OTHER);
    ::chmod(root.c_str(), 0755);
    ::chmod(roots.c_str(), 0700);
    const auto before = snapshot(roots);
    const int looks = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(::inotify_add_watch(looks, roots.c_str(), IN_ALL_EVENTS), 0);

    const fs::path mail = home / "mail";
    const fs::path moved = home / "mail.moved";
    Swapper swapper(home, IN_CREATE, "big.mbox.lock", [=] {
        ::rename(mail.c_str(), moved.c_str());
        ::symlink(roots.c_str(), mail.c_str());
    });
    const e2e::RunResult run = run_folder({"-j", "1", (home / "big.mbox").string(), (mail / "inbox").string()});
    ASSERT_TRUE(swapper.wait()) << "the swap did not happen";

    alignas(inotify_event) char events[4096];
    EXPECT_LE(::read(looks, events, sizeof events), 0) << "root's directory was opened or changed";
    ::close(looks);
    EXPECT_EQ(snapshot(roots), before);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_file(moved / "inbox"), mbox_of(3, filter_output(ENRICHED_IN_MBOX)));
    EXPECT_EQ(read_file(home / "big.mbox"), mbox_of(MBOX_MESSAGES, filter_output(ENRICHED_IN_MBOX)));
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, LaterFolderSwapped,
    testing::Values(LaterFolderCase{"roots_file_an_mbox", mbox_of(2, ENRICHED)},
                    LaterFolderCase{"roots_file_no_mbox", ENRICHED}),
    [](const testing::TestParamInfo<LaterFolderCase>& info) { return std::string(info.param.label); });

// A shared folder (owner daemon, group mail, 0660) converted by a member of
// the group who is not its owner. A Maildir message gets a new file, whose
// owner cannot be kept: nothing is converted, and the run says so. An mbox
// is rewritten in place: it is converted, and keeps its owner and mode.
struct SharedCase {
    const char* label;
    bool mbox;  // else a Maildir
};
void PrintTo(const SharedCase& c, std::ostream* os) { *os << c.label; }

class SharedFolder : public testing::TestWithParam<SharedCase> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to daemon:mail";
    }
    e2e::ScratchDir scratch;
};

TEST_P(SharedFolder, AnOwnerThatCannotBeKeptLeavesEveryMessage) {
    const SharedCase& c = GetParam();
    const fs::path shared = scratch / "shared";
    fs::path folder;
    if (c.mbox) {
        fs::create_directories(shared);
        folder = shared / "inbox";
        put_message(folder, mbox_of(2, ENRICHED), 0660);
    } else {
        folder = shared / "Maildir";
        make_maildir(folder);
        put_message(folder / "cur/1.M1P1.host:2,S", ENRICHED, 0660);
        put_message(folder / "new/2.M2P2.host", ENRICHED, 0660);
    }
    own_tree(shared, DAEMON, MAIL_GROUP);
    for (const auto& entry : fs::recursive_directory_iterator(shared)) {
        if (entry.is_directory()) ::chmod(entry.path().c_str(), 0770);
    }
    ::chmod(shared.c_str(), 0770);
    ::chmod(scratch.path().c_str(), 0755);
    const auto before = snapshot(shared);

    const e2e::RunResult run = e2e::run_program(TAVELMOR_FOLDER_BIN, {folder.string()},
                                                e2e::RunOptions{"", [] {
                                                                    const gid_t groups[] = {MAIL_GROUP};
                                                                    if (::setgroups(1, groups) != 0 ||
                                                                        ::setgid(OTHER) != 0 || ::setuid(OTHER) != 0)
                                                                        ::_exit(126);
                                                                }, false, "/"});
    if (c.mbox) {
        EXPECT_EQ(run.exit_code, 0) << run.err;
        // as a run by the owner converts it
        fs::create_directories(scratch / "reference");
        put_message(scratch / "reference/inbox", mbox_of(2, ENRICHED));
        ASSERT_EQ(run_folder({(scratch / "reference/inbox").string()}).exit_code, 0);
        EXPECT_EQ(read_file(folder), read_file(scratch / "reference/inbox"));
        EXPECT_EQ(e2e::ScratchDir::entries_of(shared), std::set<std::string>{"inbox"});
    } else {
        EXPECT_EQ(run.exit_code, 2) << run.err;
        EXPECT_NE(run.err.find("owner"), std::string::npos) << run.err;
        EXPECT_EQ(snapshot(shared), before);
    }
    for (const auto& entry : fs::recursive_directory_iterator(shared)) {
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        EXPECT_EQ(status.st_uid, DAEMON) << entry.path();
        EXPECT_EQ(status.st_gid, MAIL_GROUP) << entry.path();
        EXPECT_EQ(status.st_mode & 07777, entry.is_directory() ? 0770u : 0660u) << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, SharedFolder, testing::Values(SharedCase{"maildir", false}, SharedCase{"mbox", true}),
                         [](const testing::TestParamInfo<SharedCase>& info) { return std::string(info.param.label); });

}  // namespace
