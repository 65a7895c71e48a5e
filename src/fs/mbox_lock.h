// The locks that delivery agents and mail readers take on an mbox, in their
// order: the dot lock (NAME.lock beside it, created exclusively in the
// directory held open, holding this process's id), then fcntl, then flock
// on the whole file. A dot lock whose process is gone (a run or a reader
// that was killed) is taken over.
#pragma once

#include <string>

class MboxLock {
public:
    MboxLock() = default;
    MboxLock(const MboxLock&) = delete;
    MboxLock& operator=(const MboxLock&) = delete;
    // Removes the dot lock unless it is kept; the fcntl and flock locks go
    // with the file's last descriptor.
    ~MboxLock();

    // The dot lock for the mbox `name` in `directory`, waiting up to
    // `wait_seconds` for another holder (and giving up when `stopped` says
    // so). `shown` is the mbox as a person knows it, for `why`.
    bool take_dot_lock(int directory, const std::string& name, const std::string& shown, int wait_seconds,
                       bool (*stopped)(), std::string& why);

    // The fcntl and flock write locks on the open mbox `fd`, waited for in
    // the same way.
    static bool take_write_locks(int fd, int wait_seconds, bool (*stopped)(), std::string& why);

    // The dot lock stays when the run ends: the mbox is not whole, and a
    // reader that honours the lock must not touch it until the next run.
    void keep() { kept_ = true; }

private:
    int directory_ = -1;
    std::string name_;
    bool kept_ = false;
};
