// The header pass: the one scan that makes every header of the converted
// message, the outer one and each part's, from the input header.
#pragma once

#include "core/message_text.h"
#include "core/out_stream.h"
#include "core/source_format.h"

enum class HeaderVariant : unsigned char { outer, plain, html };

struct HeaderPassResult {
    Pos body_start = 2;   // the first byte after the empty line (past `last` when there is no body)
    Pos title_first = 0;  // html variant: the subject's first byte
    Pos title_last = -1;  // html variant: its last byte; empty when before title_first
};

// Copies the header with each "Content-Type:" field's name and media type
// replaced by the variant's own, then writes the variant's closing text.
// `boundary` is used by the outer variant only. When the body is written
// decoded (`body_decoded`), each line that begins with
// "Content-Transfer-Encoding:" becomes "Content-Transfer-Encoding: 8bit".
// The outer variant's X-Filtered field names `source` as the format converted.
HeaderPassResult header_pass(OutStream& out, const MessageText& m, HeaderVariant variant,
                             const char* boundary, bool body_decoded = false,
                             SourceFormat source = SourceFormat::enriched);

// The header pass in its outer variant: the header of the converted message.
void write_outer_header(OutStream& out, const MessageText& m, const char* boundary, bool body_decoded = false,
                        SourceFormat source = SourceFormat::enriched);

// The title the html variant captures from the header, found without
// writing anything: the same rule, the same bytes.
HeaderPassResult header_title(const MessageText& m);
