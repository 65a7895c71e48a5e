// The multipart assembly: runs the header pass for each part and hands the
// body to its renderer, each part scanning the message from its first byte,
// and writes the boundary lines between them.
#include "assembly/convert_message.h"

#include "html/html_part.h"
#include "plain/plain_part.h"

namespace {

static_assert(sizeof PART_BOUNDARY - 1 == 70);

std::size_t title_size(const HeaderPassResult& header) {
    return header.title_last >= header.title_first ? static_cast<std::size_t>(header.title_last - header.title_first + 1)
                                                   : 0;
}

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
    write_html_document(out, body.text, body.start, m.bytes + header.title_first, title_size(header),
                        body.format);
}

namespace {

// The renderers as pieced bodies see them.
struct PlainPieces {
    using State = PlainState;
    template <class Out>
    static Pos piece(Out& out, const MessageText& m, State& s, Pos from, Pos limit) {
        return write_plain_piece(out, m, s, from, limit);
    }
    static void forget(State&) {}
    static bool rebase(const State& truth, const State& planned, State& later) {
        return rebase_plain_state(truth, planned, later);
    }
    static void before(OutStream&, const MessageText&, const HeaderPassResult&, const BodyText&) {}
    static void after(OutStream&, const BodyText&) {}
};

struct HtmlPieces {
    using State = HtmlState;
    template <class Out>
    static Pos piece(Out& out, const MessageText& m, State& s, Pos from, Pos limit) {
        return write_html_piece(out, m, s, from, limit);
    }
    static void forget(State& s) { forget_size_and_colour(s); }
    static bool rebase(const State& truth, const State& planned, State& later) {
        return rebase_html_state(truth, planned, later);
    }
    static void before(OutStream& out, const MessageText& m, const HeaderPassResult& header,
                       const BodyText& body) {
        write_html_head(out, m.bytes + header.title_first, title_size(header), body.format);
    }
    static void after(OutStream& out, const BodyText& body) { write_html_tail(out, body.text, body.start); }
};

// A part's header, written, and the body it renders: the title always comes
// from the message's header; the body from the decoded copy when there is
// one, else the message's own after its header.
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

PartStart start_part(OutStream& out, const MessageText& m, const PartWriter& part, const DecodedBody* decoded) {
    const HeaderPassResult header = header_pass(out, m, part.header, "", transfer_decoded(decoded));
    return {header, decoded != nullptr ? BodyText{decoded->text, decoded->body_start, decoded->format}
                                       : BodyText{m, header.body_start}};
}

}  // namespace

const PiecedPartMaker PLAIN_PIECES = make_pieced_part<PlainPieces>;
const PiecedPartMaker HTML_PIECES = make_pieced_part<HtmlPieces>;

void write_part(OutStream& out, const MessageText& m, const PartWriter& part, const DecodedBody* decoded) {
    const PartStart start = start_part(out, m, part, decoded);
    part.body(out, m, start.header, start.body);
}

void write_original_part(OutStream& out, const MessageText& m) {
    if (m.last < m.first) return;
    emit_bytes(out, m.bytes + m.first, static_cast<std::size_t>(m.last - m.first + 1));
}

void assemble_message(OutStream& out, const MessageText& m, std::span<const PartWriter> parts,
                      const DecodedBody* decoded, unsigned helpers) {
    write_outer_header(out, m, PART_BOUNDARY, transfer_decoded(decoded), source_of(decoded));
    emit_boundary_line(out, "\n");
    std::unique_ptr<PiecedBodies> pieced;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const PartStart start = start_part(out, m, parts[i], decoded);
        // every part renders the same body: a large one is started in
        // pieces for all of them at the first
        const BodyText& body = start.body;
        if (i == 0 && helpers > 0 && body.text.last + 1 - body.start >= static_cast<Pos>(PIECED_BODY_MIN)) {
            pieced = PiecedBodies::start(body, parts, helpers, out, m);
        }
        if (pieced != nullptr) {
            pieced->write_part(out, i, m, start.header);
        } else {
            parts[i].body(out, m, start.header, body);
        }
        emit_boundary_line(out, "\n");
    }
    if (pieced != nullptr) {
        pieced->write_original(out, m);
    } else {
        write_original_part(out, m);
    }
    emit_boundary_line(out, "--\n");
}

void convert_message(OutStream& out, const MessageText& m, bool no_html, const DecodedBody* decoded,
                     unsigned helpers) {
    assemble_message(out, m, no_html ? std::span<const PartWriter>(WITHOUT_HTML) : std::span<const PartWriter>(WITH_HTML),
                     decoded, helpers);
}
