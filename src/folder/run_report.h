// What a run has done so far: counts that the workers bump, the failures
// with their reasons, and the lines a dry run lists. Shared by every worker
// and read by the progress line and the summary.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "assembly/convert_mail.h"

// Why a message is left alone.
enum class LeftAlone : unsigned char {
    not_enriched,      // nothing in it to convert
    converted_before,  // this tool's conversion (a Maildir name of ours, or the mark it adds), or one in it
    unreadable_encoding,     // in a Content-Transfer-Encoding that cannot be read
    boundary_taken,          // its text holds every boundary its parts could have
    server_index,            // in an mbox that an IMAP server indexes (the whole mbox is left)
    offered_as_alternative,  // one of the alternatives a multipart/alternative offers
};
inline constexpr std::size_t LEFT_ALONE_REASONS = 6;
// The words for each reason, in the order above.
inline constexpr const char* LEFT_ALONE_WORDS[LEFT_ALONE_REASONS] = {
    "not enriched",   "converted before",         "in an unreadable encoding",
    "boundary taken", "in an IMAP server's mbox", "offered as an alternative"};

// The reason a verdict other than `convert` leaves a message alone.
inline LeftAlone left_alone_for(MailVerdict verdict) {
    switch (verdict) {
        case MailVerdict::unreadable_encoding:
            return LeftAlone::unreadable_encoding;
        case MailVerdict::boundary_taken:
            return LeftAlone::boundary_taken;
        case MailVerdict::converted_before:
            return LeftAlone::converted_before;
        case MailVerdict::offered_as_alternative:
            return LeftAlone::offered_as_alternative;
        default:
            return LeftAlone::not_enriched;
    }
}

// What was done with the messages of one folder, or of the whole run.
struct Tally {
    std::atomic<std::uint64_t> seen{0};
    std::atomic<std::uint64_t> converted{0};
    std::atomic<std::uint64_t> left_alone{0};
    std::atomic<std::uint64_t> left_alone_by[LEFT_ALONE_REASONS]{};
    std::atomic<std::uint64_t> failed{0};
};

// A folder's own tally, under the name a person knows it by.
struct FolderTally {
    explicit FolderTally(std::string named) : path(std::move(named)) {}
    std::string path;
    Tally tally;
};

class RunReport {
public:
    // Failures and notices go to `errors` as they happen; a dry run's list
    // goes to `listing`.
    // Failures are said unless `failures` is false, notices only when
    // `notices` is true.
    RunReport(std::FILE* errors, std::FILE* listing, bool failures = true, bool notices = true)
        : errors_(errors), listing_(listing), failures_said_(failures), notices_said_(notices) {}

    std::atomic<std::uint64_t> messages_total{0};  // known so far
    std::atomic<std::uint64_t> bytes_total{0};     // to be read, known so far
    std::atomic<std::uint64_t> bytes_seen{0};
    Tally total;  // the whole run's

    // A tally of its own for the folder at `path`, counted into the run's
    // too; kept, in the order they were added, for the summary. Added
    // before the workers start.
    Tally& add_folder(const std::string& path) { return folders_.emplace_back(path).tally; }
    const std::deque<FolderTally>& folder_tallies() const { return folders_; }

    // A run's failure that belongs to no folder (a name that is none).
    void fail(const std::string& where, const std::string& reason) {
        total.failed.fetch_add(1, std::memory_order_relaxed);
        say_failure(where, reason);
    }
    // A failure already counted; said unless failures are kept quiet.
    void say_failure(const std::string& where, const std::string& reason) {
        if (failures_said_) say(where, reason);
    }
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
    std::deque<FolderTally> folders_;
    std::atomic<const char*> clearer_{""};
    std::mutex lock_;
};

// What the workers say of one folder's messages: each count goes to the
// folder's tally (when it has one) and to the run's.
class FolderReport {
public:
    FolderReport(RunReport& run, Tally* folder) : run_(run), folder_(folder) {}

    RunReport& run() const { return run_; }

    void seen() const { bump(&Tally::seen, 1); }
    void converted(std::uint64_t count = 1) const { bump(&Tally::converted, count); }
    // A message seen and left alone, for this reason.
    void leave_alone(LeftAlone why) const {
        bump(&Tally::left_alone, 1);
        const auto reason = static_cast<std::size_t>(why);
        run_.total.left_alone_by[reason].fetch_add(1, std::memory_order_relaxed);
        if (folder_) folder_->left_alone_by[reason].fetch_add(1, std::memory_order_relaxed);
    }
    // A message, or the folder, that could not be converted; it stays as it
    // was.
    void fail(const std::string& where, const std::string& reason) const {
        bump(&Tally::failed, 1);
        run_.say_failure(where, reason);
    }
    // One more message that failed for a reason already said.
    void count_failure() const { bump(&Tally::failed, 1); }
    void notice(const std::string& where, const std::string& reason) const { run_.notice(where, reason); }
    void list(const std::string& what) const { run_.list(what); }

private:
    void bump(std::atomic<std::uint64_t> Tally::*count, std::uint64_t by) const {
        (run_.total.*count).fetch_add(by, std::memory_order_relaxed);
        if (folder_) (folder_->*count).fetch_add(by, std::memory_order_relaxed);
    }

    RunReport& run_;
    Tally* folder_;
};

inline constexpr char PROGRAM_NAME[] = "tavelmor-folder";
