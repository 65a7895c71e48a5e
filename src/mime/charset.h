// The charset an entity's text is in, and how its renderings are written:
// as they stand, in a charset whose bytes below 128 are all ASCII and whose
// bytes above it never decode to markup; or from the text decoded into
// UTF-8 first, for the shifted and multibyte charsets, whose bytes below 128
// are not all ASCII. Any other charset is not rendered at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/message_text.h"
#include "mime/entity_header.h"

enum class CharsetKind : std::uint8_t {
    as_it_stands,  // rendered byte for byte, the parts declare `name`
    decoded,       // decoded into UTF-8 first (`name` is the decoder's), the parts declare utf-8
    left,          // not rendered: the entity is left as it is
};

// One charset the renderings know, found by any of its labels.
struct KnownCharset {
    CharsetKind kind = CharsetKind::as_it_stands;
    std::string_view name;  // as_it_stands: the name written; decoded: the decoder's name
};

inline constexpr KnownCharset US_ASCII{CharsetKind::as_it_stands, "us-ascii"};
inline constexpr KnownCharset UTF_8{CharsetKind::as_it_stands, "utf-8"};

// The charset a label names: compared without regard to letter case,
// surrounding blanks and quotes; nothing for a label not on either list.
std::optional<KnownCharset> charset_by_label(std::string_view label);

// An entity's charset, from the charset parameter of its first
// Content-Type line (US-ASCII when there is none). `label` is what the
// sender wrote, for the reason an entity is left.
struct EntityCharset {
    KnownCharset charset = US_ASCII;
    std::string label;
};

// `left` for a label on neither list, and for a charset given as an
// RFC 2231 parameter ("charset*"), which is not read.
EntityCharset entity_charset(const MessageText& entity);
// The same from the entity's header value.
EntityCharset entity_charset(const EntityHeader& header);

// The text [in, in + size) in the charset the decoder knows as `name`,
// decoded into UTF-8 and written after `reserve` bytes at the front of a
// buffer of its own (which the caller fills). Nothing when a byte does not
// decode, or the text ends inside a character.
struct Utf8Text {
    std::unique_ptr<unsigned char[]> buffer;
    std::size_t size = 0;  // the reserved bytes and the text
};
std::optional<Utf8Text> decode_to_utf8(std::string_view name, const unsigned char* in, std::size_t size,
                                       std::size_t reserve = 0);

// The name written in the parts' headers for a charset.
constexpr std::string_view written_charset(const KnownCharset& charset) {
    return charset.kind == CharsetKind::decoded ? std::string_view("utf-8") : charset.name;
}
