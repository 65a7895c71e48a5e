// The text/plain part: the input header with a text/plain Content-Type, then
// the enriched body rendered as plain text.
#pragma once

#include "core/message_text.h"
#include "core/out_stream.h"

void write_plain_part(OutStream& out, const MessageText& m);
