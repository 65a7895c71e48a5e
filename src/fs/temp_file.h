// The converted message's file, made in the message's directory: unnamed
// where the file system allows (a kill at any moment leaves nothing), else
// a hidden name that a terminating signal removes. It is given the name only
// by `link_over`.
#pragma once

#include <string>

#include "fs/message_file.h"
#include "fs/unique_fd.h"

// A hidden name in place, so that naming asks for no memory.
struct HiddenName {
    char text[24];
};

class TempFile {
public:
    // Creates the file; `valid()` tells whether that worked, `reason` why not.
    TempFile(const MessageFile& message, std::string& reason);
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    // A file not linked over the message goes.
    ~TempFile();

    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    bool named() const { return name_.text[0] != '\0'; }

    // Puts the file under the message's name in one rename (an unnamed file
    // is first linked in under a hidden name). False with `reason` when that
    // fails; the name then still holds what it held.
    bool link_over(const MessageFile& message, std::string& reason);

private:
    void remove_name();

    int directory_ = -1;
    UniqueFd fd_;
    HiddenName name_{};  // the hidden name while there is one, else empty
};
