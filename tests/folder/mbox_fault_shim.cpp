// A test helper preloaded into the real tavelmor-folder: it numbers every
// call that changes a file in one directory (writes, syncs, length changes,
// reservations, removals, renames), logs each, and at a chosen step kills
// the process, sends it SIGTERM, or makes that call (or it and every later
// write) fail, as a full disk or a failing disk does. It can also make
// fallocate unsupported, as on NFSv3. Every other call goes to the C
// library.
//
//   MBOX_FAULT_DIR=dir    the directory whose files count
//   MBOX_FAULT_LOG=file   one line per step: "N call file"
//   MBOX_FAULT_AT=N       the step acted on
//   MBOX_FAULT_DO=kill|term|enospc|eio_after
//   MBOX_NO_FALLOCATE=1
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<int> steps{0};
std::atomic<bool> failing{false};

template <typename Function>
Function next_of(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The path an open descriptor names, or "".
void path_of(int fd, char* out, std::size_t size) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, out, size - 1);
    out[n > 0 ? n : 0] = '\0';
}

bool in_directory(const char* path) {
    const char* dir = std::getenv("MBOX_FAULT_DIR");
    if (dir == nullptr) return false;
    const std::size_t n = std::strlen(dir);
    return std::strncmp(path, dir, n) == 0 && path[n] == '/' && std::strchr(path + n + 1, '/') == nullptr;
}

// One step on `path`: logged, and acted on when it is the chosen one.
// False when the call is to fail (errno set).
bool step(const char* call, const char* path) {
    if (!in_directory(path)) return true;
    const int n = ++steps;
    if (const char* log = std::getenv("MBOX_FAULT_LOG")) {
        const int fd = next_of<int (*)(const char*, int, ...)>("open")(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        char line[600];
        const int length = std::snprintf(line, sizeof line, "%d %s %s\n", n, call, std::strrchr(path, '/') + 1);
        if (fd >= 0 && length > 0) {
            [[maybe_unused]] const ssize_t put = next_of<ssize_t (*)(int, const void*, size_t)>("write")(fd, line, static_cast<size_t>(length));
            ::close(fd);
        }
    }
    const char* at = std::getenv("MBOX_FAULT_AT");
    const char* action = std::getenv("MBOX_FAULT_DO");
    // a removal or a rename is killed or stopped at, never failed: a full
    // or failing disk fails the writes
    const bool writes = std::strcmp(call, "unlinkat") != 0 && std::strcmp(call, "renameat") != 0;
    if (at != nullptr && action != nullptr && std::atoi(at) == n) {
        if (std::strcmp(action, "kill") == 0) ::kill(::getpid(), SIGKILL);
        if (std::strcmp(action, "term") == 0) ::kill(::getpid(), SIGTERM);
        if (std::strcmp(action, "enospc") == 0 && writes) {
            errno = ENOSPC;
            return false;
        }
        if (std::strcmp(action, "eio_after") == 0) failing = true;
    }
    if (failing && writes) {
        errno = EIO;
        return false;
    }
    return true;
}

bool step_fd(const char* call, int fd) {
    char path[512];
    path_of(fd, path, sizeof path);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return true;
    return step(call, path);
}

bool step_at(const char* call, int dirfd, const char* name) {
    char path[512];
    path_of(dirfd, path, sizeof path);
    std::strncat(path, "/", sizeof path - std::strlen(path) - 1);
    std::strncat(path, name, sizeof path - std::strlen(path) - 1);
    return step(call, path);
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* bytes, size_t n) {
    if (!step_fd("write", fd)) return -1;
    return next_of<ssize_t (*)(int, const void*, size_t)>("write")(fd, bytes, n);
}

ssize_t pwrite(int fd, const void* bytes, size_t n, off_t at) {
    if (!step_fd("pwrite", fd)) return -1;
    return next_of<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, bytes, n, at);
}

ssize_t pwrite64(int fd, const void* bytes, size_t n, off_t at) {
    if (!step_fd("pwrite", fd)) return -1;
    return next_of<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64")(fd, bytes, n, at);
}

int fsync(int fd) {
    if (!step_fd("fsync", fd)) return -1;
    return next_of<int (*)(int)>("fsync")(fd);
}

int ftruncate(int fd, off_t length) {
    if (!step_fd("ftruncate", fd)) return -1;
    return next_of<int (*)(int, off_t)>("ftruncate")(fd, length);
}

int ftruncate64(int fd, off_t length) {
    if (!step_fd("ftruncate", fd)) return -1;
    return next_of<int (*)(int, off_t)>("ftruncate64")(fd, length);
}

static int fallocate_step(const char* name, int fd, int mode, off_t at, off_t n) {
    if (std::getenv("MBOX_NO_FALLOCATE") != nullptr) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (!step_fd("fallocate", fd)) return -1;
    return next_of<int (*)(int, int, off_t, off_t)>(name)(fd, mode, at, n);
}

int fallocate(int fd, int mode, off_t at, off_t n) { return fallocate_step("fallocate", fd, mode, at, n); }
int fallocate64(int fd, int mode, off_t at, off_t n) { return fallocate_step("fallocate64", fd, mode, at, n); }

int unlinkat(int dirfd, const char* name, int flags) {
    if (!step_at("unlinkat", dirfd, name)) return -1;
    return next_of<int (*)(int, const char*, int)>("unlinkat")(dirfd, name, flags);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    if (!step_at("renameat", to_dir, to)) return -1;
    return next_of<int (*)(int, const char*, int, const char*)>("renameat")(from_dir, from, to_dir, to);
}

}  // extern "C"
