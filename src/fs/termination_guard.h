// What a terminating signal does while a file is being replaced: before the
// replace, the run ends with exit 2 and a named temporary file is removed;
// during it, the signal waits until the replace is done or given up; after
// it, the run ends with exit 0. So the exit code always tells the file's
// state, and no signal leaves a temporary file that can be removed.
#pragma once

#include <csignal>

// Every catchable signal whose default action ends the process, real-time
// signals included, but the program faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGTRAP), which mean a defect and keep their core dump.
sigset_t terminating_signals();

// Gives every one of terminating_signals() to `handler` (SA_RESTART, all of
// them held back while it runs); with `keep_ignored`, one that the caller
// ignored stays ignored.
void handle_terminating_signals(void (*handler)(int), bool keep_ignored);

// Ignores SIGPIPE and SIGXFSZ, so that a write to a closed pipe or past the
// file size limit fails with an error instead of ending the run.
void ignore_write_signals();

// Installs, for the rest of the process, the handlers for every catchable
// signal whose default ends the process (but the program faults, which
// mean a defect and keep their core dump); one that the caller ignored
// stays ignored. Nothing restores them: a signal that comes after the run's
// work, as the program ends, still reports the file's state. std::terminate
// (an exception that cannot be made) ends the run as a signal does.
// `before` and `after` are the exit codes for a run ended before and after
// the replace. `farewell`, when given, is called as a run ends
// with `before`, with the signal's number (0 for std::terminate), to say
// so; it runs in a signal handler, so it may do only what a handler may.
void guard_termination(int before, int after, void (*farewell)(int signal) = nullptr);

// A named temporary file in the directory `directory_fd` that a signal must
// remove; `name` is copied. Only while the signals are held back (see
// SignalsHeld) may it be set or cleared.
void note_named_temp(int directory_fd, const char* name);
void forget_named_temp();

// The replace is about to happen: from now on a signal waits. False when a
// signal already ends the run (it is being handled elsewhere).
bool begin_replace();
// The replace happened (a signal now ends the run with 0), or did not (the
// run goes on; true when a signal came meanwhile and the run must end).
void replace_done();
bool replace_given_up();

// Holds the terminating signals back in this thread while it lives.
class SignalsHeld {
public:
    SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    ~SignalsHeld();

private:
    sigset_t saved_;
};
