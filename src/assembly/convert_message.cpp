// The multipart assembly: runs the header pass for each part and hands the
// body to its renderer, each part scanning the message from its first byte,
// and writes the boundary lines between them.
#include "assembly/convert_message.h"

#include "html/html_part.h"
#include "plain/plain_part.h"

namespace {

std::size_t title_size(const HeaderPassResult& header) {
    return header.title_last >= header.title_first ? static_cast<std::size_t>(header.title_last - header.title_first + 1)
                                                   : 0;
}

// "\n--" and the boundary, then "\n" (a boundary line) or "--\n" (the
// closing one). The line feed that opens it belongs to the delimiter.
void emit_boundary_line(OutStream& out, const char* boundary, const char* tail) {
    emit_text(out, "\n--");
    emit_text(out, boundary);
    emit_text(out, tail);
}

}  // namespace

void write_plain_body_part(OutStream& out, const MessageText&, const HeaderPassResult&, const BodyText& body) {
    write_plain_body(out, body.text, body.start);
}

void write_html_body_part(OutStream& out, const MessageText& m, const HeaderPassResult& header,
                          const BodyText& body) {
    write_html_document(out, body.text, body.start, m.bytes + header.title_first, title_size(header),
                        body.format);
}

namespace {

// A part's header, written, and the body it renders: the title comes from
// the message's header unless another is given; the body from the decoded
// copy when there is one, else the message's own after its header.
struct PartStart {
    HeaderPassResult header;
    BodyText body;
};

// The headers say 8bit only where a transfer encoding was undone: a body
// that was only translated keeps the encoding it was sent in.
bool transfer_decoded(const DecodedBody* decoded) { return decoded != nullptr && decoded->transfer_decoded; }

SourceFormat source_of(const DecodedBody* decoded) {
    return decoded != nullptr ? decoded->format : SourceFormat::enriched;
}

PartStart start_part(OutStream& out, const MessageText& m, const PartWriter& part, const DecodedBody* decoded,
                     const TitleRange* title = nullptr) {
    HeaderPassResult header = header_pass(out, m, part.header, "", transfer_decoded(decoded));
    if (title != nullptr) {
        header.title_first = title->first;
        header.title_last = title->last;
    }
    return {header, decoded != nullptr ? BodyText{decoded->text, decoded->body_start, decoded->format}
                                       : BodyText{m, header.body_start}};
}

}  // namespace

void write_original_part(OutStream& out, const MessageText& m) {
    if (m.last < m.first) return;
    emit_bytes(out, m.bytes + m.first, static_cast<std::size_t>(m.last - m.first + 1));
}

void assemble_message(OutStream& out, const MessageText& m, std::span<const PartWriter> parts,
                      const DecodedBody* decoded, const EntityLayout& layout) {
    write_outer_header(out, m, layout.boundary, transfer_decoded(decoded), source_of(decoded));
    emit_boundary_line(out, layout.boundary, "\n");
    for (const PartWriter& part : parts) {
        const PartStart start = start_part(out, m, part, decoded, layout.title);
        part.body(out, m, start.header, start.body);
        emit_boundary_line(out, layout.boundary, "\n");
    }
    write_original_part(out, m);
    emit_boundary_line(out, layout.boundary, "--\n");
}

void convert_message(OutStream& out, const MessageText& m, bool no_html, const DecodedBody* decoded,
                     const EntityLayout& layout) {
    assemble_message(out, m, no_html ? std::span<const PartWriter>(WITHOUT_HTML) : std::span<const PartWriter>(WITH_HTML),
                     decoded, layout);
}
