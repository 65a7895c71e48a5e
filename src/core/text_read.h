// The two text-mode line-end rules side by side: the read rule (CR LF in),
// applied in place to a file image, whole or a piece at a time as the file is
// read; and the write rule (CR LF out), which the file sink applies a buffer
// at a time. The tests hold each to its model, the rule one byte at a time
// (tests/unit/models.h).
#pragma once

#include <cstddef>

// Turns the n bytes read from a file into the message: CR LF becomes LF
// wherever it stands, a lone CR stays, a Ctrl-Z that is the file's last byte
// goes, every other byte stays. Returns the message's length (never more
// than n).
std::size_t apply_read_rule(unsigned char* bytes, std::size_t n);

// The same rule over a block that a file is read into piece by piece:
// [0, kept) is message, [kept, used) is read but not yet under the rule.
struct ReadProgress {
    std::size_t kept = 0;
    std::size_t used = 0;
};

// Applies the rule to what was read since the last piece. A CR at the end is
// held back, as a LF in the next piece may pair with it: it waits, moved
// down to the new `kept`, and `used` ends after it. The next piece is read
// to `used`.
void apply_read_rule_to_piece(unsigned char* block, ReadProgress& progress);

// At the end of the file: a CR still held back is text, and a Ctrl-Z that is
// the file's last byte goes. Returns the message's length.
std::size_t finish_read_rule(unsigned char* block, ReadProgress& progress);

// Copies n bytes to `to`, each line feed as CR LF, and returns how many
// bytes it wrote. `to` must have room for 2n bytes: whole blocks are stored
// ahead of the bytes they turn out to hold, but never past what 2n allows.
// Only the n bytes at `from` are read.
std::size_t expand_line_feeds(unsigned char* to, const unsigned char* from, std::size_t n);
