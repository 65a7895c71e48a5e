// Where in a message rich text sits: the walk over its MIME tree that finds
// the entities to convert. An entity is a header, the empty line and a body:
// the message itself, each part of a multipart, the message a message/rfc822
// part holds. Signed or encrypted multiparts, attachments, what a conversion
// wrote (its header carries the conversion's mark) and anything deeper than
// MAX_ENTITY_DEPTH are not walked into. Each entity's header is read once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/message_text.h"
#include "core/source_format.h"
#include "mime/charset.h"
#include "mime/content_fields.h"
#include "mime/entity_header.h"

// The format an entity is converted from, by the media type of its first
// Content-Type line (text/enriched or text/richtext); nothing for any other.
std::optional<SourceFormat> source_format(const MessageText& entity, const EntityHeader& header);

// The message is at depth 0; a part, or a message a message/rfc822 part
// holds, is one deeper than what holds it. Deeper entities are left.
inline constexpr int MAX_ENTITY_DEPTH = 32;

// An entity to convert, in the buffer of the message it was found in.
struct FoundEntity {
    Pos first = 0;       // its header's first byte
    Pos last = -1;       // its body's last byte
    Pos body_start = 2;  // its body's first byte, after the empty line
    SourceFormat format = SourceFormat::enriched;
    BodyEncoding encoding = BodyEncoding::identity;
    // The title of its HTML part, [title_first, title_last] (empty when
    // title_last lies before title_first): its own header's when a line of
    // it begins with "Subject:" or nothing encloses it (`own_title`), else
    // the nearest enclosing message's.
    bool own_title = true;
    Pos title_first = 0;
    Pos title_last = -1;
    EntityCharset charset;  // from its Content-Type line
    // the boundaries of the multiparts it stands in, the outermost first: no
    // line of its renderings may read as one of their delimiter lines
    std::vector<std::string> enclosing;
};

// Rich text that the walk saw and left, for saying why: where its header
// begins, its format, and its transfer encoding's value.
struct LeftRichText {
    Pos first = 0;
    SourceFormat format = SourceFormat::enriched;
    FieldValue encoding;
};

// The walk over one message: what is converted, and what was seen and left.
struct WalkedMail {
    EntityHeader header;             // the message's own
    std::vector<FoundEntity> found;  // in the order they stand; none holds another
    bool converted_before = false;   // an entity (the message itself included) carries the conversion's mark
    // the first rich text entity that is itself a part of a multipart/alternative
    std::optional<LeftRichText> offered;
    // the first rich text entity in a transfer encoding that cannot be read
    std::optional<LeftRichText> unreadable;
};

// A delimiter line of a multipart body: "--" and the boundary, "--" after
// it on the closing line, then only blanks and tabs. The line feed before
// "--" belongs to it.
struct Delimiter {
    Pos lf;   // the line feed before "--"
    Pos end;  // the line feed that ends it (past the body when none does)
    bool closing;
};

// The first delimiter line of a multipart body whose line feed stands at or
// after `search`; `needle` is "\n--" and the boundary. Nothing when no line
// up to the end of `e` is one.
std::optional<Delimiter> next_delimiter(const MessageText& e, Pos search, std::string_view needle);

// One pass over the message: each entity's header is read once, each
// multipart's body is searched once for its delimiter lines, and a part that
// is left is not read past its header. `header`, when given, is the
// message's own, read before by its caller: it is not read again.
WalkedMail walk_mail(const MessageText& m, const EntityHeader* header = nullptr);

// The multipart's boundary when the walk goes into it: a multipart other
// than a signed or encrypted one (multipart/alternative too), with a
// boundary and a body as it stands. Null for any other entity. The way back
// walks where the conversion's walk goes.
const std::string* walked_boundary(const MessageText& e, const EntityHeader& h);

// True when the message's own header (`header`, read from m) makes it a
// multipart or a message/rfc822 that the walk goes into (whether anything
// in it is converted or not), the conversion's mark aside.
bool walks_into(const MessageText& m, const EntityHeader& header);
