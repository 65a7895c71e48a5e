// The output stream that every writer emits through. A file sink turns each
// line feed into CR LF on the way out (the text-mode write rule); a memory
// sink keeps the bytes exactly as emitted, so tests see what a writer wrote.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

enum class LineEnds : unsigned char {
    crlf,        // each line feed goes out as CR LF; nothing else changes
    as_emitted,  // bytes go out unchanged
};

struct OutStream {
    int fd = -1;                    // the file sink, or -1
    std::string* memory = nullptr;  // the memory sink, or null
    LineEnds line_ends = LineEnds::as_emitted;
    std::unique_ptr<unsigned char[]> buffer;
    std::size_t capacity = 0;
    std::size_t used = 0;
    bool failed = false;  // sticky; no writer ever reads it
    // A file on disk: where the bytes not yet sent towards the disk begin,
    // and where the next write lands; -1 for a pipe or a memory sink.
    long long unsent_from = -1;
    long long offset = -1;
};

// A stream on an open file descriptor; the caller keeps ownership of fd.
OutStream file_stream(int fd, LineEnds line_ends = LineEnds::crlf);
// A stream that appends to `sink`, line ends unchanged.
OutStream memory_stream(std::string& sink);

// Hands the buffered bytes to the sink. After a failed write `failed` stays
// set and later bytes are dropped.
void flush_buffer(OutStream& out);
// Flushes; false when any write has failed.
bool finish_stream(OutStream& out);

inline void emit_char(OutStream& out, unsigned char c) {
    if (out.capacity - out.used < 2) flush_buffer(out);
    if (c == '\n' && out.line_ends == LineEnds::crlf) out.buffer[out.used++] = '\r';
    out.buffer[out.used++] = c;
}

// Writes n bytes, as n calls of emit_char would; the out-of-line path for
// blocks of any size.
void emit_block(OutStream& out, const unsigned char* bytes, std::size_t n);

// Writes n bytes, as n calls of emit_char would. Short pieces, the renderers'
// common case, are copied here when the buffer has room for each of them to
// be a line feed.
inline void emit_bytes(OutStream& out, const unsigned char* bytes, std::size_t n) {
    constexpr std::size_t SHORT = 16;
    if (n > SHORT || out.capacity - out.used < 2 * SHORT) {
        emit_block(out, bytes, n);
        return;
    }
    unsigned char* to = out.buffer.get() + out.used;
    if (out.line_ends == LineEnds::crlf) {
        for (std::size_t i = 0; i < n; ++i) {
            if (bytes[i] == '\n') *to++ = '\r';
            *to++ = bytes[i];
        }
        out.used = static_cast<std::size_t>(to - out.buffer.get());
    } else {
        std::memcpy(to, bytes, n);
        out.used += n;
    }
}

// Writes a zero-terminated text. Inline, so a literal's length is known
// where it is written.
inline void emit_text(OutStream& out, const char* text) {
    emit_bytes(out, reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}
