// The signal handlers of a replace, and the one state they share with it.
#include "fs/termination_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>

namespace {

// Every signal with a fixed number whose default ends the process, but the
// program faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP); the real-time
// signals are added where they are used, as their range is known only at
// run time.
constexpr int TERMINATING[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGABRT,   SIGUSR1, SIGUSR2,
                               SIGPIPE,   SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ,
                               SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,    SIGSYS};

enum Phase : int {
    WORKING,    // the original is untouched: a signal ends the run with 2
    REPLACING,  // linking and renaming: a signal waits for the outcome
    REPLACED,   // the converted file has the name: a signal ends the run with 0
    ENDING,     // a handler is ending the run
};

std::atomic<int> phase{WORKING};
std::atomic<int> waiting_signal{0};
int exit_before = 2;
int exit_after = 0;
void (*say_farewell)(int) = nullptr;
static_assert(std::atomic<int>::is_always_lock_free, "a handler may only touch lock-free state");

// the named temporary file, when there is one
std::atomic<bool> named_pending{false};
int named_directory = -1;
char named_temp[64];

// The run ends before the replace: the named temporary file goes, and the
// run says why.
[[noreturn]] void end_before(int signal) {
    if (named_pending.load()) ::unlinkat(named_directory, named_temp, 0);
    if (say_farewell != nullptr) say_farewell(signal);
    ::_exit(exit_before);
}

// std::terminate: an exception that cannot even be made (no memory left for
// it) ends the run like a signal
[[noreturn]] void end_for_terminate() {
    int seen = phase.exchange(ENDING);
    if (seen == REPLACED) ::_exit(exit_after);
    end_before(0);
}

extern "C" void end_for_signal(int signal) {
    int seen = WORKING;
    if (phase.compare_exchange_strong(seen, ENDING)) end_before(signal);
    if (seen == REPLACING) {
        waiting_signal.store(signal);
        return;
    }
    if (seen == REPLACED) ::_exit(exit_after);
    // ENDING: another handler ends the run
}

}  // namespace

sigset_t terminating_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : TERMINATING) sigaddset(&set, signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
    return set;
}

void handle_terminating_signals(void (*handler)(int), bool keep_ignored) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    action.sa_mask = terminating_signals();
    // one call per signal, with the signals held back meanwhile: one that the
    // caller ignores (nohup's SIGHUP, SIGXFSZ) is ignored again before any
    // of them can arrive
    const SignalsHeld held;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&action.sa_mask, signal) != 1) continue;
        struct sigaction before_action {};
        ::sigaction(signal, &action, &before_action);
        if (keep_ignored && before_action.sa_handler == SIG_IGN) ::sigaction(signal, &before_action, nullptr);
    }
}

void guard_termination(int before, int after, void (*farewell)(int signal)) {
    exit_before = before;
    exit_after = after;
    say_farewell = farewell;
    phase.store(WORKING);
    waiting_signal.store(0);
    std::set_terminate(end_for_terminate);
    handle_terminating_signals(end_for_signal, true);
}

void note_named_temp(int directory_fd, const char* name) {
    named_directory = directory_fd;
    std::strncpy(named_temp, name, sizeof named_temp - 1);
    named_temp[sizeof named_temp - 1] = '\0';
    named_pending.store(true);
}

void forget_named_temp() { named_pending.store(false); }

bool begin_replace() {
    int seen = WORKING;
    return phase.compare_exchange_strong(seen, REPLACING);
}

void replace_done() { phase.store(REPLACED); }

bool replace_given_up() {
    phase.store(WORKING);
    return waiting_signal.load() != 0;
}

SignalsHeld::SignalsHeld() {
    const sigset_t set = terminating_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

SignalsHeld::~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

void ignore_write_signals() {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}
