// A helper thread that takes no signals: an interrupt always reaches the
// thread that owns the temporary file and decides what happens to it.
#pragma once

#include <signal.h>

#include <thread>
#include <utility>

// Starts `body` on a new thread with every signal blocked. Throws
// std::system_error when no thread can be made.
template <class Body>
std::thread start_background_thread(Body&& body) {
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved);
    std::thread thread;
    try {
        thread = std::thread(std::forward<Body>(body));
    } catch (...) {
        ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        throw;
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return thread;
}
