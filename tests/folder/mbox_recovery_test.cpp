// An mbox rewrite cut short at each of its steps, converting and taking
// the conversions back, with a preloaded helper
// that numbers the calls changing the folder's files: killed there, then a
// mail reader does something to the mbox (nothing, a flag changed in place,
// a message deleted, new mail appended, the file shortened) before the next
// runs; failed there (a full disk, a failing disk, a file system that
// cannot reserve); or stopped there by a signal. Every message ends whole,
// in the mbox or in the rescued file beside it, and the mbox is whole
// whenever no live run holds its lock. Also: full disks at many levels of
// free space, and the times a mail reader tells new mail by.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>

#include "fault_support.h"
#include "folder/mbox_text.h"
#include "folder_support.h"

namespace {

using namespace folder_test;
using e2e::read_file;

constexpr int MESSAGES = 6;

std::string envelope(int i) { return "From sender-" + std::to_string(i) + "@example.org Mon Jan  5 10:00:00 2026\n"; }

// Message i: enriched when even. Message 3 is bigger than the rewrite's
// blocks, and message 4's conversion grows the mbox by more than one: the
// rewrite stops both before and past the old end.
std::string message(int i) {
    std::string text = "Subject: message " + std::to_string(i) + "\nMessage-ID: <" + std::to_string(i) +
                       "@example.org>\nContent-Type: " + (i % 2 == 0 ? "text/enriched" : "text/plain") + "\n\n";
    const std::size_t lines = i == 3 ? 40000 : i == 4 ? 20000 : 20;
    for (std::size_t n = 0; n < lines; ++n) text += "<bold>Line</bold> " + std::to_string(n) + " of the text\n";
    return text;
}

std::string stored(const std::string& envelope_line, const std::string& text) {
    std::string quoted;
    quote_mboxrd(reinterpret_cast<const unsigned char*>(text.data()), text.size(), quoted);
    return envelope_line + quoted + "\n";
}

const std::string NEW_MAIL = stored("From late@example.org Mon Jan  5 12:00:00 2026\n",
                                    "Subject: late\nContent-Type: text/plain\n\nnew mail\n");

// The messages of an mbox, each from its envelope line to the next one.
std::vector<std::string> split(const std::string& mbox) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < mbox.size()) {
        std::size_t next = mbox.find("\nFrom ", at);
        next = next == std::string::npos ? mbox.size() : next + 1;
        out.push_back(mbox.substr(at, next - at));
        at = next;
    }
    return out;
}

// The id in a message's envelope line, or -1.
int id_of(const std::string& chunk) {
    if (!chunk.starts_with("From sender-")) return -1;
    return std::atoi(chunk.c_str() + 12);
}

std::string with_flag(const std::string& chunk) {
    const std::size_t line = chunk.find('\n') + 1;
    return chunk.substr(0, line) + "Status: RO\n" + chunk.substr(line);
}

struct Fixture {
    std::string original;
    std::string reference;                        // after an undisturbed run
    std::map<int, std::set<std::string>> forms;   // every whole form of message i
};

const Fixture& fixture() {
    static const Fixture made = [] {
        Fixture f;
        for (int i = 1; i <= MESSAGES; ++i) f.original += stored(envelope(i), message(i));
        e2e::ScratchDir scratch;
        put_message(scratch / "mbox", f.original);
        if (run_folder({(scratch / "mbox").string()}).exit_code != 0) throw std::runtime_error("reference run");
        f.reference = read_file(scratch / "mbox");
        // each message flagged by a reader, and its conversion
        std::string flagged;
        for (const std::string& chunk : split(f.original)) flagged += with_flag(chunk);
        put_message(scratch / "flagged", flagged);
        if (run_folder({(scratch / "flagged").string()}).exit_code != 0) throw std::runtime_error("reference run");
        for (const std::string& text : {f.original, f.reference, flagged, read_file(scratch / "flagged")}) {
            for (const std::string& chunk : split(text)) {
                f.forms[id_of(chunk)].insert(chunk);
                f.forms[id_of(chunk)].insert(with_flag(chunk));
            }
        }
        return f;
    }();
    return made;
}

// Which way a run goes: converting the original mbox into the reference
// one, or with -undo taking the reference back to the original.
struct Direction {
    const char* label;
    bool undo;
    const std::string& from() const { return undo ? fixture().reference : fixture().original; }
    const std::string& to() const { return undo ? fixture().original : fixture().reference; }
    // the arguments of a run on `mbox`
    std::vector<std::string> args(const fs::path& mbox) const {
        if (undo) return {"-undo", mbox.string()};
        return {mbox.string()};
    }
};
void PrintTo(const Direction& d, std::ostream* os) { *os << d.label; }
const Direction CONVERT{"convert", false};
const Direction UNDO{"undo", true};

// A run of tavelmor-folder on `mbox` with the helper preloaded.
e2e::RunResult faulty_run(const fs::path& mbox, const fs::path& log, int at, const char* action,
                          bool no_fallocate = false, const Direction& direction = CONVERT) {
    const std::string dir = fs::canonical(mbox.parent_path()).string();
    return e2e::run_program(TAVELMOR_FOLDER_BIN, direction.args(mbox), e2e::RunOptions{"", [&] {
        ::setenv("LD_PRELOAD", MBOX_FAULT_SHIM, 1);
        ::setenv("MBOX_FAULT_DIR", dir.c_str(), 1);
        ::setenv("MBOX_FAULT_LOG", log.c_str(), 1);
        ::setenv("MBOX_FAULT_AT", std::to_string(at).c_str(), 1);
        ::setenv("MBOX_FAULT_DO", action, 1);
        if (no_fallocate) ::setenv("MBOX_NO_FALLOCATE", "1", 1);
        const char* asan = std::getenv("ASAN_OPTIONS");
        ::setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
    }});
}

// The steps of an undisturbed run, as the helper numbers them.
std::vector<std::string> steps_of_a_run(bool no_fallocate = false, const Direction& direction = CONVERT) {
    e2e::ScratchDir scratch;
    put_message(scratch / "mbox", direction.from());
    const e2e::RunResult run = faulty_run(scratch / "mbox", scratch / "log", 0, "none", no_fallocate, direction);
    if (run.exit_code != 0 || read_file(scratch / "mbox") != direction.to()) throw std::runtime_error("steps");
    std::vector<std::string> steps;
    std::istringstream lines(read_file(scratch / "log"));
    for (std::string line; std::getline(lines, line);) steps.push_back(line);
    return steps;
}

enum class Reader { nothing, flag, remove, new_mail, shorten };
struct ReaderCase {
    const char* label;
    Reader reader;
};
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.label; }

// What a mail reader does to the mbox after it broke the stale lock,
// rewriting in place; the id of the message it removed, or 0.
int read_and_change(const fs::path& mbox, Reader reader) {
    fs::remove(mbox.string() + ".lock");
    std::vector<std::string> chunks = split(read_file(mbox));
    int removed = 0;
    switch (reader) {
        case Reader::nothing:
            return 0;
        case Reader::flag:
            if (chunks.size() > 1) chunks[1] = with_flag(chunks[1]);
            break;
        case Reader::remove:
            if (chunks.size() > 1) {
                removed = id_of(chunks[1]);
                chunks.erase(chunks.begin() + 1);
            }
            break;
        case Reader::new_mail:
            chunks.push_back(NEW_MAIL);
            break;
        case Reader::shorten:
            removed = id_of(chunks.back());
            chunks.pop_back();
            break;
    }
    std::string text;
    for (const std::string& chunk : chunks) text += chunk;
    // in place: the same inode, cut to its new length
    std::fstream out(mbox, std::ios::in | std::ios::out | std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    fs::resize_file(mbox, text.size());
    return removed;
}

class MboxKilled : public testing::TestWithParam<std::tuple<ReaderCase, Direction>> {};

TEST_P(MboxKilled, EveryMessageEndsWholeInTheMboxOrTheRescuedFile) {
    const Fixture& f = fixture();
    const ReaderCase& reader = std::get<0>(GetParam());
    const Direction& direction = std::get<1>(GetParam());
    const std::vector<std::string> steps = steps_of_a_run(false, direction);
    for (std::size_t at = 1; at <= steps.size(); ++at) {
        SCOPED_TRACE("killed before step " + steps[at - 1]);
        e2e::ScratchDir scratch;
        const fs::path mbox = scratch / "mbox";
        put_message(mbox, direction.from());
        const e2e::RunResult killed = faulty_run(mbox, scratch / "log", static_cast<int>(at), "kill", false, direction);
        ASSERT_EQ(killed.signal, SIGKILL);
        const int removed = read_and_change(mbox, reader.reader);
        const std::string as_the_reader_left_it = read_file(mbox);

        const e2e::RunResult next = run_folder(direction.args(mbox));
        const fs::path rescued = scratch / "mbox.tavelmor-rescued";
        if (fs::exists(rescued)) {
            EXPECT_EQ(next.exit_code, 2) << next.err;
            EXPECT_NE(next.err.find("mbox.tavelmor-rescued"), std::string::npos) << next.err;
            EXPECT_EQ(read_file(mbox), as_the_reader_left_it) << "a rescue leaves the mbox as it is";
            struct stat status {};
            ::stat(rescued.c_str(), &status);
            EXPECT_EQ(status.st_mode & 07777, 0600u);
        } else {
            EXPECT_EQ(next.exit_code, 0) << next.err;
        }
        const e2e::RunResult again = run_folder(direction.args(mbox));
        EXPECT_EQ(again.exit_code, 0) << again.err;

        const std::vector<std::string> in_mbox = split(read_file(mbox));
        const std::vector<std::string> in_rescued = fs::exists(rescued) ? split(read_file(rescued)) : std::vector<std::string>{};
        std::set<std::string> everywhere(in_mbox.begin(), in_mbox.end());
        everywhere.insert(in_rescued.begin(), in_rescued.end());
        for (int i = 1; i <= MESSAGES; ++i) {
            if (i == removed) continue;
            const auto& forms = f.forms.at(i);
            EXPECT_TRUE(std::any_of(forms.begin(), forms.end(), [&](const std::string& form) { return everywhere.count(form) != 0; }))
                << "message " << i << " is nowhere whole";
        }
        if (reader.reader == Reader::new_mail) {
            EXPECT_EQ(std::count(in_mbox.begin(), in_mbox.end(), NEW_MAIL), 1) << "the new mail, once, whole";
        }
        if (!fs::exists(rescued)) {
            // recovered: nothing in the mbox but whole messages
            for (const std::string& chunk : in_mbox) {
                EXPECT_TRUE(chunk == NEW_MAIL || f.forms.at(id_of(chunk)).count(chunk) != 0)
                    << "damaged: " << chunk.substr(0, 120);
            }
            if (reader.reader == Reader::nothing) {
                EXPECT_EQ(read_file(mbox), direction.to());
            }
        }
        std::set<std::string> names = scratch.entries();
        names.erase("log");
        names.erase("mbox.tavelmor-rescued");
        EXPECT_EQ(names, std::set<std::string>{"mbox"}) << "no journal or lock file left";
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, MboxKilled,
                         testing::Combine(testing::Values(ReaderCase{"nothing", Reader::nothing},
                                                          ReaderCase{"flag_changed", Reader::flag},
                                                          ReaderCase{"message_deleted", Reader::remove},
                                                          ReaderCase{"new_mail", Reader::new_mail},
                                                          ReaderCase{"file_shortened", Reader::shorten}),
                                          testing::Values(CONVERT, UNDO)),
                         [](const testing::TestParamInfo<std::tuple<ReaderCase, Direction>>& info) {
                             return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).label;
                         });

struct FailureCase {
    const char* label;
    const char* action;  // at each step in turn
    bool no_fallocate;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class MboxFailure : public testing::TestWithParam<std::tuple<FailureCase, Direction>> {};

// A run that fails or is stopped at any step exits leaving the old mbox or
// the new one, whole; only where the old bytes cannot be put back do the
// lock and the journal stay, named in the reason, for the next run.
TEST_P(MboxFailure, LeavesTheMboxWholeOrLockedWithItsJournal) {
    const Fixture& f = fixture();
    const FailureCase& c = std::get<0>(GetParam());
    const Direction& direction = std::get<1>(GetParam());
    const std::vector<std::string> steps = steps_of_a_run(c.no_fallocate, direction);
    for (std::size_t at = 1; at <= steps.size(); ++at) {
        SCOPED_TRACE(std::string(c.action) + " at step " + steps[at - 1]);
        e2e::ScratchDir scratch;
        const fs::path mbox = scratch / "mbox";
        put_message(mbox, direction.from());
        const e2e::RunResult run =
            faulty_run(mbox, scratch / "log", static_cast<int>(at), c.action, c.no_fallocate, direction);
        const std::string now = read_file(mbox);
        const bool journal = fs::exists(scratch / ".mbox.tavelmor-journal");
        if (journal) {
            EXPECT_EQ(run.exit_code, 2);
            EXPECT_NE(run.err.find(".mbox.tavelmor-journal"), std::string::npos) << run.err;
            EXPECT_TRUE(fs::exists(scratch / "mbox.lock")) << "a broken mbox stays locked";
        } else {
            if (std::string(c.action) == "term") {
                // stopped between messages: those before rewritten, the rest not
                const std::vector<std::string> chunks = split(now);
                ASSERT_EQ(chunks.size(), std::size_t{MESSAGES});
                for (int i = 1; i <= MESSAGES; ++i) {
                    EXPECT_TRUE(chunks[i - 1] == split(f.original)[i - 1] || chunks[i - 1] == split(f.reference)[i - 1])
                        << "message " << i;
                }
            } else {
                EXPECT_TRUE(now == f.original || now == f.reference) << "neither the old mbox nor the new one";
            }
            EXPECT_FALSE(fs::exists(scratch / "mbox.lock"));
            if (run.exit_code == 0) {
                EXPECT_EQ(now, direction.to());
            }
        }
        const e2e::RunResult again = run_folder(direction.args(mbox));
        EXPECT_EQ(again.exit_code, 0) << again.err;
        EXPECT_EQ(read_file(mbox), direction.to());
        std::set<std::string> names = scratch.entries();
        names.erase("log");
        EXPECT_EQ(names, std::set<std::string>{"mbox"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MboxFailure,
    testing::Combine(testing::Values(FailureCase{"full_disk_once", "enospc", false},
                                     FailureCase{"disk_fails_from_then_on", "eio_after", false},
                                     FailureCase{"stop_signal", "term", false},
                                     FailureCase{"full_disk_once_without_reservation", "enospc", true},
                                     FailureCase{"disk_fails_without_reservation", "eio_after", true}),
                     testing::Values(CONVERT, UNDO)),
    [](const testing::TestParamInfo<std::tuple<FailureCase, Direction>>& info) {
        return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).label;
    });

// On a small file system, at every level of free space from none past the
// mbox to room for the whole rewrite: converted (or restored), or left
// exactly as it was with no journal or lock file, never half-written.
TEST(MboxFullDisk, EveryLevelOfFreeSpaceLeavesTheOldMboxOrTheNewOne) {
    for (const Direction& direction : {CONVERT, UNDO}) {
        SCOPED_TRACE(direction.label);
        const std::size_t size = direction.from().size();
        const std::size_t need = size * 6;
        bool rewritten = false;
        for (std::size_t room = size + 4096; room <= need; room += (need - size) / 17) {
            SCOPED_TRACE("tmpfs of " + std::to_string(room) + " bytes");
            e2e::ScratchDir scratch;
            const fs::path where = scratch / "small";
            fs::create_directories(where);
            faults::SmallFilesystem small(where, "size=" + std::to_string(room) + ",nr_inodes=64");
            if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
            put_message(where / "mbox", direction.from());
            const e2e::RunResult run = run_folder(direction.args(where / "mbox"));
            const std::string now = read_file(where / "mbox");
            if (run.exit_code == 0) {
                EXPECT_EQ(now, direction.to());
                rewritten = true;
            } else {
                EXPECT_EQ(run.exit_code, 2);
                EXPECT_EQ(now, direction.from()) << run.err;
            }
            EXPECT_EQ(e2e::ScratchDir::entries_of(where), std::set<std::string>{"mbox"});
        }
        EXPECT_TRUE(rewritten) << "not even the largest file system had room";
    }
}

// A mail reader shows "new mail" while the access time is before the
// modification time: a run, whatever it does, leaves both.
TEST(MboxTimes, AccessAndModificationTimesStay) {
    const std::string plain = stored(envelope(1), message(1));
    const struct Case {
        const char* label;
        std::string mbox;
        std::vector<std::string> options;
    } cases[] = {{"converted", fixture().original, {}},
                 {"nothing to convert", plain + plain, {}},
                 {"dry run", fixture().original, {"-n"}},
                 {"restored", fixture().reference, {"-undo"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        e2e::ScratchDir scratch;
        const fs::path mbox = scratch / "mbox";
        e2e::write_file(mbox, c.mbox);
        const struct timespec times[2] = {{1600000000, 123456789}, {1700000000, 987654321}};
        ASSERT_EQ(::utimensat(AT_FDCWD, mbox.c_str(), times, 0), 0);
        std::vector<std::string> args = c.options;
        args.push_back(mbox.string());
        ASSERT_EQ(run_folder(args).exit_code, 0);
        struct stat status {};
        ASSERT_EQ(::stat(mbox.c_str(), &status), 0);
        EXPECT_EQ(status.st_atim.tv_sec, times[0].tv_sec);
        EXPECT_EQ(status.st_atim.tv_nsec, times[0].tv_nsec);
        EXPECT_EQ(status.st_mtim.tv_sec, times[1].tv_sec);
        EXPECT_EQ(status.st_mtim.tv_nsec, times[1].tv_nsec);
    }
}

}  // namespace

namespace {

// The step of an undisturbed run that is the call `call` on `file`.
int step_number(const std::vector<std::string>& steps, const std::string& call_and_file) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].ends_with(" " + call_and_file)) return static_cast<int>(i) + 1;
    }
    throw std::runtime_error("no step " + call_and_file);
}

// Journals the next run cannot prove anything by: one damaged on disk is
// left, with the mbox, for a person to look at; one an earlier version
// completed (no digests) has its messages rescued.
TEST(MboxJournal, OneThatProvesNothingLosesNothing) {
    const Fixture& f = fixture();
    const int reserve = step_number(steps_of_a_run(), "fallocate mbox");
    {
        SCOPED_TRACE("damaged");
        e2e::ScratchDir scratch;
        const fs::path mbox = scratch / "mbox";
        put_message(mbox, f.original);
        ASSERT_EQ(faulty_run(mbox, scratch / "log", reserve, "kill").signal, SIGKILL);
        const fs::path journal = scratch / ".mbox.tavelmor-journal";
        std::string bytes = read_file(journal);
        bytes[bytes.size() / 2] ^= 1;
        e2e::write_file(journal, bytes);
        const e2e::RunResult run = run_folder({mbox.string()});
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_NE(run.err.find("journal " + journal.string() + " of an interrupted run is damaged"), std::string::npos)
            << run.err;
        EXPECT_EQ(read_file(mbox), f.original);
        EXPECT_EQ(read_file(journal), bytes);
    }
    {
        SCOPED_TRACE("earlier version");
        e2e::ScratchDir scratch;
        const fs::path mbox = scratch / "mbox";
        put_message(mbox, f.original);
        const std::string tail = stored(envelope(7), message(7)) + stored(envelope(8), message(8));
        std::string head = "tavelmor-journal 1 2 100 " + std::to_string(f.original.size()) + " " + std::to_string(tail.size()) + " 1 2";
        head.resize(127, ' ');
        e2e::write_file(scratch / ".mbox.tavelmor-journal", head + "\n" + tail);
        const e2e::RunResult run = run_folder({mbox.string()});
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_NE(run.err.find("mbox.tavelmor-rescued"), std::string::npos) << run.err;
        EXPECT_EQ(read_file(mbox), f.original);
        EXPECT_EQ(read_file(scratch / "mbox.tavelmor-rescued"), tail);
        EXPECT_EQ(scratch.entries(), (std::set<std::string>{"mbox", "mbox.tavelmor-rescued"}));
    }
}

}  // namespace
