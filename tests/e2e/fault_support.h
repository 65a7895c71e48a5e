// Helpers for the fault tests: a reference conversion to compare against,
// the directory's leftovers, a run that is not waited for, an unprivileged
// child, and places where no file can be created (an immutable directory, a
// tmpfs without a free inode or block). The last two need root; where they
// cannot be made the caller skips.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace faults {

inline const std::string BOUNDARY = "gqistsuod1rarnirtsm2dazagnwrt3mkdplagni4vsmobarag5irasgohar6gncrxsmod7";
inline constexpr uid_t NOBODY = 65534;

// An enriched message of at least `size` bytes.
inline std::string enriched_message(std::size_t size) {
    std::string file = "Subject: Faults\nContent-Type: text/enriched; charset=us-ascii\n\n";
    while (file.size() < size) {
        file += "Some <bold>bold</bold> and <italic>italic</italic> text, <color><param>red</param>red</color>\n";
        file += "<nofill>kept\n  as is</nofill> <excerpt>a quote</excerpt>\n\n";
    }
    return file;
}

// What a clean run makes of `file`: the converted bytes, from a copy in a
// directory of its own.
inline std::string reference_conversion(const std::string& file, bool no_html) {
    e2e::ScratchDir dir;
    e2e::write_file(dir / "ref.eml", file);
    std::vector<std::string> args{"ref.eml"};
    if (no_html) args.insert(args.begin(), "-nohtml");
    const auto result = e2e::run_tavelmor(args, dir.path().string());
    if (result.exit_code != 0) throw std::runtime_error("reference conversion failed");
    return e2e::read_file(dir / "ref.eml");
}

inline std::vector<std::string> args_for(const std::string& name, bool no_html) {
    return no_html ? std::vector<std::string>{"-nohtml", name} : std::vector<std::string>{name};
}

// Where two long byte strings first differ, for a failure message that does
// not print hundreds of megabytes; empty when they are equal.
inline std::string first_difference(const std::string& got, const std::string& want) {
    if (got == want) return {};
    const auto at = static_cast<std::size_t>(
        std::mismatch(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(std::min(got.size(), want.size())),
                      want.begin())
            .first -
        got.begin());
    const std::size_t from = at < 40 ? 0 : at - 40;
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) + ", first difference at " +
           std::to_string(at) + ": got [" + got.substr(from, 80) + "] want [" + want.substr(from, 80) + "]";
}

// Names of the temporary files that a run left in `dir`.
inline std::set<std::string> leftovers(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".tavelmor.")) names.insert(name);
    }
    return names;
}

inline struct stat stat_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path.string());
    return st;
}

inline ino_t inode_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path.string());
    return st.st_ino;
}

// Starts tavelmor in `cwd` without waiting; its output goes nowhere.
inline pid_t spawn_tavelmor(const std::vector<std::string>& args, const std::string& cwd) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        std::vector<char*> argv{const_cast<char*>(TAVELMOR_BIN)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(TAVELMOR_BIN, argv.data());
        ::_exit(127);
    }
    return pid;
}

// Exit codes of a child that could not be set up as an unprivileged user.
inline constexpr int CHILD_SETUP_FAILED = 125;
inline constexpr int BINARY_NOT_REACHABLE = 126;

// For run_tavelmor's in_child: as root, go on as the user nobody (root
// passes every permission check); as anyone else, stay. Ends the child when
// that fails or when the program cannot be run as that user.
inline void become_unprivileged() {
    if (::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(CHILD_SETUP_FAILED);
    }
    if (::access(TAVELMOR_BIN, X_OK) != 0) ::_exit(BINARY_NOT_REACHABLE);
}

// The immutable flag on a directory: no entry can be created, removed or
// renamed in it, by root either. Cleared again at the end of the scope.
class ImmutableDirectory {
public:
    explicit ImmutableDirectory(const std::filesystem::path& dir) {
        fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) return;
        if (::ioctl(fd_, FS_IOC_GETFLAGS, &flags_) != 0) return;
        int immutable = flags_ | FS_IMMUTABLE_FL;
        set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &immutable) == 0;
    }
    ImmutableDirectory(const ImmutableDirectory&) = delete;
    ImmutableDirectory& operator=(const ImmutableDirectory&) = delete;
    ~ImmutableDirectory() {
        if (set_) ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
        if (fd_ >= 0) ::close(fd_);
    }
    bool set() const { return set_; }

private:
    int fd_ = -1;
    int flags_ = 0;
    bool set_ = false;
};

// A small tmpfs mounted on `dir` (an empty directory), unmounted at the end
// of the scope; `options` as for mount(8), e.g. "size=1m,nr_inodes=8".
class SmallFilesystem {
public:
    SmallFilesystem(const std::filesystem::path& dir, const std::string& options) : dir_(dir) {
        mounted_ = ::mount("tavelmor-test", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;
    ~SmallFilesystem() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path dir_;
    bool mounted_ = false;
};

}  // namespace faults
