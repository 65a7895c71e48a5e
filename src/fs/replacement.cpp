// Writing the converted copy and taking a new name back.
#include "fs/replacement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "fs/directory.h"

namespace {

// How often the name of a file that a reader keeps renaming is looked for
// again before the file is left as a duplicate.
constexpr int WITHDRAW_TRIES = 8;

// Removes, in `directory`, the name that holds the file `file` (by its
// identity); true when one was removed.
bool remove_name_of(int directory, const struct stat& file) {
    std::vector<std::string> names;
    list_directory(directory, [&](const DirectoryEntry& entry) {
        if (entry.inode == file.st_ino) names.emplace_back(entry.name);
    });
    for (const std::string& name : names) {
        struct stat named {};
        if (look_at(directory, name, named) && same_file(named, file) && remove_name(directory, name))
            return true;
    }
    return false;
}

}  // namespace

std::string write_failure(const std::string& where) {
    return "cannot write the converted message in " + where + ": " + std::strerror(errno);
}

bool finish_replacement(TempFile& temp, const ReadFile& original, bool group_kept, bool keep_times,
                        const std::string& where, std::string& reason) {
    // the mode after the bytes: a write by another user than the owner clears set-id bits
    if (!give_mode(temp.fd(), original.fd, original.status, group_kept, reason)) return false;
    const struct timespec times[2] = {original.status.st_atim, original.status.st_mtim};
    if ((keep_times && ::futimens(temp.fd(), times) != 0) || ::fsync(temp.fd()) != 0) {
        reason = write_failure(where);
        return false;
    }
    return true;
}

bool still_as_read(int directory, const std::string& name, const struct stat& read) {
    struct stat now {};
    return look_at(directory, name, now) && same_file(now, read) && same_content(read, now);
}

bool withdraw_linked(std::span<const int> directories, int fd) {
    for (int tries = 0; tries < WITHDRAW_TRIES; ++tries) {
        struct stat file {};
        if (::fstat(fd, &file) != 0) return false;
        if (file.st_nlink == 0) return true;
        for (const int directory : directories) {
            if (remove_name_of(directory, file)) break;
        }
    }
    struct stat file {};
    return ::fstat(fd, &file) == 0 && file.st_nlink == 0;
}

bool open_for_rewrite(const char* path, MessageFile& message, std::string& reason) {
    return open_message_file(path, message, reason) && lock_for_reading(message.file.get(), reason);
}

ReadOutcome read_whole(const MessageFile& message, struct stat& read, LoadedMessage& loaded,
                       std::string& reason, ReadRule rule) {
    const auto failed = [&reason] {
        reason = std::string("cannot read: ") + std::strerror(errno);
        return ReadOutcome::failed;
    };
    if (::fstat(message.file.get(), &read) != 0 || ::lseek(message.file.get(), 0, SEEK_SET) != 0)
        return failed();
    if (!load_message(message.file.get(), static_cast<std::size_t>(read.st_size), loaded, rule))
        return failed();
    struct stat after {};
    if (::fstat(message.file.get(), &after) != 0) return failed();
    return same_content(read, after) ? ReadOutcome::read : ReadOutcome::changed;
}
