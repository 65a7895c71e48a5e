// Converting a stored message in place: the message is held by its
// directory and locked from the read to the replace.
#pragma once

#include <cstddef>
#include <string>

#include "assembly/convert_mail.h"

struct RewriteOutcome {
    int exit_code = 0;
    // what a person at a terminal is told: why 2, why the message was left
    // unchanged, or how many of its entities were converted
    std::string reason;
    std::size_t converted = 0;  // entities converted
};

// What a rewrite does to the message.
enum class RewriteWork : unsigned char {
    convert,  // convert its text/enriched and text/richtext entities
    undo,     // take its conversions back
};

// Converts the regular file at `path` in place. The original stays untouched
// until the converted message is complete on disk; it then replaces it in
// one rename, and only if the name still holds the file as it was read. A
// message that is not for conversion is left as it is (exit 0, the reason
// said). A message in a Maildir's cur/ or new/ (with tmp/ beside) is
// converted as tavelmor-folder converts it: under a new name derived from
// the old one, the old name removed once the new one is on disk. Throws std::bad_alloc when memory runs out
// (the original is then untouched). With `undo` its conversions are taken back the same way; a message in a
// Maildir gets a name with its own sizes, as a folder's run gives it.
RewriteOutcome rewrite_file(const char* path, const ConvertOptions& options,
                            RewriteWork work = RewriteWork::convert);
