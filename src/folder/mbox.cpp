// mbox conversion (or its undo), in place, in five steps: lock (dot lock,
// fcntl, flock), recover (whatever an earlier run left in a journal), scan
// (the first message to rewrite; an mbox with none is never written), write the
// journal (the new tail from that message on, with all that the rewrite
// needs), apply (the journal over the mbox). The mbox keeps its inode,
// owner, mode, ACL and times, and a writer that opened it before the run
// and waits for a lock appends to the very file that the run rewrote.
// Every file step is fs/'s.
#include "folder/mbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "assembly/undo.h"
#include "folder/folder_files.h"
#include "folder/mbox_text.h"
#include "folder/stored_message.h"
#include "fs/held_folder.h"
#include "fs/mbox_file.h"
#include "fs/mbox_journal.h"
#include "fs/mbox_lock.h"
#include "fs/message_file.h"

namespace {

constexpr std::size_t READ_BLOCK = std::size_t{1} << 20;

// A chunk's message judged by its header, and the buffers it lives in.
struct ChunkMessage {
    std::optional<StoredMessage> stored;  // nothing when memory ran out
    std::vector<unsigned char> message;   // the message unquoted: its header alone until judged whole
    std::vector<unsigned char> scratch;   // what went under the read rule
    // what the header was judged from: its length in the chunk, and whether
    // it was unquoted
    std::size_t header_size = 0;
    bool header_quoted = true;
};

// The chunk's message judged by its header, as the whole message will have
// it (unquoted where the mbox quotes): that value also frames the chunk
// (its Content-Length) and tells an IMAP server's marks. Null when memory
// runs out.
const EntityHeader* judge_header(const unsigned char* bytes, const MboxChunk& chunk, bool undo,
                                 ChunkMessage& m) {
    m.stored.reset();
    const unsigned char* at = bytes + chunk.envelope_end;
    m.header_size = header_length(at, chunk.separator_at - chunk.envelope_end);
    m.header_quoted = chunk.quoted;
    m.message.clear();
    try {
        if (chunk.quoted) {
            unquote_mboxrd(at, m.header_size, m.message);
        } else {
            m.message.assign(at, at + m.header_size);
        }
        m.stored = judge_stored_header(m.message.data(), m.message.size(), m.scratch, undo);
        return &m.stored->plan.header;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// True when the header was judged from what the chunk, as framed, holds:
// only a Content-Length that reaches past the next "From " line (an mbox
// that does not quote, its header holding a quoted line) or whose body is
// empty where the separator closed the header can make it other.
bool judged_as_framed(const unsigned char* bytes, const MboxChunk& chunk, const ChunkMessage& m) {
    const std::size_t header =
        header_length(bytes + chunk.envelope_end, chunk.separator_at - chunk.envelope_end);
    return header == m.header_size && (chunk.quoted == m.header_quoted || m.message.size() == header);
}

// The mbox's messages one chunk at a time; the buffer holds the current
// chunk and what has been read after it, never more than a chunk and a block.
class ChunkReader {
public:
    ChunkReader(int fd, off_t start) : fd_(fd), base_(start) {}

    // The next chunk, its bytes at `bytes`; false at the end or on a read
    // error (then `failed`). `judge(bytes, chunk)` judges the chunk's
    // message by its header, the chunk cut at the next "From " line, and
    // gives the header value (null when there is none), whose
    // Content-Length may then delimit the chunk instead.
    template <typename Judge>
    bool next(const unsigned char*& bytes, MboxChunk& chunk, off_t& offset, Judge judge) {
        for (;;) {
            if (begin_ == used_ && eof_) return false;
            const std::size_t end =
                begin_ == used_ ? used_ : chunk_end(buffer_.data(), used_, std::max(scanned_, begin_));
            if (begin_ < used_ && (end < used_ || eof_)) {
                // a right Content-Length may reach past "From " lines of the body
                const std::size_t size = end - begin_;
                const unsigned char* first = buffer_.data() + begin_;
                const EntityHeader* header = judge(first, cut_chunk(first, 0, size));
                std::optional<Counted> counted;
                if (header != nullptr) counted = counted_chunk(size, *header);
                if (failed_) return false;
                bytes = buffer_.data() + begin_;
                chunk = cut_chunk(bytes, 0, counted ? counted->size : size);
                if (counted) {
                    chunk.separator_at = counted->body_end;
                    chunk.quoted = counted->body_end <= size;
                }
                offset = base_ + static_cast<off_t>(begin_);
                begin_ += chunk.end;
                scanned_ = begin_;
                return true;
            }
            // a line feed near the end may start an envelope once more is read
            scanned_ = used_ > 6 ? used_ - 6 : 0;
            if (!read_more()) return false;
        }
    }

    bool failed() const { return failed_; }

private:
    // A chunk that its Content-Length delimits: where its body ends and the
    // chunk does, from its first byte.
    struct Counted {
        std::size_t body_end = 0;
        std::size_t size = 0;
    };

    // The chunk at begin_ as its header's Content-Length delimits it, when
    // that is right; `size` is its length up to the next "From " line. The
    // bytes after the counted body are looked at where they lie, so a wrong
    // length never makes the buffer hold more than the chunk; a right one
    // is read into it whole.
    std::optional<Counted> counted_chunk(std::size_t size, const EntityHeader& header) {
        const std::optional<CountedBody> body = counted_body(buffer_.data(), begin_, begin_ + size, header);
        struct stat status {};
        if (!body || !status_of(fd_, status)) return std::nullopt;
        const std::uint64_t at = static_cast<std::uint64_t>(base_) + begin_;
        const std::uint64_t body_at = body->at - begin_;
        const auto file_size = static_cast<std::uint64_t>(status.st_size);
        if (file_size < at + body_at || body->length > file_size - at - body_at) return std::nullopt;
        const std::uint64_t body_end = body_at + body->length;
        // the body's last byte, then what follows it
        unsigned char after[1 + COUNTED_LOOKAHEAD];
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(COUNTED_LOOKAHEAD, file_size - at - body_end));
        if (!bytes_at(at + body_end - 1, after, 1 + n)) return std::nullopt;
        const std::optional<std::size_t> separator =
            counted_separator(after + 1, n, body->length == 0 || after[0] == '\n');
        if (!separator) return std::nullopt;
        const Counted counted{static_cast<std::size_t>(body_end),
                              static_cast<std::size_t>(body_end) + *separator};
        while (used_ - begin_ < counted.size) {
            if (eof_ || !read_more()) return std::nullopt;  // cut short meanwhile
        }
        return counted;
    }

    // n bytes at a file offset, from the buffer when it holds them.
    bool bytes_at(std::uint64_t at, unsigned char* to, std::size_t n) {
        const auto base = static_cast<std::uint64_t>(base_);
        if (at >= base && at + n <= base + used_) {
            std::memcpy(to, buffer_.data() + (at - base), n);
            return true;
        }
        return read_at(fd_, to, n, at) == static_cast<ssize_t>(n);
    }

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
        const ssize_t got = read_at(fd_, buffer_.data() + used_, buffer_.size() - used_,
                                    static_cast<std::uint64_t>(base_) + used_);
        if (got < 0) {
            failed_ = true;
            return false;
        }
        if (got == 0) eof_ = true;
        used_ += static_cast<std::size_t>(got);
        return true;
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

std::string message_label(const std::string& mbox, std::uint64_t number) {
    return mbox + ": message " + std::to_string(number);
}

// The message of a chunk without its mboxrd quoting (as it stands where the
// mbox does not quote), in `out`.
void unquoted_message(const unsigned char* bytes, const MboxChunk& chunk, std::vector<unsigned char>& out) {
    out.clear();
    if (!chunk.quoted) {
        out.assign(bytes + chunk.envelope_end, bytes + chunk.separator_at);
        return;
    }
    unquote_mboxrd(bytes + chunk.envelope_end, chunk.separator_at - chunk.envelope_end, out);
}

// The chunk's message, judged by its header as the reader framed it,
// judged whole where the header does not leave it (no copy of the rest is
// made otherwise). `m.message` then begins with the message's header.
// False when memory runs out: `m.stored` then still holds the header's
// value, unless even that could not be made.
bool judge_whole(const unsigned char* bytes, const MboxChunk& chunk, bool undo, ChunkMessage& m) {
    // framed past its first guess: judged again from what it holds
    if (!m.stored || !judged_as_framed(bytes, chunk, m)) judge_header(bytes, chunk, undo, m);
    if (!m.stored) return false;
    try {
        StoredMessage& stored = *m.stored;
        if (!needs_whole(stored)) return true;
        // what in a multipart or a forwarded message is converted: only the
        // whole tells; a conversion's mark stands nowhere in most messages
        // (quoting never touches it), and for taking back the header then
        // says all
        const unsigned char* at = bytes + chunk.envelope_end;
        if (!undo || may_hold_conversion(at, chunk.separator_at - chunk.envelope_end)) {
            unquoted_message(bytes, chunk, m.message);
        }
        read_stored_whole(stored, m.message.data(), m.message.size(), m.scratch);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Why a judged message is left alone; nothing when it is converted, or
// when it could not be judged (`judged` false: it then fails as one too big
// to convert).
std::optional<LeftAlone> left_for(const ChunkMessage& m, bool judged) {
    if (!judged || stored_changes(*m.stored)) return std::nullopt;
    return left_alone_for(stored_verdict(*m.stored));
}

// Says that the mbox is left because a message's header could not be read
// in memory: its Content-Length, which may frame it, is not known.
void fail_unread(const std::string& path, std::uint64_t number, const FolderReport& report) {
    report.fail(path,
                "message " + std::to_string(number) +
                    ": its header does not fit in memory, so where it ends is not known; left as it is");
}

// Where an IMAP server has marked the mbox as one it indexes: the field
// and the message that carries it.
struct ServerMark {
    const char* field = nullptr;
    std::uint64_t number = 0;
};

// Notes the mark in the message's header, unless one was found before or
// the job converts such mboxes too. True when the mbox is marked.
bool marked_by_server(const EntityHeader& header, std::uint64_t number, const MboxJob& job,
                      ServerMark& mark) {
    if (mark.field == nullptr && !job.convert_indexed) {
        mark = ServerMark{server_index_field(header, number == 1), number};
    }
    return mark.field != nullptr;
}

// Says why a marked mbox is left as it is: no failure, and the way that works.
void say_left_for_server(const std::string& path, const ServerMark& mark, bool undo,
                         const FolderReport& report) {
    report.notice(path, std::string("left alone: an IMAP server indexes it (") + mark.field + " in message " +
                            std::to_string(mark.number) +
                            "), and a rewrite from outside would corrupt that index; " +
                            (undo ? "take its conversions back" : "convert its mail") +
                            " over IMAP (the mbsync round trip in the README), or with -indexed once the "
                            "index is gone");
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
    ServerMark mark;           // an IMAP server's, once found: nothing is converted
    // that message as judged, and the buffers it lives in: the rewrite
    // takes it over instead of judging it again
    std::size_t size = 0;  // its chunk's
    ChunkMessage message;
    bool judged = false;  // false: too big to judge whole in memory
};

// The mark of an IMAP server anywhere in the mbox, for a dry run, which
// lists nothing of a marked mbox. The headers are read for it in a pass of
// its own, before the pass that lists. False when a read fails (`unread`:
// a header did not fit in memory).
bool find_server_mark(int fd, const MboxJob& job, ServerMark& mark, std::uint64_t& unread) {
    ChunkReader reader(fd, 0);
    const unsigned char* bytes = nullptr;
    MboxChunk chunk;
    off_t offset = 0;
    ChunkMessage m;
    const auto judge = [&](const unsigned char* at, const MboxChunk& first_cut) {
        return judge_header(at, first_cut, job.options.undo, m);
    };
    for (std::uint64_t number = 1; !stop_requested() && reader.next(bytes, chunk, offset, judge); ++number) {
        if (m.stored && !judged_as_framed(bytes, chunk, m)) judge_header(bytes, chunk, job.options.undo, m);
        if (!m.stored) {
            unread = number;
            return false;
        }
        if (marked_by_server(m.stored->plan.header, number, job, mark)) break;
    }
    return !reader.failed();
}

// The first pass: judges messages until the first one to convert (a dry run
// lists them all). Messages before it are seen and left alone here.
bool scan_mbox(int fd, const std::string& path, const MboxJob& job, const FolderReport& report, Scan& scan) {
    ChunkReader reader(fd, 0);
    const unsigned char* bytes = nullptr;
    MboxChunk chunk;
    off_t offset = 0;
    ChunkMessage& m = scan.message;
    const bool undo = job.options.undo;
    std::uint64_t number = 0;
    if (job.dry_run) {
        std::uint64_t unread = 0;
        if (!find_server_mark(fd, job, scan.mark, unread)) {
            if (unread > 0) {
                fail_unread(path, unread, report);
            } else {
                report.fail(path, "cannot be read: " + errno_text());
            }
            return false;
        }
    }
    const auto judge = [&](const unsigned char* at, const MboxChunk& first_cut) {
        return judge_header(at, first_cut, undo, m);
    };
    while (!stop_requested() && reader.next(bytes, chunk, offset, judge)) {
        ++number;
        const std::string label = message_label(path, number);
        const bool judged = judge_whole(bytes, chunk, undo, m);
        if (!m.stored) {
            fail_unread(path, number, report);
            return false;
        }
        const bool marked = marked_by_server(m.stored->plan.header, number, job, scan.mark);
        // one too big to judge in memory is converted, or fails, in the rewrite
        const std::optional<LeftAlone> left = left_for(m, judged);
        if (left) {
            report.leave_alone(*left);
        } else if (marked) {
            report.leave_alone(LeftAlone::server_index);
        } else if (job.dry_run) {
            const std::size_t line = chunk.envelope_end > 0 ? chunk.envelope_end - 1 : 0;
            report.list(label + " (" + std::string(reinterpret_cast<const char*>(bytes), line) + ")");
            report.converted();
        } else {
            scan.any = true;
            scan.first = offset;
            scan.number = number;
            scan.size = chunk.end;
            scan.judged = judged;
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

// The second pass: the mbox's new tail into the journal, from the first
// message to convert on. Returns the number converted; `ok` false after a
// failure. Once an IMAP server's mark is found (`scan.mark`), nothing more
// is written and every message is left as it is.
std::uint64_t rewrite_mbox(int fd, JournalWriter& journal, const std::string& path, Scan& scan,
                           const MboxJob& job, const FolderReport& report, bool& ok) {
    ChunkReader reader(fd, scan.first);
    const unsigned char* bytes = nullptr;
    MboxChunk chunk;
    off_t offset = scan.first;
    // the first to convert was judged by the scan, in the buffers taken over
    ChunkMessage m = std::move(scan.message);
    bool first = true;
    const bool undo = job.options.undo;
    std::string quoted;
    std::uint64_t converted = 0;
    std::uint64_t number = scan.number - 1;
    off_t reached = scan.first;  // every byte before this is in the new tail
    ok = true;
    const auto judge = [&](const unsigned char* at, const MboxChunk& first_cut) -> const EntityHeader* {
        // the scan's value frames its chunk as it did in the scan
        if (first && m.stored) return &m.stored->plan.header;
        return judge_header(at, first_cut, undo, m);
    };
    while (reader.next(bytes, chunk, offset, judge)) {
        // stopped: the rest stays as it is
        if (stop_requested()) break;
        ++number;
        const std::string label = message_label(path, number);
        StoredConversion conversion;
        bool judged = scan.judged;
        if (!first || chunk.end != scan.size) {
            if (first) m.stored.reset();  // not the chunk the scan judged
            judged = judge_whole(bytes, chunk, undo, m);
        }
        first = false;
        if (!m.stored) {
            fail_unread(path, number, report);
            ok = false;
            return converted;
        }
        const EntityHeader& header = m.stored->plan.header;
        std::optional<LeftAlone> left = left_for(m, judged);
        if (scan.mark.field == nullptr && marked_by_server(header, number, job, scan.mark)) {
            // those converted so far stay as they are too
            for (; converted > 0; --converted) report.leave_alone(LeftAlone::server_index);
        }
        if (scan.mark.field != nullptr) {
            report.leave_alone(left.value_or(LeftAlone::server_index));
            count_seen(report, chunk);
            continue;
        }
        const bool counted = !left && header.content_length.found;
        if (!left) {
            if (judged) conversion = convert_stored(*m.stored, job.options);
            conversion.failed = conversion.failed || !judged;
            if (conversion.failed) report.fail(label, "too big to convert in memory");
            left = left_alone_for(conversion.verdict);
        }
        if (conversion.verdict == MailVerdict::convert && !conversion.failed) {
            quoted.clear();
            store_converted(reinterpret_cast<const unsigned char*>(conversion.bytes.data()),
                            conversion.bytes.size(), counted, quoted);
            journal.write(bytes, chunk.envelope_end);
            journal.write(quoted.data(), quoted.size());
            journal.write(bytes + chunk.separator_at, chunk.end - chunk.separator_at);
            ++converted;
        } else {
            // from the bytes already read: the floor of this I/O is one read and one write
            journal.write(bytes, chunk.end);
            if (!conversion.failed) report.leave_alone(*left);
        }
        count_seen(report, chunk);
        reached = offset + static_cast<off_t>(chunk.end);
    }
    if (scan.mark.field != nullptr) {
        if (reader.failed()) report.fail(path, "cannot be read: " + errno_text());
        ok = ok && !reader.failed();
        return 0;
    }
    // after a stop, the rest as it is
    struct stat now {};
    if (status_of(fd, now) && now.st_size > reached && stop_requested()) {
        journal.copy(fd, static_cast<std::uint64_t>(reached),
                     static_cast<std::uint64_t>(now.st_size - reached));
        reached = now.st_size;
    }
    // every byte of the mbox must have gone through, or it is not replaced
    if (reader.failed()) {
        report.fail(path, "cannot be read: " + errno_text());
        ok = false;
    } else if (!status_of(fd, now) || now.st_size != reached) {
        report.fail(path, "its size changed while it was converted; left as it was");
        ok = false;
    }
    return converted;
}

// The mbox opened by its name and locked: the dot lock, then (the name
// again, under it: a delivery may have replaced the file) fcntl and flock.
// A dry run only reads, and leaves no trace, not even a lock file.
bool lock_mbox(const HeldFile& held, const MboxJob& job, MessageFile& file, MboxLock& lock, HeldMbox& mbox,
               std::string& why) {
    // the directory held since the run began: every name is taken relative
    // to it, never by the path again
    if (!open_held_message(held, file, why, job.dry_run ? O_RDONLY : O_RDWR)) return false;
    mbox.directory = file.directory.get();
    mbox.name = file.name;
    mbox.shown = held.shown;
    if (!job.dry_run) {
        if (!lock.take_dot_lock(mbox.directory, mbox.name, held.shown, job.lock_wait_seconds, stop_requested,
                                why)) {
            return false;
        }
        // the name now, under the dot lock: a delivery may have replaced the file
        file.file = UniqueFd(open_held_file(held, O_RDWR, why));
        if (!file.file.valid()) return false;
    }
    mbox.file = file.file.get();
    // its size once no locking writer can append any more: one that held a
    // lock first has written by then
    if (!job.dry_run && !MboxLock::take_write_locks(mbox.file, job.lock_wait_seconds, stop_requested, why)) {
        return false;
    }
    if (!status_of(mbox.file, mbox.status)) {
        why = errno_text();
        return false;
    }
    // reading it is no sign that its new mail was read
    read_without_access_time(mbox.file);
    return true;
}

// Whatever an earlier run left in a journal, finished or rescued; false
// when the run goes no further with this mbox.
bool recover(HeldMbox& mbox, MboxLock& lock, const FolderReport& report) {
    std::string why;
    switch (recover_journal(mbox, stop_requested, why)) {
        case Recovery::none:
            return true;
        case Recovery::finished:
            report.notice(mbox.shown, "finished the rewrite that an interrupted run left");
            if (status_of(mbox.file, mbox.status)) return true;
            why = errno_text();
            break;
        case Recovery::stuck:
            lock.keep();
            break;
        default:
            break;
    }
    report.fail(mbox.shown, why);
    return false;
}

// The journal of the rewrite from the scan's first message on, complete on
// disk; false (with the journal gone) when it cannot be, or when the mbox
// changed meanwhile.
bool write_journal(const HeldMbox& mbox, Scan& scan, const MboxJob& job, const FolderReport& report,
                   Journal& journal, std::uint64_t& converted) {
    std::string why;
    JournalWriter writer;
    if (!writer.begin(mbox, journal_name(mbox.name), static_cast<std::uint64_t>(scan.first), why)) {
        report.fail(mbox.shown, why);
        return false;
    }
    bool ok = true;
    converted = rewrite_mbox(mbox.file, writer, mbox.shown, scan, job, report, ok);
    // an IMAP server's mark: the unfinished journal goes with the writer
    if (!ok || scan.mark.field != nullptr) return false;
    if (!writer.complete(journal, why)) {
        report.fail(mbox.shown, why);
        return false;
    }
    struct stat now {};
    const char* changed = nullptr;
    if (!status_of(mbox.file, now) || now.st_size != mbox.status.st_size) {
        changed = "written by a program that takes no lock while it was converted; left as it is";
    }
    if (changed == nullptr) return true;
    report.fail(mbox.shown, changed);
    journal.fd.reset();
    remove_journal(mbox, journal.name);
    return false;
}

}  // namespace

bool is_mbox(const HeldFile& held) {
    std::string reason;
    const UniqueFd fd(open_held_file(held, O_RDONLY, reason));
    if (!fd.valid()) return false;
    // a look at its first line is no sign that its new mail was read
    read_without_access_time(fd.get());
    char start[5] = {};
    const ssize_t got = read_at(fd.get(), start, sizeof start, 0);
    return got == 0 ||
           (got == static_cast<ssize_t>(sizeof start) && std::memcmp(start, "From ", sizeof start) == 0);
}

void convert_mbox(const HeldFile& held, const MboxJob& job, const FolderReport& report) {
    const std::string& path = held.shown;
    std::string why;
    MessageFile file;
    MboxLock lock;
    HeldMbox mbox;
    if (!lock_mbox(held, job, file, lock, mbox, why)) {
        report.fail(path, why);
        return;
    }
    const struct stat found = mbox.status;
    report.run().bytes_total.fetch_add(static_cast<std::uint64_t>(found.st_size), std::memory_order_relaxed);
    if (!job.dry_run && !recover(mbox, lock, report)) return;

    Scan scan;
    const bool scanned = scan_mbox(mbox.file, path, job, report, scan);
    if (scan.mark.field != nullptr) say_left_for_server(path, scan.mark, job.options.undo, report);
    if (!scanned || !scan.any || stop_requested()) {
        // where the kernel would not leave the access time alone
        if (!job.dry_run) keep_times(mbox.file, found);
        return;
    }
    Journal journal;
    std::uint64_t converted = 0;
    if (!write_journal(mbox, scan, job, report, journal, converted)) {
        // a mark found past the first message to convert: the journal went
        if (scan.mark.field != nullptr) say_left_for_server(path, scan.mark, job.options.undo, report);
        keep_times(mbox.file, found);
        return;
    }
    const Applied applied = apply_journal(mbox, journal, stop_requested, true, why);
    // mail readers tell new mail by the times: they stay as they were
    keep_times(mbox.file, found);
    if (applied == Applied::finished) {
        report.converted(converted);
        return;
    }
    if (applied == Applied::stuck) lock.keep();
    report.fail(path, why);
}
