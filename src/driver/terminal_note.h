// Words for a person: when standard error is a terminal, why a run gave 2 or
// left the message as it was. A mail reader, a delivery agent or a script
// (standard error not a terminal) hears nothing; the exit code tells it.
#pragma once

#include <cstddef>
#include <string>

// "PROGRAM: NAME: REASON" (or "PROGRAM: REASON" when `name` is null), or
// with `detail` "...: REASON: DETAIL", and a line feed on standard error, if
// it is a terminal. Asks for no memory, so it also speaks when there is none.
void note_at_terminal(const char* program, const char* name, const char* reason, const char* detail = nullptr);

// The words before the verdict's reason for a message left unchanged.
inline constexpr char LEFT_UNCHANGED[] = "left unchanged";

// The words for a converted message: "converted 1 entity", "converted 3 entities".
std::string converted_entities(std::size_t count);
