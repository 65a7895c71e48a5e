// Loading: the file read half a megabyte at a time into a mapped block, each
// piece put under the read rule while it is still in the cache.
#include "fs/load_message.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/background_thread.h"
#include "core/text_read.h"

namespace {

// The file is read this much at a time.
constexpr std::size_t READ_PIECE = std::size_t{512} << 10;

// Below this no aligned huge page fits inside a block.
constexpr std::size_t HUGE_PAGE_SIZE = std::size_t{2} << 20;

// A file is read in stretches side by side from this size on, one stretch
// per this much of it, up to one per processor and at most four: four
// threads read a file from memory about as fast as eight, and each thread
// started costs the main one time.
constexpr std::size_t STRETCHED_FILE_MIN = std::size_t{8} << 20;
constexpr std::size_t STRETCH_SIZE_MIN = std::size_t{4} << 20;
constexpr unsigned STRETCHES_MOST = 4;

std::size_t whole_pages(std::size_t n) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}

// One stretch of the file: read with pread into its place in the block,
// then, under the rule, collapsed where it lies; a CR at its end is held
// back, as the next stretch may begin with the LF of its pair.
struct Stretch {
    std::size_t from = 0;  // in the block, and past `at` in the file
    std::size_t size = 0;
    std::size_t kept = 0;  // bytes of it after the rule, a held CR last
    bool held = false;
    bool begins_with_lf = false;  // as read, before the rule
    enum class Outcome : unsigned char { read, short_read, failed } outcome = Outcome::read;
    int error = 0;
};

void read_stretch(int fd, off_t at, unsigned char* block, ReadRule rule, Stretch& s) {
    std::size_t got = 0;
    while (got < s.size) {
        const ssize_t n = ::pread(fd, block + s.from + got, s.size - got, at + static_cast<off_t>(s.from + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            s.outcome = Stretch::Outcome::failed;
            s.error = errno;
            return;
        }
        if (n == 0) {
            s.outcome = Stretch::Outcome::short_read;  // the file shrank meanwhile
            return;
        }
        got += static_cast<std::size_t>(n);
    }
    s.begins_with_lf = block[s.from] == '\n';
    ReadProgress progress{0, s.size};
    if (rule == ReadRule::apply) apply_read_rule_to_piece(block + s.from, progress);
    s.kept = progress.used;
    s.held = rule == ReadRule::apply && progress.used > progress.kept;
}

// How many stretches for a file of `size` bytes.
unsigned stretches_for(std::size_t size) {
    if (size < STRETCHED_FILE_MIN) return 1;
    const auto by_size = static_cast<unsigned>(std::min<std::size_t>(size / STRETCH_SIZE_MIN, STRETCHES_MOST));
    return std::min(by_size, spare_processors(STRETCHES_MOST - 1) + 1);
}

// Reads the `size` bytes of the regular file `fd` from `at` into the block
// in `count` stretches side by side and moves them together under the rule,
// leaving `progress` as a read of them in one go would. `short_read` when
// the file held fewer (it is then read again in one go).
enum class StretchedRead : unsigned char { read, short_read, failed };

StretchedRead read_in_stretches(int fd, off_t at, std::size_t size, unsigned count, unsigned char* block,
                                ReadRule rule, ReadProgress& progress) {
    std::vector<Stretch> stretches(count);
    for (unsigned k = 0; k < count; ++k) {
        // edges on whole pages where the stretches are large
        std::size_t from = size / count * k;
        if (size / count >= STRETCH_SIZE_MIN) from &= ~std::size_t{4095};
        stretches[k].from = k == 0 ? 0 : from;
    }
    for (unsigned k = 0; k < count; ++k) {
        stretches[k].size = (k + 1 < count ? stretches[k + 1].from : size) - stretches[k].from;
    }
    // the first stretch is this thread's; one that no thread can be made for
    // (no thread or no memory to spare) is read here too. Nothing may throw
    // while a thread runs: the threads read into `stretches`.
    std::vector<std::thread> threads;
    std::vector<unsigned> here;
    threads.reserve(count);
    here.reserve(count);
    here.push_back(0);
    for (unsigned k = 1; k < count; ++k) {
        try {
            threads.push_back(start_background_thread([&, k] { read_stretch(fd, at, block, rule, stretches[k]); }));
        } catch (const std::system_error&) {
            here.push_back(k);
        } catch (const std::bad_alloc&) {
            here.push_back(k);
        }
    }
    for (const unsigned k : here) read_stretch(fd, at, block, rule, stretches[k]);
    for (std::thread& thread : threads) thread.join();

    // together, in order: a held CR and the LF that begins the next stretch
    // are a pair
    std::size_t end = 0;
    bool held = false;
    for (const Stretch& s : stretches) {
        if (s.outcome == Stretch::Outcome::failed) {
            errno = s.error;
            return StretchedRead::failed;
        }
        if (s.outcome == Stretch::Outcome::short_read) return StretchedRead::short_read;
        if (held && s.begins_with_lf) --end;
        if (end != s.from) std::memmove(block + end, block + s.from, s.kept);
        end += s.kept;
        held = s.held;
    }
    progress.used = end;
    progress.kept = held ? end - 1 : end;
    return StretchedRead::read;
}

}  // namespace

MessageBlock::MessageBlock(MessageBlock&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      room_(std::exchange(other.room_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

MessageBlock& MessageBlock::operator=(MessageBlock&& other) noexcept {
    if (this != &other) {
        if (bytes_ != nullptr) ::munmap(bytes_, mapped_);
        bytes_ = std::exchange(other.bytes_, nullptr);
        room_ = std::exchange(other.room_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

MessageBlock::~MessageBlock() {
    if (bytes_ != nullptr) ::munmap(bytes_, mapped_);
}

void MessageBlock::reserve(std::size_t n) {
    if (n <= room_) return;
    const std::size_t mapped = whole_pages(n == 0 ? 1 : n);
    if (mapped <= mapped_) {
        room_ = n;
        return;
    }
    void* at = bytes_ == nullptr ? ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                 : ::mremap(bytes_, mapped_, mapped, MREMAP_MAYMOVE);
    if (at == MAP_FAILED) throw std::bad_alloc();
    // the advice is a hint: on a big message the faults and TLB misses of
    // small pages cost more than copying the bytes does
    if (mapped >= HUGE_PAGE_SIZE) ::madvise(at, mapped, MADV_HUGEPAGE);
    bytes_ = static_cast<unsigned char*>(at);
    room_ = n;
    mapped_ = mapped;
}

void MessageBlock::release_past(std::size_t n) {
    const std::size_t kept = whole_pages(n);
    if (bytes_ != nullptr && mapped_ >= kept + HUGE_PAGE_SIZE) ::madvise(bytes_ + kept, mapped_ - kept, MADV_DONTNEED);
}

bool load_message(int fd, std::size_t size_hint, LoadedMessage& loaded, ReadRule rule, unsigned stretches) {
    MessageBlock block;
    // a file's size fills the block exactly; a pipe's block grows by an
    // eighth at a time (at least a piece), so it ends close to what it holds
    block.reserve(size_hint == 0 ? 1 : size_hint);
    ReadProgress progress;
    std::size_t& used = progress.used;
    if (stretches == STRETCHES_BY_SIZE) stretches = stretches_for(size_hint);
    if (stretches > 1 && size_hint >= stretches) {
        // a regular file holding the hint from where it is read: read side by
        // side, then on from its end as below (it may have grown)
        struct stat status {};
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
            status.st_size - at == static_cast<off_t>(size_hint)) {
            switch (read_in_stretches(fd, at, size_hint, stretches, block.get(), rule, progress)) {
                case StretchedRead::read:
                    if (::lseek(fd, at + static_cast<off_t>(size_hint), SEEK_SET) < 0) return false;
                    break;
                case StretchedRead::short_read:
                    progress = ReadProgress{};
                    break;
                case StretchedRead::failed:
                    return false;
            }
        }
    }
    for (;;) {
        if (used == block.room()) {
            // a full block mostly holds the whole file: a small probe meets
            // the end without growing it
            unsigned char probe[4096];
            const ssize_t got = ::read(fd, probe, sizeof probe);
            if (got < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (got == 0) break;
            const std::size_t step = block.room() / 8 > READ_PIECE ? block.room() / 8 : READ_PIECE;
            block.reserve(block.room() + step);
            std::memcpy(block.get() + used, probe, static_cast<std::size_t>(got));
            used += static_cast<std::size_t>(got);
        } else {
            const std::size_t want = block.room() - used < READ_PIECE ? block.room() - used : READ_PIECE;
            const ssize_t got = ::read(fd, block.get() + used, want);
            if (got < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (got == 0) break;
            used += static_cast<std::size_t>(got);
        }
        if (rule == ReadRule::apply) apply_read_rule_to_piece(block.get(), progress);
    }
    const std::size_t length = rule == ReadRule::apply ? finish_read_rule(block.get(), progress) : used;
    // a file read in stretches was read into all of the block: what the
    // read rule took out of it is not needed while the message is converted
    block.release_past(length);
    loaded.block = std::move(block);
    loaded.text = MessageText{loaded.block.get(), 0, static_cast<Pos>(length) - 1};
    return true;
}

std::size_t size_left_in(int fd) {
    // a pipe tells no size: the block starts at this and grows as it fills
    constexpr std::size_t PIPE_SIZE_HINT = std::size_t{64} << 10;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return PIPE_SIZE_HINT;
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0 || at > status.st_size) return PIPE_SIZE_HINT;
    return static_cast<std::size_t>(status.st_size - at);
}
