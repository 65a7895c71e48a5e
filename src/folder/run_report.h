// What a run has done so far: counts that the workers bump, the failures
// with their reasons, and the lines a dry run lists. Shared by every worker
// and read by the progress line and the summary.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "assembly/convert_mail.h"

// Why a message is left alone.
enum class LeftAlone : unsigned char {
    not_enriched,         // nothing in it to convert
    converted_before,     // this tool's conversion (a Maildir name of ours, or the mark it adds)
    unreadable_encoding,  // in a Content-Transfer-Encoding that cannot be read
    boundary_in_text,     // its text holds every boundary its parts could have
    content_length,       // an mbox message whose Content-Length field may say where it ends
};
inline constexpr std::size_t LEFT_ALONE_REASONS = 5;
// The words for each reason, in the order above.
inline constexpr const char* LEFT_ALONE_WORDS[LEFT_ALONE_REASONS] = {
    "not enriched", "converted before", "in an unreadable encoding", "boundary taken", "with Content-Length"};

// The reason a verdict other than `convert` leaves a message alone.
inline LeftAlone left_alone_for(MailVerdict verdict) {
    switch (verdict) {
        case MailVerdict::unknown_encoding:
            return LeftAlone::unreadable_encoding;
        case MailVerdict::boundary_taken:
            return LeftAlone::boundary_in_text;
        default:
            return LeftAlone::not_enriched;
    }
}

class RunReport {
public:
    // Failures and notices go to `errors` as they happen; a dry run's list
    // goes to `listing`.
    // Failures are said unless `failures` is false, notices only when
    // `notices` is true.
    RunReport(std::FILE* errors, std::FILE* listing, bool failures = true, bool notices = true)
        : errors_(errors), listing_(listing), failures_said_(failures), notices_said_(notices) {}

    std::atomic<std::uint64_t> folders{0};
    std::atomic<std::uint64_t> messages_total{0};  // known so far
    std::atomic<std::uint64_t> bytes_total{0};     // to be read, known so far
    std::atomic<std::uint64_t> messages_seen{0};
    std::atomic<std::uint64_t> bytes_seen{0};
    std::atomic<std::uint64_t> converted{0};
    std::atomic<std::uint64_t> left_alone{0};
    std::atomic<std::uint64_t> left_alone_by[LEFT_ALONE_REASONS]{};
    std::atomic<std::uint64_t> failed{0};

    // A message seen and left alone, for this reason.
    void leave_alone(LeftAlone why) {
        left_alone.fetch_add(1, std::memory_order_relaxed);
        left_alone_by[static_cast<std::size_t>(why)].fetch_add(1, std::memory_order_relaxed);
    }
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
    bool failures_said_;
    bool notices_said_;
    std::atomic<const char*> clearer_{""};
    std::mutex lock_;
};

inline constexpr char PROGRAM_NAME[] = "tavelmor-folder";
