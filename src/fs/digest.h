// A 64-bit digest of a byte stream fed in pieces of any size (the XXH64
// construction): what a journal records to tell, later, whether bytes are
// still the ones it saw. It catches changes, not an adversary who wants a
// collision; the same bytes always give the same value.
#pragma once

#include <cstddef>
#include <cstdint>

class Digest {
public:
    Digest();
    void add(const void* bytes, std::size_t n);
    std::uint64_t value() const;

private:
    std::uint64_t lanes_[4];
    std::uint64_t total_ = 0;
    unsigned char pending_[32];
    std::size_t pending_size_ = 0;
};
