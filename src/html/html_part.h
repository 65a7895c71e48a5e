// The text/html rendering of an enriched body: an HTML 4.0 document; the
// part's header is the assembly's business.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/message_text.h"
#include "core/out_stream.h"
#include "core/source_format.h"
#include "html/font_state.h"

// Where the renderer stands between two bytes of a body, beside its font
// state (FontState, kept apart: the font tags take it whole, while these
// counts stay in registers). Counts have no floor; any owed break above zero
// owes exactly one "<BR>".
struct HtmlState {
    std::int64_t nofill_count = 0;
    std::int64_t param_count = 0;
    std::int64_t pending_breaks = 0;

    bool operator==(const HtmlState&) const = default;
};

// Writes the whole document after the part's header, from the doctype line
// to its closing: the `title_size` bytes at `title` as its title, with '&',
// '<' and '>' escaped, and the body that starts at `body_start` (past `last`
// for an empty one) rendered. Its comment line names `source` as the format
// converted.
void write_html_document(OutStream& out, const MessageText& m, Pos body_start, const unsigned char* title,
                         std::size_t title_size, SourceFormat source = SourceFormat::enriched);
