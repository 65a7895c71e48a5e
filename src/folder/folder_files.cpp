// File helpers for the folder tool.
#include "folder/folder_files.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

bool Descriptor::close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
}

bool read_to_end(int fd, std::size_t size_hint, std::vector<unsigned char>& bytes) {
    bytes.resize(size_hint + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) bytes.resize(bytes.size() * 2);
        const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    bytes.resize(used);
    return true;
}

std::string errno_text() { return std::strerror(errno); }

void copy_attributes(int fd, const struct stat& original) {
    mode_t mode = original.st_mode & 07777;
    if (::fchown(fd, original.st_uid, original.st_gid) != 0) {
        mode &= ~static_cast<mode_t>(S_IRWXG | S_IRWXO | S_ISGID | S_ISUID);
    }
    ::fchmod(fd, mode);
    const struct timespec times[2] = {original.st_atim, original.st_mtim};
    ::futimens(fd, times);
}

namespace {

std::atomic<bool> stop_flag{false};

extern "C" void note_stop(int) { stop_flag.store(true, std::memory_order_relaxed); }

}  // namespace

bool stop_requested() { return stop_flag.load(std::memory_order_relaxed); }

void set_stop_requested(bool stop) { stop_flag.store(stop, std::memory_order_relaxed); }

void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = note_stop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

bool process_alive(long pid) {
    if (pid <= 0) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}
