// The enriched body rendered for a terminal: the plain rendering's line
// rules, with emphasis and color as SGR attributes instead of capitals and
// excerpts set off with "> " quote marks.
#pragma once

#include "core/message_text.h"
#include "core/out_stream.h"

// Renders the bytes from `body_start` through `last`. The byte before
// `body_start`, when it lies in the message, is taken as the line feed that
// ends a header. Attributes never cross a line end, and a line still open
// at the end of the body is ended, so the terminal is left with none set.
void write_ansi_body(OutStream& out, const MessageText& m, Pos body_start);
