// The mbox's locks, asked for again and again rather than waited for in
// the kernel, so that a stop signal ends the wait too.
#include "fs/mbox_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/file_io.h"
#include "fs/replace_file.h"
#include "fs/temp_file.h"
#include "fs/unique_fd.h"

namespace {

// Each failed try sleeps this long before the next, so the stop check runs about ten times a
// second and a 30-second wait is about 300 tries.
constexpr auto LOCK_RETRY = std::chrono::milliseconds(100);

// Reads errno at the moment it is called, so it must come before any later call that could set
// errno again.
std::string errno_words() { return std::strerror(errno); }

// Removes a lock file whose holder is gone: one that holds a process id of
// this machine that no process has. Only the very file that was read goes,
// not one that another program has put there meanwhile.
void take_over_stale(int directory, const std::string& name) {
    char text[32] = {};
    // O_NOFOLLOW refuses a link put at the lock's name, and O_NONBLOCK keeps a FIFO there from
    // blocking the open.
    const UniqueFd fd(::openat(directory, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat read {};
    if (!fd.valid() || ::fstat(fd.get(), &read) != 0 || !S_ISREG(read.st_mode)) return;
    const ssize_t got = ::read(fd.get(), text, sizeof text - 1);
    long pid = 0;
    if (got <= 0) return;
    // The id must be digits followed at once by a newline: "4321\n" gives 4321 with `end` on the
    // '\n', while "4321" without one, or text, leaves the lock alone.
    const auto [end, error] = std::from_chars(text, text + got, pid);
    if (error != std::errc{} || end >= text + got || *end != '\n' || pid <= 0 || process_alive(pid)) return;
    struct stat named {};
    // Device and inode of what the name holds now are compared with the file that was read, so a
    // fresh lock created meanwhile under the same name stays.
    if (::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, read)) {
        ::unlinkat(directory, name.c_str(), 0);
    }
}

}  // namespace

MboxLock::~MboxLock() {
    // `directory_` is set only once a dot lock was created, so a lock that was never taken is
    // never removed.
    if (directory_ >= 0 && !kept_) ::unlinkat(directory_, name_.c_str(), 0);
}

bool MboxLock::take_dot_lock(int directory, const std::string& name, const std::string& shown,
                             int wait_seconds, bool (*stopped)(), std::string& why) {
    const std::string lock = name + ".lock";
    const std::string path = shown + ".lock";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
    for (;;) {
        // O_EXCL makes creating the file the test itself: it fails with EEXIST while any holder's
        // file is there.
        const int fd =
            ::openat(directory, lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            const std::string pid = std::to_string(::getpid()) + "\n";
            const bool written =
                write_all(fd, reinterpret_cast<const unsigned char*>(pid.data()), pid.size());
            ::close(fd);
            // Recorded before the write is checked, so even a lock file left without an id is
            // removed by the destructor.
            directory_ = directory;
            name_ = lock;
            if (!written) {
                why = "cannot write the lock file " + path + ": " + errno_words();
                return false;
            }
            return true;
        }
        if (errno != EEXIST) {
            why = "cannot create the lock file " + path + ": " + errno_words();
            return false;
        }
        // A stale lock removed here is only created by the next pass, after the stop and deadline
        // checks.
        take_over_stale(directory, lock);
        if (stopped()) {
            why = "stopped while waiting for the lock file " + path;
            return false;
        }
        if (std::chrono::steady_clock::now() > give_up) {
            why = "locked by another program (" + path + ")";
            return false;
        }
        std::this_thread::sleep_for(LOCK_RETRY);
    }
}

bool MboxLock::take_write_locks(int fd, int wait_seconds, bool (*stopped)(), std::string& why) {
    struct flock range {};
    range.l_type = F_WRLCK;
    // l_start and l_len stay zero, and a length of zero reaches to the end of the file and past
    // it.
    range.l_whence = SEEK_SET;  // the whole file, also what is appended later
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
    bool range_held = false;
    for (;;) {
        // Once the fcntl lock is held it is not asked for again; only flock is retried.
        if (!range_held) range_held = ::fcntl(fd, F_SETLK, &range) == 0;
        const char* kind = "fcntl";
        if (range_held) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
            kind = "flock";
        }
        // errno is that of whichever call just failed; only the "held by another" codes keep
        // waiting.
        if (errno != EAGAIN && errno != EACCES && errno != EINTR && errno != EWOULDBLOCK) {
            why = std::string("cannot lock (") + kind + "): " + errno_words();
            return false;
        }
        if (stopped()) {
            why = "stopped while waiting for the lock";
            return false;
        }
        if (std::chrono::steady_clock::now() > give_up) {
            why = std::string("locked by another program (") + kind + ")";
            return false;
        }
        std::this_thread::sleep_for(LOCK_RETRY);
    }
}
