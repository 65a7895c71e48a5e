// The folders a run was given, held open before any work: a directory
// folder by its own descriptor, a file folder by its directory's descriptor
// (one for every folder named in that directory), its name there and the
// file that name held when it was opened. From then on a folder is reached
// through those descriptors and never by its path again, so a path
// component swapped later cannot lead the run anywhere else.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

#include "fs/message_file.h"
#include "fs/unique_fd.h"

// A file known by what it is rather than by a name.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A file held by its directory. `directory` stays open for as long as the
// run (the holder that made it) lasts.
struct HeldFile {
    int directory = -1;
    std::string directory_name;  // the directory's resolved path, for words to a person
    std::string name;            // the file's name in it
    std::string shown;           // the folder as the user named it
    FileIdentity identity;       // the file the name held when it was held
};

enum class HeldKind : unsigned char { directory, file, other };

struct HeldFolder {
    HeldKind kind = HeldKind::other;
    std::string resolved;  // its path, links resolved, for words to a person
    UniqueFd directory;    // for `directory`: the folder itself, readable
    HeldFile file;         // for `file` and `other`: the name in its directory
};

// Holds the folders of one run; a directory that holds several of them is
// opened once.
class FolderHolder {
public:
    // Holds the folder the user named `path` (links in the name resolved
    // once, then every component opened without following a link). False
    // with `reason` when it cannot be: its words say so when the limit on
    // open files is what stands in the way.
    bool hold(const std::string& path, HeldFolder& folder, std::string& reason);

private:
    std::map<std::string, std::shared_ptr<UniqueFd>> directories_;
};

// Opens the held file for reading, or for reading and writing (`access`
// O_RDWR), without following a link, and only when it is still the very
// file that was held, a regular one. -1 with `reason` when it cannot be.
int open_held_file(const HeldFile& file, int access, std::string& reason);

// The held file as a message file: its directory's descriptor duplicated,
// the file opened as open_held_file opens it. False with `reason`.
bool open_held_message(const HeldFile& file, MessageFile& message, std::string& reason, int access);

// The words for a failed open's errno; the limit on open files, when that
// is what was reached, is named with its value.
std::string open_failure_text(int error);

// Raises the soft limit on open files as far as the hard one allows and
// returns the soft limit then in force.
unsigned long raise_open_file_limit();
