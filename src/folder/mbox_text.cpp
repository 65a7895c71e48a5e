// mbox text rules.
#include "folder/mbox_text.h"

#include <cstring>

#include "core/ascii.h"

namespace {

constexpr char FROM[] = "From ";
constexpr std::size_t FROM_SIZE = sizeof FROM - 1;

// True when the line at `at` is '>'* "From " (the quoted kind when at least
// one '>' leads).
bool is_from_line(const unsigned char* bytes, std::size_t n, std::size_t at) {
    std::size_t p = at;
    while (p < n && bytes[p] == '>') ++p;
    return n - p >= FROM_SIZE && std::memcmp(bytes + p, FROM, FROM_SIZE) == 0;
}

// Calls `line(begin, end)` for each line of [0, n), its line feed included.
template <typename OnLine>
void for_each_line(const unsigned char* bytes, std::size_t n, OnLine line) {
    std::size_t at = 0;
    while (at < n) {
        const void* lf = std::memchr(bytes + at, '\n', n - at);
        const std::size_t end = lf == nullptr ? n : static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - bytes) + 1;
        line(at, end);
        at = end;
    }
}

}  // namespace

bool starts_envelope(const unsigned char* bytes, std::size_t n, std::size_t at) {
    return n - at >= FROM_SIZE && std::memcmp(bytes + at, FROM, FROM_SIZE) == 0;
}

std::size_t chunk_end(const unsigned char* bytes, std::size_t n, std::size_t begin) {
    std::size_t at = begin;
    for (;;) {
        const void* lf = std::memchr(bytes + at, '\n', n - at);
        if (lf == nullptr) return n;
        at = static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - bytes) + 1;
        if (at >= n) return n;
        // a line too short to tell yet counts as the end only once it is whole
        if (n - at < FROM_SIZE) {
            if (std::memcmp(bytes + at, FROM, n - at) == 0) return n;
            continue;
        }
        if (std::memcmp(bytes + at, FROM, FROM_SIZE) == 0) return at;
    }
}

MboxChunk cut_chunk(const unsigned char* bytes, std::size_t begin, std::size_t end) {
    MboxChunk chunk;
    chunk.end = end;
    const void* lf = std::memchr(bytes + begin, '\n', end - begin);
    chunk.envelope_end = lf == nullptr ? end : static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - bytes) + 1;
    chunk.separator_at = end;
    const std::size_t body = end - chunk.envelope_end;
    const unsigned char* last = bytes + end;
    if (body >= 4 && std::memcmp(last - 4, "\r\n\r\n", 4) == 0) {
        chunk.separator_at = end - 2;
    } else if (body >= 2 && last[-1] == '\n' && last[-2] == '\n') {
        chunk.separator_at = end - 1;
    } else if (body == 1 && last[-1] == '\n') {
        chunk.separator_at = end - 1;  // an empty message
    }
    return chunk;
}

void unquote_mboxrd(const unsigned char* bytes, std::size_t n, std::vector<unsigned char>& out) {
    out.reserve(out.size() + n);
    for_each_line(bytes, n, [&](std::size_t begin, std::size_t end) {
        const std::size_t skip = bytes[begin] == '>' && is_from_line(bytes, end, begin) ? 1 : 0;
        out.insert(out.end(), bytes + begin + skip, bytes + end);
    });
}

void quote_mboxrd(const unsigned char* bytes, std::size_t n, std::string& out) {
    out.reserve(out.size() + n + 64);
    for_each_line(bytes, n, [&](std::size_t begin, std::size_t end) {
        if (is_from_line(bytes, end, begin)) out.push_back('>');
        out.append(reinterpret_cast<const char*>(bytes + begin), end - begin);
    });
}

bool has_content_length(const unsigned char* bytes, std::size_t n) {
    static constexpr char FIELD[] = "content-length:";
    constexpr std::size_t field_size = sizeof FIELD - 1;
    bool found = false;
    std::size_t at = 0;
    while (at < n && !found) {
        // the header ends at its first empty line
        if (bytes[at] == '\n' || (bytes[at] == '\r' && at + 1 < n && bytes[at + 1] == '\n')) break;
        found = n - at >= field_size && equal_fold_n(bytes + at, FIELD, field_size);
        const void* lf = std::memchr(bytes + at, '\n', n - at);
        at = lf == nullptr ? n : static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - bytes) + 1;
    }
    return found;
}
