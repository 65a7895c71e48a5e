// Shared file operations.
#include "core/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

bool write_all(int fd, const unsigned char* bytes, std::size_t n) {
    while (n > 0) {
        const ssize_t done = ::write(fd, bytes, n);
        if (done < 0) {
            // An interrupted call wrote nothing, so the same bytes are tried again.
            if (errno == EINTR) continue;
            return false;
        }
        // A short write leaves the rest for the next pass: n = 100 and done = 60 writes the last
        // 40 next.
        bytes += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // For "/a" the slash is at 0, so the root is returned rather than an empty string.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void sync_directory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}
