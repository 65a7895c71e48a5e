// The in-place rewrite. The converted message goes to a fresh file beside
// the original, is flushed to disk and only then renamed over it, so a full
// disk, a crash or a kill never leaves a half-written message under the name.
#include "driver/rewrite_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "core/byte_block.h"
#include "core/file_io.h"
#include "core/out_stream.h"
#include "driver/command_line.h"
#include "core/text_read.h"
#include "assembly/convert_message.h"

namespace {

// The temporary file's name, for the signal handler that removes it.
char* volatile pending_temp_name = nullptr;

extern "C" void remove_temp_and_exit(int) {
    char* name = pending_temp_name;
    if (name != nullptr) ::unlink(name);
    ::_exit(EXIT_FILE_TROUBLE);
}

constexpr int INTERRUPTS[] = {SIGHUP, SIGINT, SIGTERM, SIGPIPE};

// Holds back the interrupts while it lives, so that none arrives between
// creating (or renaming) the temporary file and recording that it exists.
class InterruptsHeld {
public:
    InterruptsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal : INTERRUPTS) sigaddset(&set, signal);
        ::sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;
    ~InterruptsHeld() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

private:
    sigset_t saved_;
};

// The converted message's file, created beside the original. Until it is
// renamed into place, leaving (or an interrupt) removes it.
class TempFile {
public:
    explicit TempFile(const std::string& directory) : name_(directory + "/.tavelmor.XXXXXX") {
        struct sigaction action {};
        action.sa_handler = remove_temp_and_exit;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(INTERRUPTS); ++i) ::sigaction(INTERRUPTS[i], &action, &saved_[i]);
        const InterruptsHeld held;
        fd_ = ::mkostemp(name_.data(), O_CLOEXEC);
        if (fd_ >= 0) pending_temp_name = name_.data();
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        {
            const InterruptsHeld held;
            if (fd_ >= 0) ::close(fd_);
            if (pending_temp_name != nullptr) ::unlink(name_.c_str());
            pending_temp_name = nullptr;
        }
        for (std::size_t i = 0; i < std::size(INTERRUPTS); ++i) ::sigaction(INTERRUPTS[i], &saved_[i], nullptr);
    }

    // -1 when the file could not be created.
    int fd() const { return fd_; }

    // Closes now and tells whether the close succeeded.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

    // Renames the file over `target`. Once renamed it is the user's message:
    // no interrupt may remove it.
    bool replace(const std::string& target) {
        const InterruptsHeld held;
        if (::rename(name_.c_str(), target.c_str()) != 0) return false;
        pending_temp_name = nullptr;
        return true;
    }

private:
    std::string name_;
    int fd_ = -1;
    struct sigaction saved_[std::size(INTERRUPTS)];
};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and tells whether the close succeeded.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// The file that a name stands for: a symbolic link is followed, so that the
// file it points to is converted and the link stays a link.
std::string target_of(const char* path) {
    char resolved[PATH_MAX];
    if (::realpath(path, resolved) != nullptr) return resolved;
    return path;
}

// The converted file gets the original's owner, group and permission bits.
// When the group cannot be kept, the group bits go: the copy is never more
// open than the original was.
void copy_ownership(int fd, const struct stat& original) {
    mode_t mode = original.st_mode & 07777;
    if (::fchown(fd, original.st_uid, original.st_gid) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), original.st_gid) != 0) {
        mode &= ~static_cast<mode_t>(S_IRWXG | S_ISGID);
    }
    ::fchmod(fd, mode);
}

// The file is read this much at a time, and each piece has the read rule
// applied while it is still in the cache.
constexpr std::size_t READ_PIECE = std::size_t{512} << 10;

}  // namespace

bool load_message(int fd, std::size_t size_hint, LoadedMessage& loaded) {
    // the block is the file size raised to a multiple of 4; it grows only if
    // the file grew while it was read
    std::size_t capacity = (size_hint + 3) & ~std::size_t{3};
    if (capacity == 0) capacity = 4;
    auto block = make_byte_block(capacity);
    ReadProgress progress;
    std::size_t& used = progress.used;
    for (;;) {
        if (used == capacity) {
            // a full block mostly holds the whole file: a small probe meets
            // the end without growing it (a copy would double the memory)
            unsigned char probe[4096];
            const ssize_t got = ::read(fd, probe, sizeof probe);
            if (got < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (got == 0) break;
            const std::size_t needed = used + static_cast<std::size_t>(got);
            const std::size_t bigger = capacity * 2 > needed ? capacity * 2 : needed;
            auto grown = make_byte_block(bigger);
            std::memcpy(grown.get(), block.get(), used);
            std::memcpy(grown.get() + used, probe, static_cast<std::size_t>(got));
            block = std::move(grown);
            capacity = bigger;
            used = needed;
            apply_read_rule_to_piece(block.get(), progress);
            continue;
        }
        const std::size_t want = capacity - used < READ_PIECE ? capacity - used : READ_PIECE;
        const ssize_t got = ::read(fd, block.get() + used, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
        apply_read_rule_to_piece(block.get(), progress);
    }
    const std::size_t length = finish_read_rule(block.get(), progress);
    loaded.block = std::move(block);
    loaded.capacity = capacity;
    loaded.text = MessageText{loaded.block.get(), 0, static_cast<Pos>(length) - 1};
    return true;
}

int rewrite_file(const char* path, bool no_html) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer
    FileDescriptor input(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (input.get() < 0) return EXIT_FILE_TROUBLE;
    struct stat original {};
    if (::fstat(input.get(), &original) != 0 || !S_ISREG(original.st_mode)) return EXIT_FILE_TROUBLE;

    LoadedMessage loaded;
    if (!load_message(input.get(), static_cast<std::size_t>(original.st_size), loaded)) {
        return EXIT_FILE_TROUBLE;
    }
    input.close();

    const std::string target = target_of(path);
    TempFile output(directory_of(target));
    if (output.fd() < 0) return EXIT_FILE_TROUBLE;

    OutStream out = file_stream(output.fd(), LineEnds::crlf, Behind::write_and_sync);
    convert_message(out, loaded.text, no_html);
    if (!finish_stream(out)) return EXIT_FILE_TROUBLE;
    copy_ownership(output.fd(), original);
    if (::fsync(output.fd()) != 0 || !output.close()) return EXIT_FILE_TROUBLE;
    if (!output.replace(target)) return EXIT_FILE_TROUBLE;
    sync_directory(directory_of(target));
    return EXIT_CONVERTED;
}

int run(int argc, const char* const* argv) {
    const auto command_line = parse_command_line(argc, argv);
    if (!command_line) {
        print_usage(stdout);
        return EXIT_USAGE;
    }
    // a write past the file size limit fails like any other (exit 2, the
    // temporary file removed) instead of killing the program midway
    ::signal(SIGXFSZ, SIG_IGN);
    try {
        return rewrite_file(command_line->path, command_line->no_html);
    } catch (const std::bad_alloc&) {
        // a message too big for memory: the original is still untouched
        return EXIT_FILE_TROUBLE;
    }
}
