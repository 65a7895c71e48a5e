// Opening the message relative to its directory, and the locks held on it.
#include "fs/message_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__linux__) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
// Set when the build sees the openat2 header, so open_directory_at_once can try that call.
#define TAVELMOR_OPENAT2 1
#endif

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

// How long a writer's lock is waited for, in steps of STEP_NS.
constexpr int LOCK_WAIT_STEPS = 200;
// 50 ms steps: 200 steps wait about ten seconds for a writer.
constexpr long LOCK_STEP_NS = 50'000'000;

}  // namespace

// One component at a time: each opened relative to the one before, a link
// met on the way refused.
int open_directory_walk(const std::string& directory) {
    // The path is absolute, so the walk starts at the root and `from` 1 skips its leading slash.
    int at = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::size_t from = 1;
    while (at >= 0 && from < directory.size()) {
        std::size_t to = directory.find('/', from);
        if (to == std::string::npos) to = directory.size();
        const std::string part = directory.substr(from, to - from);
        from = to + 1;
        // Doubled or trailing slashes give empty parts, which are skipped: "/var//mail/" opens
        // "var" then "mail".
        if (part.empty()) continue;
        const int next = ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // openat's errno is kept across the close, so the caller sees why the component failed.
        const int saved = errno;
        ::close(at);
        errno = saved;
        at = next;
    }
    // For "/" alone the loop never runs and the root handle itself goes on.
    if (at < 0) return -1;
    // opened for reading where that is allowed, so that it can be flushed
    const int readable = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory that may only be searched stays an O_PATH handle: files can be named through it,
    // but flushing it does not work.
    if (readable < 0) return at;
    ::close(at);
    return readable;
}

int open_directory_at_once(const std::string& directory) {
#if defined(TAVELMOR_OPENAT2)
    struct open_how how {};
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // O_RDONLY first; only EACCES moves on to a handle that merely names the directory, and any
    // other error ends the tries.
    for (const int access : {O_RDONLY, O_PATH}) {
        how.flags = static_cast<unsigned long long>(access | O_DIRECTORY | O_CLOEXEC);
        const long fd = ::syscall(SYS_openat2, AT_FDCWD, directory.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno != EACCES) break;
    }
    // an older kernel, or a filter that forbids the call
    if (errno == ENOSYS || errno == EPERM || errno == E2BIG) errno = ENOSYS;
    return -1;
#else
    (void)directory;
    errno = ENOSYS;
    return -1;
#endif
}

int open_directory(const std::string& directory) {
    const int fd = open_directory_at_once(directory);
    // Only ENOSYS leads to the walk; a real failure such as a link on the way is not tried a
    // second way.
    if (fd >= 0 || errno != ENOSYS) return fd;
    return open_directory_walk(directory);
}

int open_named_directory(const char* path, std::string& resolved) {
    // realpath allocates the result with malloc when given a null buffer, hence the free deleter.
    const std::unique_ptr<char, decltype(&std::free)> full(::realpath(path, nullptr), &std::free);
    if (full == nullptr) return -1;
    resolved = full.get();
    return open_directory(resolved);
}

int open_subdirectory(int directory, const char* name) {
    return ::openat(directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

namespace {

bool same_directory(int a, const struct stat& b_status) {
    struct stat a_status {};
    return ::fstat(a, &a_status) == 0 && a_status.st_dev == b_status.st_dev &&
           a_status.st_ino == b_status.st_ino;
}

}  // namespace

bool subdirectory_still_there(int directory, const char* name, int held) {
    struct stat named {};
    // AT_SYMLINK_NOFOLLOW makes a link at the name show as a link, which fails S_ISDIR.
    return ::fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(named.st_mode) &&
           same_directory(held, named);
}

bool directory_still_at(const std::string& resolved, int held) {
    // The path is opened afresh, link-free, and its device and inode must match the held handle.
    const UniqueFd now(open_directory(resolved));
    struct stat now_status {};
    return now.valid() && ::fstat(now.get(), &now_status) == 0 && same_directory(held, now_status);
}

bool open_message_file(const char* path, MessageFile& message, std::string& reason, int access) {
    // the one resolution of the name: links, "." and ".." gone
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path, nullptr), &std::free);
    if (resolved == nullptr) {
        reason = std::strerror(errno);
        return false;
    }
    const std::string full = resolved.get();
    const std::size_t slash = full.rfind('/');
    // Split at the last slash: "/home/a/msg" gives "/home/a" and "msg"; "/msg" has its slash at 0,
    // so the directory is "/".
    message.directory_name = slash == 0 ? "/" : full.substr(0, slash);
    message.name = full.substr(slash + 1);
    // A resolved "/" leaves no name after the slash.
    if (message.name.empty()) {
        reason = "not a regular file";
        return false;
    }
    message.directory = UniqueFd(open_directory(message.directory_name));
    if (!message.directory.valid()) {
        // ELOOP here means a component became a symbolic link after realpath resolved the path.
        reason = errno == ELOOP ? "replaced by a symbolic link while opened" : std::strerror(errno);
        return false;
    }
    // O_NONBLOCK: opening a FIFO must not wait for a writer
    message.file = UniqueFd(::openat(message.directory.get(), message.name.c_str(),
                                     access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!message.file.valid()) {
        reason = errno == ELOOP ? "replaced by a symbolic link while opened" : std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (::fstat(message.file.get(), &status) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    // A FIFO, device or directory opened above is refused only now, after fstat.
    if (!S_ISREG(status.st_mode)) {
        reason = "not a regular file";
        return false;
    }
    return true;
}

bool lock_for_reading(int fd, std::string& reason) {
    struct flock range {};
    range.l_type = F_RDLCK;
    range.l_whence = SEEK_SET;  // the whole file, also what is appended later
    bool range_held = false;
    bool whole_held = false;
    // Steps 0 to 200 give 201 tries; each kind of lock is kept once held and not asked for again.
    for (int step = 0; step <= LOCK_WAIT_STEPS; ++step) {
        if (!range_held) {
            range_held = ::fcntl(fd, F_SETLK, &range) == 0;
            // no locks on this file system: nothing to wait for
            if (!range_held && errno != EAGAIN && errno != EACCES && errno != EINTR) range_held = true;
        }
        if (!whole_held) {
            whole_held = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
            if (!whole_held && errno != EWOULDBLOCK && errno != EINTR) whole_held = true;
        }
        if (range_held && whole_held) return true;
        // The pause comes after the last try as well, before giving up.
        const struct timespec pause { 0, LOCK_STEP_NS };
        ::nanosleep(&pause, nullptr);
    }
    reason = "locked by another program";
    return false;
}

// fsync's result is not checked.
void sync_directory(const MessageFile& message) { ::fsync(message.directory.get()); }
