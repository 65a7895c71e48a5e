// Buffering and the two sinks of the output stream.
#include "core/out_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t BUFFER_SIZE = std::size_t{1} << 18;

OutStream make_stream() {
    OutStream out;
    out.buffer = std::make_unique_for_overwrite<unsigned char[]>(BUFFER_SIZE);
    out.capacity = BUFFER_SIZE;
    return out;
}

bool write_all(int fd, const unsigned char* bytes, std::size_t n) {
    while (n > 0) {
        const ssize_t done = ::write(fd, bytes, n);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

}  // namespace

OutStream file_stream(int fd, LineEnds line_ends) {
    OutStream out = make_stream();
    out.fd = fd;
    out.line_ends = line_ends;
    return out;
}

OutStream memory_stream(std::string& sink) {
    OutStream out = make_stream();
    out.memory = &sink;
    return out;
}

void flush_buffer(OutStream& out) {
    if (out.used == 0) return;
    if (!out.failed) {
        if (out.memory != nullptr) {
            out.memory->append(reinterpret_cast<const char*>(out.buffer.get()), out.used);
        } else if (!write_all(out.fd, out.buffer.get(), out.used)) {
            out.failed = true;
        }
    }
    out.used = 0;
}

bool finish_stream(OutStream& out) {
    flush_buffer(out);
    return !out.failed;
}

void emit_bytes(OutStream& out, const unsigned char* bytes, std::size_t n) {
    const bool crlf = out.line_ends == LineEnds::crlf;
    while (n > 0) {
        if (out.capacity - out.used < 2) flush_buffer(out);
        // copy up to the next line feed (or as much as fits) in one block
        std::size_t run = std::min(n, out.capacity - out.used);
        if (crlf) {
            const void* lf = std::memchr(bytes, '\n', run);
            if (lf != nullptr) run = static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - bytes);
        }
        std::memcpy(out.buffer.get() + out.used, bytes, run);
        out.used += run;
        bytes += run;
        n -= run;
        if (n > 0 && crlf && *bytes == '\n') {
            if (out.capacity - out.used < 2) flush_buffer(out);
            out.buffer[out.used++] = '\r';
            out.buffer[out.used++] = '\n';
            ++bytes;
            --n;
        }
    }
}

void emit_text(OutStream& out, const char* text) {
    emit_bytes(out, reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}
