// One message as a folder stores it: judged and converted exactly as
// tavelmor-filter converts it, then given back in the folder's own line
// ends. Shared by the Maildir and mbox paths and the benchmark's floor.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "assembly/convert_mail.h"
#include "core/stored_text.h"

struct StoredConversion {
    MailVerdict verdict = MailVerdict::not_enriched;
    std::string bytes;    // the converted message as stored; empty unless converted
    bool failed = false;  // the conversion could not be written (out of memory)
};

// True when the message's first line ends in CR LF: a converted message is
// then stored with CR LF line ends, otherwise with LF.
bool stored_with_crlf(const unsigned char* bytes, std::size_t n);

// Judges and converts the n stored bytes (with `options.undo`, takes every
// conversion in them back: `convert` then means restored). `scratch` is reused between calls
// for the message after the read rule. A leading mbox "From " line is kept
// as the first line, unconverted, as the filter keeps it.
StoredConversion convert_stored(const unsigned char* bytes, std::size_t n, const ConvertOptions& options,
                                std::vector<unsigned char>& scratch);

// True when the header (the bytes as stored, up to the empty line) carries
// the mark that a conversion adds: the message was converted before.
bool converted_before(const unsigned char* header, std::size_t n);

// Only the verdict, for a message that need not be converted yet: from the
// header alone when that leaves it, else from the whole n bytes.
MailVerdict judge_stored(const unsigned char* bytes, std::size_t n, std::vector<unsigned char>& scratch);

// False when the header (the n bytes may be the header alone) leaves the
// message as it is; true when the whole message is to be judged.
bool may_convert_stored(const unsigned char* bytes, std::size_t n, std::vector<unsigned char>& scratch);

// The size a message has with CR LF line ends (each LF not after a CR counts
// two), as a Maildir name's ",W=" field gives it.
std::size_t crlf_size(const unsigned char* bytes, std::size_t n);
