// Loading a message: everything a descriptor holds, in one block of its own,
// with the read rule applied as it is read (or the bytes kept as they came).
#pragma once

#include <cstddef>

#include "core/message_text.h"

// A block of bytes mapped for a message. It grows in place where the system
// can move its pages, so a message from a pipe never needs a second copy of
// itself, nor a block twice its size.
class MessageBlock {
public:
    MessageBlock() = default;
    MessageBlock(MessageBlock&& other) noexcept;
    MessageBlock& operator=(MessageBlock&& other) noexcept;
    MessageBlock(const MessageBlock&) = delete;
    MessageBlock& operator=(const MessageBlock&) = delete;
    ~MessageBlock();

    // Makes room for at least n bytes, keeping those already in it; throws
    // std::bad_alloc when the memory cannot be had.
    void reserve(std::size_t n);
    // Gives the memory past the first n bytes back to the system where that
    // is worth it (the read rule shortened the message); the room stays.
    void release_past(std::size_t n);
    unsigned char* get() const { return bytes_; }
    std::size_t room() const { return room_; }

private:
    unsigned char* bytes_ = nullptr;
    std::size_t room_ = 0;    // bytes usable
    std::size_t mapped_ = 0;  // bytes mapped: room_ raised to whole pages
};

// The message as loaded.
struct LoadedMessage {
    MessageBlock block;
    MessageText text;
};

enum class ReadRule : unsigned char {
    apply,  // CR LF becomes LF, a final Ctrl-Z goes: the message as converted
    keep,   // the bytes exactly as read, for a message passed on unchanged
};

// What is left to read from `fd`, to size the block: the rest of a regular
// file, or a starting size for a pipe, which tells none.
std::size_t size_left_in(int fd);

// Reads everything `fd` holds (to its end, also if it grew while read) into
// one block, on the calling thread. `size_hint` sizes the block. False on a
// read error; throws std::bad_alloc when the block cannot be had.
bool load_message(int fd, std::size_t size_hint, LoadedMessage& loaded, ReadRule rule = ReadRule::apply);
