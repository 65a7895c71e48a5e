// The run's shared tally and its lines on standard error.
#include "folder/run_report.h"

void RunReport::say(const std::string& where, const std::string& reason) {
    const std::lock_guard<std::mutex> held(lock_);
    // The clearer is written under the same lock the progress line draws under, so a failure line
    // starts at the line's beginning instead of running into the progress text.
    std::fprintf(errors_, "%s%s: %s: %s\n", clearer_.load(), PROGRAM_NAME, where.c_str(), reason.c_str());
    std::fflush(errors_);
}

void RunReport::notice(const std::string& where, const std::string& reason) {
    // Notices share say's output and locking and are dropped when the run was built with notices
    // off.
    if (notices_said_) say(where, reason);
}

void RunReport::list(const std::string& what) {
    const std::lock_guard<std::mutex> held(lock_);
    std::fprintf(listing_, "%s\n", what.c_str());
}
