// The converted message's file, made in a directory held open: unnamed where
// the file system allows (a kill at any moment leaves nothing), else a
// hidden name that its owner (or, for a single file, a terminating signal)
// removes. It is given a name only by `link_over` or `link_as`.
#pragma once

#include <string>

#include "fs/unique_fd.h"

// A hidden name in place, so that naming asks for no memory.
struct HiddenName {
    char text[48];
};

// Who removes a hidden name that is left when the run ends early.
enum class TempCleanup : unsigned char {
    // the terminating signal's handler (one file per process: tavelmor)
    signal_handler,
    // the owner alone; the name carries the process id, so that a later run
    // can tell the leftovers of a run that is gone (tavelmor-folder)
    later_run,
};

// The prefix of the hidden names of a `later_run` temporary file, followed
// by the process id, a '.' and six letters or digits.
inline constexpr char RUN_TEMP_PREFIX[] = ".tavelmor-";

// The process id in a hidden name made for `later_run`; 0 when the name is
// no such name.
long temp_name_owner(const char* name);

// True when a process with this id runs (on this machine).
bool process_alive(long pid);

// Removes, in the directory held as `directory`, the hidden names that runs
// which are gone left (`later_run` files). Returns how many could not be
// removed (errno tells the last reason); the directory is flushed when any
// was.
int remove_left_temp_files(int directory);

class TempFile {
public:
    // Creates the file in the directory `directory` (held open by the caller
    // for the file's life; `directory_name` is for words to a person);
    // `valid()` tells whether that worked, `reason` why not.
    TempFile(int directory, const std::string& directory_name, TempCleanup cleanup, std::string& reason);
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    // A file not linked over the message goes.
    ~TempFile();

    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    bool named() const { return name_.text[0] != '\0'; }

    // Puts the file under `name` in its directory in one rename (an unnamed
    // file is first linked in under a hidden name). False with `reason` when
    // that fails; the name then still holds what it held.
    bool link_over(const std::string& name, std::string& reason);

    // Gives the file the new name `name` in the directory `to` (on the same
    // file system), never replacing a file there; the temporary name goes.
    // False with `reason` (errno kept) when that fails.
    bool link_as(int to, const std::string& name, std::string& reason);

private:
    bool give_hidden_name(std::string& reason);
    void note(const HiddenName& name);
    void remove_name();

    int directory_ = -1;
    TempCleanup cleanup_;
    UniqueFd fd_;
    HiddenName name_{};  // the hidden name while there is one, else empty
};
