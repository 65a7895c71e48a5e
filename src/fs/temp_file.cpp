// Creating, linking in and removing the temporary file, all relative to the
// directory handles.
#include "fs/temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "fs/termination_guard.h"

namespace {

// Each try draws fresh random letters; only a name that already exists (EEXIST) leads to another
// try, so this bounds the retries.
constexpr int NAME_TRIES = 100;
// Differs from RUN_TEMP_PREFIX by its last character and carries no process id, so temp_name_owner
// returns 0 for these names and remove_left_temp_files never removes them.
constexpr char SIGNAL_TEMP_PREFIX[] = ".tavelmor.";

// A fresh hidden name: the prefix, for a later run's cleanup the process id
// and a '.', then six letters or digits; made without asking for memory.
HiddenName hidden_name(TempCleanup cleanup) {
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[6];
    // A short or failed read of random bytes falls back to a value mixed from the process id, a
    // per-process counter and the time, so two calls in one second still differ.
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        static unsigned counter = 0;
        const auto seed = static_cast<unsigned>(::getpid()) * 2654435761u + counter++ * 40503u +
                          static_cast<unsigned>(::time(nullptr));
        for (std::size_t i = 0; i < sizeof random; ++i)
            random[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    HiddenName name{};
    int at = 0;
    if (cleanup == TempCleanup::signal_handler) {
        at = std::snprintf(name.text, sizeof name.text, "%s", SIGNAL_TEMP_PREFIX);
    } else {
        at = std::snprintf(name.text, sizeof name.text, "%s%ld.", RUN_TEMP_PREFIX,
                           static_cast<long>(::getpid()));
    }
    // Each random byte picks one of the 62 characters by remainder: for example, byte 200 gives
    // 200 % 62 = 14, which is 'o'.
    for (const unsigned char r : random) name.text[at++] = LETTERS[r % (sizeof LETTERS - 1)];
    name.text[at] = '\0';
    return name;
}

// The file system cannot make an unnamed file here (other errors are real).
bool unnamed_refused(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

long temp_name_owner(const char* name) {
    constexpr std::size_t prefix = sizeof RUN_TEMP_PREFIX - 1;
    // Example: ".tavelmor-1234.ab3XyZ" gives 1234, while ".tavelmor-12ab" gives 0 because the
    // digits stop at 'a' instead of '.'.
    if (std::strncmp(name, RUN_TEMP_PREFIX, prefix) != 0) return 0;
    const char* digits = name + prefix;
    const char* end = digits + std::strlen(digits);
    long pid = 0;
    const auto [stop, error] = std::from_chars(digits, end, pid);
    if (error != std::errc{} || stop == end || *stop != '.' || pid <= 0) return 0;
    return pid;
}

bool process_alive(long pid) {
    if (pid <= 0) return false;
    // Signal 0 only probes the process; EPERM means it exists under another user, so it counts as
    // alive and its files are kept.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

int remove_left_temp_files(int directory) {
    // A descriptor of its own, because closedir closes the one fdopendir was given, and the
    // caller's `directory` must stay open with its own read position.
    const int own = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = own < 0 ? nullptr : ::fdopendir(own);
    if (dir == nullptr) {
        if (own >= 0) ::close(own);
        return 1;
    }
    int left = 0;
    int error = 0;
    bool removed = false;
    while (const dirent* entry = ::readdir(dir)) {
        const long pid = temp_name_owner(entry->d_name);
        // Names of live processes are skipped, including this run's own.
        if (pid == 0 || process_alive(pid)) continue;
        if (::unlinkat(directory, entry->d_name, 0) == 0) {
            removed = true;
        } else {
            ++left;
            error = errno;
        }
    }
    ::closedir(dir);
    if (removed) ::fsync(directory);
    // errno is 0 when every removal worked.
    errno = error;
    return left;
}

TempFile::TempFile(int directory, const std::string& directory_name, TempCleanup cleanup, std::string& reason)
    : directory_(directory), cleanup_(cleanup) {
    // An O_TMPFILE file has no name, so a kill leaves nothing; the named fallback runs only when
    // the file system refuses unnamed files.
    fd_ = UniqueFd(::openat(directory_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (fd_.valid() || !unnamed_refused(errno)) {
        if (!fd_.valid()) {
            reason = "cannot create a temporary file in " + directory_name + ": " + std::strerror(errno);
        }
        return;
    }
    for (int attempt = 0; attempt < NAME_TRIES; ++attempt) {
        const HiddenName name = hidden_name(cleanup_);
        // noted as it is made (a signal removes only what O_EXCL made ours)
        const SignalsHeld held;
        fd_ = UniqueFd(
            ::openat(directory_, name.text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd_.valid()) {
            note(name);
            return;
        }
        if (errno != EEXIST) break;
    }
    reason = "cannot create a temporary file in " + directory_name + ": " + std::strerror(errno);
}

TempFile::~TempFile() {
    // The descriptor is closed first; an unnamed file then goes with it, and a named one loses its
    // hidden name next.
    fd_.reset();
    remove_name();
}

void TempFile::note(const HiddenName& name) {
    name_ = name;
    if (cleanup_ == TempCleanup::signal_handler) note_named_temp(directory_, name_.text);
}

void TempFile::remove_name() {
    if (!named()) return;
    const SignalsHeld held;
    ::unlinkat(directory_, name_.text, 0);
    if (cleanup_ == TempCleanup::signal_handler) forget_named_temp();
    // An empty name makes named() false, so a second call does nothing.
    name_.text[0] = '\0';
}

bool TempFile::give_hidden_name(std::string& reason) {
    // an unnamed file gets a hidden name just before the rename; through
    // /proc any user may link it, AT_EMPTY_PATH needs privilege
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_.get());
    for (int attempt = 0; attempt < NAME_TRIES && !named(); ++attempt) {
        const HiddenName name = hidden_name(cleanup_);
        const SignalsHeld held;
        // The /proc link fails with ENOENT when /proc is not mounted; only then is AT_EMPTY_PATH
        // tried, which needs privilege.
        int linked = ::linkat(AT_FDCWD, self, directory_, name.text, AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT)
            linked = ::linkat(fd_.get(), "", directory_, name.text, AT_EMPTY_PATH);
        if (linked == 0) {
            note(name);
        } else if (errno != EEXIST) {
            reason = std::string("cannot link the converted file in: ") + std::strerror(errno);
            return false;
        }
    }
    if (!named()) reason = "cannot link the converted file in: no free name";
    return named();
}

bool TempFile::link_over(const std::string& name, std::string& reason) {
    if (!named() && !give_hidden_name(reason)) return false;
    if (::renameat(directory_, name_.text, directory_, name.c_str()) != 0) {
        reason = std::string("cannot replace the file: ") + std::strerror(errno);
        // The hidden name is removed, so the target name still holds the original.
        remove_name();
        return false;
    }
    // The hidden name no longer exists after the rename; the handler's record is dropped and name_
    // is cleared so that the destructor unlinks nothing.
    const SignalsHeld held;
    if (cleanup_ == TempCleanup::signal_handler) forget_named_temp();
    name_.text[0] = '\0';
    return true;
}

bool TempFile::link_as(int to, const std::string& name, std::string& reason) {
    int linked = -1;
    if (named()) {
        // linkat fails with EEXIST on an existing name, so no file at `to` is ever replaced.
        linked = ::linkat(directory_, name_.text, to, name.c_str(), 0);
    } else {
        char self[40];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_.get());
        linked = ::linkat(AT_FDCWD, self, to, name.c_str(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT) linked = ::linkat(fd_.get(), "", to, name.c_str(), AT_EMPTY_PATH);
    }
    if (linked != 0) {
        // errno is saved because building the message may change it.
        const int error = errno;
        reason = "cannot link the converted message as " + name + ": " + std::strerror(error);
        errno = error;
        return false;
    }
    // The file now lives under the new name, so only the hidden name is dropped.
    remove_name();
    return true;
}
