// Block I/O on an mbox by descriptor.
#include "fs/mbox_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

// Loops on pread so that a short read or an interruption only moves the offset on; it returns
// fewer than n bytes only when pread reports the end of the file.
ssize_t read_at(int fd, void* bytes, std::size_t n, std::uint64_t at) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got =
            ::pread(fd, static_cast<unsigned char*>(bytes) + done, n - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

bool write_at(int fd, const void* bytes, std::size_t n, std::uint64_t at) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t put = ::pwrite(fd, static_cast<const unsigned char*>(bytes) + done, n - done,
                                     static_cast<off_t>(at + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write of zero bytes would never advance `done` and the loop would not end, so it
            // is reported as a full disk to give the caller an errno.
            if (put == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool status_of(int fd, struct stat& status) { return ::fstat(fd, &status) == 0; }

void read_without_access_time(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    // Adds O_NOATIME to the flags already set; if either call fails, reads go on updating the
    // access time.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NOATIME);
}

void keep_times(int fd, const struct stat& as) {
    // futimens takes the access time first, then the modification time.
    const struct timespec times[2] = {as.st_atim, as.st_mtim};
    ::futimens(fd, times);
}
