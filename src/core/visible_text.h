// Text for a terminal, where a control character in it would change the
// terminal (move the cursor, set the window title) instead of showing: each
// control is shown in caret notation, as `cat -v` shows it. Controls are
// the bytes below 0x20 but tab and line feed, DEL, the C1 controls as bytes
// (0x80 to 0x9F, where they are no part of a UTF-8 character) and the C1
// controls written in UTF-8 (U+0080 to U+009F). Every other UTF-8 character,
// and every other byte, shows as it is.
#pragma once

#include <cstddef>

#include "core/out_stream.h"

// What the bytes at `p` begin: a character (or byte) `length` bytes long,
// which is a control or not. `left` is at least 1.
struct ShownUnit {
    std::size_t length = 1;
    bool control = false;
};
ShownUnit shown_unit(const unsigned char* p, std::size_t left);

// Writes the control of `length` bytes at `p` visibly: "^[" for ESC, "^?"
// for DEL, "M-^[" for the C1 control 0x9B (as a byte or as U+009B).
void emit_shown_control(OutStream& out, const unsigned char* p, std::size_t length);

// Writes the n bytes with every control shown visibly.
void emit_visible(OutStream& out, const unsigned char* bytes, std::size_t n);
