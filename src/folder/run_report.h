// What a run has done so far: counts that the workers bump, the failures
// with their reasons, and the lines a dry run lists. Shared by every worker
// and read by the progress line and the summary.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

class RunReport {
public:
    // Failures and notices go to `errors` as they happen; a dry run's list
    // goes to `listing`.
    RunReport(std::FILE* errors, std::FILE* listing) : errors_(errors), listing_(listing) {}

    std::atomic<std::uint64_t> folders{0};
    std::atomic<std::uint64_t> messages_total{0};  // known so far
    std::atomic<std::uint64_t> bytes_total{0};     // to be read, known so far
    std::atomic<std::uint64_t> messages_seen{0};
    std::atomic<std::uint64_t> bytes_seen{0};
    std::atomic<std::uint64_t> converted{0};
    std::atomic<std::uint64_t> left_alone{0};
    std::atomic<std::uint64_t> failed{0};

    // A message, or a folder, that could not be converted; it stays as it was.
    void fail(const std::string& where, const std::string& reason);
    // Something a user should know that is no failure.
    void notice(const std::string& where, const std::string& reason);
    // A dry run's line: what would be converted.
    void list(const std::string& what);

    // Lines written while the progress line stands are preceded by this, so
    // they do not run into it.
    void set_line_clearer(const char* clearer) { clearer_.store(clearer); }
    std::mutex& output_lock() { return lock_; }

private:
    void say(const std::string& where, const std::string& reason);

    std::FILE* errors_;
    std::FILE* listing_;
    std::atomic<const char*> clearer_{""};
    std::mutex lock_;
};

inline constexpr char PROGRAM_NAME[] = "tavelmor-folder";
