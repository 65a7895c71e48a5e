// A Maildir's messages converted one by one: the converted message gets a
// new unique name derived from the old one (flags kept, ",S=" and ",W="
// sizes renewed), is written unnamed in tmp/, fsynced and linked into place
// before the old name goes. A crash between the link and the removal leaves
// a pair that the next run recognises and finishes. Every step is taken
// relative to the folder's directories, held open from the start; a link
// below the folder that was named is never followed.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assembly/convert_mail.h"
#include "folder/run_report.h"
#include "folder/stored_message.h"
#include "fs/unique_fd.h"

// A message file's name, cut into its parts: "UNIQUE,S=1,W=2:2,FS" has the
// unique part "UNIQUE", the fields ",S=1,W=2" and the info ":2,FS". The
// info begins at the first ':', '!' or ';' (the separators servers use).
struct MaildirName {
    std::string_view unique;
    std::string_view fields;  // from the first ',' of the base name, or empty
    std::string_view info;    // from the first info separator, or empty
};
MaildirName split_maildir_name(std::string_view name);

// What is added to the unique part of a converted message's name.
inline constexpr std::string_view CONVERTED_SUFFIX = ".tavelmor";

// True when the name is one this tool gave to a converted message.
bool is_converted_name(std::string_view name);

// The converted message's name: the unique part with the suffix, the fields
// with ",S=" and ",W=" set to the new sizes where the old name had them and
// without a ",U=" UID, the info (separator and flags) unchanged.
std::string converted_name(std::string_view name, std::size_t size, std::size_t crlf_size);

// The restored message's name: the unique part without the suffix (a name
// without it gets ".restored", so that the restored message has a name of
// its own), the sizes renewed as for converted_name, the info unchanged.
std::string restored_name(std::string_view name, std::size_t size, std::size_t crlf_size);

// The two directories that hold messages, new/ first as delivery does.
enum MessageDirectory : unsigned char { NEW_DIRECTORY, CUR_DIRECTORY };
inline constexpr const char* MESSAGE_DIRECTORY_NAMES[] = {"new", "cur"};

// One Maildir folder, held open: the folder and its new/, cur/ and tmp/.
struct MaildirFolder {
    std::string path;  // as resolved, for words to a person
    UniqueFd directory;
    UniqueFd messages[2];  // by MessageDirectory
    UniqueFd tmp;          // not valid when the folder has no tmp/
    // set once the folder was found changed under the run: its other
    // messages are left
    std::atomic<bool> refused{false};
    std::atomic<bool> refusal_said{false};  // the report names the folder once
    Tally* tally = nullptr;                 // the folder's own counts, when the run keeps them
};

// One message of a Maildir. `converted` names a pair's converted half (in
// `converted_directory`): the message then only needs the old name removed.
struct MaildirMessage {
    std::shared_ptr<MaildirFolder> folder;
    MessageDirectory directory = NEW_DIRECTORY;
    std::string name;
    std::string converted;  // set for a pair left by an interrupted run
    MessageDirectory converted_directory = NEW_DIRECTORY;
    std::size_t size = 0;  // for the progress line
    // named as this tool names a conversion, with no old name beside it:
    // converted before, seen and left without being read
    bool converted_before = false;
};

// The Maildir folders in the directory held as `root` (found at the path
// `resolved`): itself when it is a Maildir, and every Maildir++ subfolder
// (".Name" with cur/ and new/), each held open. A folder whose cur/, new/
// or tmp/ is a symbolic link or cannot be opened (the limit on open files
// reached), and a subfolder that is a link, is refused (`refused` names it
// and says why); empty when there are none.
std::vector<std::shared_ptr<MaildirFolder>> open_maildirs(UniqueFd root, const std::string& resolved,
                                                          std::string& refused);

// Lists the messages of one Maildir folder that are to be looked at, pairs
// left by an interrupted run included; removes temporary files that runs
// which are gone left in tmp/. Failures go to the report.
std::vector<MaildirMessage> list_maildir(const std::shared_ptr<MaildirFolder>& folder,
                                         const FolderReport& report);

struct MaildirJob {
    ConvertOptions options;
    bool dry_run = false;
    // a single-message run: a terminating signal between the new name's
    // link and the old name's removal waits for the outcome (see
    // begin_replace)
    bool guard_replace = false;
};

// The path of a message in a folder, for words to a person.
std::string message_path(const MaildirFolder& folder, MessageDirectory directory, const std::string& name);

// Converts (or, in a dry run, lists) one message; everything it did or
// failed to do goes to the report. The message stays as it was unless it
// was converted.
void convert_maildir_message(const MaildirMessage& message, const MaildirJob& job, RunReport& run);

// What became of one message.
enum class MessageResult : unsigned char {
    converted,   // under its new name; the old one is gone
    left_alone,  // not for conversion (`verdict` says why)
    listed,      // a dry run: it would be converted
    failed,      // left as it was; `reason` says why
    refused,     // the folder was changed under the run: left, as the folder's others
    stopped,     // the run was stopped: left as it was, without a word
};
struct MessageOutcome {
    MessageResult result = MessageResult::failed;
    std::string reason;
    MailVerdict verdict = MailVerdict::not_enriched;  // as stored_verdict gives it
    std::size_t bytes_read = 0;
    std::string new_name;  // for `converted`
};

// Converts one message; the message stays as it was unless it was
// converted. Nothing goes to a report: the caller tells.
MessageOutcome convert_maildir_file(const MaildirMessage& message, const MaildirJob& job);

// The same for a message its caller has read and judged already (`stored`,
// with `job.options.undo` as it was judged), from the file open as `file`
// whose look at the read was `status`: it is not read or judged again.
MessageOutcome convert_judged_maildir_file(const MaildirMessage& message, const MaildirJob& job,
                                           const StoredMessage& stored, int file, const struct stat& status);

// The Maildir folder that holds the message file `name` in the directory
// held as `directory` (named `directory_path`), when that directory is a
// Maildir's new/ or cur/ (its parent has a tmp/ and both new/ and cur/).
// The directory's parent is opened by its path, each step relative to the
// directory handle, no link followed; the result holds `directory` itself as
// its new/ or cur/.
std::optional<MaildirMessage> maildir_message_at(int directory, const std::string& directory_path,
                                                 const std::string& name);
