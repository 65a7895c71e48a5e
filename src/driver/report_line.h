// Words for a person, one line each on standard error: why a run gave 2
// (always, so that a delivery agent's log or cron's mail keeps it), and
// what a run did that is no failure, such as a message left alone (at a
// terminal, or when asked with -v). With -q nothing is said; the exit code
// alone reports.
#pragma once

#include <cstddef>
#include <string>

enum class Voice : unsigned char {
    normal,   // trouble said; notes only when standard error is a terminal
    quiet,    // "-q": nothing said
    verbose,  // "-v": notes said wherever standard error goes
};

// "PROGRAM: NAME: REASON" (or "PROGRAM: REASON" when `name` is null), or
// with `detail` "...: REASON: DETAIL", and a line feed, written to standard
// error in one call unless `voice` is quiet. Asks for no memory, so it also
// speaks when there is none.
void say_trouble(Voice voice, const char* program, const char* name, const char* reason,
                 const char* detail = nullptr);

// The same line for what is no failure: said when `voice` is verbose, or
// normal with standard error a terminal.
void say_note(Voice voice, const char* program, const char* name, const char* reason,
              const char* detail = nullptr);

// Whether a note is said: verbose, or normal at a terminal.
bool notes_said(Voice voice);

// The words before the verdict's reason for a message left unchanged.
inline constexpr char LEFT_UNCHANGED[] = "left unchanged";

// The words for a converted message: "converted 1 entity", "converted 3 entities".
std::string converted_entities(std::size_t count);
