// A Maildir's messages converted one by one: the converted message gets a
// new unique name derived from the old one (flags kept, ",S=" and ",W="
// sizes renewed), is written in tmp/, fsynced and linked into place before
// the old name goes. A crash between the link and the removal leaves a pair
// that the next run recognises and finishes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assembly/convert_mail.h"
#include "folder/run_report.h"

// A message file's name, cut into its parts: "UNIQUE,S=1,W=2:2,FS" has the
// unique part "UNIQUE", the fields ",S=1,W=2" and the info ":2,FS".
struct MaildirName {
    std::string_view unique;
    std::string_view fields;  // from the first ',' of the base name, or empty
    std::string_view info;    // from the first ':', or empty
};
MaildirName split_maildir_name(std::string_view name);

// What is added to the unique part of a converted message's name.
inline constexpr std::string_view CONVERTED_SUFFIX = ".tavelmor";

// True when the name is one this tool gave to a converted message.
bool is_converted_name(std::string_view name);

// The converted message's name: the unique part with the suffix, the fields
// with ",S=" and ",W=" set to the new sizes where the old name had them, the
// info (flags) unchanged.
std::string converted_name(std::string_view name, std::size_t size, std::size_t crlf_size);

// One message of a Maildir: the folder (holding cur/, new/, tmp/), the
// directory ("cur" or "new") and the file name. `converted` names a pair's
// converted half: the message then only needs the old name removed.
struct MaildirMessage {
    std::string folder;
    std::string directory;
    std::string name;
    std::string converted;  // set for a pair left by an interrupted run
    std::size_t size = 0;   // for the progress line
};

// True when `path` has cur/ and new/ directories.
bool is_maildir(const std::string& path);

// The Maildir folders under `path`: itself when it is a Maildir, and every
// Maildir++ subfolder (".Name" with cur/ and new/).
std::vector<std::string> maildir_folders(const std::string& path);

// Lists the messages of one Maildir folder that are to be looked at, pairs
// left by an interrupted run included; removes temporary files that runs
// which are gone left in tmp/. Failures go to the report.
std::vector<MaildirMessage> list_maildir(const std::string& folder, RunReport& report);

struct MaildirJob {
    ConvertOptions options;
    bool dry_run = false;
};

// Converts (or, in a dry run, lists) one message; everything it did or
// failed to do goes to the report. The message stays as it was unless it
// was converted.
void convert_maildir_message(const MaildirMessage& message, const MaildirJob& job, RunReport& report);
