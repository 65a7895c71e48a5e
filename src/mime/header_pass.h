// The header pass: the one scan that makes every header of the converted
// message, the outer one and each part's, from the input header.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/message_text.h"
#include "core/out_stream.h"
#include "core/source_format.h"

enum class HeaderVariant : unsigned char { outer, plain, html };

struct HeaderPassResult {
    Pos body_start = 2;   // the first byte after the empty line (past `last` when there is no body)
    Pos title_first = 0;  // html variant: the subject's first byte
    Pos title_last = -1;  // html variant: its last byte; empty when before title_first
};

// What a rendered part's body is, as its Content-Transfer-Encoding says.
enum class PartEncoding : std::uint8_t { seven_bit, eight_bit, quoted_printable };

// A rendered part's own header: nothing of the input header goes into it.
struct PartHeader {
    std::string_view charset = "us-ascii";
    PartEncoding encoding = PartEncoding::seven_bit;
};

// The outer variant copies the header with each "Content-Type:" field's
// name and media type replaced by "multipart/alternative" and `boundary`,
// then writes the X-Filtered field, which names `source` as the format
// converted, and the empty line. When the body is written decoded
// (`body_decoded`), each line that begins with "Content-Transfer-Encoding:"
// becomes "Content-Transfer-Encoding: 8bit". The plain and html variants
// read the same header without copying any of it and write the part's own
// header, as `part` says, instead.
HeaderPassResult header_pass(OutStream& out, const MessageText& m, HeaderVariant variant,
                             const char* boundary, bool body_decoded = false,
                             SourceFormat source = SourceFormat::enriched, const PartHeader& part = {});

// A plain or html part's own header and its empty line: "Content-Type:" with
// the variant's media type and the charset, "Content-Transfer-Encoding:".
void write_part_header(OutStream& out, HeaderVariant variant, const PartHeader& part);

// The header pass in its outer variant: the header of the converted message.
void write_outer_header(OutStream& out, const MessageText& m, const char* boundary, bool body_decoded = false,
                        SourceFormat source = SourceFormat::enriched);
