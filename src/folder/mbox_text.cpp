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
        const std::size_t end =
            lf == nullptr ? n : static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - bytes) + 1;
        line(at, end);
        at = end;
    }
}

// Where the line that begins at `at` ends, its line feed included.
std::size_t line_end(const unsigned char* bytes, std::size_t n, std::size_t at) {
    const void* lf = std::memchr(bytes + at, '\n', n - at);
    return lf == nullptr ? n : static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - bytes) + 1;
}

bool empty_line_at(const unsigned char* bytes, std::size_t n, std::size_t at) {
    return bytes[at] == '\n' || (bytes[at] == '\r' && at + 1 < n && bytes[at + 1] == '\n');
}

// Where a header ends: its empty line, and the body after it.
struct HeaderEnd {
    std::size_t empty_line = 0;
    std::size_t body = 0;
};

// Calls `field(begin, end)` for each field of the header that begins at
// `at` (a field is its line and the lines that continue it, each with its
// line feed). Gives where the header ends, nothing when no empty line ends
// it in [at, n).
template <typename OnField>
std::optional<HeaderEnd> for_each_field(const unsigned char* bytes, std::size_t n, std::size_t at,
                                        OnField field) {
    while (at < n && !empty_line_at(bytes, n, at)) {
        std::size_t end = line_end(bytes, n, at);
        while (end < n && (bytes[end] == ' ' || bytes[end] == '\t')) end = line_end(bytes, n, end);
        field(at, end);
        at = end;
    }
    if (at == n) return std::nullopt;
    return HeaderEnd{at, line_end(bytes, n, at)};
}

// True when the field [begin, end) is named `name` (any letter case; blanks
// may stand before the colon).
bool field_named(const unsigned char* bytes, std::size_t begin, std::size_t end, const char* name) {
    const std::size_t size = std::strlen(name);
    if (end - begin <= size || !equal_fold_n(bytes + begin, name, size)) return false;
    std::size_t at = begin + size;
    while (at < end && (bytes[at] == ' ' || bytes[at] == '\t')) ++at;
    return at < end && bytes[at] == ':';
}

constexpr char CONTENT_LENGTH[] = "Content-Length";
constexpr char UID_FIELD[] = "X-UID";

// The length of the n bytes once mboxrd quoted.
std::size_t quoted_size(const unsigned char* bytes, std::size_t n) {
    std::size_t size = n;
    for_each_line(bytes, n, [&](std::size_t begin, std::size_t end) {
        size += is_from_line(bytes, end, begin) ? 1 : 0;
    });
    return size;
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
    chunk.envelope_end =
        lf == nullptr ? end : static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - bytes) + 1;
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

std::optional<CountedBody> counted_body(const unsigned char* bytes, std::size_t begin, std::size_t end,
                                        const EntityHeader& header) {
    if (!header.counted_length) return std::nullopt;
    const auto ends =
        for_each_field(bytes, end, line_end(bytes, end, begin), [](std::size_t, std::size_t) {});
    if (!ends) return std::nullopt;
    return CountedBody{ends->body, *header.counted_length};
}

std::optional<std::size_t> counted_separator(const unsigned char* after, std::size_t n, bool line_start) {
    const auto next_message_at = [&](std::size_t at) {
        return at == n || (n - at >= FROM_SIZE && std::memcmp(after + at, FROM, FROM_SIZE) == 0);
    };
    if (n == 0 || (line_start && next_message_at(0))) return 0;
    if (after[0] == '\n' && next_message_at(1)) return 1;
    if (n >= 2 && after[0] == '\r' && after[1] == '\n' && next_message_at(2)) return 2;
    return std::nullopt;
}

const char* server_index_field(const EntityHeader& header, bool first) {
    struct Mark {
        const FieldValue& field;
        const char* name;
    };
    const Mark marks[] = {
        {header.x_uid, UID_FIELD}, {header.x_imapbase, "X-IMAPbase"}, {header.x_imap, "X-IMAP"}};
    const Mark* found = nullptr;
    for (const Mark& mark : marks) {
        if (&mark != marks && !first) break;  // the others only on the first message
        if (mark.field.found && (found == nullptr || mark.field.begin < found->field.begin)) found = &mark;
    }
    return found == nullptr ? nullptr : found->name;
}

void store_converted(const unsigned char* bytes, std::size_t n, bool counted, std::string& out) {
    const std::size_t first_line = line_end(bytes, n, 0);
    const char* line_feed = first_line >= 2 && bytes[first_line - 2] == '\r' ? "\r\n" : "\n";
    const auto ends = for_each_field(bytes, n, 0, [](std::size_t, std::size_t) {});
    const std::size_t body = ends ? ends->body : n;
    out.reserve(out.size() + quoted_size(bytes, n) + 32);
    bool placed = !counted;
    const auto place_length = [&] {
        if (placed) return;
        out += std::string(CONTENT_LENGTH) + ": " + std::to_string(quoted_size(bytes + body, n - body)) +
               line_feed;
        placed = true;
    };
    const auto header = for_each_field(bytes, n, 0, [&](std::size_t begin, std::size_t end) {
        if (field_named(bytes, begin, end, UID_FIELD)) return;
        if (field_named(bytes, begin, end, CONTENT_LENGTH)) {
            place_length();
            return;
        }
        quote_mboxrd(bytes + begin, end - begin, out);
    });
    if (!header) return;
    place_length();
    quote_mboxrd(bytes + header->empty_line, n - header->empty_line, out);
}
