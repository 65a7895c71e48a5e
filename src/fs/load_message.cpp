// Loading: the file read half a megabyte at a time into a mapped block, each
// piece put under the read rule while it is still in the cache.
#include "fs/load_message.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "core/text_read.h"

namespace {

// The file is read this much at a time.
constexpr std::size_t READ_PIECE = std::size_t{512} << 10;

// Below this no aligned huge page fits inside a block.
constexpr std::size_t HUGE_PAGE_SIZE = std::size_t{2} << 20;

std::size_t whole_pages(std::size_t n) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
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
    void* at = bytes_ == nullptr
                   ? ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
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
    if (bytes_ != nullptr && mapped_ >= kept + HUGE_PAGE_SIZE)
        ::madvise(bytes_ + kept, mapped_ - kept, MADV_DONTNEED);
}

bool load_message(int fd, std::size_t size_hint, LoadedMessage& loaded, ReadRule rule) {
    MessageBlock block;
    // a file's size fills the block exactly; a pipe's block grows by an
    // eighth at a time (at least a piece), so it ends close to what it holds
    block.reserve(size_hint == 0 ? 1 : size_hint);
    ReadProgress progress;
    std::size_t& used = progress.used;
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
    // the block was filled as read: what the read rule took out of it is
    // not needed while the message is converted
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
