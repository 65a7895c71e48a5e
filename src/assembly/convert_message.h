// The layout of the converted message: the outer header, a boundary line
// before each part, the rendered parts in their order, the input message
// unchanged as the last part, the closing line. Which parts are rendered,
// and with which Content-Type, is data: a list of part writers.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "assembly/part_boundary.h"
#include "assembly/rendered_bound.h"
#include "assembly/transfer_decoding.h"
#include "core/message_text.h"
#include "core/out_stream.h"
#include "mime/header_pass.h"

// What a conversion takes besides the message: the boundary between its
// parts, and the title of its HTML part when that does not come from the
// message's own header (the bytes [first, last] of the same buffer; empty
// when last lies before first).
struct TitleRange {
    Pos first = 0;
    Pos last = -1;
};
struct EntityLayout {
    const char* boundary = PART_BOUNDARY;
    const TitleRange* title = nullptr;  // null: the message's own subject
    // the charset the parts declare; empty: the message's own where it is
    // rendered as it stands, else US-ASCII
    std::string_view charset{};
    // the title's bytes when they are not the header's as they stand (a
    // subject decoded into UTF-8 with the body); null: the header's
    const std::string* title_text = nullptr;
    // the boundaries of the multiparts the message stands in
    std::span<const std::string> enclosing{};
    // where the body starts and where the message's own title stands, as
    // the caller read them from its header (which is not read here)
    HeaderPassResult header{};
};

// The body that a part renders: the message's own, from the header pass's
// body start, or the copy of a body decoded from quoted-printable or base64
// or translated from richtext (`format`, the source's).
struct BodyText {
    const MessageText& text;
    Pos start;
    SourceFormat format = SourceFormat::enriched;
    const std::string* title = nullptr;  // the title's bytes; null: those `header` gives
};

// A part's body, written after its header; `header` says where the title
// stands in the message, `body` what is rendered.
using BodyWriter = void (*)(OutStream& out, const MessageText& m, const HeaderPassResult& header,
                            const BodyText& body);

// One rendered part: its header is its own (the media type that `header`
// states, the charset, the transfer encoding its body needs), its body what
// `body` writes.
struct PartWriter {
    HeaderVariant header;
    BodyWriter body;
};

void write_plain_body_part(OutStream& out, const MessageText& m, const HeaderPassResult& header,
                           const BodyText& body);
void write_html_body_part(OutStream& out, const MessageText& m, const HeaderPassResult& header,
                          const BodyText& body);

inline const PartWriter PLAIN_PART{HeaderVariant::plain, write_plain_body_part};
inline const PartWriter HTML_PART{HeaderVariant::html, write_html_body_part};

// The rendered parts of a conversion, in order; the original message always
// follows them.
inline const PartWriter WITH_HTML[] = {PLAIN_PART, HTML_PART};
inline const PartWriter WITHOUT_HTML[] = {PLAIN_PART};

// One rendered part, its header and its body, as the converted message
// holds it. Its header states its transfer encoding: quoted-printable when a
// line is longer than mail may carry or begins with "--" and the boundary
// of the conversion's parts or of a multipart around it (a reader would
// take it for a delimiter line: encoded, its "-" is "=2D"), else 8bit when
// a byte above 127 is shown, else 7bit. Where the bound on the renderings (`bound`, made here
// when not given, for a body too large for its renderings to be kept)
// decides it, the part is rendered once, straight into the message.
// Otherwise the rendering is measured, and kept when it is small;
// once a line too long shows, with every byte still kept, the rest of it
// goes out quoted-printable as it is rendered; a part too large to keep is
// rendered again once measured.
void write_rendered_part(OutStream& out, const MessageText& m, const PartWriter& part,
                         const DecodedBody* decoded, const EntityLayout& layout,
                         const RenderedBound* bound = nullptr);

// The converted message with `parts` rendered between the outer header and
// the original message. With `decoded`, the parts render that body instead
// of the message's own, and the outer header says
// "Content-Transfer-Encoding: 8bit" where a transfer encoding was undone.
// The parts are rendered on the calling thread; the stream may write its
// buffers out behind it.
void assemble_message(OutStream& out, const MessageText& m, std::span<const PartWriter> parts,
                      const DecodedBody* decoded, const EntityLayout& layout);
// The converted message; -nohtml leaves the text/html part out.
void convert_message(OutStream& out, const MessageText& m, bool no_html, const DecodedBody* decoded,
                     const EntityLayout& layout);

// Every byte of the message, unchanged.
void write_original_part(OutStream& out, const MessageText& m);
