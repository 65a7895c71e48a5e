// The output stream that every writer emits through. A file sink turns each
// line feed into CR LF on the way out (the text-mode write rule); a memory
// sink keeps the bytes exactly as emitted, so tests see what a writer wrote.
// The buffer holds bytes as emitted: a writer's bytes are copied, never
// looked at, and line feeds are expanded a whole buffer at a time when it is
// sent.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "core/sync_behind.h"
#include "core/write_behind.h"

enum class LineEnds : unsigned char {
    crlf,        // each line feed goes out as CR LF; nothing else changes
    as_emitted,  // bytes go out unchanged
};

// Where a file stream's bytes go. It has an address of its own, so that a
// writing thread can hold on to it while the stream moves.
struct FileSink {
    int fd = -1;
    LineEnds line_ends = LineEnds::crlf;
    std::unique_ptr<unsigned char[]> expanded;  // CR LF: the bytes as written
    // A file on disk: where the bytes not yet sent towards the disk begin,
    // and where the next write lands; -1 for a pipe.
    long long unsent_from = -1;
    long long offset = -1;
    // flushed to disk behind the writer as it grows, by a thread started
    // once there is enough to flush
    bool sync_behind = false;
    std::unique_ptr<SyncBehind> syncer;
    bool failed = false;
};

// While a writing thread runs, it alone touches `file` (the stream writes a
// large block itself only once the thread is idle) and the stream touches
// only its buffer. `failed` is brought up to date by finish_stream.
struct OutStream {
    std::string* memory = nullptr;  // the memory sink, or null
    std::unique_ptr<FileSink> file;  // the file sink, or null
    std::unique_ptr<unsigned char[]> buffer;  // bytes as emitted
    std::size_t capacity = 0;
    std::size_t used = 0;
    bool failed = false;  // sticky; no writer ever reads it
    // full buffers are written by a thread of their own, started at the first
    bool write_behind = false;
    std::unique_ptr<WriteBehind> writer;  // last: it goes first, while `file` is still there
};

// How a file stream may use helper threads.
enum class Behind : unsigned char {
    none,
    // for a file that is fsynced when complete: full buffers are written,
    // and the file is flushed to disk, by threads behind the writer
    write_and_sync,
};

// A stream on an open file descriptor; the caller keeps ownership of fd.
OutStream file_stream(int fd, LineEnds line_ends = LineEnds::crlf, Behind behind = Behind::none);
// A stream that appends to `sink`, line ends unchanged.
OutStream memory_stream(std::string& sink);

// Hands the buffered bytes to the sink. After a failed write `failed` stays
// set and later bytes are dropped.
void flush_buffer(OutStream& out);
// Flushes, and waits for the helper threads to finish; false when any write
// or flush has failed.
bool finish_stream(OutStream& out);

inline void emit_char(OutStream& out, unsigned char c) {
    if (out.used == out.capacity) flush_buffer(out);
    out.buffer[out.used++] = c;
}

// Writes n bytes, as n calls of emit_char would; the out-of-line path for
// blocks of any size.
void emit_block(OutStream& out, const unsigned char* bytes, std::size_t n);

// Writes n bytes, as n calls of emit_char would. Short pieces, the renderers'
// common case, are copied here as overlapping pieces of a fixed size.
inline void emit_bytes(OutStream& out, const unsigned char* bytes, std::size_t n) {
    constexpr std::size_t SHORT = 64;
    if (n > SHORT || out.capacity - out.used < SHORT) {
        emit_block(out, bytes, n);
        return;
    }
    unsigned char* to = out.buffer.get() + out.used;
    out.used += n;
    if (n >= 16) {
        // a first and a last 16, and the 32 between them where there are more
        if (n > 32) {
            std::memcpy(to + 16, bytes + 16, 16);
            std::memcpy(to + n - 32, bytes + n - 32, 16);
        }
        std::memcpy(to, bytes, 16);
        std::memcpy(to + n - 16, bytes + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(to, bytes, 8);
        std::memcpy(to + n - 8, bytes + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, bytes, 4);
        std::memcpy(to + n - 4, bytes + n - 4, 4);
    } else if (n >= 2) {
        std::memcpy(to, bytes, 2);
        std::memcpy(to + n - 2, bytes + n - 2, 2);
    } else if (n == 1) {
        to[0] = bytes[0];
    }
}

// Room for a writer to fill in place: at least min(n, 16) bytes, at most n,
// starting at the returned address; `commit` then takes the k bytes written.
inline unsigned char* claim_room(OutStream& out, std::size_t n, std::size_t& room) {
    if (out.capacity - out.used < 16) flush_buffer(out);
    room = out.capacity - out.used < n ? out.capacity - out.used : n;
    return out.buffer.get() + out.used;
}
inline void commit(OutStream& out, std::size_t k) { out.used += k; }

// Writes a zero-terminated text. Inline, so a literal's length is known
// where it is written.
inline void emit_text(OutStream& out, const char* text) {
    emit_bytes(out, reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}
