// The steps a folder takes inside a directory held open: its entries
// listed, a name looked at, opened, removed, and the directory flushed.
// Every name is taken relative to the directory's descriptor, and no link
// is followed.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

enum class EntryType : unsigned char { regular, other, unknown };

struct DirectoryEntry {
    const char* name;
    EntryType type;  // as the directory tells, without a look at the file
    ino_t inode;
};

// Calls `each(entry)` for every entry of the directory held as `fd` (read
// through a descriptor of its own, from the start). False with errno when
// it cannot be read.
bool list_directory(int fd, const std::function<void(const DirectoryEntry& entry)>& each);

// What `name` in `directory` is, itself and not what a link leads to.
bool look_at(int directory, const std::string& name, struct stat& status);

// `name` in `directory` opened for reading: no link followed, no wait for a
// FIFO's writer. -1 with errno when it cannot be.
int open_to_read(int directory, const std::string& name);

// What the file open as `fd` is now.
bool look_at(int fd, struct stat& status);

// Removes the name `name` from `directory`; false with errno.
bool remove_name(int directory, const std::string& name);

// Flushes the directory's entries to disk (best effort: a rename or a link
// is durable only once its directory is).
void flush_directory(int directory);

// The directory that holds the directory open as `directory`, opened for
// reading; -1 with errno.
int open_parent(int directory);

// A second descriptor for the same open file; -1 with errno.
int duplicate(int fd);
