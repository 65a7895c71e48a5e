// The text/html rendering of an enriched body: an HTML 4.0 document; the
// part's header is the assembly's business.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/message_text.h"
#include "core/out_stream.h"
#include "core/source_format.h"
#include "html/font_state.h"

// Where the renderer stands between two bytes of a body. Counts have no
// floor; any owed break above zero owes exactly one "<BR>".
struct HtmlState {
    std::int64_t nofill_count = 0;
    std::int64_t param_count = 0;
    std::int64_t pending_breaks = 0;
    FontState font;

    bool operator==(const HtmlState&) const = default;
};

// Writes the whole document after the part's header, from the doctype line
// to its closing: the `title_size` bytes at `title` as its title, with '&',
// '<' and '>' escaped, and the body that starts at `body_start` (past `last`
// for an empty one) rendered. Its comment line names `source` as the format
// converted.
void write_html_document(OutStream& out, const MessageText& m, Pos body_start, const unsigned char* title,
                         std::size_t title_size, SourceFormat source = SourceFormat::enriched);

// The document in three steps, for a body rendered in pieces: the frame up to
// the body, the pieces, and what follows the body that started at
// `body_start`.
void write_html_head(OutStream& out, const unsigned char* title, std::size_t title_size,
                     SourceFormat source = SourceFormat::enriched);
// Renders a piece of a body: from `from`, in state `s`, until it stands at
// `limit` or beyond, and returns where it stands (past `last` once the body
// has ended). A run of text is cut at `limit`; a tag, a run of line feeds or
// a colour parameter that crosses it is taken whole. Pieces rendered one
// after the other, each from where the one before stopped, in the state it
// left, write exactly what the whole body writes; on a DroppingStream the
// same run only moves the state.
template <class Out>
Pos write_html_piece(Out& out, const MessageText& m, HtmlState& s, Pos from, Pos limit);
void write_html_tail(OutStream& out, const MessageText& m, Pos body_start);

// A piece of body planned from a guessed state is put right once the true
// state at one point of it is known. Counts move by the same steps whatever
// they stand at, and a size or colour is set afresh by its tag, so the plan
// holds with its counts shifted, its size computed again and, where no tag
// set them after that point, the true size and colour, as long as the two
// states agree there on what decides how the renderer goes on (nofill, an
// owed break). At that point the plan forgets its size and colour
// (`forget_size_and_colour`); `rebase_html_state` turns `later`, a state
// planned after it, into the true one, or returns false when the states do
// not agree.
void forget_size_and_colour(HtmlState& planned);
bool rebase_html_state(const HtmlState& truth, const HtmlState& planned, HtmlState& later);
