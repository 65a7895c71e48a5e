// Blocks for bulk bytes: a loaded message, a stream's buffer.
#pragma once

#include <cstddef>
#include <memory>

// A block of n bytes, left unfilled. A large block asks for huge pages where
// the system has them; on a big message the faults and TLB misses of small
// pages cost more than copying the bytes does.
std::unique_ptr<unsigned char[]> make_byte_block(std::size_t n);
