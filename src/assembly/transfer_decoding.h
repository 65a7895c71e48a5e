// Undoing a body's transfer encoding before it is rendered: quoted-printable
// and base64, then CR LF made LF again. Pure functions from one byte range
// into a buffer the caller gives, never larger than the body.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "core/message_text.h"
#include "core/source_format.h"
#include "mime/content_fields.h"

// Each writes at most `size` bytes to `out` and returns how many it wrote;
// `in` and `out` do not overlap.
std::size_t decode_quoted_printable(const unsigned char* in, std::size_t size, unsigned char* out);
std::size_t decode_base64(const unsigned char* in, std::size_t size, unsigned char* out);

// Drops every CR directly followed by LF, in place; returns the new size.
std::size_t drop_cr_before_lf(unsigned char* bytes, std::size_t size);

// A body in a buffer of its own, as the parts render it: decoded from its
// transfer encoding, translated from richtext, or both; sized once from the
// body as sent. The header's empty line stands before it, so that the
// renderers see it exactly as they see a body that follows the header in a
// message.
struct DecodedBody {
    std::unique_ptr<unsigned char[]> buffer;  // "\n\n", then the decoded body
    MessageText text;                         // over `buffer`, from its first byte
    Pos body_start = 2;                       // the decoded body's first byte
    bool transfer_decoded = true;             // a transfer encoding was undone: the parts' headers say 8bit
    SourceFormat format = SourceFormat::enriched;  // the body as sent; richtext is held translated
};

// The body [in, in + size) decoded as `encoding` says (quoted_printable or
// base64; any other encoding is taken as it stands), with CR LF made LF.
DecodedBody decode_body(BodyEncoding encoding, const unsigned char* in, std::size_t size);

// The body [in, in + size) in the charset the decoder knows as `name`,
// decoded into UTF-8; nothing when it does not decode. `transfer_decoded`:
// [in, in + size) is itself a copy decoded from a transfer encoding.
std::optional<DecodedBody> decode_charset(std::string_view name, const unsigned char* in, std::size_t size,
                                          bool transfer_decoded);
