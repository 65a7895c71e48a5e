// Steps inside a held directory.
#include "fs/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

bool list_directory(int fd, const std::function<void(const DirectoryEntry& entry)>& each) {
    // Opening "." again gives a descriptor with its own read position, so the listing starts at
    // the first entry and leaves fd untouched; once fdopendir succeeds, closedir closes `own`.
    const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return false;
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
        ::close(own);
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        // Only DT_REG counts as regular, so links and directories are other; a file system that
        // leaves d_type unfilled gives unknown, and the caller must look at the entry itself.
        const EntryType type = entry->d_type == DT_REG       ? EntryType::regular
                               : entry->d_type == DT_UNKNOWN ? EntryType::unknown
                                                             : EntryType::other;
        // d_name points into the DIR's own buffer and holds only during this call, so `each` must
        // copy any name it keeps.
        each(DirectoryEntry{entry->d_name, type, entry->d_ino});
    }
    ::closedir(dir);
    return true;
}

bool look_at(int directory, const std::string& name, struct stat& status) {
    return ::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

int open_to_read(int directory, const std::string& name) {
    return ::openat(directory, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
}

bool look_at(int fd, struct stat& status) { return ::fstat(fd, &status) == 0; }

bool remove_name(int directory, const std::string& name) {
    return ::unlinkat(directory, name.c_str(), 0) == 0;
}

// The result is not checked, so a failed flush goes unreported.
void flush_directory(int directory) { ::fsync(directory); }

int open_parent(int directory) { return ::openat(directory, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

int duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
