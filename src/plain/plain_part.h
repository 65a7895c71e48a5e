// The text/plain rendering of an enriched body; the part's header is the
// assembly's business.
#pragma once

#include "core/message_text.h"
#include "core/out_stream.h"

// Where the renderer stands between two bytes of a body. Counts have no
// floor: a closing tag without its opening tag makes the next opening tag of
// that kind ineffective. A count can never outgrow the body, so Pos cannot
// overflow.
struct PlainState {
    Pos bold_count = 0;
    Pos italic_count = 0;
    Pos underline_count = 0;
    Pos nofill_count = 0;
    Pos param_count = 0;
    Pos pending_breaks = 0;  // any value above zero owes exactly one line feed

    bool operator==(const PlainState&) const = default;
    bool emphasis() const { return bold_count > 0 || italic_count > 0 || underline_count > 0; }
    bool filling() const { return nofill_count <= 0; }
};

// Renders the body that starts at `body_start` (past `last` for an empty
// one) as plain text.
void write_plain_body(OutStream& out, const MessageText& m, Pos body_start);

// Renders a piece of a body: from `from`, in state `s`, until it stands at
// `limit` or beyond, and returns where it stands (past `last` once the body
// has ended). A run of text is cut at `limit`; a tag, a run of line feeds or
// a hidden parameter that crosses it is taken whole. Pieces rendered one
// after the other, each from where the one before stopped, in the state it
// left, write exactly what the whole body writes; on a DroppingStream the
// same run only moves the state.
template <class Out>
Pos write_plain_piece(Out& out, const MessageText& m, PlainState& s, Pos from, Pos limit);

// A piece of body planned from a guessed state is put right once the true
// state at one point of it is known: counts move by the same steps whatever
// they stand at, so the plan holds with its counts shifted, as long as the
// true and the planned state agree there on what decides how the renderer
// goes on (nofill, an owed break). `rebase_plain_state` turns `later`, a
// state planned after that point, into the true one, or returns false when
// they do not agree.
bool rebase_plain_state(const PlainState& truth, const PlainState& planned, PlainState& later);
