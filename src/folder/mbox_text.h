// The mbox format's text rules, apart from any file: where messages begin,
// the envelope line, the empty line that separates messages, and the mboxrd
// quoting of body lines that begin with "From ".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One message as it stands in the mbox: [begin, end) of the whole chunk,
// which is the envelope line, the quoted message and the separator.
struct MboxChunk {
    std::size_t envelope_end = 0;   // the first byte after the envelope line
    std::size_t separator_at = 0;   // where the separating empty line begins
    std::size_t end = 0;            // the next chunk's first byte
};

// True when a line beginning at `at` starts a message ("From ").
bool starts_envelope(const unsigned char* bytes, std::size_t n, std::size_t at);

// Where the message that starts at `begin` ends: the start of the next
// "From " line, or n when the bytes run out first (more may follow in the
// file; a last line too short to tell counts as running out).
std::size_t chunk_end(const unsigned char* bytes, std::size_t n, std::size_t begin);

// Cuts the chunk [begin, end) into envelope, message and separator. The
// separator is the one empty line (LF or CR LF) that ends the chunk, if any.
MboxChunk cut_chunk(const unsigned char* bytes, std::size_t begin, std::size_t end);

// The message with one '>' taken from each line that begins with '>'s and
// "From " (mboxrd), appended to `out`.
void unquote_mboxrd(const unsigned char* bytes, std::size_t n, std::vector<unsigned char>& out);

// The message with a '>' put before each line that begins with '>'s and
// "From ", appended to `out`. Undoes unquote_mboxrd byte for byte.
void quote_mboxrd(const unsigned char* bytes, std::size_t n, std::string& out);

// True when the message's header (up to its first empty line) has a field
// named Content-Length, in any letter case.
bool has_content_length(const unsigned char* bytes, std::size_t n);
