// An mbox converted as a whole, in place: read message by message under the
// locks that delivery agents take (dot lock, fcntl, flock, in that order),
// the new tail from the first changed message on written to a journal
// beside it, then over the mbox itself. A run cut short is finished by the
// next one from the journal once it proves the mbox's state, or its
// messages are rescued beside the mbox. Memory holds one message at a time.
#pragma once

#include <string>

#include "assembly/convert_mail.h"
#include "folder/run_report.h"
#include "fs/held_folder.h"

// True when the held file is still the one that was held, a regular file,
// and either empty (an mbox with no messages) or its first line begins with
// "From ".
bool is_mbox(const HeldFile& mbox);

struct MboxJob {
    ConvertOptions options;
    bool dry_run = false;
    // also an mbox that an IMAP server marks as one it indexes (X-UID,
    // X-IMAPbase, X-IMAP); otherwise such an mbox is left as it is
    bool convert_indexed = false;
    // how long to wait for another program's lock file before giving up
    int lock_wait_seconds = 120;
};

// Converts (or, in a dry run, lists) the mbox's text/enriched messages, or
// with `options.undo` takes back the conversions in its messages; every
// other message, and every message when anything fails, stays byte for
// byte. Everything goes to the folder's report, under the name the user
// gave. The mbox is reached through its held directory alone, and only
// while its name there holds the file that was held.
void convert_mbox(const HeldFile& mbox, const MboxJob& job, const FolderReport& report);
