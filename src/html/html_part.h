// The text/html rendering of an enriched body: an HTML 4.0 document; the
// part's header is the assembly's business.
#pragma once

#include <cstddef>

#include "core/message_text.h"
#include "core/out_stream.h"

// Writes the whole document after the part's header, from the doctype line
// to its closing: the `title_size` bytes at `title` as its title, exactly as
// they stand, and the body that starts at `body_start` (past `last` for an
// empty one) rendered.
void write_html_document(OutStream& out, const MessageText& m, Pos body_start, const unsigned char* title,
                         std::size_t title_size);
