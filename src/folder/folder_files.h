// The small file operations of the folder tool: an owned descriptor, a whole
// file read into memory, the reason for an errno, and the signals that stop
// a run between messages.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and tells whether the close succeeded.
    bool close();

private:
    int fd_ = -1;
};

// Reads from the descriptor's offset to its end, going on after short reads
// and interruptions. False on a read error (errno set).
bool read_to_end(int fd, std::size_t size_hint, std::vector<unsigned char>& bytes);

// The reason for the current errno, as a person reads it.
std::string errno_text();

// The file's owner, group, permission bits, access and modification times
// given to `fd`. When the owner or group cannot be kept, the group and other
// bits go: the copy is never more open than the original was.
void copy_attributes(int fd, const struct stat& original);

// True once SIGINT, SIGTERM or SIGHUP has arrived; the run then stops
// between messages.
bool stop_requested();
// Catches those signals into the flag above (and ignores SIGPIPE and
// SIGXFSZ, so that a write fails instead of killing the run).
void catch_stop_signals();
// For tests: the flag as if a signal had arrived, or cleared.
void set_stop_requested(bool stop);

// True when a process with this id runs (on this machine).
bool process_alive(long pid);
