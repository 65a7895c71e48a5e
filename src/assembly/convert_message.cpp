// The multipart assembly: runs the header pass for each part and hands the
// body to its renderer, each part scanning the message from its first byte,
// and writes the boundary lines between them.
#include "assembly/convert_message.h"

#include <optional>
#include <string>
#include <vector>

#include "assembly/part_encoding.h"
#include "assembly/rendered_bound.h"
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
    HeaderPassResult header = layout.header;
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

std::size_t body_size(const BodyText& body) {
    return body.start <= body.text.last ? static_cast<std::size_t>(body.text.last + 1 - body.start) : 0;
}

// The bound on a body's renderings where it spares a rendering: a rendering
// that is kept whole is measured for less than the bound costs, so a body
// whose renderings fit is not bounded.
RenderedBound bound_for(const BodyText& body) {
    if (body_size(body) <= KEPT_PART_SIZE / 2) return {};
    return bound_renderings(body.text, body.start, MAX_LINE_LENGTH);
}

// Room for the kept rendering, taken once: a rendering seldom outgrows
// twice its body and a few KiB of frame, and no more than the limit is kept.
std::size_t kept_reserve(const BodyText& body) {
    const std::size_t wanted = 2 * body_size(body) + (std::size_t{4} << 10);
    return wanted < KEPT_PART_SIZE ? wanted : KEPT_PART_SIZE;
}

}  // namespace

namespace {

// The title bytes the HTML part shows.
struct TitleBytes {
    const unsigned char* bytes;
    std::size_t size;
};

TitleBytes title_of(const MessageText& m, const PartStart& start) {
    if (start.body.title != nullptr) {
        return {reinterpret_cast<const unsigned char*>(start.body.title->data()), start.body.title->size()};
    }
    return {m.bytes + start.header.title_first, title_size(start.header)};
}

// The encoding of a part that one of the renderers writes, when the bound
// on its rendering decides it.
std::optional<PartEncoding> encoding_by_bound(const MessageText& m, const PartWriter& part,
                                              const PartStart& start, const RenderedBound* bound,
                                              DelimiterStarts delimiters) {
    const bool plain = part.body == write_plain_body_part && part.header == HeaderVariant::plain;
    const bool html = part.body == write_html_body_part && part.header == HeaderVariant::html;
    if (!plain && !html) return std::nullopt;
    RenderedBound own;
    if (bound == nullptr) {
        own = bound_for(start.body);
        bound = &own;
    }
    const TitleBytes title = title_of(m, start);
    return bounded_encoding(*bound, part.header, title.bytes, title.size, delimiters);
}

// The delimiter lines no line of a rendered part may read as: "--" and the
// boundary of the conversion's own parts, and of each multipart around it.
std::vector<std::string> delimiter_starts(const EntityLayout& layout) {
    std::vector<std::string> starts{std::string("--") + layout.boundary};
    for (const std::string& boundary : layout.enclosing) starts.push_back("--" + boundary);
    return starts;
}

// What the measure needs to write a part's header once it knows the part
// is quoted-printable.
struct HeaderToWrite {
    OutStream* out;
    HeaderVariant variant;
    std::string_view charset;
};

void write_quoted_printable_header(void* context) {
    const HeaderToWrite& h = *static_cast<const HeaderToWrite*>(context);
    write_part_header(*h.out, h.variant, PartHeader{h.charset, PartEncoding::quoted_printable});
}

}  // namespace

void write_rendered_part(OutStream& out, const MessageText& m, const PartWriter& part,
                         const DecodedBody* decoded, const EntityLayout& layout, const RenderedBound* bound) {
    const PartStart start = start_part(m, decoded, layout);
    const std::string_view charset = own_charset(m, layout);
    const std::vector<std::string> delimiters = delimiter_starts(layout);
    if (const std::optional<PartEncoding> encoding = encoding_by_bound(m, part, start, bound, delimiters)) {
        // decided without rendering: rendered once, straight into the message
        write_part_header(out, part.header, PartHeader{charset, *encoding});
        part.body(out, m, start.header, start.body);
        return;
    }
    HeaderToWrite header{&out, part.header, charset};
    PartMeasure measure;
    measure.keep_limit = KEPT_PART_SIZE;
    measure.kept.reserve(kept_reserve(start.body));
    measure.header = write_quoted_printable_header;
    measure.context = &header;
    measure.qp.out = &out;
    measure.qp.delimiters = delimiters;
    measure.delimiters = delimiters;
    {
        OutStream measuring = measuring_stream(measure);
        part.body(measuring, m, start.header, start.body);
        finish_stream(measuring);
    }
    if (measure.streaming) {
        finish_quoted_printable(measure.qp);
        return;
    }
    const PartEncoding encoding = measure.encoding();
    write_part_header(out, part.header, PartHeader{charset, encoding});
    const bool qp = encoding == PartEncoding::quoted_printable;
    if (measure.all_kept()) {
        const auto* kept = reinterpret_cast<const unsigned char*>(measure.kept.data());
        if (qp) {
            write_quoted_printable(out, kept, measure.kept.size(), delimiters);
        } else {
            emit_bytes(out, kept, measure.kept.size());
        }
        return;
    }
    if (!qp) {
        part.body(out, m, start.header, start.body);
        return;
    }
    QuotedPrintable encoder;
    encoder.out = &out;
    encoder.delimiters = delimiters;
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
    // one pass over the body bounds what both renderings can hold
    const RenderedBound bound = bound_for(start_part(m, decoded, layout).body);
    for (const PartWriter& part : parts) {
        write_rendered_part(out, m, part, decoded, layout, &bound);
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
