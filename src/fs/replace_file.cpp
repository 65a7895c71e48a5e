// The last steps of an in-place replace, each on the directory handle and
// the open files.
#include "fs/replace_file.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "fs/termination_guard.h"

bool give_owner(int fd, const struct stat& original, bool& group_kept, std::string& reason) {
    group_kept = true;
    if (::fchown(fd, original.st_uid, original.st_gid) == 0) return true;
    struct stat made {};
    if (::fstat(fd, &made) != 0 || made.st_uid != original.st_uid) {
        reason = std::string("cannot give the converted file the original's owner: ") + std::strerror(EPERM);
        return false;
    }
    // the owner is already right; only the group may differ
    group_kept = made.st_gid == original.st_gid || ::fchown(fd, static_cast<uid_t>(-1), original.st_gid) == 0;
    return true;
}

namespace {

constexpr char ACCESS_ACL[] = "system.posix_acl_access";

// The original's access ACL in `acl`; false when it has none (or the file
// system keeps none).
bool access_acl_of(int fd, std::vector<char>& acl) {
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, ACCESS_ACL, nullptr, 0);
        if (size <= 0) return false;
        acl.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(fd, ACCESS_ACL, acl.data(), acl.size());
        if (got >= 0) {
            acl.resize(static_cast<std::size_t>(got));
            return got > 0;
        }
        if (errno != ERANGE) return false;  // grew meanwhile: ask again
    }
}

// No ACL on a file system without them, or none to remove.
bool no_acl_here(int error) { return error == ENODATA || error == EOPNOTSUPP || error == ENOTSUP; }

}  // namespace

bool give_mode(int fd, int original_fd, const struct stat& original, bool group_kept, std::string& reason) {
    mode_t mode = original.st_mode & 07777;
    if (!group_kept) mode &= ~static_cast<mode_t>(S_IRWXG | S_ISGID);
    if (::fchmod(fd, mode) != 0) {
        reason = std::string("cannot give the converted file the original's mode: ") + std::strerror(errno);
        return false;
    }
    // an ACL names the group's entries by the file's group: it goes along
    // only with the group
    std::vector<char> acl;
    if (group_kept && access_acl_of(original_fd, acl)) {
        if (::fsetxattr(fd, ACCESS_ACL, acl.data(), acl.size(), 0) != 0) {
            reason =
                std::string("cannot give the converted file the original's ACL: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    // what the directory's default ACL gave the new file goes: the mode alone
    // then says who may read it
    if (::fremovexattr(fd, ACCESS_ACL) != 0 && !no_acl_here(errno)) {
        reason = std::string("cannot take an inherited ACL off the converted file: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_content(const struct stat& before, const struct stat& after) {
    return before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
           before.st_mtim.tv_nsec == after.st_mtim.tv_nsec && before.st_ctim.tv_sec == after.st_ctim.tv_sec &&
           before.st_ctim.tv_nsec == after.st_ctim.tv_nsec;
}

ReplaceOutcome replace_if_unchanged(const MessageFile& message, const struct stat& read, TempFile& temp,
                                    std::string& reason) {
    if (!begin_replace()) {
        reason = "interrupted";
        return ReplaceOutcome::refused;
    }
    struct stat named {};
    struct stat now {};
    ReplaceOutcome outcome = ReplaceOutcome::refused;
    if (::fstatat(message.directory.get(), message.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        reason = std::string("gone while converted: ") + std::strerror(errno);
    } else if (!same_file(named, read)) {
        reason = "replaced by another file while converted; that file is left as it is";
    } else if (::fstat(message.file.get(), &now) != 0) {
        reason = std::strerror(errno);
    } else if (!same_content(read, now)) {
        outcome = ReplaceOutcome::changed;
    } else if (temp.link_over(message.name, reason)) {
        replace_done();
        return ReplaceOutcome::replaced;
    }
    if (replace_given_up()) {
        reason = "interrupted";
        return ReplaceOutcome::refused;
    }
    return outcome;
}
