// One rendered part on its own, as a converted message holds it: the header
// pass for the part, then its body rendered from the message's own. For the
// tests, the fuzz target and the benchmark of the part writers.
#pragma once

#include "assembly/convert_message.h"
#include "core/message_text.h"
#include "core/out_stream.h"
#include "mime/header_pass.h"

inline void write_part(OutStream& out, const MessageText& m, const PartWriter& part) {
    const HeaderPassResult header = header_pass(out, m, part.header, "");
    part.body(out, m, header, BodyText{m, header.body_start});
}
inline void write_plain_part(OutStream& out, const MessageText& m) { write_part(out, m, PLAIN_PART); }
inline void write_html_part(OutStream& out, const MessageText& m) { write_part(out, m, HTML_PART); }
