// The header pass. One forward scan reads the input header, finds its end
// and, in the html variant, keeps the last subject as the document's title;
// the outer variant copies it, replacing Content-Type fields. A rendered
// part's header is its own: a reader that parses the input header in
// another way can find nothing of it in the parts. No byte after `last` is read: a message
// without an empty line is all header.
#include "mime/header_pass.h"

#include <cstring>

#include "core/ascii.h"
#include "core/byte_kernels.h"
#include "core/version.h"

namespace {

constexpr char SUBJECT[] = "Subject:";
constexpr char CONTENT_TYPE[] = "Content-Type:";
constexpr Pos SUBJECT_LEN = sizeof SUBJECT - 1;
constexpr Pos CONTENT_TYPE_LEN = sizeof CONTENT_TYPE - 1;
constexpr char TRANSFER_ENCODING[] = "Content-Transfer-Encoding:";
constexpr Pos TRANSFER_ENCODING_LEN = sizeof TRANSFER_ENCODING - 1;

bool name_at(const MessageText& m, Pos p, const char* name, Pos n) {
    return p + n - 1 <= m.last && equal_fold_n(m.bytes + p, name, static_cast<std::size_t>(n));
}

// The first line feed at or after p, or last + 1 when the line runs to the
// end of the message.
Pos line_end(const MessageText& m, Pos p) {
    if (p > m.last) return m.last + 1;
    const void* lf = std::memchr(m.bytes + p, '\n', static_cast<std::size_t>(m.last - p + 1));
    return lf == nullptr ? m.last + 1 : static_cast<const unsigned char*>(lf) - m.bytes;
}

// The subject's text without its leading and trailing blanks (spaces only;
// a tab stays). Empty when the field holds nothing but blanks.
void capture_title(const MessageText& m, Pos subject, HeaderPassResult& result) {
    Pos first = subject + SUBJECT_LEN;
    while (byte_is(m, first, ' ')) ++first;
    Pos last = line_end(m, first) - 1;
    while (last >= first && m.bytes[last] == ' ') --last;
    result.title_first = first;
    result.title_last = last;
}

void emit_replacement(OutStream& out, HeaderVariant variant, const char* boundary) {
    switch (variant) {
        case HeaderVariant::outer:
            emit_text(out, "Content-Type: multipart/alternative; boundary=");
            emit_text(out, boundary);
            break;
        case HeaderVariant::plain:
            emit_text(out, "Content-Type: text/plain");
            break;
        case HeaderVariant::html:
            emit_text(out, "Content-Type: text/html");
            break;
    }
}

void emit_closing(OutStream& out, HeaderVariant variant, SourceFormat source) {
    if (variant == HeaderVariant::outer) {
        emit_text(out, "\nX-Filtered: Converted from ");
        emit_text(out, source_media_type(source));
        emit_text(out, " to multipart/alternative by Tavelmor (");
        emit_text(out, VERSION_TEXT);
        emit_text(out, ", ");
        emit_text(out, AUTHOR_CREDIT);
        emit_text(out, ")\n");
        emit_text(out, "\n");
    } else {
        emit_text(out, "\n\n");
    }
}

HeaderPassResult copy_header(OutStream& out, const MessageText& m, HeaderVariant variant,
                             const char* boundary, bool body_decoded, SourceFormat source) {
    HeaderPassResult result;
    Pos header_end = 0;      // the line feed that ends the last header line
    bool suspended = false;  // after "Subject:" until the end of its line
    Pos p = m.first;
    for (;;) {
        // the header ends at the first empty line; without one it ends with
        // the message, and a final line feed is not copied
        if (p > m.last) {
            header_end = m.last + 1;
            break;
        }
        // the bytes up to the next place where something can happen go as
        // they stand
        const Pos mark = find_header_mark(m.bytes, p, m.last + 1);
        if (mark > p) {
            emit_bytes(out, m.bytes + p, static_cast<std::size_t>(mark - p));
            p = mark;
            continue;
        }
        const unsigned char c = m.bytes[p];
        if (c == '\n' && (p == m.last || m.bytes[p + 1] == '\n')) {
            header_end = p;
            break;
        }
        if (body_decoded && (c == 'C' || c == 'c') && (p == m.first || m.bytes[p - 1] == '\n') &&
            name_at(m, p, TRANSFER_ENCODING, TRANSFER_ENCODING_LEN)) {
            // the body goes out decoded: its old encoding would be a lie;
            // the rest of the line goes, a continuation line stays
            emit_text(out, "Content-Transfer-Encoding: 8bit");
            while (p <= m.last && m.bytes[p] != '\n') ++p;
            continue;
        }
        if (!suspended && (c == 'S' || c == 's') && name_at(m, p, SUBJECT, SUBJECT_LEN)) {
            // a Content-Type in the subject's own line is text, not a field
            suspended = true;
            if (variant == HeaderVariant::html) capture_title(m, p, result);
        }
        if (suspended && c == '\n') suspended = false;
        if (!suspended && (c == 'C' || c == 'c') && name_at(m, p, CONTENT_TYPE, CONTENT_TYPE_LEN)) {
            // the name and media type go; a ";" and the parameters stay
            emit_replacement(out, variant, boundary);
            ++p;
            while (p <= m.last && m.bytes[p] != ';' && m.bytes[p] != '\n') ++p;
            continue;
        }
        emit_char(out, c);
        ++p;
    }
    result.body_start = header_end + 2;
    emit_closing(out, variant, source);
    return result;
}

OutStream nowhere_stream() {
    constexpr std::size_t SMALL = 256;
    return function_stream([](const unsigned char*, std::size_t, void*) { return true; }, nullptr, SMALL);
}

}  // namespace

void write_part_header(OutStream& out, HeaderVariant variant, const PartHeader& part) {
    emit_text(out, variant == HeaderVariant::html ? "Content-Type: text/html; charset="
                                                  : "Content-Type: text/plain; charset=");
    emit_bytes(out, reinterpret_cast<const unsigned char*>(part.charset.data()), part.charset.size());
    emit_text(out, "\nContent-Transfer-Encoding: ");
    switch (part.encoding) {
        case PartEncoding::seven_bit:
            emit_text(out, "7bit");
            break;
        case PartEncoding::eight_bit:
            emit_text(out, "8bit");
            break;
        case PartEncoding::quoted_printable:
            emit_text(out, "quoted-printable");
            break;
    }
    emit_text(out, "\n\n");
}

HeaderPassResult header_pass(OutStream& out, const MessageText& m, HeaderVariant variant,
                             const char* boundary, bool body_decoded, SourceFormat source,
                             const PartHeader& part) {
    if (variant == HeaderVariant::outer) return copy_header(out, m, variant, boundary, body_decoded, source);
    OutStream nowhere = nowhere_stream();
    const HeaderPassResult result = copy_header(nowhere, m, variant, boundary, body_decoded, source);
    write_part_header(out, variant, part);
    return result;
}

void write_outer_header(OutStream& out, const MessageText& m, const char* boundary, bool body_decoded,
                        SourceFormat source) {
    header_pass(out, m, HeaderVariant::outer, boundary, body_decoded, source);
}
