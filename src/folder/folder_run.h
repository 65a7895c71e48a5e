// A whole run of tavelmor-folder: the folders told apart, their messages
// shared out to the workers, the progress line and the summary.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "assembly/convert_mail.h"

struct FolderRunOptions {
    ConvertOptions convert;
    bool dry_run = false;
    bool convert_indexed = false;  // mboxes that an IMAP server indexes too
    unsigned workers = 1;
    std::vector<std::string> folders;
};

// Where a run writes and what it says there: failures as they happen to
// `errors` (unless quiet), the progress line there when `progress`, a
// summary and notices when `summary`; a dry run's list
// to `listing`.
struct RunOutput {
    std::FILE* errors = stderr;
    std::FILE* listing = stdout;
    bool failures = true;   // failures named as they happen
    bool progress = false;  // the progress line
    bool summary = false;   // the summary, and notices
};

// Runs over every folder and returns the exit code: 0 when nothing failed,
// 2 when anything failed or the run was stopped by a signal. Every folder is
// held open before any is touched and reached through what was held from
// then on; one that cannot be held, or is neither a Maildir nor an mbox, is
// said and the others still run.
int run_folders(const FolderRunOptions& options, const RunOutput& output);
