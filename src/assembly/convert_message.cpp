// The multipart assembly: runs the header pass for each part and hands the
// body to its renderer, each part scanning the message from its first byte,
// and writes the boundary lines between them.
#include "assembly/convert_message.h"

#include "assembly/part_encoding.h"
#include "html/html_part.h"
#include "mime/charset.h"
#include "plain/plain_part.h"

namespace {

std::size_t title_size(const HeaderPassResult& header) {
    return header.title_last >= header.title_first
               ? static_cast<std::size_t>(header.title_last - header.title_first + 1)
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

void write_plain_body_part(OutStream& out, const MessageText&, const HeaderPassResult&,
                           const BodyText& body) {
    write_plain_body(out, body.text, body.start);
}

void write_html_body_part(OutStream& out, const MessageText& m, const HeaderPassResult& header,
                          const BodyText& body) {
    if (body.title != nullptr) {
        write_html_document(out, body.text, body.start,
                            reinterpret_cast<const unsigned char*>(body.title->data()), body.title->size(),
                            body.format);
        return;
    }
    write_html_document(out, body.text, body.start, m.bytes + header.title_first, title_size(header),
                        body.format);
}

namespace {

// A part's title and the body it renders: the title comes from the
// message's header unless another is given; the body from the decoded copy
// when there is one, else the message's own after its header.
struct PartStart {
    HeaderPassResult header;
    BodyText body;
};

// A body of at most this size is rendered once, into memory, and measured
// there; a larger one is measured, then rendered again into the output.
constexpr std::size_t KEPT_PART_SIZE = std::size_t{1} << 20;

// The outer header says 8bit only where a transfer encoding was undone: a
// body that was only translated keeps the encoding it was sent in.
bool transfer_decoded(const DecodedBody* decoded) { return decoded != nullptr && decoded->transfer_decoded; }

SourceFormat source_of(const DecodedBody* decoded) {
    return decoded != nullptr ? decoded->format : SourceFormat::enriched;
}

PartStart start_part(const MessageText& m, const DecodedBody* decoded, const EntityLayout& layout) {
    HeaderPassResult header = header_title(m);
    if (layout.title != nullptr) {
        header.title_first = layout.title->first;
        header.title_last = layout.title->last;
    }
    BodyText body = decoded != nullptr ? BodyText{decoded->text, decoded->body_start, decoded->format}
                                       : BodyText{m, header.body_start};
    body.title = layout.title_text;
    return {header, body};
}

// The charset the parts declare when the caller names none.
std::string_view own_charset(const MessageText& m, const EntityLayout& layout) {
    if (!layout.charset.empty()) return layout.charset;
    const EntityCharset found = entity_charset(m);
    return found.charset.kind == CharsetKind::as_it_stands ? found.charset.name : US_ASCII.name;
}

}  // namespace

void write_rendered_part(OutStream& out, const MessageText& m, const PartWriter& part,
                         const DecodedBody* decoded, const EntityLayout& layout) {
    const PartStart start = start_part(m, decoded, layout);
    PartMeasure measure;
    measure.keep_limit = KEPT_PART_SIZE;
    {
        OutStream measuring = measuring_stream(measure);
        part.body(measuring, m, start.header, start.body);
        finish_stream(measuring);
    }
    const PartEncoding encoding = measure.encoding();
    write_part_header(out, part.header, PartHeader{own_charset(m, layout), encoding});
    const bool qp = encoding == PartEncoding::quoted_printable;
    if (measure.all_kept()) {
        const auto* kept = reinterpret_cast<const unsigned char*>(measure.kept.data());
        if (qp) {
            write_quoted_printable(out, kept, measure.kept.size());
        } else {
            emit_bytes(out, kept, measure.kept.size());
        }
        return;
    }
    if (!qp) {
        part.body(out, m, start.header, start.body);
        return;
    }
    QuotedPrintable encoder{&out};
    {
        OutStream encoding_stream = quoted_printable_stream(encoder);
        part.body(encoding_stream, m, start.header, start.body);
        finish_stream(encoding_stream);
    }
    finish_quoted_printable(encoder);
}

void write_original_part(OutStream& out, const MessageText& m) {
    if (m.last < m.first) return;
    emit_bytes(out, m.bytes + m.first, static_cast<std::size_t>(m.last - m.first + 1));
}

void assemble_message(OutStream& out, const MessageText& m, std::span<const PartWriter> parts,
                      const DecodedBody* decoded, const EntityLayout& layout) {
    write_outer_header(out, m, layout.boundary, transfer_decoded(decoded), source_of(decoded));
    emit_boundary_line(out, layout.boundary, "\n");
    for (const PartWriter& part : parts) {
        write_rendered_part(out, m, part, decoded, layout);
        emit_boundary_line(out, layout.boundary, "\n");
    }
    write_original_part(out, m);
    emit_boundary_line(out, layout.boundary, "--\n");
}

void convert_message(OutStream& out, const MessageText& m, bool no_html, const DecodedBody* decoded,
                     const EntityLayout& layout) {
    assemble_message(
        out, m, no_html ? std::span<const PartWriter>(WITHOUT_HTML) : std::span<const PartWriter>(WITH_HTML),
        decoded, layout);
}
