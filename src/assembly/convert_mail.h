// The front door for every program: decides which entities of a message are
// converted (text/enriched and text/richtext wherever they sit: the message
// itself, parts of multiparts, forwarded messages) and writes the message
// with each of them converted in place. A message where nothing is converted
// gets nothing written, so the caller keeps it byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "assembly/mail_walk.h"
#include "assembly/part_boundary.h"
#include "assembly/transfer_decoding.h"
#include "core/message_text.h"
#include "core/out_stream.h"
#include "core/source_format.h"
#include "mime/charset.h"

// What is done with a message.
enum class MailVerdict : std::uint8_t {
    convert,                 // at least one entity is converted
    not_enriched,            // nothing in it is text/enriched or text/richtext that can be converted
    unreadable_encoding,     // what is, is in a Content-Transfer-Encoding that cannot be read
    boundary_taken,          // each such entity holds every boundary its parts could have
    charset_left,            // each such entity is in a charset that is not rendered, or does not decode
    converted_before,        // the message, or an entity in it, is what a conversion wrote
    offered_as_alternative,  // what is, is one of the alternatives a multipart/alternative offers
};

struct ConvertOptions {
    bool no_html = false;  // leave out the text/html part
    bool undo = false;     // a folder's run: take conversions back instead (assembly/undo.h)
};

// One entity to convert, the boundary between its parts and its charset.
struct PlannedEntity {
    FoundEntity entity;
    PartBoundary boundary;
    KnownCharset charset;
    // its body as the renderers read it (decoded, translated) when that is
    // not the body as it stands: made once, for the boundary's choice, and
    // rendered from
    std::optional<DecodedBody> rendered;
};

// What is converted in a message (after the read rule: lines end in LF).
struct MailPlan {
    MailVerdict verdict = MailVerdict::not_enriched;
    std::vector<PlannedEntity> entities;  // in order; empty unless `convert`
    // the message's own header, and the rich text left that the verdict is
    // about (for its words)
    EntityHeader header;
    std::optional<LeftRichText> left;
    std::string charset_words;  // for `charset_left`: why the first such entity was left
};

// Reads the whole message once: which entities are converted. `header`,
// when given, is the message's own, read before (by plan_header): it is
// not read again.
MailPlan plan_mail(const MessageText& m, const EntityHeader* header = nullptr);

// The plan as far as the message's own header tells, for a caller that reads
// the rest only when it may be needed: the verdict is `convert` when the
// message is text/enriched or text/richtext in an encoding that can be read,
// or a multipart or message/rfc822 that the walk goes into; plan_mail then
// says what is converted. No entities.
MailPlan plan_header(const MessageText& m);

// plan_header(m).verdict.
MailVerdict judge_header(const MessageText& m);

// The plan's verdict with what was found in the message, for one line at a
// terminal ("media type text/plain, not text/enriched or text/richtext");
// bytes that are not printable ASCII are shown as '?'. Empty for `convert`.
std::string verdict_detail(const MessageText& m, const MailPlan& plan);

// Writes the message with the entities of `plan` (made by plan_mail from the
// same message) converted, when its verdict is `convert`: every byte outside
// them as it stands, each of them as it is converted as a whole message.
// Otherwise writes nothing. Returns the plan's verdict.
MailVerdict convert_mail(OutStream& out, const MessageText& m, const MailPlan& plan,
                         const ConvertOptions& options);
