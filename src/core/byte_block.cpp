// Byte blocks, on huge pages where that can help.
#include "core/byte_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace {

// Below this no aligned huge page fits inside a block.
constexpr std::size_t HUGE_PAGE_SIZE = std::size_t{2} << 20;

}  // namespace

std::unique_ptr<unsigned char[]> make_byte_block(std::size_t n) {
    auto block = std::make_unique_for_overwrite<unsigned char[]>(n);
    if (n >= HUGE_PAGE_SIZE) {
        // only whole pages inside the block; the advice is a hint, and a
        // system without huge pages simply ignores it
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const auto start = reinterpret_cast<std::uintptr_t>(block.get());
        const std::uintptr_t from = (start + page - 1) & ~(page - 1);
        const std::uintptr_t to = (start + n) & ~(page - 1);
        if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }
    return block;
}
