// Flushing a file to disk while it is still being written. A large
// conversion asks for a flush every few megabytes; a thread of its own waits
// for each, so that the disk works while the converter renders and the
// final fsync finds little left to do.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

class SyncBehind {
public:
    // Starts the flushing thread for `fd`, which the caller keeps open until
    // finish() returns. Throws std::system_error when no thread can be made.
    explicit SyncBehind(int fd);
    SyncBehind(const SyncBehind&) = delete;
    SyncBehind& operator=(const SyncBehind&) = delete;
    ~SyncBehind();

    // Asks for everything written so far to be flushed; never waits. A
    // request made while a flush runs is served by one more flush after it.
    void request();

    // Serves a request still pending, stops the thread and tells whether
    // every flush succeeded. A failed flush must count: the kernel reports a
    // write-back error once, so the caller's fsync after it may well succeed.
    bool finish();

private:
    void run();

    int fd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool wanted_ = false;
    bool stopping_ = false;
    bool failed_ = false;
    std::thread thread_;
};
