// The output stream that every writer emits through. The sink is chosen
// once, when the stream is made: a file sink turns each line feed into CR LF
// on the way out (the text-mode write rule); a memory sink keeps the bytes
// exactly as emitted, so tests see what a writer wrote; a function sink
// hands the bytes as emitted to a function a buffer at a time, for a program
// that transforms them further. The buffer holds bytes as emitted: a
// writer's bytes are copied, never looked at, and line feeds are expanded a
// whole buffer at a time when it is sent.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "core/byte_kernels.h"

class WriteBehind;
struct StreamSink;

enum class LineEnds : unsigned char {
    crlf,        // each line feed goes out as CR LF; nothing else changes
    as_emitted,  // bytes go out unchanged
};

// How a file stream may use helper threads.
enum class Behind : unsigned char {
    none,
    // for a file that is fsynced when complete: full buffers are written,
    // and the file is flushed to disk, by threads behind the writer
    write_and_sync,
};

// Takes `size` bytes as emitted; false when they could not be taken, after
// which nothing more is handed over and the stream reports the failure.
using ByteSink = bool (*)(const unsigned char* bytes, std::size_t size, void* context);

// The stream's buffer size, unless a test asks for another or a file stream
// is told the size of what it writes.
inline constexpr std::size_t STREAM_BUFFER_SIZE = std::size_t{512} << 10;
// The smallest buffer a file stream sizes to a small message.
inline constexpr std::size_t SMALL_STREAM_BUFFER_SIZE = std::size_t{32} << 10;

// The buffer for a file stream that converts a message of `message_size`
// bytes (0: not known): the converted message takes a few times the
// message, and a small one then goes out in a single write, with nothing
// to map for its buffers and no thread to start.
std::size_t stream_buffer_size(std::size_t message_size);

class OutStream {
public:
    OutStream(OutStream&&) noexcept;
    OutStream& operator=(OutStream&&) noexcept;
    ~OutStream();

    // Sticky: true once any write or flush has failed. While a helper thread
    // writes, a failure it meets shows here only after finish_stream.
    bool failed() const;

    friend OutStream file_stream(int fd, LineEnds line_ends, Behind behind, std::size_t message_size);
    friend OutStream memory_stream(std::string& sink, std::size_t capacity);
    friend OutStream function_stream(ByteSink sink, void* context, std::size_t capacity);
    friend bool finish_stream(OutStream& out);
    friend void emit_char(OutStream& out, unsigned char c);
    friend void emit_block(OutStream& out, const unsigned char* bytes, std::size_t n);
    friend void emit_bytes(OutStream& out, const unsigned char* bytes, std::size_t n);
    friend unsigned char* claim_room(OutStream& out, std::size_t n, std::size_t& room);
    friend void commit(OutStream& out, std::size_t k);
    friend class ShortWrites;
    friend struct WritePlace;

private:
    OutStream(std::unique_ptr<StreamSink> sink, std::size_t capacity);
    // Hands the buffered bytes to the sink; after a failed write later
    // bytes are dropped. Only a full buffer starts the writing thread: bytes
    // that never filled one (a small message, the last of a large one) go
    // out from here.
    enum class Flush : unsigned char { full, last };
    void flush(Flush why = Flush::full);

    // While a writing thread runs, it alone touches the sink (the stream
    // writes a large block itself only once the thread is idle) and the
    // stream touches only its buffer.
    std::unique_ptr<StreamSink> sink_;
    std::unique_ptr<unsigned char[]> buffer_;  // bytes as emitted
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    std::unique_ptr<WriteBehind> writer_;  // last: it goes first, while the sink is still there
};

// A stream on an open file descriptor; the caller keeps ownership of fd.
// `message_size`, when known, sizes the buffers to the output.
OutStream file_stream(int fd, LineEnds line_ends = LineEnds::crlf, Behind behind = Behind::none,
                      std::size_t message_size = 0);
// A stream that appends to `sink`, line ends unchanged. A small capacity
// lets a test cut the bytes often.
OutStream memory_stream(std::string& sink, std::size_t capacity = STREAM_BUFFER_SIZE);
// A stream that hands its bytes, line ends unchanged, to sink(..., context)
// a buffer at a time.
OutStream function_stream(ByteSink sink, void* context, std::size_t capacity = STREAM_BUFFER_SIZE);

// Flushes, and waits for the helper threads to finish; false when any write
// or flush has failed.
bool finish_stream(OutStream& out);

inline void emit_char(OutStream& out, unsigned char c) {
    if (out.used_ == out.capacity_) out.flush();
    out.buffer_[out.used_++] = c;
}

// Writes n bytes, as n calls of emit_char would; the out-of-line path for
// blocks of any size.
void emit_block(OutStream& out, const unsigned char* bytes, std::size_t n);

// Copies n bytes, at most 64, as overlapping pieces of a fixed size.
inline void copy_short(unsigned char* to, const unsigned char* bytes, std::size_t n) {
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

// Writes n bytes, as n calls of emit_char would. Short pieces, the renderers'
// common case, are copied here as overlapping pieces of a fixed size.
inline void emit_bytes(OutStream& out, const unsigned char* bytes, std::size_t n) {
    constexpr std::size_t SHORT = 64;
    if (n > SHORT || out.capacity_ - out.used_ < SHORT) {
        emit_block(out, bytes, n);
        return;
    }
    unsigned char* to = out.buffer_.get() + out.used_;
    out.used_ += n;
    copy_short(to, bytes, n);
}

// Room for a writer to fill in place: at least min(n, 16) bytes, at most n,
// starting at the returned address; `commit` then takes the k bytes written.
inline unsigned char* claim_room(OutStream& out, std::size_t n, std::size_t& room) {
    if (out.capacity_ - out.used_ < 16) out.flush();
    room = out.capacity_ - out.used_ < n ? out.capacity_ - out.used_ : n;
    return out.buffer_.get() + out.used_;
}
inline void commit(OutStream& out, std::size_t k) { out.used_ += k; }

// Writes the n bytes at `bytes`, as emit_bytes does, where `readable` bytes
// from `bytes` may be read: a run of at most 16 with 16 to read is copied as
// one block of 16, of which the stream keeps n. The renderers' runs of text
// between two marks are mostly that short.
inline void emit_run(OutStream& out, const unsigned char* bytes, std::size_t n, std::size_t readable) {
    if (n <= 16 && readable >= 16) {
        std::size_t room = 0;
        std::memcpy(claim_room(out, 16, room), bytes, 16);  // a claim never gives fewer than 16
        commit(out, n);
        return;
    }
    emit_bytes(out, bytes, n);
}

// Writes a zero-terminated text. Inline, so a literal's length is known
// where it is written.
inline void emit_text(OutStream& out, const char* text) {
    emit_bytes(out, reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

// Writes n bytes with a-z upper-cased, as n calls of emit_char with
// upper_ascii would, straight into the stream's buffer. Only the n bytes at
// `bytes` are read.
inline void emit_upper(OutStream& out, const unsigned char* bytes, std::size_t n) {
#if defined(__SSE2__)
    // a short run: one block of 16 upper-cased into the buffer, n kept
    if (n <= 16) {
        std::size_t room = 0;
        upper_short(claim_room(out, 16, room), bytes, n);  // a claim never gives fewer than 16
        commit(out, n);
        return;
    }
#endif
    while (n > 0) {
        std::size_t k = 0;
        unsigned char* to = claim_room(out, n, k);
        upper_bytes(to, bytes, k);
        commit(out, k);
        bytes += k;
        n -= k;
    }
}

// A writer's place in a stream's buffer: where its next byte goes, and past
// where fewer than SHORT_WRITE_ROOM bytes are left.
inline constexpr std::size_t SHORT_WRITE_ROOM = 64;

struct WritePlace {
    unsigned char* at = nullptr;
    unsigned char* limit = nullptr;

    // The stream's place as it stands.
    static WritePlace of(const OutStream& out) {
        unsigned char* const buffer = out.buffer_.get();
        return {buffer + out.used_, buffer + out.capacity_ - SHORT_WRITE_ROOM};
    }
    // Gives the place back to the stream.
    void give(OutStream& out) const { out.used_ = static_cast<std::size_t>(at - out.buffer_.get()); }

    // Out of line, and handed the place by value: a writer that holds its
    // place in locals never lets their address out, so a byte it stores
    // cannot alias them. Each returns the stream's place afterwards (a flush
    // may hand the buffer to the writing thread and take another).
    [[gnu::noinline]] static WritePlace flushed(OutStream& out, unsigned char* at);
    [[gnu::noinline]] static WritePlace written_long(OutStream& out, unsigned char* at,
                                                     const unsigned char* bytes, std::size_t n);
};

// A writer's place in a stream's buffer, held in locals across a run of
// short writes. Through the stream itself every write loads the buffer's
// place again, since a byte stored may alias it; a ShortWrites reads the
// place once, keeps it in registers while the writer stores its bytes, and
// puts it back when it ends or the stream is handed on (`stream`). While one
// is open, the stream is written only through it. The stream's buffer holds
// SHORT_WRITE_ROOM bytes at least. Its own address is never handed out of
// line, so a writer that holds one by value keeps the place in registers.
class ShortWrites {
public:
    explicit ShortWrites(OutStream& out) : out_(out), place_(WritePlace::of(out)) {}
    ~ShortWrites() { place_.give(out_); }
    ShortWrites(const ShortWrites&) = delete;
    ShortWrites& operator=(const ShortWrites&) = delete;

    // Where the next byte goes, with room for SHORT_WRITE_ROOM bytes from
    // there; `advance` then takes the n written.
    unsigned char* room() {
        if (place_.at > place_.limit) [[unlikely]]
            place_ = WritePlace::flushed(out_, place_.at);
        return place_.at;
    }
    void advance(std::size_t n) { place_.at += n; }

    void put(unsigned char c) {
        *room() = c;
        advance(1);
    }

    // Writes n bytes of any length; `readable` bytes from `bytes` may be
    // read, so a run of at most 16 with 16 to read goes as one block of 16.
    [[gnu::always_inline]] void write(const unsigned char* bytes, std::size_t n, std::size_t readable = 0) {
        if (n <= 16 && readable >= 16) {
            std::memcpy(room(), bytes, 16);
        } else if (n <= SHORT_WRITE_ROOM) {
            copy_short(room(), bytes, n);
        } else {
            place_ = WritePlace::written_long(out_, place_.at, bytes, n);
            return;
        }
        advance(n);
    }

    // The stream, for a writer that takes it whole; the place is read
    // again when `done` is called.
    OutStream& stream() {
        place_.give(out_);
        return out_;
    }
    void done() { place_ = WritePlace::of(out_); }

private:
    OutStream& out_;
    WritePlace place_;
};
