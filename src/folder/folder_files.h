// The reason for an errno, and the signals that stop a run between
// messages.
#pragma once

#include <string>

// The reason for the current errno, as a person reads it.
std::string errno_text();

// True once a terminating signal (see terminating_signals) has arrived; the
// run then stops between messages.
bool stop_requested();
// Catches those signals into the flag above (but SIGPIPE and SIGXFSZ, which
// are ignored, so that a write fails instead of killing the run; and one
// that the caller ignored, which stays ignored).
void catch_stop_signals();
