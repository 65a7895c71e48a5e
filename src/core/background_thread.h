// A helper thread that takes no signals: an interrupt always reaches the
// thread that owns the temporary file and decides what happens to it.
#pragma once

#include <signal.h>

#include <thread>
#include <utility>

// The helper threads a run may start beside its own: one per further
// processor, at most `most`. None where the process's memory is capped
// (ulimit -v or -d): each thread reserves a stack and an allocation arena
// of its own, which a capped process may need for the message itself.
unsigned spare_processors(unsigned most);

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
