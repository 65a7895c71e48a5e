// The message file held by its directory: the name is resolved once, and
// every later step names the file relative to the directory handle and the
// open file, never by its path again. Whatever is swapped in afterwards,
// only the name in that same directory can be replaced.
#pragma once

#include <sys/stat.h>

#include <string>

#include "fs/unique_fd.h"

struct MessageFile {
    UniqueFd directory;          // the directory that holds the name
    std::string directory_name;  // its path as resolved, for words to a person
    std::string name;            // the file's name in it
    UniqueFd file;               // the message, open for reading
};

// Opens the message at `path`: a symbolic link to it is followed (the file it
// leads to is the message), the directory is opened without following a link
// that appears meanwhile (see open_directory), and the file itself is
// opened without following one. False with `reason` ("No such file or
// directory", "not a regular file") when it cannot be.
bool open_message_file(const char* path, MessageFile& message, std::string& reason);

// The directory at the absolute, resolved path `directory`, no link
// followed on the way: readable where that is allowed, else a handle that
// only names it. -1 with errno when it cannot be. One call where the kernel
// refuses links itself (open_directory_at_once: -1 with ENOSYS where it
// cannot), else a walk that opens one component at a time
// (open_directory_walk).
int open_directory(const std::string& directory);
int open_directory_at_once(const std::string& directory);
int open_directory_walk(const std::string& directory);

// Holds a shared advisory lock (both kinds, fcntl and flock) on the open
// file until it is closed, so that writers that lock wait for the replace.
// Waits a while for a writer that holds one; false with `reason` when it
// does not let go. A file system without locks is read without them.
bool lock_for_reading(int fd, std::string& reason);

// Flushes the directory's entries to disk (best effort: a rename is durable
// only once its directory is).
void sync_directory(const MessageFile& message);
