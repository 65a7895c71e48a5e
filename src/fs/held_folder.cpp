// Holding the named folders: each name resolved once, then opened through
// descriptors alone.
#include "fs/held_folder.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fs/message_file.h"

namespace {

// The same words are used when fstatat finds a link and for ELOOP.
constexpr char LINK_SWAPPED[] = "replaced by a symbolic link while opened";

FileIdentity identity_of(const struct stat& status) { return {status.st_dev, status.st_ino}; }

}  // namespace

std::string open_failure_text(int error) {
    // EMFILE is this process's own limit, so its current value is read back and named; if it
    // cannot be read, the words go without a number.
    if (error == EMFILE) {
        struct rlimit limit {};
        const std::string value =
            ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? " (" + std::to_string(limit.rlim_cur) + ")" : "";
        return "the limit on open files" + value +
               " is reached: name fewer folders in one run, or raise the hard limit";
    }
    if (error == ENFILE) return "the system's limit on open files is reached";
    if (error == ELOOP) return LINK_SWAPPED;
    return std::strerror(error);
}

// Returns 0 when the limit cannot be read; if raising it fails, the unchanged soft limit is
// returned.
unsigned long raise_open_file_limit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return static_cast<unsigned long>(limit.rlim_cur);
}

bool FolderHolder::hold(const std::string& path, HeldFolder& folder, std::string& reason) {
    // the one resolution of the name: links, "." and ".." gone
    const std::unique_ptr<char, decltype(&std::free)> full(::realpath(path.c_str(), nullptr), &std::free);
    if (full == nullptr) {
        reason = open_failure_text(errno);
        return false;
    }
    folder.resolved = full.get();
    // a directory folder is held by itself
    const int own = open_directory(folder.resolved);
    if (own >= 0) {
        folder.kind = HeldKind::directory;
        folder.directory = UniqueFd(own);
        return true;
    }
    // Any failure other than "not a directory" ends here, and so does "/", which has no directory
    // above it to be held by.
    if (errno != ENOTDIR || folder.resolved == "/") {
        reason = open_failure_text(errno);
        return false;
    }
    // a file by its directory, shared with the other folders named there
    const std::size_t slash = folder.resolved.rfind('/');
    HeldFile& file = folder.file;
    // "/var/mail/box" gives the directory "/var/mail" and the name "box"; "/box" gives "/" and
    // "box".
    file.directory_name = slash == 0 ? "/" : folder.resolved.substr(0, slash);
    file.name = folder.resolved.substr(slash + 1);
    file.shown = path;
    // operator[] inserts an empty pointer for a new directory, so later folders named in it reuse
    // one descriptor; an entry left invalid by an earlier failed open is opened again.
    std::shared_ptr<UniqueFd>& directory = directories_[file.directory_name];
    if (directory == nullptr || !directory->valid()) {
        directory = std::make_shared<UniqueFd>(open_directory(file.directory_name));
        if (!directory->valid()) {
            reason = open_failure_text(errno);
            return false;
        }
    }
    // A borrowed descriptor: it stays open only while directories_ keeps the shared_ptr, so the
    // HeldFile must not outlive this holder.
    file.directory = directory->get();
    struct stat status {};
    if (::fstatat(file.directory, file.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        reason = open_failure_text(errno);
        return false;
    }
    // The identity is recorded here so that open_held_file can refuse a different file that later
    // takes the name.
    file.identity = identity_of(status);
    if (S_ISLNK(status.st_mode)) {
        reason = LINK_SWAPPED;
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        // it became a directory after the name was resolved: held as one
        folder.directory = UniqueFd(open_subdirectory(file.directory, file.name.c_str()));
        if (!folder.directory.valid()) {
            reason = open_failure_text(errno);
            return false;
        }
        folder.kind = HeldKind::directory;
        return true;
    }
    // A FIFO, device or socket is held as other rather than refused; open_held_file later refuses
    // anything not regular.
    folder.kind = S_ISREG(status.st_mode) ? HeldKind::file : HeldKind::other;
    return true;
}

int open_held_file(const HeldFile& file, int access, std::string& reason) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer
    UniqueFd fd(
        ::openat(file.directory, file.name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        reason = errno == ELOOP ? "replaced by a symbolic link since the run began; left as it is"
                                : open_failure_text(errno);
        return -1;
    }
    // The checks run on the opened descriptor itself, so what is checked is what will be read;
    // UniqueFd closes it on each early return.
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        reason = open_failure_text(errno);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        reason = "not a regular file";
        return -1;
    }
    if (!(identity_of(status) == file.identity)) {
        reason = "replaced by another file since the run began; left as it is";
        return -1;
    }
    // Ownership passes to the caller, which must close it.
    return fd.release();
}

bool open_held_message(const HeldFile& file, MessageFile& message, std::string& reason, int access) {
    // The directory descriptor is duplicated so the message owns a copy of its own, and closing it
    // leaves the holder's descriptor open.
    message.directory = UniqueFd(::fcntl(file.directory, F_DUPFD_CLOEXEC, 0));
    if (!message.directory.valid()) {
        reason = open_failure_text(errno);
        return false;
    }
    message.directory_name = file.directory_name;
    message.name = file.name;
    message.file = UniqueFd(open_held_file(file, access, reason));
    return message.file.valid();
}
