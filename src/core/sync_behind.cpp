// The flushing thread behind a file being written.
#include "core/sync_behind.h"

#include <signal.h>
#include <unistd.h>

SyncBehind::SyncBehind(int fd) : fd_(fd) {
    // the thread takes no signals: an interrupt always reaches the thread
    // that owns the temporary file and decides what happens to it
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        throw;
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

SyncBehind::~SyncBehind() { finish(); }

void SyncBehind::request() {
    {
        const std::lock_guard lock(mutex_);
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
        if (!wanted_) return;  // stopping, with every request served
        wanted_ = false;
        lock.unlock();
        const bool flushed = ::fdatasync(fd_) == 0;
        lock.lock();
        if (!flushed) failed_ = true;
    }
}
