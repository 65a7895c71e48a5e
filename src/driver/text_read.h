// The text-mode read rule, applied to a whole file image in place.
#pragma once

#include <cstddef>

// Turns the n bytes read from a file into the message: CR LF becomes LF
// wherever it stands, a lone CR stays, a Ctrl-Z that is the file's last byte
// goes, every other byte stays. Returns the message's length (never more
// than n).
std::size_t apply_read_rule(unsigned char* bytes, std::size_t n);

// The CR LF part of the rule over bytes[read, n), moved down to `write`
// (write <= read): returns where the collapsed bytes end. The CR of a pair
// goes; a CR that is the range's last byte counts as a lone one.
std::size_t collapse_crlf(unsigned char* bytes, std::size_t write, std::size_t read, std::size_t n);
