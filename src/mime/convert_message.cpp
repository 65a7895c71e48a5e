// The multipart assembly: calls each part writer in turn, each scanning the
// message from its first byte, and writes the boundary lines between them.
#include "mime/convert_message.h"

#include "html/html_part.h"
#include "mime/header_pass.h"
#include "plain/plain_part.h"

namespace {

static_assert(sizeof PART_BOUNDARY - 1 == 70);

// "\n--" and the boundary, then "\n" (a boundary line) or "--\n" (the
// closing one). The line feed that opens it belongs to the delimiter.
void emit_boundary_line(OutStream& out, const char* tail) {
    emit_text(out, "\n--");
    emit_text(out, PART_BOUNDARY);
    emit_text(out, tail);
}

}  // namespace

void write_original_part(OutStream& out, const MessageText& m) {
    if (m.last < m.first) return;
    emit_bytes(out, m.bytes + m.first, static_cast<std::size_t>(m.last - m.first + 1));
}

void convert_message(OutStream& out, const MessageText& m, bool no_html) {
    write_outer_header(out, m, PART_BOUNDARY);
    emit_boundary_line(out, "\n");
    write_plain_part(out, m);
    emit_boundary_line(out, "\n");
    if (!no_html) {
        write_html_part(out, m);
        emit_boundary_line(out, "\n");
    }
    write_original_part(out, m);
    emit_boundary_line(out, "--\n");
}
