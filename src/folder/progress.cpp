// The progress line.
#include "folder/progress.h"

#include <cinttypes>
#include <cstdio>

namespace {

// The redraw thread wakes at this interval, or sooner once the destructor sets done_ and notifies.
constexpr auto REDRAW = std::chrono::milliseconds(250);

std::string clock_text(double seconds) {
    // Rounds to the nearest whole second, then splits into h:mm:ss with hours unbounded; for
    // example 3725.6 s becomes 3726, which prints as "1:02:06".
    const auto whole = static_cast<std::uint64_t>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, whole / 3600, whole / 60 % 60,
                  whole % 60);
    return text;
}

}  // namespace

std::string progress_line(std::uint64_t seen, std::uint64_t total, std::uint64_t converted,
                          std::uint64_t bytes_seen, std::uint64_t bytes_total, double seconds) {
    char text[160];
    // Megabytes here are 10^6 bytes, averaged over the whole run so far.
    const double rate = seconds > 0 ? static_cast<double>(bytes_seen) / 1e6 / seconds : 0.0;
    std::string left = "--:--:--";
    // The time left assumes the remaining bytes read at the average rate so far: 10 s for 200 of
    // 1000 bytes gives 10 × 800 / 200 = 40 s. It stays dashed until a byte is seen, or if the
    // known total trails the bytes seen.
    if (bytes_seen > 0 && bytes_total >= bytes_seen) {
        left = clock_text(seconds * static_cast<double>(bytes_total - bytes_seen) /
                          static_cast<double>(bytes_seen));
    }
    std::snprintf(text, sizeof text,
                  "%" PRIu64 " of %" PRIu64 " messages, %" PRIu64 " converted, %.1f MB/s, %s left", seen,
                  total, converted, rate, left.c_str());
    return text;
}

ProgressLine::ProgressLine(RunReport& report, std::FILE* terminal) : report_(report), terminal_(terminal) {
    // This is set before the thread starts, so every report line from now on first clears the
    // progress line.
    report_.set_line_clearer(CLEAR_LINE);
    thread_ = std::thread([this] {
        std::unique_lock<std::mutex> held(lock_);
        while (!wake_.wait_for(held, REDRAW, [this] { return done_; })) draw();
    });
}

ProgressLine::~ProgressLine() {
    {
        const std::lock_guard<std::mutex> held(lock_);
        done_ = true;
    }
    wake_.notify_all();
    // The join comes before the final clear, so no draw can put the line back after it.
    thread_.join();
    const std::lock_guard<std::mutex> held(report_.output_lock());
    std::fputs(CLEAR_LINE, terminal_);
    std::fflush(terminal_);
    report_.set_line_clearer("");
}

void ProgressLine::draw() {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const std::string line = progress_line(report_.total.seen.load(), report_.messages_total.load(),
                                           report_.total.converted.load(), report_.bytes_seen.load(),
                                           report_.bytes_total.load(), seconds);
    const std::lock_guard<std::mutex> held(report_.output_lock());
    std::fprintf(terminal_, "%s%s", CLEAR_LINE, line.c_str());
    std::fflush(terminal_);
}
