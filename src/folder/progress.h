// The progress line at a terminal: messages done of those known, converted
// so far, the read rate and the time left, redrawn in place a few times a
// second by a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "folder/run_report.h"

// What goes before a line written while the progress line stands: back to
// the line's start and clear it.
inline constexpr char CLEAR_LINE[] = "\r\033[K";

// The line for these figures.
std::string progress_line(std::uint64_t seen, std::uint64_t total, std::uint64_t converted,
                          std::uint64_t bytes_seen, std::uint64_t bytes_total, double seconds);

class ProgressLine {
public:
    ProgressLine(RunReport& report, std::FILE* terminal);
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    // Stops redrawing and clears the line.
    ~ProgressLine();

private:
    void draw();

    RunReport& report_;
    std::FILE* terminal_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};
