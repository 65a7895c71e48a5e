// The mbox format's text rules, apart from any file: where messages begin,
// the envelope line, the empty line that separates messages, the mboxrd
// quoting of body lines that begin with "From ", the Content-Length field
// that may delimit a message, and the fields by which an IMAP server keeps
// its index in the mbox.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mime/entity_header.h"

// One message as it stands in the mbox: [begin, end) of the whole chunk,
// which is the envelope line, the quoted message and the separator.
struct MboxChunk {
    std::size_t envelope_end = 0;  // the first byte after the envelope line
    std::size_t separator_at = 0;  // where the separating empty line begins
    std::size_t end = 0;           // the next chunk's first byte
    // false for a message that its Content-Length delimits past a "From "
    // line of its body: that mbox does not quote (mboxcl2), and the message
    // is taken as it stands
    bool quoted = true;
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

// The body that a message's Content-Length field counts: where it begins
// and how many bytes the field gives.
struct CountedBody {
    std::size_t at = 0;
    std::uint64_t length = 0;
};

// For the chunk that begins with the envelope line at `begin`: its body as
// its message's header counts it (the number its first Content-Length field
// gives, `header.counted_length`), when the header ends (with its empty
// line) before `end`.
std::optional<CountedBody> counted_body(const unsigned char* bytes, std::size_t begin, std::size_t end,
                                        const EntityHeader& header);

// The bytes a Content-Length check needs past the counted body: an empty
// line (CR LF at most) and "From ".
inline constexpr std::size_t COUNTED_LOOKAHEAD = 7;

// Whether a counted body ends right, from the n bytes that follow it (at
// most COUNTED_LOOKAHEAD; fewer only where the file ends): the file ends
// there, or an empty line follows that the file's end or a "From " line
// ends, or a "From " line follows at once where `line_start` (the body is
// empty or ends with a line feed). Gives the length of that empty line (0,
// 1 or 2), nothing when the Content-Length is wrong.
std::optional<std::size_t> counted_separator(const unsigned char* after, std::size_t n, bool line_start);

// The field by which an IMAP server has marked the mbox as one it indexes,
// from a message's header: "X-UID" on any message, "X-IMAPbase" or
// "X-IMAP" on its first (`first`), the one that stands first; nullptr when
// there is none.
const char* server_index_field(const EntityHeader& header, bool first);

// The converted or restored message (n bytes, unquoted, with no envelope
// line) as it goes into the mbox after its envelope line, appended to
// `out`: without X-UID fields in its header (that number is the server's
// for the message it replaces), with one Content-Length field giving its
// body's length as written when `counted` (the message it replaces had
// one), every line mboxrd quoted. The fields are named as the header value
// reads a store's: any letter case, blanks allowed before the colon.
void store_converted(const unsigned char* bytes, std::size_t n, bool counted, std::string& out);
