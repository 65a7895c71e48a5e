// The stop flag of a folder run, and the words for an errno.
#include "folder/folder_files.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "fs/termination_guard.h"

std::string errno_text() { return std::strerror(errno); }

namespace {

std::atomic<bool> stop_flag{false};

extern "C" void note_stop(int) { stop_flag.store(true, std::memory_order_relaxed); }

}  // namespace

bool stop_requested() { return stop_flag.load(std::memory_order_relaxed); }

void catch_stop_signals() {
    handle_terminating_signals(note_stop, true);
    ignore_write_signals();
}
