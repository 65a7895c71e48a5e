// The layout of the converted message: outer header, a boundary line before
// each part, the input message unchanged as the last part, the closing line.
#pragma once

#include "core/message_text.h"
#include "core/out_stream.h"

// The fixed boundary, the same for every converted message.
inline constexpr char PART_BOUNDARY[] =
    "gqistsuod1rarnirtsm2dazagnwrt3mkdplagni4vsmobarag5irasgohar6gncrxsmod7";

void convert_message(OutStream& out, const MessageText& m, bool no_html);

// Every byte of the message, unchanged.
void write_original_part(OutStream& out, const MessageText& m);
