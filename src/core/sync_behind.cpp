// The flushing thread behind a file being written.
#include "core/sync_behind.h"

#include <unistd.h>

#include "core/background_thread.h"

SyncBehind::SyncBehind(int fd) : fd_(fd) {
    thread_ = start_background_thread([this] { run(); });
}

// The destructor calls finish(), so the thread is joined before the mutex and flags go. A flush
// failure is dropped unless finish() was called first.
SyncBehind::~SyncBehind() { finish(); }

void SyncBehind::request() {
    {
        const std::lock_guard lock(mutex_);
        // wanted_ is a flag, not a count. Several requests made before the thread wakes are merged
        // into one fdatasync.
        wanted_ = true;
    }
    wake_.notify_one();
}

bool SyncBehind::finish() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    const std::lock_guard lock(mutex_);
    return !failed_;
}

void SyncBehind::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return wanted_ || stopping_; });
        // wanted_ is checked before stopping_. A request still pending when finish() sets
        // stopping_ therefore gets one more flush before the thread returns.
        if (!wanted_) return;  // stopping, with every request served
        wanted_ = false;
        // The lock is released across fdatasync, so request() never waits on the disk.
        lock.unlock();
        const bool flushed = ::fdatasync(fd_) == 0;
        lock.lock();
        if (!flushed) failed_ = true;
    }
}
