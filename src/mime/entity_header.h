// An entity's header, read once: one pass over it gives everything the walk,
// the plan, the verdict and its words, the title and the mbox code (the
// framing of a message, an IMAP server's marks) ask of it, so that nothing
// searches the header again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/message_text.h"
#include "mime/content_fields.h"

// The mark of a conversion: the start of the X-Filtered field's line that
// every version adds to the header of what it writes.
inline constexpr char CONVERSION_MARK[] = "X-Filtered: Converted from text/";

struct EntityHeader {
    // The line feed that ends the header: the first one directly followed by
    // another, or the entity's last byte; `last` + 1 when no line feed ends
    // it (the entity is all header and its body is empty).
    Pos end = 0;
    // The body's first byte, after the empty line (past `last` when the body
    // is empty).
    Pos body_start = 2;

    // The fields, each from the first header line that begins with its name
    // (any letter case, the colon included): after the colon past blanks and
    // tabs, up to the first ';', blank, tab, CR, LF or '('.
    FieldValue media_type;                           // "Content-Type:" ("text/enriched")
    std::optional<std::string> boundary;             // its boundary parameter, as field_parameter_in reads it
    std::optional<std::string> charset;              // its charset parameter, the same way
    bool extended_charset = false;                   // it has a "charset*" parameter (RFC 2231)
    FieldValue transfer_encoding;                    // "Content-Transfer-Encoding:"
    BodyEncoding encoding = BodyEncoding::identity;  // what that value says
    FieldValue disposition;                          // "Content-Disposition:" ("attachment")
    bool subject_line = false;                       // a line begins with "Subject:"
    // A line begins with CONVERSION_MARK: what a conversion wrote,
    // whichever version wrote it.
    bool converted = false;

    // The fields a mail store keeps in an mbox message's header: its
    // Content-Length frames the message in the mbox, the others are an
    // IMAP server's index and its flags. Each from the first header line
    // that begins with its name in any letter case, then blanks or tabs
    // and the colon, as the IMAP server that keeps such mboxes reads them;
    // the value as above.
    FieldValue x_uid;           // "X-UID"
    FieldValue x_imap;          // "X-IMAP" (on an mbox's first message)
    FieldValue x_imapbase;      // "X-IMAPbase" (the same)
    FieldValue content_length;  // "Content-Length"
    FieldValue status;          // "Status"
    // The number the Content-Length field gives when its text after the
    // colon, its continuation lines included, is digits between blanks
    // (CR and LF among them); nothing otherwise.
    std::optional<std::uint64_t> counted_length;

    // The title as the header pass's html variant captures it: the text of
    // the last "Subject:" anywhere in the header, spaces around it left out
    // (empty when title_last lies before title_first).
    Pos title_first = 0;
    Pos title_last = -1;
};

// One forward pass over the header of `m`; nothing past `last` is read.
EntityHeader read_entity_header(const MessageText& m);

#ifdef TAVELMOR_COUNT_HEADER_READS
// Only in the test build that checks that each header is read once: called
// with each header read.
extern void (*header_read_hook)(const MessageText& m);
#endif
