// Buffering and the three sinks of the output stream. The file sink expands
// line feeds to CR LF a whole buffer at a time, as it sends the buffer.
#include "core/out_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/byte_block.h"
#include "core/file_io.h"
#include "core/sync_behind.h"
#include "core/text_read.h"
#include "core/write_behind.h"

enum class SinkKind : unsigned char { memory, file, function };

// Where a stream's bytes go, and the stream's one failure flag. It has an
// address of its own, so that a writing thread can hold on to it while the
// stream moves.
struct StreamSink {
    SinkKind kind = SinkKind::memory;
    bool failed = false;  // sticky: after a failed write later bytes are dropped

    std::string* memory = nullptr;  // the memory sink

    ByteSink function = nullptr;  // the function sink
    void* context = nullptr;

    // the file sink
    int fd = -1;
    LineEnds line_ends = LineEnds::crlf;
    std::size_t piece = 0;                      // the most emitted bytes expanded and written at once
    std::unique_ptr<unsigned char[]> expanded;  // CR LF: the bytes as written, 2 * piece
    // A file on disk: where the bytes not yet sent towards the disk begin,
    // and where the next write lands; -1 for a pipe.
    long long unsent_from = -1;
    long long offset = -1;
    // full buffers written, and the file flushed to disk, by threads behind
    // the writer, each started once there is work for it
    Behind behind = Behind::none;
    std::unique_ptr<SyncBehind> syncer;
};

namespace {

// Large writes: a big message goes out in few calls, and the page cache
// takes each in large pieces. Expanded, a buffer's bytes take at most twice
// its size.
constexpr std::size_t BUFFER_SIZE = STREAM_BUFFER_SIZE;
// A converted message takes its header, two renderings and itself: about
// three times the message, a little more with markup.
constexpr std::size_t OUTPUT_PER_MESSAGE_BYTE = 4;
// After this many bytes written to a file, the disk is asked to start on
// them (or to flush them, for a stream that syncs behind), so that it writes
// while the converter renders and the final fsync finds little left to do.
constexpr long long WRITEBACK_STEP = 8ll << 20;

// After a write to a file on disk: asks the disk to start on what has
// gathered. The hint and the flush behind are only that: the final fsync
// still decides, so a failed hint changes nothing (a failed flush is kept
// by the syncer).
void note_written(StreamSink& sink, std::size_t n) {
    if (sink.offset < 0) return;
    sink.offset += static_cast<long long>(n);
    if (sink.offset - sink.unsent_from < WRITEBACK_STEP) return;
    if (sink.behind == Behind::write_and_sync && sink.syncer == nullptr) {
        try {
            sink.syncer = std::make_unique<SyncBehind>(sink.fd);
        } catch (const std::system_error&) {
            sink.behind = Behind::none;  // no thread to spare: the hint alone
        }
    }
    if (sink.syncer != nullptr) {
        sink.syncer->request();
    } else {
#if defined(__linux__)
        ::sync_file_range(sink.fd, sink.unsent_from, sink.offset - sink.unsent_from, SYNC_FILE_RANGE_WRITE);
#endif
    }
    sink.unsent_from = sink.offset;
}

// Writes n bytes to the file as they stand. After a failed write nothing
// more is written.
void write_as_written(StreamSink& sink, const unsigned char* bytes, std::size_t n) {
    if (sink.failed) return;
    if (!write_all(sink.fd, bytes, n)) {
        sink.failed = true;
        return;
    }
    note_written(sink, n);
}

// Writes n emitted bytes to the file, line feeds expanded where the sink
// asks for it, a buffer's worth at a time.
void write_to_file(StreamSink& sink, const unsigned char* bytes, std::size_t n) {
    while (n > 0 && !sink.failed) {
        if (sink.line_ends != LineEnds::crlf) {
            write_as_written(sink, bytes, n);
            return;
        }
        const std::size_t taken = std::min(n, sink.piece);
        write_as_written(sink, sink.expanded.get(), expand_line_feeds(sink.expanded.get(), bytes, taken));
        bytes += taken;
        n -= taken;
    }
}

// Hands n emitted bytes to the sink, unless it has failed before.
void send(StreamSink& sink, const unsigned char* bytes, std::size_t n) {
    if (sink.failed) return;
    switch (sink.kind) {
        case SinkKind::memory:
            sink.memory->append(reinterpret_cast<const char*>(bytes), n);
            break;
        case SinkKind::file:
            write_to_file(sink, bytes, n);
            break;
        case SinkKind::function:
            if (!sink.function(bytes, n, sink.context)) sink.failed = true;
            break;
    }
}

// Hands n bytes that are already as they go out to the sink: a file's line
// ends are not expanded again; any other sink takes bytes as emitted anyway.
void send_as_written(StreamSink& sink, const unsigned char* bytes, std::size_t n) {
    if (sink.kind == SinkKind::file) {
        write_as_written(sink, bytes, n);
    } else {
        send(sink, bytes, n);
    }
}

void send_from_thread(void* context, const unsigned char* bytes, std::size_t n, bool as_written) {
    StreamSink& sink = *static_cast<StreamSink*>(context);
    if (as_written) {
        send_as_written(sink, bytes, n);
    } else {
        send(sink, bytes, n);
    }
}

}  // namespace

OutStream::OutStream(std::unique_ptr<StreamSink> sink, std::size_t capacity)
    : sink_(std::move(sink)),
      buffer_(make_byte_block(std::max(capacity, SHORT_WRITE_ROOM))),
      capacity_(std::max(capacity, SHORT_WRITE_ROOM)) {}

OutStream::OutStream(OutStream&&) noexcept = default;
OutStream& OutStream::operator=(OutStream&&) noexcept = default;
OutStream::~OutStream() = default;

bool OutStream::failed() const { return sink_->failed; }

std::size_t stream_buffer_size(std::size_t message_size) {
    if (message_size == 0 || message_size > BUFFER_SIZE / OUTPUT_PER_MESSAGE_BYTE) return BUFFER_SIZE;
    return std::max(SMALL_STREAM_BUFFER_SIZE, std::bit_ceil(message_size * OUTPUT_PER_MESSAGE_BYTE));
}

OutStream file_stream(int fd, LineEnds line_ends, Behind behind, std::size_t message_size) {
    const std::size_t capacity = stream_buffer_size(message_size);
    auto sink = std::make_unique<StreamSink>();
    sink->kind = SinkKind::file;
    sink->fd = fd;
    sink->line_ends = line_ends;
    sink->piece = capacity;
    if (line_ends == LineEnds::crlf) sink->expanded = make_byte_block(2 * capacity);
    // a pipe or a terminal has no offset, and nothing to send to a disk
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0) {
        sink->offset = at;
        sink->unsent_from = at;
    }
    sink->behind = behind;
    return OutStream(std::move(sink), capacity);
}

OutStream memory_stream(std::string& sink_string, std::size_t capacity) {
    auto sink = std::make_unique<StreamSink>();
    sink->memory = &sink_string;
    return OutStream(std::move(sink), capacity);
}

OutStream function_stream(ByteSink function, void* context, std::size_t capacity) {
    auto sink = std::make_unique<StreamSink>();
    sink->kind = SinkKind::function;
    sink->function = function;
    sink->context = context;
    return OutStream(std::move(sink), capacity);
}

void OutStream::flush(Flush why) {
    if (used_ == 0) return;
    // full buffers for a file go to a thread of their own, started at the first
    if (writer_ == nullptr && why == Flush::full && sink_->behind == Behind::write_and_sync &&
        !sink_->failed) {
        try {
            writer_ =
                std::make_unique<WriteBehind>(send_from_thread, sink_.get(), make_byte_block(capacity_));
        } catch (const std::system_error&) {
            sink_->behind = Behind::none;  // no thread to spare: written here
        }
    }
    if (writer_ != nullptr) {
        writer_->hand_over(buffer_, used_);
    } else {
        send(*sink_, buffer_.get(), used_);
    }
    used_ = 0;
}

WritePlace WritePlace::flushed(OutStream& out, unsigned char* at) {
    WritePlace{at, nullptr}.give(out);
    out.flush();
    return of(out);
}

WritePlace WritePlace::written_long(OutStream& out, unsigned char* at, const unsigned char* bytes,
                                    std::size_t n) {
    WritePlace{at, nullptr}.give(out);
    emit_block(out, bytes, n);
    return of(out);
}

bool finish_stream(OutStream& out) {
    out.flush(OutStream::Flush::last);
    if (out.writer_ != nullptr) {
        out.writer_->finish();
        out.writer_.reset();
    }
    StreamSink& sink = *out.sink_;
    if (sink.syncer != nullptr) {
        if (!sink.syncer->finish()) sink.failed = true;
        sink.syncer.reset();
    }
    return !sink.failed;
}

void emit_block(OutStream& out, const unsigned char* bytes, std::size_t n) {
    if (n >= out.capacity_ && out.sink_->kind == SinkKind::file) {
        out.flush(OutStream::Flush::last);
        if (out.writer_ != nullptr && out.sink_->line_ends == LineEnds::crlf) {
            // a large block with CR LF line ends (the original part): this
            // thread expands half a buffer at a time into the buffer while
            // the writing thread writes the half before
            while (n > 0) {
                const std::size_t taken = std::min(n, out.capacity_ / 2);
                const std::size_t length = expand_line_feeds(out.buffer_.get(), bytes, taken);
                out.writer_->hand_over(out.buffer_, length, true);
                bytes += taken;
                n -= taken;
            }
            return;
        }
        // else the block goes to the file as it stands, once the buffers
        // before it are written
        if (out.writer_ != nullptr) out.writer_->wait_until_idle();
        send(*out.sink_, bytes, n);
        return;
    }
    while (n > 0) {
        if (out.used_ == out.capacity_) out.flush();
        const std::size_t run = std::min(n, out.capacity_ - out.used_);
        std::memcpy(out.buffer_.get() + out.used_, bytes, run);
        out.used_ += run;
        bytes += run;
        n -= run;
    }
}
