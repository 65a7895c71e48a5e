// mbox conversion, in place. Under the locks (dot lock, fcntl, flock) two
// passes: the first finds the first message to convert (an mbox with none
// is never written), the second writes the new tail, from that message on,
// to a journal beside the mbox; only once the journal is complete on disk
// is the tail written over the mbox and the mbox cut or lengthened to its
// new size. The mbox keeps its inode, owner, mode and ACL, and a writer
// that opened it before the run and waits for a lock appends to the very
// file that the run rewrote.
#include "folder/mbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "core/file_io.h"
#include "folder/folder_files.h"
#include "fs/held_folder.h"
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

// Waits for the write locks on the whole file, fcntl then flock (the order
// delivery agents take them in, after the dot lock), asking again and again
// rather than blocking, so that a stop signal taken by another thread ends
// the wait too.
bool take_write_locks(int fd, int wait_seconds, std::string& why) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;  // the whole file, also what is appended later
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
    bool range_held = false;
    for (;;) {
        if (!range_held) range_held = ::fcntl(fd, F_SETLK, &range) == 0;
        const char* kind = "fcntl";
        if (range_held) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
            kind = "flock";
        }
        if (errno != EAGAIN && errno != EACCES && errno != EINTR && errno != EWOULDBLOCK) {
            why = std::string("cannot lock (") + kind + "): " + errno_text();
            return false;
        }
        if (stop_requested()) {
            why = "stopped while waiting for the lock";
            return false;
        }
        if (std::chrono::steady_clock::now() > give_up) {
            why = std::string("locked by another program (") + kind + ")";
            return false;
        }
        std::this_thread::sleep_for(LOCK_RETRY);
    }
}

// The journal of an in-place rewrite, ".NAME.tavelmor-journal" beside the
// mbox: a head of fixed size, then the mbox's new tail (from its first
// changed message on). Its stage says how far the rewrite got, so that a
// run that was cut short is finished by the next one, with whatever a
// writer appended meanwhile kept:
//   '0' the journal is being written: the mbox is untouched
//   '1' the journal is complete: the mbox may be being written
//   '2' the mbox was lengthened to its new size (a tail longer than the old)
//   '3' what lies past the new end was zeroed, and the mbox is being cut there
constexpr std::size_t JOURNAL_HEAD = 128;
constexpr char JOURNAL_MAGIC[] = "tavelmor-journal 1 ";
constexpr std::size_t STAGE_AT = sizeof JOURNAL_MAGIC - 1;

std::string journal_name(const std::string& mbox_name) { return "." + mbox_name + ".tavelmor-journal"; }

struct JournalHead {
    char stage = '0';
    std::uint64_t first = 0;     // where the new tail goes
    std::uint64_t old_size = 0;  // the mbox's size when the journal was written
    std::uint64_t tail = 0;      // the new tail's length
    std::uint64_t device = 0;    // the mbox the journal belongs to
    std::uint64_t inode = 0;
    std::uint64_t new_size() const { return first + tail; }
};

bool write_head(int fd, const JournalHead& head) {
    char text[JOURNAL_HEAD];
    std::memset(text, ' ', sizeof text);
    const int n = std::snprintf(text, sizeof text, "%s%c %llu %llu %llu %llu %llu", JOURNAL_MAGIC, head.stage,
                                static_cast<unsigned long long>(head.first),
                                static_cast<unsigned long long>(head.old_size),
                                static_cast<unsigned long long>(head.tail),
                                static_cast<unsigned long long>(head.device),
                                static_cast<unsigned long long>(head.inode));
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof text) return false;
    text[n] = ' ';
    text[sizeof text - 1] = '\n';
    return ::pwrite(fd, text, sizeof text, 0) == static_cast<ssize_t>(sizeof text);
}

bool read_head(int fd, JournalHead& head) {
    char text[JOURNAL_HEAD + 1] = {};
    if (::pread(fd, text, JOURNAL_HEAD, 0) != static_cast<ssize_t>(JOURNAL_HEAD)) return false;
    if (std::strncmp(text, JOURNAL_MAGIC, STAGE_AT) != 0) return false;
    unsigned long long fields[5] = {};
    char stage = 0;
    if (std::sscanf(text + STAGE_AT, "%c %llu %llu %llu %llu %llu", &stage, &fields[0], &fields[1], &fields[2],
                    &fields[3], &fields[4]) != 6) {
        return false;
    }
    if (stage < '0' || stage > '3') return false;
    head = JournalHead{stage, fields[0], fields[1], fields[2], fields[3], fields[4]};
    return head.first <= head.old_size;
}

// The stage moved on, on disk before the step it allows.
bool mark_stage(int fd, JournalHead& head, char stage) {
    head.stage = stage;
    return ::pwrite(fd, &stage, 1, STAGE_AT) == 1 && ::fsync(fd) == 0;
}

// n bytes from `in` at `from` to `out` at `to`.
bool copy_between(int in, off_t from, int out, off_t to, std::size_t n) {
    while (n > 0) {
        const ssize_t done = ::copy_file_range(in, &from, out, &to, n, 0);
        if (done <= 0) break;
        n -= static_cast<std::size_t>(done);
    }
    // a file system that cannot copy ranges gets the bytes read and written
    std::vector<unsigned char> block(n > 0 ? READ_BLOCK : 0);
    while (n > 0) {
        const ssize_t got = ::pread(in, block.data(), std::min(n, block.size()), from);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        std::size_t put = 0;
        while (put < static_cast<std::size_t>(got)) {
            const ssize_t wrote = ::pwrite(out, block.data() + put, static_cast<std::size_t>(got) - put,
                                           to + static_cast<off_t>(put));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) return false;
            put += static_cast<std::size_t>(wrote);
        }
        from += got;
        to += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool zero_range(int fd, off_t from, std::size_t n) {
    const std::vector<unsigned char> zeros(std::min(n, READ_BLOCK), 0);
    while (n > 0) {
        const std::size_t step = std::min(n, zeros.size());
        if (::pwrite(fd, zeros.data(), step, from) != static_cast<ssize_t>(step)) return false;
        from += static_cast<off_t>(step);
        n -= step;
    }
    return true;
}

// The journal's tail written over the mbox from `first` on, the mbox cut or
// lengthened to its new size, each step marked in the journal first.
bool apply_journal(int mbox, int journal, JournalHead& head, std::string& why) {
    const auto new_size = static_cast<off_t>(head.new_size());
    const auto old_size = static_cast<off_t>(head.old_size);
    const char* failed_step = nullptr;
    if (new_size > old_size && head.stage == '1') {
        if (::ftruncate(mbox, new_size) != 0 || ::fsync(mbox) != 0) failed_step = "lengthen";
        else if (!mark_stage(journal, head, '2')) failed_step = "mark";
    }
    if (failed_step == nullptr &&
        (!copy_between(journal, static_cast<off_t>(JOURNAL_HEAD), mbox, static_cast<off_t>(head.first),
                       static_cast<std::size_t>(head.tail)) ||
         ::fsync(mbox) != 0)) {
        failed_step = "write";
    }
    if (failed_step == nullptr && new_size < old_size) {
        if (!zero_range(mbox, new_size, static_cast<std::size_t>(old_size - new_size)) || ::fsync(mbox) != 0) {
            failed_step = "write";
        } else if (!mark_stage(journal, head, '3')) {
            failed_step = "mark";
        } else if (::ftruncate(mbox, new_size) != 0 || ::fsync(mbox) != 0) {
            failed_step = "cut";
        }
    }
    if (failed_step != nullptr) {
        why = std::string("cannot ") + failed_step + " the mbox in place (" + errno_text() +
              "); the journal is kept for the next run to finish";
        return false;
    }
    return true;
}

// Where the mbox ended when a run was cut short at the journal's stage, as
// told by the bytes: what a writer appended since begins there with "From ",
// never with the zero bytes that a lengthening or zeroing left.
off_t end_when_cut_short(int mbox, const JournalHead& head, off_t size) {
    const auto new_size = static_cast<off_t>(head.new_size());
    const auto old_size = static_cast<off_t>(head.old_size);
    const auto zero_at = [&](off_t at) {
        unsigned char c = 1;
        return size > at && ::pread(mbox, &c, 1, at) == 1 && c == 0;
    };
    switch (head.stage) {
        case '1':
            return new_size > old_size && zero_at(old_size) ? new_size : old_size;
        case '2':
            return new_size;
        default:  // '3'
            return zero_at(new_size) ? old_size : new_size;
    }
}

// Finishes the rewrite that a journal left by a run that was cut short
// describes, keeping what was appended since; or, when the journal was not
// complete, removes it (the mbox was not touched). True when there is no
// journal left; else `why` says why.
bool finish_journal(const MessageFile& mbox, const struct stat& status, const FolderReport& report,
                    const std::string& path, std::string& why) {
    const std::string name = journal_name(mbox.name);
    const UniqueFd journal(::openat(mbox.directory.get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!journal.valid()) {
        if (errno == ENOENT) return true;
        why = "cannot open the journal " + name + " of an interrupted run: " + errno_text();
        return false;
    }
    struct stat journal_status {};
    JournalHead head;
    if (::fstat(journal.get(), &journal_status) != 0 || !S_ISREG(journal_status.st_mode) ||
        (journal_status.st_uid != ::geteuid() && journal_status.st_uid != status.st_uid)) {
        why = "a file named as its journal (" + name + ") is not one this tool wrote; both left";
        return false;
    }
    const bool readable = read_head(journal.get(), head);
    if (readable && head.stage != '0' &&
        (head.device != static_cast<std::uint64_t>(status.st_dev) || head.inode != static_cast<std::uint64_t>(status.st_ino) ||
         journal_status.st_size < static_cast<off_t>(JOURNAL_HEAD + head.tail))) {
        why = "the journal " + name + " belongs to another mbox or is damaged; both left";
        return false;
    }
    if (readable && head.stage != '0') {
        const off_t end = end_when_cut_short(mbox.file.get(), head, status.st_size);
        if (status.st_size < end) {
            why = "shorter than its journal " + name + " says; both left";
            return false;
        }
        // what was appended since the run was cut short goes to the end of
        // the journal's tail, and the journal then stands for the mbox as it
        // is now: finishing can itself be cut short and finished again
        std::vector<unsigned char> appended(static_cast<std::size_t>(status.st_size - end));
        if (!appended.empty() &&
            (::pread(mbox.file.get(), appended.data(), appended.size(), end) != static_cast<ssize_t>(appended.size()) ||
             ::pwrite(journal.get(), appended.data(), appended.size(), static_cast<off_t>(JOURNAL_HEAD + head.tail)) !=
                 static_cast<ssize_t>(appended.size()) ||
             ::fsync(journal.get()) != 0)) {
            why = "cannot keep what was appended since an interrupted conversion (" + errno_text() +
                  "); the journal is kept";
            return false;
        }
        head.tail += appended.size();
        head.old_size = static_cast<std::uint64_t>(status.st_size);
        // in one write: the journal must never read as incomplete now
        head.stage = '1';
        if (!write_head(journal.get(), head) || ::fsync(journal.get()) != 0) {
            why = "cannot write the journal " + name + ": " + errno_text();
            return false;
        }
        if (!apply_journal(mbox.file.get(), journal.get(), head, why)) return false;
        report.notice(path, "finished a conversion that an interrupted run left");
    }
    if (::unlinkat(mbox.directory.get(), name.c_str(), 0) != 0) {
        why = "cannot remove the journal " + name + ": " + errno_text();
        return false;
    }
    ::fsync(mbox.directory.get());
    return true;
}

// Copies [from, from + n) of `in` to the end of `out`, after what the
// writer holds.
bool copy_range(int in, off_t from, std::size_t n, BufferedFile& writer, int out) {
    writer.flush();
    if (writer.failed()) return false;
    const off_t to = ::lseek(out, 0, SEEK_CUR);
    return to >= 0 && copy_between(in, from, out, to, n) &&
           ::lseek(out, to + static_cast<off_t>(n), SEEK_SET) == to + static_cast<off_t>(n);
}

std::string message_label(const std::string& mbox, std::uint64_t number) {
    return mbox + ": message " + std::to_string(number);
}

// The message of a chunk without its mboxrd quoting, in `out`.
void unquoted_message(const unsigned char* bytes, const MboxChunk& chunk, std::vector<unsigned char>& out) {
    out.clear();
    unquote_mboxrd(bytes + chunk.envelope_end, chunk.separator_at - chunk.envelope_end, out);
}

// Whether the chunk's message is to be converted: most are left by their
// header alone, and need no copy; the rest are judged whole. Nothing when
// it is to be converted, else why it is left. One with a Content-Length
// field is reported and left.
std::optional<LeftAlone> to_convert(const unsigned char* bytes, const MboxChunk& chunk,
                                    const std::string& label, const FolderReport& report,
                                    std::vector<unsigned char>& header, std::vector<unsigned char>& scratch) {
    const unsigned char* message = bytes + chunk.envelope_end;
    header.clear();
    unquote_mboxrd(message, header_length(message, chunk.separator_at - chunk.envelope_end), header);
    const bool before = converted_before(header.data(), header.size());
    const auto left = [&](MailVerdict verdict) { return before ? LeftAlone::converted_before : left_alone_for(verdict); };
    if (!may_convert_stored(header.data(), header.size(), scratch)) {
        return left(judge_stored(header.data(), header.size(), scratch));
    }
    const bool content_length = has_content_length(header.data(), header.size());
    // what in a multipart or a forwarded message is converted: only the whole tells
    unquoted_message(bytes, chunk, header);
    const MailVerdict verdict = judge_stored(header.data(), header.size(), scratch);
    if (verdict != MailVerdict::convert) return left(verdict);
    if (!content_length) return std::nullopt;
    report.notice(label, "has a Content-Length field; left unchanged");
    return LeftAlone::content_length;
}

void count_seen(const FolderReport& report, const MboxChunk& chunk) {
    report.seen();
    report.run().messages_total.fetch_add(1, std::memory_order_relaxed);
    report.run().bytes_seen.fetch_add(chunk.end, std::memory_order_relaxed);
}

struct Scan {
    bool any = false;          // a message to convert was found
    off_t first = 0;           // where it begins
    std::uint64_t number = 0;  // its number, from 1
};

// The first pass: judges messages until the first one to convert (a dry run
// lists them all). Messages before it are seen and left alone here.
bool scan_mbox(int fd, const std::string& path, const MboxJob& job, const FolderReport& report, Scan& scan) {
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
        if (const auto left = to_convert(bytes, chunk, label, report, header, scratch)) {
            report.leave_alone(*left);
        } else if (job.dry_run) {
            const std::size_t line = chunk.envelope_end > 0 ? chunk.envelope_end - 1 : 0;
            report.list(label + " (" + std::string(reinterpret_cast<const char*>(bytes), line) + ")");
            report.converted();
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

// The second pass: the mbox's new tail into `out`, from the first message
// to convert on. Returns the number converted; `ok` false after a failure.
std::uint64_t rewrite_mbox(int fd, int out, const std::string& path, const Scan& scan, const MboxJob& job,
                           const FolderReport& report, bool& ok) {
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
    off_t reached = scan.first;  // every byte before this is in the new tail
    ok = true;
    while (ok && reader.next(bytes, chunk, offset)) {
        // stopped: the rest stays as it is
        if (stop_requested()) break;
        ++number;
        const std::string label = message_label(path, number);
        StoredConversion conversion;
        std::optional<LeftAlone> left = to_convert(bytes, chunk, label, report, message, scratch);
        if (!left) {
            unquoted_message(bytes, chunk, message);
            conversion = convert_stored(message.data(), message.size(), job.options, scratch);
            if (conversion.failed) report.fail(label, "too big to convert in memory");
            left = left_alone_for(conversion.verdict);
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
            if (!conversion.failed) report.leave_alone(*left);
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
        report.fail(path, std::string("cannot write the journal: ") + std::strerror(writer.error()));
        ok = false;
    }
    return converted;
}

}  // namespace

bool is_mbox(const HeldFile& held) {
    std::string reason;
    const UniqueFd fd(open_held_file(held, O_RDONLY, reason));
    char start[5] = {};
    const ssize_t got = fd.valid() ? ::read(fd.get(), start, sizeof start) : -1;
    return got == 0 || (got == static_cast<ssize_t>(sizeof start) && std::memcmp(start, "From ", sizeof start) == 0);
}

void convert_mbox(const HeldFile& held, const MboxJob& job, const FolderReport& report) {
    const std::string& path = held.shown;
    std::string why;
    MessageFile mbox;
    // the directory held since the run began: every name is taken relative
    // to it, never by the path again
    if (!open_held_message(held, mbox, why, job.dry_run ? O_RDONLY : O_RDWR)) {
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
        mbox.file = UniqueFd(open_held_file(held, O_RDWR, why));
        if (!mbox.file.valid()) {
            report.fail(path, why);
            return;
        }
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
    if (!job.dry_run && !take_write_locks(mbox.file.get(), job.lock_wait_seconds, why)) {
        report.fail(path, why);
        return;
    }
    report.run().bytes_total.fetch_add(static_cast<std::uint64_t>(original.st_size),
                                       std::memory_order_relaxed);
    if (!job.dry_run && !finish_journal(mbox, original, report, path, why)) {
        report.fail(path, why);
        return;
    }
    if (!job.dry_run && ::fstat(mbox.file.get(), &original) != 0) {
        report.fail(path, errno_text());
        return;
    }

    Scan scan;
    if (!scan_mbox(mbox.file.get(), path, job, report, scan) || !scan.any || stop_requested()) return;

    // the new tail into the journal, complete on disk before the mbox is touched
    const std::string name = journal_name(mbox.name);
    UniqueFd journal(::openat(mbox.directory.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!journal.valid()) {
        report.fail(path, "cannot create the journal " + name + " beside it: " + errno_text());
        return;
    }
    JournalHead head;
    head.first = static_cast<std::uint64_t>(scan.first);
    head.old_size = static_cast<std::uint64_t>(original.st_size);
    head.device = static_cast<std::uint64_t>(original.st_dev);
    head.inode = static_cast<std::uint64_t>(original.st_ino);
    bool ok = write_head(journal.get(), head) &&
              ::lseek(journal.get(), static_cast<off_t>(JOURNAL_HEAD), SEEK_SET) == static_cast<off_t>(JOURNAL_HEAD);
    if (!ok) report.fail(path, "cannot write the journal: " + errno_text());
    const std::uint64_t converted = ok ? rewrite_mbox(mbox.file.get(), journal.get(), path, scan, job, report, ok) : 0;
    struct stat written {};
    if (ok && (::fstat(journal.get(), &written) != 0 || ::fsync(journal.get()) != 0)) {
        report.fail(path, "cannot write the journal: " + errno_text());
        ok = false;
    }
    head.tail = ok ? static_cast<std::uint64_t>(written.st_size) - JOURNAL_HEAD : 0;
    if (ok && (!write_head(journal.get(), head) || !mark_stage(journal.get(), head, '1'))) {
        report.fail(path, "cannot write the journal: " + errno_text());
        ok = false;
    }
    if (ok) ::fsync(mbox.directory.get());
    struct stat now {};
    if (ok && (::fstat(mbox.file.get(), &now) != 0 || now.st_size != original.st_size)) {
        report.fail(path, "written by a program that takes no lock while it was converted; left as it is");
        ok = false;
    }
    if (!ok) {
        ::unlinkat(mbox.directory.get(), name.c_str(), 0);
        return;
    }
    if (!apply_journal(mbox.file.get(), journal.get(), head, why)) {
        report.fail(path, why);
        return;
    }
    // mail readers tell new mail by the times: they stay as they were
    const struct timespec times[2] = {original.st_atim, original.st_mtim};
    ::futimens(mbox.file.get(), times);
    ::unlinkat(mbox.directory.get(), name.c_str(), 0);
    ::fsync(mbox.directory.get());
    report.converted(converted);
}
