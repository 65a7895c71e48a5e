// Where in a message rich text sits: the walk over its MIME tree that finds
// the entities to convert. An entity is a header, the empty line and a body:
// the message itself, each part of a multipart, the message a message/rfc822
// part holds. Multiparts that offer alternatives, signed or encrypted ones,
// attachments and anything deeper than MAX_ENTITY_DEPTH are not walked into.
#pragma once

#include <optional>
#include <vector>

#include "core/message_text.h"
#include "core/source_format.h"
#include "mime/content_fields.h"

// The format an entity is converted from, by the media type of its first
// Content-Type line (text/enriched or text/richtext); nothing for any other.
// Reads only its header.
std::optional<SourceFormat> source_format(const MessageText& entity);

// The message is at depth 0; a part, or a message a message/rfc822 part
// holds, is one deeper than what holds it. Deeper entities are left.
inline constexpr int MAX_ENTITY_DEPTH = 32;

// An entity to convert, in the buffer of the message it was found in.
struct FoundEntity {
    Pos first = 0;  // its header's first byte
    Pos last = -1;  // its body's last byte
    SourceFormat format = SourceFormat::enriched;
    BodyEncoding encoding = BodyEncoding::identity;
    // the message whose header gives the HTML title: the entity itself when
    // a line of its header begins with "Subject:", else the nearest message
    // that encloses it (itself when nothing does)
    Pos title_first = 0;
    Pos title_last = -1;
};

// The entities of the message to convert, in the order they stand; none
// holds another. One pass over the message: each multipart's body is
// searched once for its delimiter lines, and a part that is left is not
// read past its header.
std::vector<FoundEntity> find_entities(const MessageText& m);

// True when the message's own header makes it a multipart or a
// message/rfc822 that the walk goes into (whether anything in it is
// converted or not).
bool walks_into(const MessageText& m);
