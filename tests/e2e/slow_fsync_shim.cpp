// A test helper preloaded into the real tavelmor: it holds one fsync back for
// a while (the first on a regular file or on a directory, as the environment
// asks) and says so on a descriptor, so that a test can act at that very
// moment of a run; or it only says when the run first asks for a flock. It
// can also refuse unnamed temporary files, as a file system without them
// does. Every other call goes to the C library.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

bool held_once = false;

template <typename Function>
Function next_of(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

void say_held() {
    if (const char* note = std::getenv("SLOW_FSYNC_NOTE_FD")) {
        [[maybe_unused]] const ssize_t said = ::write(std::atoi(note), "h", 1);
    }
}

// SLOW_FSYNC=file|directory|lock, SLOW_FSYNC_NOTE_FD=n, SLOW_FSYNC_MS=ms
void maybe_hold(int fd) {
    const char* kind = std::getenv("SLOW_FSYNC");
    struct stat status {};
    if (held_once || kind == nullptr || ::fstat(fd, &status) != 0) return;
    const bool wanted = (std::strcmp(kind, "file") == 0 && S_ISREG(status.st_mode)) ||
                        (std::strcmp(kind, "directory") == 0 && S_ISDIR(status.st_mode));
    if (!wanted) return;
    held_once = true;
    say_held();
    const char* ms = std::getenv("SLOW_FSYNC_MS");
    const long wait_ms = ms != nullptr ? std::atol(ms) : 1000;
    struct timespec left {wait_ms / 1000, (wait_ms % 1000) * 1000000};
    // the whole time, also when a signal that is handled comes meanwhile
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int open_at(const char* name, int dirfd, const char* path, int flags, va_list args) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) mode = static_cast<mode_t>(va_arg(args, int));
    if ((flags & O_TMPFILE) == O_TMPFILE && std::getenv("NO_TMPFILE") != nullptr) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return next_of<int (*)(int, const char*, int, ...)>(name)(dirfd, path, flags, mode);
}

}  // namespace

extern "C" {

int fsync(int fd) {
    maybe_hold(fd);
    return next_of<int (*)(int)>("fsync")(fd);
}

int flock(int fd, int operation) {
    const char* kind = std::getenv("SLOW_FSYNC");
    if (!held_once && kind != nullptr && std::strcmp(kind, "lock") == 0) {
        held_once = true;
        say_held();
    }
    return next_of<int (*)(int, int)>("flock")(fd, operation);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = open_at("openat", dirfd, path, flags, args);
    va_end(args);
    return fd;
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = open_at("openat64", dirfd, path, flags, args);
    va_end(args);
    return fd;
}

}  // extern "C"
