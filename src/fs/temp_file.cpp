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

// A fresh hidden name, ".tavelmor." and six letters or digits, made without
// asking for memory.
HiddenName hidden_name() {
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[6];
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        static unsigned counter = 0;
        const auto seed = static_cast<unsigned>(::getpid()) * 2654435761u + counter++ * 40503u +
                          static_cast<unsigned>(::time(nullptr));
        for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    HiddenName name{".tavelmor."};
    std::size_t at = std::strlen(name.text);
    for (const unsigned char r : random) name.text[at++] = LETTERS[r % (sizeof LETTERS - 1)];
    name.text[at] = '\0';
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
        const HiddenName name = hidden_name();
        // noted as it is made (a signal removes only what O_EXCL made ours)
        const SignalsHeld held;
        fd_ = UniqueFd(::openat(directory_, name.text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd_.valid()) {
            name_ = name;
            note_named_temp(directory_, name_.text);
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
    if (!named()) return;
    const SignalsHeld held;
    ::unlinkat(directory_, name_.text, 0);
    forget_named_temp();
    name_.text[0] = '\0';
}

bool TempFile::link_over(const MessageFile& message, std::string& reason) {
    if (!named()) {
        // an unnamed file gets a hidden name just before the rename; through
        // /proc any user may link it, AT_EMPTY_PATH needs privilege
        char self[40];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_.get());
        for (int attempt = 0; attempt < NAME_TRIES && !named(); ++attempt) {
            const HiddenName name = hidden_name();
            const SignalsHeld held;
            int linked = ::linkat(AT_FDCWD, self, directory_, name.text, AT_SYMLINK_FOLLOW);
            if (linked != 0 && errno == ENOENT) linked = ::linkat(fd_.get(), "", directory_, name.text, AT_EMPTY_PATH);
            if (linked == 0) {
                name_ = name;
                note_named_temp(directory_, name_.text);
            } else if (errno != EEXIST) {
                reason = std::string("cannot link the converted file in: ") + std::strerror(errno);
                return false;
            }
        }
        if (!named()) {
            reason = "cannot link the converted file in: no free name";
            return false;
        }
    }
    if (::renameat(directory_, name_.text, directory_, message.name.c_str()) != 0) {
        reason = std::string("cannot replace the file: ") + std::strerror(errno);
        remove_name();
        return false;
    }
    forget_named_temp();
    name_.text[0] = '\0';
    return true;
}
