// The message file held by its directory: the name is resolved once, and
// every later step names the file relative to the directory handle and the
// open file, never by its path again. Whatever is swapped in afterwards,
// only the name in that same directory can be replaced.
#pragma once

#include <fcntl.h>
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
// opened without following one, for reading, or for reading and writing
// (`access` O_RDWR). False with `reason` ("No such file or directory", "not
// a regular file") when it cannot be.
bool open_message_file(const char* path, MessageFile& message, std::string& reason, int access = O_RDONLY);

// The directory `path` names, its links resolved once (the name the user
// gave may be a link), then opened as open_directory opens it; `resolved`
// is the path it was found at. -1 with errno when it cannot be.
int open_named_directory(const char* path, std::string& resolved);

// The directory `name` in the directory `directory`, opened for reading
// without following a link: a symbolic link there is refused (ELOOP or
// ENOTDIR). -1 with errno when it cannot be.
int open_subdirectory(int directory, const char* name);

// True when `name` in `directory` still is the directory held open as `held`
// (not renamed away, not replaced by a link or another directory).
bool subdirectory_still_there(int directory, const char* name, int held);

// True when the path `resolved` still leads, link-free, to the directory held
// open as `held`.
bool directory_still_at(const std::string& resolved, int held);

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
