// Four lanes of 8 bytes each, multiplied and rotated, then mixed down.
#include "fs/digest.h"

#include <cstring>

namespace {

// The five multipliers fixed by the construction; changing any of them changes every value, so
// digests a journal recorded earlier would stop matching the same bytes.
constexpr std::uint64_t P1 = 11400714785074694791ULL;
constexpr std::uint64_t P2 = 14029467366897019727ULL;
constexpr std::uint64_t P3 = 1609587929392839161ULL;
constexpr std::uint64_t P4 = 9650029242287828579ULL;
constexpr std::uint64_t P5 = 2870177450012600261ULL;

// Every call here passes r from 1 to 31, so neither shift reaches 64.
constexpr std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// memcpy reads the 8 bytes at any alignment and in the machine's own byte order, so the digest of
// the same bytes depends on that order.
std::uint64_t load64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint32_t load32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint64_t round(std::uint64_t lane, std::uint64_t input) { return rotl(lane + input * P2, 31) * P1; }

std::uint64_t merge(std::uint64_t h, std::uint64_t lane) { return (h ^ round(0, lane)) * P1 + P4; }

void stripe(std::uint64_t* lanes, const unsigned char* p) {
    for (int i = 0; i < 4; ++i) lanes[i] = round(lanes[i], load64(p + 8 * i));
}

}  // namespace

// The lanes start from fixed values built from the first two multipliers; 0 - P1 wraps around to
// 2^64 - P1.
Digest::Digest() : lanes_{P1 + P2, P2, 0, 0 - P1} {}

void Digest::add(const void* bytes, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    total_ += n;
    // Bytes left from an earlier call are topped up to one 32-byte stripe first: with 20 pending
    // and n = 5, all 5 are taken, 25 wait, and the call returns without a stripe.
    if (pending_size_ > 0) {
        const std::size_t take = n < 32 - pending_size_ ? n : 32 - pending_size_;
        std::memcpy(pending_ + pending_size_, p, take);
        pending_size_ += take;
        p += take;
        n -= take;
        if (pending_size_ < 32) return;
        stripe(lanes_, pending_);
        pending_size_ = 0;
    }
    // Whole stripes are taken straight from the caller's bytes; the tail under 32 waits in
    // pending_ for the next add or for value().
    for (; n >= 32; p += 32, n -= 32) stripe(lanes_, p);
    std::memcpy(pending_, p, n);
    pending_size_ = n;
}

// Reads the state without changing it, so more bytes may be added after a value is taken.
std::uint64_t Digest::value() const {
    std::uint64_t h;
    // Under 32 bytes in all no stripe was ever taken, so the lanes are ignored and a fixed start
    // is used.
    if (total_ >= 32) {
        h = rotl(lanes_[0], 1) + rotl(lanes_[1], 7) + rotl(lanes_[2], 12) + rotl(lanes_[3], 18);
        for (const std::uint64_t lane : lanes_) h = merge(h, lane);
    } else {
        h = P5;
    }
    h += total_;
    const unsigned char* p = pending_;
    std::size_t n = pending_size_;
    // The pending tail is folded in 8, then 4, then single bytes: 13 bytes take one 8-byte step,
    // one 4-byte step and one single byte.
    for (; n >= 8; p += 8, n -= 8) h = rotl(h ^ round(0, load64(p)), 27) * P1 + P4;
    if (n >= 4) {
        h = rotl(h ^ (static_cast<std::uint64_t>(load32(p)) * P1), 23) * P2 + P3;
        p += 4;
        n -= 4;
    }
    for (; n > 0; ++p, --n) h = rotl(h ^ (*p * P5), 11) * P1;
    h ^= h >> 33;
    h *= P2;
    h ^= h >> 29;
    h *= P3;
    h ^= h >> 32;
    return h;
}
