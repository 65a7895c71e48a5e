// mbox conversion. Two passes under the locks: the first finds the first
// message to convert (an mbox with none is never rewritten), the second
// writes the new mbox beside the old one and renames it over it.
#include "folder/mbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "core/file_io.h"
#include "folder/folder_files.h"
#include "fs/message_file.h"
#include "fs/replace_file.h"
#include "fs/temp_file.h"
#include "folder/mbox_text.h"
#include "folder/stored_message.h"

namespace {

constexpr std::size_t READ_BLOCK = std::size_t{1} << 20;
constexpr std::size_t WRITE_BLOCK = std::size_t{1} << 20;
constexpr auto LOCK_RETRY = std::chrono::milliseconds(100);

// The mbox's messages one chunk at a time; the buffer holds the current
// chunk and what has been read after it, never more than a chunk and a block.
class ChunkReader {
public:
    ChunkReader(int fd, off_t start) : fd_(fd), base_(start) {}

    // The next chunk, its bytes at `bytes`; false at the end or on a read
    // error (then `failed`).
    bool next(const unsigned char*& bytes, MboxChunk& chunk, off_t& offset) {
        for (;;) {
            if (begin_ == used_ && eof_) return false;
            const std::size_t end =
                begin_ == used_ ? used_ : chunk_end(buffer_.data(), used_, std::max(scanned_, begin_));
            if (begin_ < used_ && (end < used_ || eof_)) {
                bytes = buffer_.data() + begin_;
                chunk = cut_chunk(bytes, 0, end - begin_);
                offset = base_ + static_cast<off_t>(begin_);
                begin_ = end;
                scanned_ = end;
                return true;
            }
            // a line feed near the end may start an envelope once more is read
            scanned_ = used_ > 6 ? used_ - 6 : 0;
            if (!read_more()) return false;
        }
    }

    bool failed() const { return failed_; }

private:
    bool read_more() {
        if (begin_ > 0) {
            // what was handed out is done with: the chunk being read moves down
            std::memmove(buffer_.data(), buffer_.data() + begin_, used_ - begin_);
            base_ += static_cast<off_t>(begin_);
            used_ -= begin_;
            scanned_ = scanned_ > begin_ ? scanned_ - begin_ : 0;
            begin_ = 0;
        }
        if (buffer_.size() - used_ < READ_BLOCK) buffer_.resize(used_ + READ_BLOCK);
        for (;;) {
            const ssize_t got = ::pread(fd_, buffer_.data() + used_, buffer_.size() - used_,
                                        base_ + static_cast<off_t>(used_));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                failed_ = true;
                return false;
            }
            if (got == 0) eof_ = true;
            used_ += static_cast<std::size_t>(got);
            return true;
        }
    }

    int fd_;
    off_t base_;  // the file offset of buffer_[0]
    std::vector<unsigned char> buffer_;
    std::size_t begin_ = 0;    // the first byte not yet handed out
    std::size_t used_ = 0;     // bytes read
    std::size_t scanned_ = 0;  // where the search for the next envelope goes on
    bool eof_ = false;
    bool failed_ = false;
};

// Bytes to a file through a buffer; the first failure is kept.
class BufferedFile {
public:
    explicit BufferedFile(int fd) : fd_(fd) { buffer_.reserve(WRITE_BLOCK); }
    void write(const void* bytes, std::size_t n) {
        if (buffer_.size() + n > WRITE_BLOCK) flush();
        if (n >= WRITE_BLOCK) {
            send(static_cast<const unsigned char*>(bytes), n);
            return;
        }
        const auto* from = static_cast<const unsigned char*>(bytes);
        buffer_.insert(buffer_.end(), from, from + n);
    }
    void flush() {
        send(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

private:
    void send(const unsigned char* bytes, std::size_t n) {
        if (error_ == 0 && n > 0 && !write_all(fd_, bytes, n)) error_ = errno;
    }
    int fd_;
    std::vector<unsigned char> buffer_;
    int error_ = 0;
};

// The dot lock that delivery agents take: FOLDER.lock beside the mbox,
// created exclusively in the directory held open, holding our process id
// so that a later run (or a reader that knows the convention) can tell a
// lock left by a killed run. Removed when it goes.
class DotLock {
public:
    DotLock() = default;
    DotLock(const DotLock&) = delete;
    DotLock& operator=(const DotLock&) = delete;
    ~DotLock() {
        if (directory_ >= 0) ::unlinkat(directory_, name_.c_str(), 0);
    }

    // Takes the lock, waiting up to `wait_seconds` for another holder; on
    // failure `why` says why.
    bool take(const MessageFile& mbox, int wait_seconds, std::string& why) {
        const std::string name = mbox.name + ".lock";
        const std::string path = mbox.directory_name + "/" + name;
        const int directory = mbox.directory.get();
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
        for (;;) {
            const int fd = ::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd >= 0) {
                const std::string pid = std::to_string(::getpid()) + "\n";
                const bool written = write_all(fd, reinterpret_cast<const unsigned char*>(pid.data()), pid.size());
                ::close(fd);
                directory_ = directory;
                name_ = name;
                if (!written) {
                    why = "cannot write the lock file " + path + ": " + errno_text();
                    return false;
                }
                return true;
            }
            if (errno != EEXIST) {
                why = "cannot create the lock file " + path + ": " + errno_text();
                return false;
            }
            take_over_stale(directory, name);
            if (stop_requested()) {
                why = "stopped while waiting for the lock file " + path;
                return false;
            }
            if (std::chrono::steady_clock::now() > give_up) {
                why = "locked by another program (" + path + ")";
                return false;
            }
            std::this_thread::sleep_for(LOCK_RETRY);
        }
    }

private:
    // Removes a lock file whose holder is gone (a run that was killed): one
    // that holds a process id of this machine that no process has. Only the
    // very file that was read goes, not one that another program has put
    // there meanwhile.
    static void take_over_stale(int directory, const std::string& name) {
        char text[32] = {};
        const UniqueFd fd(::openat(directory, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat read {};
        if (!fd.valid() || ::fstat(fd.get(), &read) != 0 || !S_ISREG(read.st_mode)) return;
        const ssize_t got = ::read(fd.get(), text, sizeof text - 1);
        long pid = 0;
        if (got <= 0) return;
        const auto [end, error] = std::from_chars(text, text + got, pid);
        if (error != std::errc{} || end >= text + got || *end != '\n' || pid <= 0 || process_alive(pid)) return;
        struct stat named {};
        if (::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, read)) {
            ::unlinkat(directory, name.c_str(), 0);
        }
    }

    int directory_ = -1;
    std::string name_;
};

// Waits for the fcntl write lock on the whole file, asking again and again
// rather than blocking, so that a stop signal taken by another thread ends
// the wait too.
bool take_write_lock(int fd, int wait_seconds, std::string& why) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
    for (;;) {
        if (::fcntl(fd, F_SETLK, &lock) == 0) return true;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
            why = "cannot lock: " + errno_text();
            return false;
        }
        if (stop_requested()) {
            why = "stopped while waiting for the lock";
            return false;
        }
        if (std::chrono::steady_clock::now() > give_up) {
            why = "locked by another program (fcntl)";
            return false;
        }
        std::this_thread::sleep_for(LOCK_RETRY);
    }
}

// Copies [from, from + n) of `in` to the end of `out`.
bool copy_range(int in, off_t from, std::size_t n, BufferedFile& writer, int out) {
    writer.flush();
    if (writer.failed()) return false;
    while (n > 0) {
        const ssize_t done = ::copy_file_range(in, &from, out, nullptr, n, 0);
        if (done <= 0) break;
        n -= static_cast<std::size_t>(done);
    }
    // a file system that cannot copy ranges gets the bytes read and written
    std::vector<unsigned char> block(n > 0 ? READ_BLOCK : 0);
    while (n > 0) {
        const ssize_t got = ::pread(in, block.data(), std::min(n, block.size()), from);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        writer.write(block.data(), static_cast<std::size_t>(got));
        writer.flush();
        if (writer.failed()) return false;
        from += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

std::string message_label(const std::string& mbox, std::uint64_t number) {
    return mbox + ": message " + std::to_string(number);
}

// The message of a chunk without its mboxrd quoting, in `out`.
void unquoted_message(const unsigned char* bytes, const MboxChunk& chunk, std::vector<unsigned char>& out) {
    out.clear();
    unquote_mboxrd(bytes + chunk.envelope_end, chunk.separator_at - chunk.envelope_end, out);
}

// Whether the chunk's message is to be converted, judged by its header
// alone (most are not, and need no copy). One with a Content-Length field
// is reported and left.
bool to_convert(const unsigned char* bytes, const MboxChunk& chunk, const std::string& label, RunReport& report,
                std::vector<unsigned char>& header, std::vector<unsigned char>& scratch) {
    const unsigned char* message = bytes + chunk.envelope_end;
    header.clear();
    unquote_mboxrd(message, header_length(message, chunk.separator_at - chunk.envelope_end), header);
    if (judge_stored(header.data(), header.size(), scratch) != MailVerdict::convert) return false;
    if (!has_content_length(header.data(), header.size())) return true;
    report.notice(label, "has a Content-Length field; left unchanged");
    return false;
}

void count_seen(RunReport& report, const MboxChunk& chunk) {
    report.messages_seen.fetch_add(1, std::memory_order_relaxed);
    report.messages_total.fetch_add(1, std::memory_order_relaxed);
    report.bytes_seen.fetch_add(chunk.end, std::memory_order_relaxed);
}

struct Scan {
    bool any = false;          // a message to convert was found
    off_t first = 0;           // where it begins
    std::uint64_t number = 0;  // its number, from 1
};

// The first pass: judges messages until the first one to convert (a dry run
// lists them all). Messages before it are seen and left alone here.
bool scan_mbox(int fd, const std::string& path, const MboxJob& job, RunReport& report, Scan& scan) {
    ChunkReader reader(fd, 0);
    const unsigned char* bytes = nullptr;
    MboxChunk chunk;
    off_t offset = 0;
    std::vector<unsigned char> header;
    std::vector<unsigned char> scratch;
    std::uint64_t number = 0;
    while (!stop_requested() && reader.next(bytes, chunk, offset)) {
        ++number;
        const std::string label = message_label(path, number);
        if (!to_convert(bytes, chunk, label, report, header, scratch)) {
            report.left_alone.fetch_add(1, std::memory_order_relaxed);
        } else if (job.dry_run) {
            const std::size_t line = chunk.envelope_end > 0 ? chunk.envelope_end - 1 : 0;
            report.list(label + " (" + std::string(reinterpret_cast<const char*>(bytes), line) + ")");
            report.converted.fetch_add(1, std::memory_order_relaxed);
        } else {
            scan = Scan{true, offset, number};
            return true;
        }
        count_seen(report, chunk);
    }
    if (reader.failed()) {
        report.fail(path, "cannot be read: " + errno_text());
        return false;
    }
    return true;
}

// The second pass: the new mbox into `out`, from the first message to
// convert on. Returns the number converted; `ok` false after a failure.
std::uint64_t rewrite_mbox(int fd, int out, const std::string& path, const Scan& scan, const MboxJob& job,
                           RunReport& report, bool& ok) {
    BufferedFile writer(out);
    ChunkReader reader(fd, scan.first);
    const unsigned char* bytes = nullptr;
    MboxChunk chunk;
    off_t offset = scan.first;
    std::vector<unsigned char> message;
    std::vector<unsigned char> scratch;
    std::string quoted;
    std::uint64_t converted = 0;
    std::uint64_t number = scan.number - 1;
    off_t reached = scan.first;  // every byte before this is in the new mbox
    ok = copy_range(fd, 0, static_cast<std::size_t>(scan.first), writer, out);
    while (ok && reader.next(bytes, chunk, offset)) {
        // stopped: the rest stays as it is
        if (stop_requested()) break;
        ++number;
        const std::string label = message_label(path, number);
        StoredConversion conversion;
        if (to_convert(bytes, chunk, label, report, message, scratch)) {
            unquoted_message(bytes, chunk, message);
            conversion = convert_stored(message.data(), message.size(), job.options, scratch);
            if (conversion.failed) report.fail(label, "too big to convert in memory");
        }
        if (conversion.verdict == MailVerdict::convert && !conversion.failed) {
            quoted.clear();
            quote_mboxrd(reinterpret_cast<const unsigned char*>(conversion.bytes.data()), conversion.bytes.size(),
                         quoted);
            writer.write(bytes, chunk.envelope_end);
            writer.write(quoted.data(), quoted.size());
            writer.write(bytes + chunk.separator_at, chunk.end - chunk.separator_at);
            ++converted;
        } else {
            // from the bytes already read: the floor of this I/O is one read and one write
            writer.write(bytes, chunk.end);
            if (!conversion.failed) report.left_alone.fetch_add(1, std::memory_order_relaxed);
        }
        count_seen(report, chunk);
        reached = offset + static_cast<off_t>(chunk.end);
    }
    // after a stop, the rest as it is
    struct stat now {};
    if (ok && ::fstat(fd, &now) == 0 && now.st_size > reached && stop_requested()) {
        ok = copy_range(fd, reached, static_cast<std::size_t>(now.st_size - reached), writer, out);
        reached = now.st_size;
    }
    writer.flush();
    // every byte of the mbox must have gone through, or it is not replaced
    struct stat status {};
    if (ok && !reader.failed() && (::fstat(fd, &status) != 0 || status.st_size != reached)) {
        report.fail(path, "its size changed while it was converted; left as it was");
        ok = false;
    }
    if (reader.failed()) {
        report.fail(path, "cannot be read: " + errno_text());
        ok = false;
    } else if (writer.failed()) {
        report.fail(path, std::string("cannot write the new mbox: ") + std::strerror(writer.error()));
        ok = false;
    }
    return converted;
}

}  // namespace

bool is_mbox(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat status {};
    char start[5] = {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    const bool from = regular && ::read(fd, start, sizeof start) == static_cast<ssize_t>(sizeof start) &&
                      std::memcmp(start, "From ", sizeof start) == 0;
    ::close(fd);
    return from;
}

void convert_mbox(const std::string& path, const MboxJob& job, RunReport& report) {
    std::string why;
    MessageFile mbox;
    // the directory held from here on: every later name is taken relative
    // to it, never by the path again
    if (!open_message_file(path.c_str(), mbox, why, job.dry_run ? O_RDONLY : O_RDWR)) {
        report.fail(path, why);
        return;
    }
    // a dry run only reads, and leaves no trace, not even a lock file
    DotLock dot_lock;
    if (!job.dry_run && !dot_lock.take(mbox, job.lock_wait_seconds, why)) {
        report.fail(path, why);
        return;
    }
    // the name now, under the dot lock: a delivery may have replaced the file
    if (!job.dry_run) {
        const UniqueFd now(::openat(mbox.directory.get(), mbox.name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
        if (!now.valid()) {
            report.fail(path, errno == ELOOP ? "replaced by a symbolic link while opened" : errno_text());
            return;
        }
        mbox.file = UniqueFd(::fcntl(now.get(), F_DUPFD_CLOEXEC, 0));
    }
    struct stat original {};
    if (!mbox.file.valid() || ::fstat(mbox.file.get(), &original) != 0) {
        report.fail(path, errno_text());
        return;
    }
    if (!S_ISREG(original.st_mode)) {
        report.fail(path, "not a regular file");
        return;
    }
    if (!job.dry_run && !take_write_lock(mbox.file.get(), job.lock_wait_seconds, why)) {
        report.fail(path, why);
        return;
    }
    if (!job.dry_run && !directory_still_at(mbox.directory_name, mbox.directory.get())) {
        report.fail(path, "its directory was renamed or replaced while it was opened; left as it is");
        return;
    }
    report.bytes_total.fetch_add(static_cast<std::uint64_t>(original.st_size), std::memory_order_relaxed);
    if (!job.dry_run && remove_left_temp_files(mbox.directory.get()) > 0) {
        report.notice(mbox.directory_name, "cannot remove a stale temporary file: " + errno_text());
    }

    Scan scan;
    if (!scan_mbox(mbox.file.get(), path, job, report, scan) || !scan.any || stop_requested()) return;

    TempFile out(mbox.directory.get(), mbox.directory_name, TempCleanup::later_run, why);
    if (!out.valid()) {
        report.fail(path, "cannot create the new mbox beside it: " + why);
        return;
    }
    // the owner first: when it cannot be kept, nothing is converted
    bool group_kept = true;
    if (!give_owner(out.fd(), original, group_kept, why)) {
        report.fail(path, why);
        return;
    }
    bool ok = false;
    const std::uint64_t converted = rewrite_mbox(mbox.file.get(), out.fd(), path, scan, job, report, ok);
    if (!ok) return;
    const struct timespec times[2] = {original.st_atim, original.st_mtim};
    if (!give_mode(out.fd(), mbox.file.get(), original, group_kept, why)) {
        report.fail(path, why);
        return;
    }
    if (::futimens(out.fd(), times) != 0 || ::fsync(out.fd()) != 0) {
        report.fail(path, "cannot write the new mbox: " + errno_text());
        return;
    }
    struct stat named {};
    if (::fstatat(mbox.directory.get(), mbox.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(named, original)) {
        report.fail(path, "replaced by another file while converted; that file is left as it is");
        return;
    }
    if (!directory_still_at(mbox.directory_name, mbox.directory.get())) {
        report.fail(path, "its directory was renamed or replaced while it was converted; left as it is");
        return;
    }
    if (!out.link_over(mbox.name, why)) {
        report.fail(path, why);
        return;
    }
    ::fsync(mbox.directory.get());
    report.converted.fetch_add(converted, std::memory_order_relaxed);
}
