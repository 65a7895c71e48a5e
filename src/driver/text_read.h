// The text-mode read rule, applied to a whole file image in place.
#pragma once

#include <cstddef>

// Turns the n bytes read from a file into the message: CR LF becomes LF
// wherever it stands, a lone CR stays, a Ctrl-Z that is the file's last byte
// goes, every other byte stays. Returns the message's length (never more
// than n).
std::size_t apply_read_rule(unsigned char* bytes, std::size_t n);
