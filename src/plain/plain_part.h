// The text/plain rendering of an enriched body; the part's header is the
// assembly's business.
#pragma once

#include "core/message_text.h"
#include "core/out_stream.h"

// Where the renderer stands between two bytes of a body. Counts have no
// floor: a closing tag without its opening tag makes the next opening tag of
// that kind ineffective. A count can never outgrow the body, so Pos cannot
// overflow.
struct PlainState {
    Pos bold_count = 0;
    Pos italic_count = 0;
    Pos underline_count = 0;
    Pos nofill_count = 0;
    Pos param_count = 0;
    Pos pending_breaks = 0;  // any value above zero owes exactly one line feed

    bool operator==(const PlainState&) const = default;
    bool emphasis() const { return bold_count > 0 || italic_count > 0 || underline_count > 0; }
    bool filling() const { return nofill_count <= 0; }
};

// Renders the body that starts at `body_start` (past `last` for an empty
// one) as plain text.
void write_plain_body(OutStream& out, const MessageText& m, Pos body_start);
