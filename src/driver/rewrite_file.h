// Converting a stored message in place: the message is held by its
// directory and locked from the read to the replace.
#pragma once

#include <string>

#include "assembly/convert_mail.h"

struct RewriteOutcome {
    int exit_code = 0;
    std::string reason;  // why 2, or why the message was left unchanged; empty when converted
};

// Converts the regular file at `path` in place. The original stays untouched
// until the converted message is complete on disk; it then replaces it in
// one rename, and only if the name still holds the file as it was read. A
// message that is not for conversion is left as it is (exit 0, the reason
// said). Throws std::bad_alloc when memory runs out (the original is then
// untouched).
RewriteOutcome rewrite_file(const char* path, const ConvertOptions& options);
