// The two places in a message as stored that are found before the read
// rule: the end of an mbox envelope line, and the end of the header.
#pragma once

#include <cstddef>
#include <cstring>

// An mbox "From " line before the header is the envelope, not part of the
// message: delivery agents hand it over with the message and want it back as
// the first line. Its length in the bytes as read, its line feed included; 0
// when there is none.
inline std::size_t envelope_length(const unsigned char* first, std::size_t size) {
    static constexpr char ENVELOPE_START[] = "From ";
    constexpr std::size_t start_size = sizeof ENVELOPE_START - 1;
    if (size < start_size || std::memcmp(first, ENVELOPE_START, start_size) != 0) return 0;
    const void* lf = std::memchr(first, '\n', size);
    if (lf == nullptr) return size;
    return static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - first) + 1;
}

// Where the header of the bytes as read ends: after its empty line (LF or
// CR LF alone), or at the end when it has none. All that a verdict reads.
inline std::size_t header_length(const unsigned char* first, std::size_t size) {
    for (std::size_t line = 0; line < size;) {
        if (first[line] == '\n') return line + 1;
        if (first[line] == '\r' && line + 1 < size && first[line + 1] == '\n') return line + 2;
        const void* lf = std::memchr(first + line, '\n', size - line);
        if (lf == nullptr) break;
        line = static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - first) + 1;
    }
    return size;
}
