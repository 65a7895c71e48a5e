// The journal of an in-place mbox rewrite: its file, the rewrite it
// drives, and the proof and recovery of a rewrite that was cut short.
//
// The journal's layout: a head of HEAD_SIZE bytes (one line of text, its
// own digest at its end, padded with spaces), the new tail, the old tail.
#include "fs/mbox_journal.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "fs/directory.h"

namespace {

constexpr std::size_t BLOCK = std::size_t{1} << 20;
constexpr std::uint64_t HEAD_SIZE = 512;
constexpr char MAGIC[] = "tavelmor-journal 2 ";

std::string words(int error) { return std::strerror(error); }
std::string words() { return words(errno); }

// A file beside the mbox as a person would name it.
std::string beside(const HeldMbox& mbox, const std::string& name) {
    const std::size_t slash = mbox.shown.rfind('/');
    return (slash == std::string::npos ? std::string() : mbox.shown.substr(0, slash + 1)) + name;
}

bool write_head(int fd, const JournalHead& h) {
    char text[HEAD_SIZE];
    const int n = std::snprintf(
        text, sizeof text, "%s%c %llu %llu %llu %llu %llu %016llx %016llx %016llx", MAGIC, h.stage,
        static_cast<unsigned long long>(h.first), static_cast<unsigned long long>(h.old_size),
        static_cast<unsigned long long>(h.new_size), static_cast<unsigned long long>(h.device),
        static_cast<unsigned long long>(h.inode), static_cast<unsigned long long>(h.prefix),
        static_cast<unsigned long long>(h.new_tail), static_cast<unsigned long long>(h.old_tail));
    if (n < 0 || static_cast<std::size_t>(n) + 20 >= sizeof text) return false;
    Digest digest;
    digest.add(text, static_cast<std::size_t>(n));
    std::memset(text + n, ' ', sizeof text - static_cast<std::size_t>(n));
    std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " %016llx",
                  static_cast<unsigned long long>(digest.value()));
    text[std::strlen(text)] = ' ';
    text[sizeof text - 1] = '\n';
    return write_at(fd, text, sizeof text, 0);
}

// The head, when it is one this tool wrote whole.
std::optional<JournalHead> read_head(int fd) {
    char text[HEAD_SIZE + 1] = {};
    if (read_at(fd, text, HEAD_SIZE, 0) != static_cast<ssize_t>(HEAD_SIZE)) return std::nullopt;
    if (std::strncmp(text, MAGIC, sizeof MAGIC - 1) != 0) return std::nullopt;
    unsigned long long f[8] = {};
    unsigned long long said = 0;
    char stage = 0;
    int length = 0;
    if (std::sscanf(text + sizeof MAGIC - 1, "%c %llu %llu %llu %llu %llu %llx %llx %llx%n %llx", &stage,
                    &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7], &length, &said) != 10) {
        return std::nullopt;
    }
    Digest digest;
    digest.add(text, sizeof MAGIC - 1 + static_cast<std::size_t>(length));
    const JournalHead head{stage, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
    if (digest.value() != said || (stage != '0' && stage != '1') || head.first > head.old_size ||
        head.first > head.new_size) {
        return std::nullopt;
    }
    return head;
}

// The journal of an earlier version: a head of EARLIER_HEAD_SIZE bytes,
// "tavelmor-journal 1 STAGE FIRST OLD_SIZE TAIL DEVICE INODE", then the new
// tail. The tail's length when it was complete (a stage past '0').
constexpr std::uint64_t EARLIER_HEAD_SIZE = 128;
std::optional<std::uint64_t> earlier_tail(int fd, const struct stat& status) {
    char text[EARLIER_HEAD_SIZE + 1] = {};
    unsigned long long f[5] = {};
    char stage = 0;
    if (read_at(fd, text, EARLIER_HEAD_SIZE, 0) != static_cast<ssize_t>(EARLIER_HEAD_SIZE) ||
        std::sscanf(text, "tavelmor-journal 1 %c %llu %llu %llu %llu %llu", &stage, &f[0], &f[1], &f[2],
                    &f[3], &f[4]) != 6 ||
        stage < '1' || stage > '3' || static_cast<std::uint64_t>(status.st_size) < EARLIER_HEAD_SIZE + f[2]) {
        return std::nullopt;
    }
    return f[2];
}

// Two block buffers, the whole memory of a recovery.
struct Blocks {
    std::vector<unsigned char> a = std::vector<unsigned char>(BLOCK);
    std::vector<unsigned char> b = std::vector<unsigned char>(BLOCK);
};

// The digest of n bytes of `fd` from `from`; false on a read error or a
// file that ends first.
bool digest_of(int fd, std::uint64_t from, std::uint64_t n, std::uint64_t& value,
               std::vector<unsigned char>& block) {
    Digest digest;
    while (n > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, block.size()));
        if (read_at(fd, block.data(), step, from) != static_cast<ssize_t>(step)) return false;
        digest.add(block.data(), step);
        from += step;
        n -= step;
    }
    value = digest.value();
    return true;
}

// How many of n bytes of `a` and `b` agree: from the front when `forward`
// (the bytes from `a_at` and `b_at` on), else from the back (the bytes
// before `a_at` and `b_at`). Bytes past a file's end never agree. nullopt
// on a read error.
std::optional<std::uint64_t> agreeing(int a, std::uint64_t a_at, int b, std::uint64_t b_at, std::uint64_t n,
                                      bool forward, Blocks& blocks) {
    std::uint64_t same = 0;
    while (same < n) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n - same, BLOCK));
        const std::uint64_t a_from = forward ? a_at + same : a_at - same - step;
        const std::uint64_t b_from = forward ? b_at + same : b_at - same - step;
        const ssize_t got_a = read_at(a, blocks.a.data(), step, a_from);
        const ssize_t got_b = read_at(b, blocks.b.data(), step, b_from);
        if (got_a < 0 || got_b < 0) return std::nullopt;
        std::size_t agreed = 0;
        if (forward) {
            const auto both = static_cast<std::ptrdiff_t>(std::min(got_a, got_b));
            agreed = static_cast<std::size_t>(
                std::mismatch(blocks.a.begin(), blocks.a.begin() + both, blocks.b.begin()).first -
                blocks.a.begin());
        } else if (got_a == static_cast<ssize_t>(step) && got_b == static_cast<ssize_t>(step)) {
            const auto last_a = blocks.a.rbegin() + static_cast<std::ptrdiff_t>(BLOCK - step);
            const auto last_b = blocks.b.rbegin() + static_cast<std::ptrdiff_t>(BLOCK - step);
            agreed = static_cast<std::size_t>(std::mismatch(last_a, blocks.a.rend(), last_b).first - last_a);
        }
        same += agreed;
        if (agreed < step) break;
    }
    return same;
}

// The old bytes back over the `touched` bytes from the rewrite point on,
// back to front, after the mbox is cut to its old length: every state on
// the way is one the journal describes. A shorter mbox that was already cut
// gets its old bytes past its new end back first.
bool put_back(const HeldMbox& mbox, const Journal& journal, std::uint64_t touched,
              std::vector<unsigned char>& block) {
    const JournalHead& h = journal.head;
    struct stat now {};
    if (!status_of(mbox.file, now)) return false;
    if (static_cast<std::uint64_t>(now.st_size) > h.old_size &&
        ::ftruncate(mbox.file, static_cast<off_t>(h.old_size)) != 0) {
        return false;
    }
    // the room reserved past the old end is given back (where it was taken)
    if (h.new_size > h.old_size) {
        ::fallocate(mbox.file, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(h.old_size),
                    static_cast<off_t>(h.new_size - h.old_size));
    }
    const std::uint64_t old_tail_at = HEAD_SIZE + h.tail_size();
    // a shorter tail already cut to its length: the old bytes past its end
    // go back first, front to back, so that the mbox never has a hole
    const auto size = static_cast<std::uint64_t>(now.st_size);
    for (std::uint64_t at = std::max(size, h.first) - h.first; at < h.old_tail_size();) {
        const std::size_t step =
            static_cast<std::size_t>(std::min<std::uint64_t>(h.old_tail_size() - at, BLOCK));
        if (read_at(journal.fd.get(), block.data(), step, old_tail_at + at) != static_cast<ssize_t>(step) ||
            !write_at(mbox.file, block.data(), step, h.first + at)) {
            return false;
        }
        at += step;
    }
    std::uint64_t end = std::min(touched, h.old_tail_size());
    while (end > 0) {
        const std::uint64_t start = (end - 1) / BLOCK * BLOCK;
        const std::size_t step = static_cast<std::size_t>(end - start);
        if (read_at(journal.fd.get(), block.data(), step, old_tail_at + start) !=
                static_cast<ssize_t>(step) ||
            !write_at(mbox.file, block.data(), step, h.first + start)) {
            return false;
        }
        end = start;
    }
    return ::fsync(mbox.file) == 0;
}

}  // namespace

void remove_journal(const HeldMbox& mbox, const std::string& name) {
    ::unlinkat(mbox.directory, name.c_str(), 0);
    flush_directory(mbox.directory);
}

std::string journal_name(const std::string& mbox_name) { return "." + mbox_name + ".tavelmor-journal"; }
std::string rescued_name(const std::string& mbox_name) { return mbox_name + ".tavelmor-rescued"; }

bool JournalWriter::begin(const HeldMbox& mbox, const std::string& name, std::uint64_t first,
                          std::string& why) {
    mbox_ = &mbox;
    name_ = name;
    fd_ = UniqueFd(
        ::openat(mbox.directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd_.valid()) {
        why = "cannot create the journal " + beside(mbox, name) + ": " + words();
        return false;
    }
    head_ = JournalHead{};
    head_.first = first;
    head_.old_size = static_cast<std::uint64_t>(mbox.status.st_size);
    head_.device = static_cast<std::uint64_t>(mbox.status.st_dev);
    head_.inode = static_cast<std::uint64_t>(mbox.status.st_ino);
    tail_digest_ = Digest();
    written_ = 0;
    error_ = 0;
    buffer_.clear();
    buffer_.reserve(BLOCK);
    if (!write_head(fd_.get(), head_)) {
        why = "cannot write the journal " + beside(mbox, name) + ": " + words();
        discard();
        return false;
    }
    return true;
}

void JournalWriter::flush() {
    if (error_ == 0 && !buffer_.empty() &&
        !write_at(fd_.get(), buffer_.data(), buffer_.size(), HEAD_SIZE + written_)) {
        error_ = errno;
    }
    written_ += buffer_.size();
    buffer_.clear();
}

void JournalWriter::write(const void* bytes, std::size_t n) {
    if (error_ != 0) return;
    tail_digest_.add(bytes, n);
    if (buffer_.size() + n > BLOCK) flush();
    if (n >= BLOCK) {
        if (!write_at(fd_.get(), bytes, n, HEAD_SIZE + written_)) error_ = errno;
        written_ += n;
        return;
    }
    const auto* from = static_cast<const unsigned char*>(bytes);
    buffer_.insert(buffer_.end(), from, from + n);
}

void JournalWriter::copy(int fd, std::uint64_t from, std::uint64_t n) {
    std::vector<unsigned char> block(static_cast<std::size_t>(std::min<std::uint64_t>(n, BLOCK)));
    while (n > 0 && error_ == 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, BLOCK));
        const ssize_t got = read_at(fd, block.data(), step, from);
        if (got != static_cast<ssize_t>(step)) {
            error_ = got < 0 ? errno : EIO;
            return;
        }
        write(block.data(), step);
        from += step;
        n -= step;
    }
}

bool JournalWriter::complete(Journal& journal, std::string& why) {
    flush();
    const std::string shown = beside(*mbox_, name_);
    const auto fail = [&](const std::string& reason) {
        why = "cannot write the journal " + shown + ": " + reason;
        discard();
        return false;
    };
    if (error_ != 0) return fail(words(error_));
    head_.new_size = head_.first + written_;
    head_.new_tail = tail_digest_.value();
    // the old tail after the new one, read from the mbox as it is now
    std::vector<unsigned char> block(BLOCK);
    Digest old_tail;
    for (std::uint64_t at = head_.first; at < head_.old_size;) {
        const std::size_t step =
            static_cast<std::size_t>(std::min<std::uint64_t>(head_.old_size - at, BLOCK));
        if (read_at(mbox_->file, block.data(), step, at) != static_cast<ssize_t>(step)) {
            return fail("cannot read the mbox");
        }
        old_tail.add(block.data(), step);
        if (!write_at(fd_.get(), block.data(), step, HEAD_SIZE + written_ + (at - head_.first)))
            return fail(words());
        at += step;
    }
    head_.old_tail = old_tail.value();
    if (!digest_of(mbox_->file, 0, head_.first, head_.prefix, block)) return fail("cannot read the mbox");
    if (::fsync(fd_.get()) != 0) return fail(words());
    // complete only now, in one write of the head
    head_.stage = '1';
    if (!write_head(fd_.get(), head_) || ::fsync(fd_.get()) != 0) return fail(words());
    flush_directory(mbox_->directory);
    journal.fd = std::move(fd_);
    journal.name = name_;
    journal.head = head_;
    return true;
}

void JournalWriter::discard() {
    if (!fd_.valid()) return;
    fd_.reset();
    ::unlinkat(mbox_->directory, name_.c_str(), 0);
}

Applied apply_journal(const HeldMbox& mbox, Journal& journal, bool (*stopped)(), bool old_whole,
                      std::string& why) {
    const JournalHead& h = journal.head;
    const std::uint64_t tail = h.tail_size();
    const std::string shown = beside(mbox, journal.name);
    std::vector<unsigned char> block(BLOCK);
    // room for the whole new length before the first byte changes
    if (h.new_size > h.old_size &&
        ::fallocate(mbox.file, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(h.old_size),
                    static_cast<off_t>(h.new_size - h.old_size)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        why = "no room for its new length (" + words() + ")";
        if (old_whole) {
            remove_journal(mbox, journal.name);
            why += "; left as it was";
            return Applied::rolled_back;
        }
        why +=
            "; it stays locked, and the journal " + shown + " keeps its messages for the next run to finish";
        return Applied::stuck;
    }
    // on a file system that cannot reserve, the writes themselves may fail:
    // the old bytes then go back as after any other failure
    std::uint64_t written = 0;
    std::string failure;
    const auto failed = [&](const char* step) {
        failure = std::string("cannot ") + step + " (" + words() + ")";
    };
    while (written < tail) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(tail - written, BLOCK));
        if (read_at(journal.fd.get(), block.data(), step, HEAD_SIZE + written) !=
            static_cast<ssize_t>(step)) {
            failed("read the journal");
            break;
        }
        if (!write_at(mbox.file, block.data(), step, h.first + written)) {
            failed("write the mbox");
            written += step;  // some of it may have been written
            break;
        }
        written += step;
        // a stop: whichever is shorter, the rest or the way back
        if (old_whole && written < tail && stopped != nullptr && stopped() &&
            std::min(written, h.old_tail_size()) < tail - written) {
            failure = "stopped by a signal";
            break;
        }
    }
    if (failure.empty() && h.new_size < h.old_size &&
        ::ftruncate(mbox.file, static_cast<off_t>(h.new_size)) != 0) {
        failed("cut the mbox");
    }
    if (failure.empty() && ::fsync(mbox.file) != 0) failed("write the mbox");
    if (failure.empty()) {
        remove_journal(mbox, journal.name);
        return Applied::finished;
    }
    if (!put_back(mbox, journal, written, block)) {
        why = failure + ", nor put its old bytes back (" + words() + "); it stays locked, and the journal " +
              shown + " keeps every message for the next run to finish";
        return Applied::stuck;
    }
    if (!old_whole) {
        why = failure + "; it stays locked, and the journal " + shown +
              " keeps its messages for the next run to finish";
        return Applied::stuck;
    }
    remove_journal(mbox, journal.name);
    why = failure + "; put back as it was";
    return Applied::rolled_back;
}

namespace {

// Where on the rewrite's path the mbox is: the new tail's first `p` bytes
// written, the mbox's own bytes (as the journal saw them, or new mail after
// them) from `end` on; `untouched` when its bytes are the old ones.
struct ProvedState {
    std::uint64_t p = 0;
    std::uint64_t end = 0;
    bool untouched = false;
};

bool starts_message(int fd, std::uint64_t at, std::uint64_t size) {
    char start[5] = {};
    return at == size || (read_at(fd, start, sizeof start, at) == static_cast<ssize_t>(sizeof start) &&
                          std::memcmp(start, "From ", sizeof start) == 0);
}

// The last place in (low, high] where new mail could begin after the new
// tail: the mbox's end, or a line that begins with "From " (at `high`, where
// the mbox stops agreeing with the tail, or at the tail's end, the line may
// follow any byte); 0 when there is none, nullopt on a read error.
std::optional<std::uint64_t> last_message_start(int mbox, std::uint64_t low, std::uint64_t high,
                                                std::uint64_t size, std::uint64_t tail_end,
                                                std::vector<unsigned char>& block) {
    for (std::uint64_t top = high; top > low;) {
        const std::uint64_t bottom = std::max(low + 1, top + 1 > BLOCK - 8 ? top + 1 - (BLOCK - 8) : 1);
        // the bytes from the one before `bottom` to five after `top`
        const ssize_t got =
            read_at(mbox, block.data(), static_cast<std::size_t>(top - bottom + 6), bottom - 1);
        if (got < 0) return std::nullopt;
        for (std::uint64_t at = top;; --at) {
            const auto k = static_cast<std::size_t>(at - bottom + 1);
            // new mail may begin mid-line where the rewrite stopped
            const bool line_start = at == high || at == tail_end || block[k - 1] == '\n';
            if (at == size || (line_start && static_cast<std::size_t>(got) >= k + 5 &&
                               std::memcmp(block.data() + k, "From ", 5) == 0)) {
                return at;
            }
            if (at == bottom) break;
        }
        top = bottom - 1;
    }
    return std::uint64_t{0};
}

// The state the mbox (`size` bytes) is in, proved byte for byte against the
// journal: its bytes before the rewrite point as they were, then the new
// tail up to some point, then the old bytes, then nothing or new mail (a
// line that begins with "From "). Of several states that fit, the one that
// explains the most bytes as the journal's. nullopt when none fits;
// `io_error` on a read error.
std::optional<ProvedState> prove(int mbox, std::uint64_t size, const Journal& journal, Blocks& blocks,
                                 bool& io_error) {
    const JournalHead& h = journal.head;
    const std::uint64_t tail = h.tail_size();
    const std::uint64_t old_tail = h.old_tail_size();
    io_error = true;
    std::uint64_t prefix = 0;
    if (size < h.first) {
        io_error = false;
        return std::nullopt;
    }
    if (!digest_of(mbox, 0, h.first, prefix, blocks.a)) return std::nullopt;
    const auto new_front = prefix != h.prefix ? std::optional<std::uint64_t>(0)
                                              : agreeing(mbox, h.first, journal.fd.get(), HEAD_SIZE,
                                                         std::min(tail, size - h.first), true, blocks);
    if (!new_front) return std::nullopt;
    io_error = false;
    if (prefix != h.prefix) return std::nullopt;
    // the new tail written past the old end, up to some point
    if (h.new_size > h.old_size && *new_front > old_tail) {
        const auto end =
            last_message_start(mbox, h.old_size, h.first + *new_front, size, h.new_size, blocks.a);
        if (!end) {
            io_error = true;
            return std::nullopt;
        }
        if (*end != 0) return ProvedState{*end - h.first, *end, false};
    }
    // the new tail written up to some point, the old bytes after it
    if (size >= h.old_size && starts_message(mbox, h.old_size, size)) {
        const auto old_back = agreeing(mbox, h.old_size, journal.fd.get(), HEAD_SIZE + tail + old_tail,
                                       old_tail, false, blocks);
        if (!old_back) {
            io_error = true;
            return std::nullopt;
        }
        const std::uint64_t from = old_tail - *old_back;
        if (from <= *new_front) return ProvedState{std::min(*new_front, old_tail), h.old_size, from == 0};
    }
    // the new tail written whole, the mbox cut to its shorter length
    if (h.new_size < h.old_size && *new_front == tail && starts_message(mbox, h.new_size, size)) {
        return ProvedState{tail, h.new_size, false};
    }
    return std::nullopt;
}

// The journal's new tail added to NAME.tavelmor-rescued beside the mbox
// (created 0600 for the mbox's owner, or appended to), on disk before the
// journal goes.
Recovery rescue(const HeldMbox& mbox, Journal& journal, std::uint64_t from, std::uint64_t tail,
                const std::string& reason, std::string& why) {
    const std::string name = rescued_name(mbox.name);
    const std::string shown = beside(mbox, name);
    const std::string journal_shown = beside(mbox, journal.name);
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    bool created = true;
    UniqueFd fd(::openat(mbox.directory, name.c_str(), flags | O_CREAT | O_EXCL, 0600));
    if (!fd.valid() && errno == EEXIST) {
        created = false;
        fd = UniqueFd(::openat(mbox.directory, name.c_str(), flags));
    }
    const auto fail = [&](const std::string& what) {
        why = reason + "; both left as they are, as " + what + " (the journal " + journal_shown +
              " keeps its messages)";
        return Recovery::failed;
    };
    struct stat status {};
    if (!fd.valid() || !status_of(fd.get(), status)) return fail(shown + " cannot be opened: " + words());
    if (created && status.st_uid != mbox.status.st_uid &&
        ::fchown(fd.get(), mbox.status.st_uid, mbox.status.st_gid) != 0) {
        const std::string reason_words = words();
        ::unlinkat(mbox.directory, name.c_str(), 0);
        return fail(shown + " cannot be given to the mbox's owner: " + reason_words);
    }
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1 ||
        (!created && status.st_uid != mbox.status.st_uid)) {
        return fail(shown + " is not a file of the mbox's owner alone");
    }
    std::vector<unsigned char> block(BLOCK);
    char last = '\n';
    if (status.st_size > 0) {
        const UniqueFd reader(
            ::openat(mbox.directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!reader.valid() ||
            read_at(reader.get(), &last, 1, static_cast<std::uint64_t>(status.st_size) - 1) != 1) {
            return fail(shown + " cannot be read: " + words());
        }
    }
    bool ok = last == '\n' || ::write(fd.get(), "\n", 1) == 1;
    for (std::uint64_t at = 0; ok && at < tail;) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(tail - at, BLOCK));
        ok = read_at(journal.fd.get(), block.data(), step, from + at) == static_cast<ssize_t>(step) &&
             write_at(fd.get(), block.data(), step, 0);  // O_APPEND: at the end
        last = static_cast<char>(block[step - 1]);
        at += step;
    }
    if (ok && last != '\n') ok = ::write(fd.get(), "\n", 1) == 1;
    if (!ok || ::fsync(fd.get()) != 0) return fail(shown + " cannot be written: " + words());
    flush_directory(mbox.directory);
    remove_journal(mbox, journal.name);
    why = reason + "; left as it is, and the messages of the interrupted conversion are in " + shown;
    return Recovery::rescued;
}

}  // namespace

Recovery recover_journal(const HeldMbox& mbox, bool (*stopped)(), std::string& why) {
    const std::string name = journal_name(mbox.name);
    const std::string next = name + "-next";
    const std::string shown = beside(mbox, name);
    // a journal that a recovery cut short was writing for itself: the one
    // it was to replace still stands
    ::unlinkat(mbox.directory, next.c_str(), 0);
    Journal journal;
    journal.name = name;
    journal.fd =
        UniqueFd(::openat(mbox.directory, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!journal.fd.valid()) {
        if (errno == ENOENT) return Recovery::none;
        why = "cannot open the journal " + shown + " of an interrupted run: " + words();
        return Recovery::failed;
    }
    struct stat status {};
    if (!status_of(journal.fd.get(), status) || !S_ISREG(status.st_mode) ||
        (status.st_uid != ::geteuid() && status.st_uid != mbox.status.st_uid)) {
        why = "a file named as its journal (" + shown + ") is not one this tool wrote; both left";
        return Recovery::failed;
    }
    const std::optional<JournalHead> head = read_head(journal.fd.get());
    // one that an earlier version of this tool completed holds no digests
    // to prove anything by: its messages are rescued
    if (const std::optional<std::uint64_t> tail = earlier_tail(journal.fd.get(), status)) {
        return rescue(mbox, journal, EARLIER_HEAD_SIZE, *tail, "left mid-conversion by an earlier version",
                      why);
    }
    // cut short before it was complete: the mbox was never touched
    if (!head || head->stage == '0') {
        remove_journal(mbox, name);
        return Recovery::none;
    }
    journal.head = *head;
    const JournalHead& h = journal.head;
    Blocks blocks;
    std::uint64_t new_tail = 0;
    std::uint64_t old_tail = 0;
    if (static_cast<std::uint64_t>(status.st_size) != HEAD_SIZE + h.tail_size() + h.old_tail_size() ||
        !digest_of(journal.fd.get(), HEAD_SIZE, h.tail_size(), new_tail, blocks.a) ||
        !digest_of(journal.fd.get(), HEAD_SIZE + h.tail_size(), h.old_tail_size(), old_tail, blocks.a) ||
        new_tail != h.new_tail || old_tail != h.old_tail) {
        why = "the journal " + shown + " of an interrupted run is damaged; both left as they are";
        return Recovery::failed;
    }
    if (h.device != static_cast<std::uint64_t>(mbox.status.st_dev) ||
        h.inode != static_cast<std::uint64_t>(mbox.status.st_ino)) {
        return rescue(mbox, journal, HEAD_SIZE, h.tail_size(),
                      "replaced by another file since a run was interrupted", why);
    }
    const auto size = static_cast<std::uint64_t>(mbox.status.st_size);
    bool io_error = false;
    const std::optional<ProvedState> state = prove(mbox.file, size, journal, blocks, io_error);
    if (io_error) {
        why = "cannot be read to check the journal " + shown + " of an interrupted run: " + words();
        return Recovery::failed;
    }
    if (!state) {
        return rescue(mbox, journal, HEAD_SIZE, h.tail_size(),
                      "changed since a run was interrupted, not as its journal allows", why);
    }
    // untouched (new mail at most after it), or rewritten to its end: whole
    if (state->untouched || (state->p == h.tail_size() && state->end == h.new_size)) {
        remove_journal(mbox, name);
        return state->untouched ? Recovery::none : Recovery::finished;
    }
    // the rest of the way, from the mbox as it is now, in a journal of its own
    JournalWriter writer;
    Journal rest;
    if (!writer.begin(mbox, next, h.first + state->p, why)) return Recovery::stuck;
    writer.copy(journal.fd.get(), HEAD_SIZE + state->p, h.tail_size() - state->p);
    writer.copy(mbox.file, state->end, size - state->end);
    if (!writer.complete(rest, why)) {
        why +=
            "; it stays locked, and the journal " + shown + " keeps its messages for the next run to finish";
        return Recovery::stuck;
    }
    if (::renameat(mbox.directory, next.c_str(), mbox.directory, name.c_str()) != 0) {
        why = "cannot replace the journal " + shown + ": " + words() +
              "; it stays locked for the next run to finish";
        ::unlinkat(mbox.directory, next.c_str(), 0);
        return Recovery::stuck;
    }
    flush_directory(mbox.directory);
    rest.name = name;
    journal.fd.reset();
    switch (apply_journal(mbox, rest, stopped, false, why)) {
        case Applied::finished:
            return Recovery::finished;
        case Applied::rolled_back:
            return Recovery::failed;
        default:
            return Recovery::stuck;
    }
}
