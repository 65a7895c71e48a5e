// The writing thread behind an output stream: one buffer in the making, one
// being written.
#include "core/write_behind.h"

#include <utility>

#include "core/background_thread.h"

WriteBehind::WriteBehind(Send send, void* context, std::unique_ptr<unsigned char[]> spare)
    : send_(send), context_(context), job_(std::move(spare)) {
    thread_ = start_background_thread([this] { run(); });
}

// finish() joins only a joinable thread, so an earlier explicit finish() leaves the destructor
// nothing to wait for.
WriteBehind::~WriteBehind() { finish(); }

void WriteBehind::hand_over(std::unique_ptr<unsigned char[]>& buffer, std::size_t n, bool as_written) {
    {
        std::unique_lock lock(mutex_);
        // This waits until the thread is done with the previous job. The swap then gives the
        // caller the buffer that was just sent, or `spare` at the first hand over.
        done_.wait(lock, [this] { return !busy_; });
        std::swap(buffer, job_);
        job_size_ = n;
        job_as_written_ = as_written;
        // busy_ is set last, under the lock, so the thread reads job_, job_size_ and
        // job_as_written_ only once all three are set.
        busy_ = true;
    }
    wake_.notify_one();
}

void WriteBehind::wait_until_idle() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return !busy_; });
}

void WriteBehind::finish() {
    {
        std::unique_lock lock(mutex_);
        // Waiting on busy_ before setting stopping_ makes sure a buffer already handed over is
        // sent before the thread stops.
        done_.wait(lock, [this] { return !busy_; });
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void WriteBehind::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return busy_ || stopping_; });
        if (!busy_) return;  // stopping, with every buffer sent
        lock.unlock();
        // send_ runs without the lock. job_ stays untouched meanwhile, because hand_over waits for
        // busy_ to clear before swapping.
        send_(context_, job_.get(), job_size_, job_as_written_);
        lock.lock();
        busy_ = false;
        done_.notify_one();
    }
}
