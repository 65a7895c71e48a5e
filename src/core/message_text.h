// The message as read: one buffer, read in place by every writer. Positions
// are signed indices into it; an empty message has `last` one before `first`,
// so no position ever has to point before the buffer.
#pragma once

#include <cstddef>

using Pos = std::ptrdiff_t;

struct MessageText {
    const unsigned char* bytes = nullptr;  // the buffer; bytes after `last` are not ours
    Pos first = 0;                         // the first byte
    Pos last = -1;                         // the last byte, inclusive
};

// True when p lies inside the message; every look at a byte goes through here
// or is guarded by it, so nothing past `last` is ever read.
inline bool in_message(const MessageText& m, Pos p) { return p >= m.first && p <= m.last; }

inline bool byte_is(const MessageText& m, Pos p, unsigned char c) {
    return in_message(m, p) && m.bytes[p] == c;
}

inline bool is_lf(const MessageText& m, Pos p) { return byte_is(m, p, '\n'); }

// byte_is for the byte after p, where p lies in the message: only the end
// bounds it.
inline bool next_byte_is(const MessageText& m, Pos p, unsigned char c) {
    return p < m.last && m.bytes[p + 1] == c;
}
