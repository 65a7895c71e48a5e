// The text/plain rendering of an enriched body; the part's header is the
// assembly's business.
#pragma once

#include "core/message_text.h"
#include "core/out_stream.h"

// Renders the body that starts at `body_start` (past `last` for an empty
// one) as plain text.
void write_plain_body(OutStream& out, const MessageText& m, Pos body_start);
