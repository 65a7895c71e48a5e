// The text/html part: the input header with a text/html Content-Type, then
// an HTML 4.0 document rendered from the enriched body.
#pragma once

#include "core/message_text.h"
#include "core/out_stream.h"

void write_html_part(OutStream& out, const MessageText& m);
