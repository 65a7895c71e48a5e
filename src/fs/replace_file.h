// Replacing the message by its converted file: the owner and mode carried
// over, and the check, just before the rename, that the name still holds
// the very file that was read, as it was read.
#pragma once

#include <sys/stat.h>

#include <string>

#include "fs/message_file.h"
#include "fs/temp_file.h"

// Gives the new file the original's owner and group. False with `reason`
// when the owner cannot be kept (nothing may then replace the original);
// `group_kept` tells whether the group could be kept too.
bool give_owner(int fd, const struct stat& original, bool& group_kept, std::string& reason);

// Gives the new file exactly the original's access: its permission bits,
// less the group's where the group could not be kept, and its access ACL
// when it has one (with the group kept); otherwise an ACL the new file
// inherited from its directory's default goes. The copy is never more open
// than the original (`original_fd`, open on it).
bool give_mode(int fd, int original_fd, const struct stat& original, bool group_kept, std::string& reason);

// True when the two looks are at the same file (device and inode).
bool same_file(const struct stat& a, const struct stat& b);

// True when two looks at the file saw the same content: size, modification
// and change times.
bool same_content(const struct stat& before, const struct stat& after);

enum class ReplaceOutcome : unsigned char {
    replaced,  // the converted file has the name
    changed,   // the same file was written meanwhile: convert it again
    refused,   // nothing replaced; `reason` says why
};

// Replaces the message by `temp` if the name still refers to the file that
// was read (same device and inode) and that file is as `read` saw it. A
// terminating signal meanwhile waits for the outcome; one that came while a
// replace was given up shows as `refused`.
ReplaceOutcome replace_if_unchanged(const MessageFile& message, const struct stat& read, TempFile& temp,
                                    std::string& reason);
