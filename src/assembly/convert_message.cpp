// The multipart assembly: runs the header pass for each part and hands the
// body to its renderer, each part scanning the message from its first byte,
// and writes the boundary lines between them.
#include "assembly/convert_message.h"

#include "html/html_part.h"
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

void write_plain_body_part(OutStream& out, const MessageText&, const HeaderPassResult&, const BodyText& body) {
    write_plain_body(out, body.text, body.start);
}

void write_html_body_part(OutStream& out, const MessageText& m, const HeaderPassResult& header,
                          const BodyText& body) {
    const std::size_t title_size =
        header.title_last >= header.title_first ? static_cast<std::size_t>(header.title_last - header.title_first + 1) : 0;
    write_html_document(out, body.text, body.start, m.bytes + header.title_first, title_size);
}

void write_part(OutStream& out, const MessageText& m, const PartWriter& part, const DecodedBody* decoded) {
    const HeaderPassResult header = header_pass(out, m, part.header, "", decoded != nullptr);
    // the title always comes from the message's header; the body from the
    // decoded copy when there is one
    const BodyText body = decoded != nullptr ? BodyText{decoded->text, decoded->body_start}
                                             : BodyText{m, header.body_start};
    part.body(out, m, header, body);
}

void write_original_part(OutStream& out, const MessageText& m) {
    if (m.last < m.first) return;
    emit_bytes(out, m.bytes + m.first, static_cast<std::size_t>(m.last - m.first + 1));
}

void assemble_message(OutStream& out, const MessageText& m, std::span<const PartWriter> parts,
                      const DecodedBody* decoded) {
    write_outer_header(out, m, PART_BOUNDARY, decoded != nullptr);
    emit_boundary_line(out, "\n");
    for (const PartWriter& part : parts) {
        write_part(out, m, part, decoded);
        emit_boundary_line(out, "\n");
    }
    write_original_part(out, m);
    emit_boundary_line(out, "--\n");
}

void convert_message(OutStream& out, const MessageText& m, bool no_html, const DecodedBody* decoded) {
    assemble_message(out, m, no_html ? std::span<const PartWriter>(WITHOUT_HTML) : std::span<const PartWriter>(WITH_HTML),
                     decoded);
}
