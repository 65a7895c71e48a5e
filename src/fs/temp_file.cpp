// Creating, linking in and removing the temporary file, all relative to the
// message's directory handle.
#include "fs/temp_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "fs/termination_guard.h"

namespace {

constexpr int NAME_TRIES = 100;

// A fresh hidden name, ".tavelmor." and six letters or digits.
std::string hidden_name() {
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[6];
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        static unsigned counter = 0;
        const auto seed = static_cast<unsigned>(::getpid()) * 2654435761u + counter++ * 40503u +
                          static_cast<unsigned>(::time(nullptr));
        for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    std::string name = ".tavelmor.";
    for (const unsigned char r : random) name += LETTERS[r % (sizeof LETTERS - 1)];
    return name;
}

// The file system cannot make an unnamed file here (other errors are real).
bool unnamed_refused(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

TempFile::TempFile(const MessageFile& message, std::string& reason) : directory_(message.directory.get()) {
    fd_ = UniqueFd(::openat(directory_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (fd_.valid() || !unnamed_refused(errno)) {
        if (!fd_.valid()) {
            reason = "cannot create a temporary file in " + message.directory_name + ": " + std::strerror(errno);
        }
        return;
    }
    for (int attempt = 0; attempt < NAME_TRIES; ++attempt) {
        std::string name = hidden_name();
        // noted before it exists (a signal removes only what O_EXCL made ours)
        const SignalsHeld held;
        fd_ = UniqueFd(::openat(directory_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd_.valid()) {
            name_ = std::move(name);
            note_named_temp(directory_, name_.c_str());
            return;
        }
        if (errno != EEXIST) break;
    }
    reason = "cannot create a temporary file in " + message.directory_name + ": " + std::strerror(errno);
}

TempFile::~TempFile() {
    fd_.reset();
    remove_name();
}

void TempFile::remove_name() {
    if (name_.empty()) return;
    const SignalsHeld held;
    ::unlinkat(directory_, name_.c_str(), 0);
    forget_named_temp();
    name_.clear();
}

bool TempFile::link_over(const MessageFile& message, std::string& reason) {
    if (name_.empty()) {
        // an unnamed file gets a hidden name just before the rename; through
        // /proc any user may link it, AT_EMPTY_PATH needs privilege
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        for (int attempt = 0; attempt < NAME_TRIES && name_.empty(); ++attempt) {
            std::string name = hidden_name();
            const SignalsHeld held;
            int linked = ::linkat(AT_FDCWD, self.c_str(), directory_, name.c_str(), AT_SYMLINK_FOLLOW);
            if (linked != 0 && errno == ENOENT) linked = ::linkat(fd_.get(), "", directory_, name.c_str(), AT_EMPTY_PATH);
            if (linked == 0) {
                name_ = std::move(name);
                note_named_temp(directory_, name_.c_str());
            } else if (errno != EEXIST) {
                reason = std::string("cannot link the converted file in: ") + std::strerror(errno);
                return false;
            }
        }
        if (name_.empty()) {
            reason = "cannot link the converted file in: no free name";
            return false;
        }
    }
    if (::renameat(directory_, name_.c_str(), directory_, message.name.c_str()) != 0) {
        reason = std::string("cannot replace the file: ") + std::strerror(errno);
        remove_name();
        return false;
    }
    forget_named_temp();
    name_.clear();
    return true;
}
