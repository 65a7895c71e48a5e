// What the renderings of an enriched body can hold, told before they are
// made: a bound on the longest line of the text/plain rendering and of the
// HTML document, and whether a byte above 127 is shown. A part whose
// encoding these decide is rendered once, straight into the converted
// message; any other is measured as it is rendered.
//
// One pass over the body follows the renderers' walk far enough to know
// which text is shown and where a line surely ends: a run of two or more
// line feeds while filling, a line feed in nofill outside parameter text.
// Every other piece of the body adds at most what either renderer writes
// for it to the line it stands on. A body that holds anything the pass does
// not follow exactly (a tag name that runs on past its name, a tag cut off
// by the body's end, a color not written "<color><param>...</param>", a
// color parameter over lines) gets no bound. A rendered line can begin
// with "--" and a boundary only where the body holds "--" or "-<": the
// bytes after each tell which boundaries are out of reach.
#pragma once

#include <bitset>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "core/message_text.h"
#include "mime/header_pass.h"

struct RenderedBound {
    bool known = false;          // false: the body is to be measured as it is rendered
    std::size_t plain_line = 0;  // no line of the text/plain rendering is longer
    std::size_t html_line = 0;   // no line of the HTML document's body is longer
    bool plain_high = false;     // a byte above 127 is shown in the plain rendering
    bool html_high = false;      // and in the HTML one
    // What may follow "--" in a rendering: a rendered "--" comes from "--"
    // in the body, or from a "-" before a tag that a renderer drops and
    // another "-". The bytes (either case) that follow a "--" of the body,
    // and whether a "-" stands before a "<" or a line feed or the body's end
    // follows "--" (anything may follow then).
    std::bitset<256> after_dashes;
    bool dash_before_anything = false;
};

// The bound for the body of `text` from `body_start` through its last byte:
// the first level, then the walk followed for a rendering it leaves open.
// Lines longer than `give_up` in every rendering still open end the pass
// early: such a rendering is measured anyway. A rendering left open has a
// line bound of SIZE_MAX.
RenderedBound bound_renderings(const MessageText& text, Pos body_start, std::size_t give_up);

// The first level alone: one pass 64 bytes at a time that matches no
// tag. It bounds the plain rendering where the runs of two or more line
// feeds surely end its lines and a byte above 127, if any, surely shows,
// and the HTML one only for a body without "<".
RenderedBound first_level_bound(const MessageText& text, Pos body_start, std::size_t give_up);

// The encoding of the part of `variant` (plain or html), when the bound
// decides it: lines no longer than mail may carry in the whole part (for
// HTML, the document's head with the `title_size` bytes at `title` too) and
// none that can begin with one of `delimiters` ("--" and a boundary), 8bit
// when a byte above 127 shows and else 7bit. Nothing when it cannot tell.
std::optional<PartEncoding> bounded_encoding(const RenderedBound& bound, HeaderVariant variant,
                                             const unsigned char* title, std::size_t title_size,
                                             std::span<const std::string> delimiters = {});
