// The real binary on messages that are not for conversion, and what is said
// on standard error. A message left alone keeps its bytes, inode and
// modification time, and no temporary file is made for it: the runs happen
// where none could be made, so trying would give 2. Why a run gave 2 is said
// in one line wherever standard error goes (a terminal, a pipe, a file); why
// a message was left is said at a terminal or with -v; -q says nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "fault_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::read_file;
using e2e::run_tavelmor;
using e2e::ScratchDir;
using e2e::write_file;
using faults::stat_of;

// A message the binary must leave as it is, with the exact wording it gives for leaving it.
struct LeftCase {
    const char* name;
    std::string file;
    std::string said;  // the reason after "left unchanged: "
};

// The empty file gives the same reason as a message without Content-Type, and an enriched part
// inside multipart/signed is not looked into, so its reason names only the outer type.
const LeftCase LEFT_CASES[] = {
    {"text_plain", "Subject: s\r\nContent-Type: text/plain\r\n\r\n<bold>not a tag</bold>\r\n\x1A",
     "media type text/plain, not text/enriched or text/richtext"},
    {"no_content_type", "Subject: s\n\n<bold>x</bold>\n",
     "no Content-Type field, so not text/enriched or text/richtext"},
    {"multipart_with_no_enriched_part",
     "Content-Type: multipart/mixed; boundary=XX\n\n--XX\nContent-Type: text/plain\n\nhi\n--XX--\n",
     "media type multipart/mixed, with no text/enriched or text/richtext in it to convert"},
    {"enriched_part_of_a_signed_multipart",
     "Content-Type: multipart/signed; boundary=XX\n\n--XX\nContent-Type: text/enriched\n\nhi\n--XX--\n",
     "media type multipart/signed, not text/enriched or text/richtext"},
    {"unknown_transfer_encoding", "Content-Type: text/enriched\nContent-Transfer-Encoding: x-gzip\n\nbody\n",
     "transfer encoding x-gzip, which cannot be read"},
    {"empty", "", "no Content-Type field, so not text/enriched or text/richtext"},
    {"enriched_offered_as_an_alternative",
     "Content-Type: multipart/alternative; boundary=XX\n\n--XX\nContent-Type: text/plain\n\nhi\n"
     "--XX\nContent-Type: text/enriched\n\n<bold>hi</bold>\n--XX--\n",
     "media type multipart/alternative, with text/enriched in it as one of the alternatives of a "
     "multipart/alternative: the sender offers a choice already"},
    {"part_converted_before",
     "Content-Type: multipart/mixed; boundary=XX\n\n--XX\nContent-Type: multipart/alternative; boundary=gq\n"
     "X-Filtered: Converted from text/enriched to multipart/alternative by Tavelmor (V1.2)\n\n--gq\n"
     "Content-Type: text/enriched\n\nhi\n--gq--\n\n--XX--\n",
     "media type multipart/mixed, with what is in it converted before (an X-Filtered field says so)"},
    {"part_in_an_unreadable_encoding",
     "Content-Type: multipart/mixed; boundary=XX\n\n--XX\nContent-Type: text/richtext\n"
     "Content-Transfer-Encoding: x-gzip\n\nhi\n--XX--\n",
     "media type multipart/mixed, with text/richtext in it in transfer encoding x-gzip, which cannot be read"},
};

void PrintTo(const LeftCase& c, std::ostream* os) { *os << c.name; }

// A directory where no file can be made: a tmpfs without a free inode (as
// root, whom permissions do not stop), else one without write permission.
class NoRoomForATemporaryFile {
public:
    // Only keeps the path; nothing is mounted or changed until close_up.
    explicit NoRoomForATemporaryFile(const fs::path& dir) : dir_(dir) {}
    // Call once the message is written: from here on nothing can be made.
    bool close_up(const std::string& message) {
        // As root a tmpfs with two inodes is mounted over dir_, since permission bits would not
        // stop root from creating the temporary file.
        if (::geteuid() == 0) {
            small_.emplace(dir_, "size=1m,nr_inodes=2");  // the root directory and the message
            // False when the mount fails, so that the caller can skip the test.
            if (!small_->mounted()) return false;
            // Written after mounting, because the mount covers whatever dir_ held before, and the
            // message takes the last free inode.
            write_file(dir_ / "mail.eml", message);
        } else {
            write_file(dir_ / "mail.eml", message);
            // Write permission is removed only after the message is written, since afterwards even
            // the message could not be created.
            fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
        }
        return true;
    }
    // Gives the owner all permissions on dir_ again; the error_code overload keeps a failure here
    // from throwing out of the destructor.
    ~NoRoomForATemporaryFile() {
        std::error_code ignored;
        fs::permissions(dir_, fs::perms::owner_all, ignored);
    }

private:
    fs::path dir_;
    // Engaged only on the root path of close_up.
    std::optional<faults::SmallFilesystem> small_;
};

class LeftAlone : public testing::TestWithParam<LeftCase> {};

// Nothing may be said here because standard error is neither a terminal nor given -v; a binary
// that tried to make a temporary file in the box would get 2 instead of 0.
TEST_P(LeftAlone, keepsTheFileAndMakesNoTemporaryFile) {
    ScratchDir scratch;
    fs::create_directory(scratch / "box");
    NoRoomForATemporaryFile box(scratch / "box");
    if (!box.close_up(GetParam().file)) GTEST_SKIP() << "cannot mount a tmpfs here";
    const fs::path mail = scratch / "box" / "mail.eml";
    // Taken once before both runs, so the -nohtml run is also checked against the file as it first
    // stood.
    const auto before = stat_of(mail);
    for (const bool no_html : {false, true}) {
        const auto result = run_tavelmor(faults::args_for("mail.eml", no_html), (scratch / "box").string());
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_file(mail), GetParam().file);
        const auto after = stat_of(mail);
        EXPECT_EQ(after.st_ino, before.st_ino);
        // Compared to the nanosecond: rewriting even identical bytes would move the modification
        // time.
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        // A temporary file left in the box by either run would show up as a second entry.
        EXPECT_EQ(e2e::ScratchDir::entries_of(scratch / "box"), (std::set<std::string>{"mail.eml"}));
    }
}

TEST_P(LeftAlone, saysWhyAtATerminalOrWhenAsked) {
    ScratchDir dir;
    write_file(dir / "mail.eml", GetParam().file);
    // The one line expected at a terminal or with -v, e.g. "tavelmor: mail.eml: left unchanged: no
    // Content-Type field, so not text/enriched or text/richtext".
    const std::string line = "tavelmor: mail.eml: left unchanged: " + GetParam().said + "\n";
    e2e::PseudoTerminal terminal;
    // Standard error is the pseudo-terminal, so the reason is said without -v.
    const auto result = e2e::run_program(TAVELMOR_BIN, {"mail.eml"}, {"", terminal.as_standard_error(), false, dir.path().string()});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(terminal.said(), line);
    const auto quiet = e2e::run_program(TAVELMOR_BIN, {"-q", "mail.eml"}, {"", terminal.as_standard_error(), false, dir.path().string()});
    EXPECT_EQ(quiet.exit_code, 0);
    // With -q the same terminal must get nothing.
    EXPECT_EQ(terminal.said(), "");
    // run_tavelmor captures standard error off a terminal, so here the line appears only because
    // -v asks for it.
    const auto asked = run_tavelmor({"-v", "mail.eml"}, dir.path().string());
    EXPECT_EQ(asked.exit_code, 0);
    EXPECT_EQ(asked.err, line);
    // After three runs the file still holds its original bytes.
    EXPECT_EQ(read_file(dir / "mail.eml"), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(messages, LeftAlone, testing::ValuesIn(LEFT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A converted message: the line at a terminal counts the entities
// converted, the message itself or its parts; piped, nothing is said.
TEST(Converted, saysHowManyEntitiesAtATerminal) {
    // Only the entities converted are counted: the multipart message holds an enriched, a plain
    // and a richtext part, so the count is 2, not 3.
    const std::pair<std::string, std::string> cases[] = {
        {"Content-Type: text/enriched\n\n<bold>x</bold>\n", "converted 1 entity"},
        {"Content-Type: multipart/mixed; boundary=XX\n\n--XX\nContent-Type: text/enriched\n\na\n"
         "--XX\nContent-Type: text/plain\n\nb\n--XX\nContent-Type: text/richtext\n\nc\n--XX--\n",
         "converted 2 entities"},
    };
    for (const auto& [file, said] : cases) {
        ScratchDir dir;
        write_file(dir / "mail.eml", file);
        e2e::PseudoTerminal terminal;
        const auto result =
            e2e::run_program(TAVELMOR_BIN, {"mail.eml"}, {"", terminal.as_standard_error(), false, dir.path().string()});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(terminal.said(), "tavelmor: mail.eml: " + said + "\n");
        // Only that a conversion happened is checked; exact bytes are the fixture tests' concern.
        EXPECT_NE(read_file(dir / "mail.eml"), file);
        // A fresh file, since mail.eml is converted by now and would be left alone; with no
        // standard-error hook the run is off a terminal and must say nothing.
        write_file(dir / "piped.eml", file);
        const auto piped = e2e::run_program(TAVELMOR_BIN, {"piped.eml"}, {"", {}, false, dir.path().string()});
        EXPECT_EQ(piped.err, "");
    }
}

// A converted message run again is left alone: its media type is
// multipart/alternative now.
TEST(LeftAlone, aConvertedMessageIsNotConvertedAgain) {
    ScratchDir scratch;
    fs::create_directory(scratch / "box");
    // A reference conversion of a generated enriched message stands for the program's own output.
    const std::string converted = faults::reference_conversion(faults::enriched_message(4096), false);
    NoRoomForATemporaryFile box(scratch / "box");
    // The box leaves no room for a temporary file, so an attempt to convert again would end in 2
    // rather than 0.
    if (!box.close_up(converted)) GTEST_SKIP() << "cannot mount a tmpfs here";
    const auto before = stat_of(scratch / "box" / "mail.eml");
    const auto result = run_tavelmor({"mail.eml"}, (scratch / "box").string());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(read_file(scratch / "box" / "mail.eml"), converted);
    const auto after = stat_of(scratch / "box" / "mail.eml");
    EXPECT_EQ(after.st_ino, before.st_ino);
    // Same inode and modification time show the file was neither replaced nor rewritten.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// ---------------------------------------------------------------------------
// Exit 2: "tavelmor: NAME: reason", one line, with standard error a
// terminal, a pipe or a file; with -q nothing.

struct TroubleCase {
    const char* name;
    // The last argument is the name that the expected line quotes.
    std::vector<std::string> args;
    // prepares the scratch directory; returns the reason expected
    std::function<std::string(const fs::path& dir)> make;
    bool unprivileged = false;  // run as the user nobody when root
    bool needs_root = false;    // another user's file can only be made by root
};

// "./--help" checks that a path spelled like an option is taken as a file name and quoted as
// given.
const TroubleCase TROUBLE_CASES[] = {
    {"missing_file", {"absent.eml"}, [](const fs::path&) { return std::string("No such file or directory"); }},
    {"help_is_a_file_name", {"./--help"}, [](const fs::path&) { return std::string("No such file or directory"); }},
    {"directory", {"folder"},
     [](const fs::path& dir) {
         fs::create_directory(dir / "folder");
         // A directory named on the command line is refused before any conversion is tried.
         return std::string("not a regular file");
     }},
    {"fifo", {"-nohtml", "pipe"},
     [](const fs::path& dir) {
         ::mkfifo((dir / "pipe").c_str(), 0644);
         // A FIFO is refused as not a regular file; -nohtml in front checks that the quoted name
         // is still the last argument.
         return std::string("not a regular file");
     }},
    {"read_only_directory", {"mail.eml"},
     [](const fs::path& dir) {
         write_file(dir / "mail.eml", faults::enriched_message(1000));
         // Readable by others, so the user nobody can still read the message and the run fails
         // only at creating the temporary file.
         fs::permissions(dir / "mail.eml", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
         fs::permissions(dir, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
         // Root's own write bit is kept, since the run as root happens as nobody, who has only
         // read and search on the directory.
         if (::geteuid() != 0) fs::permissions(dir, fs::perms::owner_write, fs::perm_options::remove);
         // The reason names the directory by its canonical path, so the expected text resolves it
         // the same way.
         return "cannot create a temporary file in " + fs::canonical(dir).string() + ": Permission denied";
     },
     true},
    {"owner_cannot_be_kept", {"mail.eml"},
     [](const fs::path& dir) {
         write_file(dir / "mail.eml", faults::enriched_message(1000));
         fs::permissions(dir / "mail.eml", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
         // The directory is open to all, so nobody can make the temporary file and can read the
         // root-owned message, but cannot give the new file root as its owner.
         fs::permissions(dir, fs::perms::all);
         return std::string("cannot give the converted file the original's owner: Operation not permitted");
     },
     true, true},
};

void PrintTo(const TroubleCase& c, std::ostream* os) { *os << c.name; }

class TroubleSaid : public testing::TestWithParam<TroubleCase> {};

TEST_P(TroubleSaid, inOneLineWhereverStandardErrorGoes) {
    const auto& c = GetParam();
    // Without root no file of another user can be made, so the case cannot be set up.
    if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "needs root, to make a file of another user";
    ScratchDir dir;
    const std::string reason = c.make(dir.path());
    // For example "tavelmor: folder: not a regular file\n".
    const std::string line = "tavelmor: " + c.args.back() + ": " + reason + "\n";
    // Drops privileges only for cases marked unprivileged; otherwise the child keeps the test's
    // user.
    const auto privileges = [&c] {
        if (c.unprivileged) faults::become_unprivileged();
    };
    const auto run = [&](const std::vector<std::string>& args, const std::function<void()>& standard_error) {
        return e2e::run_program(TAVELMOR_BIN, args, {"", [&] {
                                                         if (standard_error) standard_error();
                                                         // The standard-error hook runs before privileges are
                                                         // dropped, so it sets up the terminal or log with
                                                         // the test's own rights.
                                                         privileges();
                                                     },
                                                     false, dir.path().string()});
    };
    e2e::PseudoTerminal terminal;
    const auto at_terminal = run(c.args, terminal.as_standard_error());
    // The first run shows whether nobody can execute the binary at all; if not, the rest cannot be
    // judged.
    if (at_terminal.exit_code == faults::BINARY_NOT_REACHABLE) {
        GTEST_SKIP() << "the built program cannot be run by the user nobody from where it lies";
    }
    EXPECT_EQ(at_terminal.exit_code, 2);
    EXPECT_EQ(at_terminal.out, "");
    EXPECT_EQ(terminal.said(), line);

    // An empty hook leaves standard error captured, i.e. a pipe, and run skips calling it.
    const auto on_a_pipe = run(c.args, {});
    EXPECT_EQ(on_a_pipe.exit_code, 2);
    EXPECT_EQ(on_a_pipe.out, "");
    EXPECT_EQ(on_a_pipe.err, line);

    // a file, as a delivery agent's log or cron's mail keeps it
    ScratchDir logs;
    const fs::path log = logs / "err";
    write_file(log, "");
    // Everyone gets write access to the log and its directory, so a child running as nobody can
    // append to it.
    fs::permissions(logs.path(), fs::perms::all);
    fs::permissions(log, fs::perms::all);
    const auto into_a_file = run(c.args, [&log] {
        const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
        // Exit 124 when the log cannot be opened, which then fails the exit code 2 expected below.
        if (fd < 0) ::_exit(124);
        ::dup2(fd, 2);
        ::close(fd);
    });
    EXPECT_EQ(into_a_file.exit_code, 2);
    // Exactly one line is appended, the same as at a terminal or on a pipe.
    EXPECT_EQ(read_file(log), line);

    std::vector<std::string> quiet_args = c.args;
    quiet_args.insert(quiet_args.begin(), "-q");
    // With -q even a terminal must get nothing, while the exit code stays 2.
    const auto quiet = run(quiet_args, terminal.as_standard_error());
    EXPECT_EQ(quiet.exit_code, 2);
    EXPECT_EQ(terminal.said(), "");
    // Checked once after all four runs: none of them may leave a temporary file.
    EXPECT_EQ(faults::leftovers(dir.path()), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(causes, TroubleSaid, testing::ValuesIn(TROUBLE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The filter at a terminal: a message left alone is said so (and still
// passed on), and trouble on standard input is named; off a terminal a
// message left alone is said only with -v.
TEST(FilterAtATerminal, saysWhyAMessageIsLeftAndWhatFailed) {
    e2e::PseudoTerminal terminal;
    const std::string plain = "Content-Type: text/plain\n\nhi\n";
    // The filter reads the message on standard input and passes a message it leaves alone on to
    // standard output unchanged.
    const auto left = e2e::run_program(TAVELMOR_FILTER_BIN, {}, {plain, terminal.as_standard_error(), false, "."});
    EXPECT_EQ(left.exit_code, 0);
    EXPECT_EQ(left.out, plain);
    EXPECT_EQ(terminal.said(),
              "tavelmor-filter: left unchanged: media type text/plain, not text/enriched or text/richtext\n");
    // off a terminal only when asked
    EXPECT_EQ(e2e::run_program(TAVELMOR_FILTER_BIN, {}, {plain, {}, false, "."}).err, "");
    EXPECT_EQ(e2e::run_program(TAVELMOR_FILTER_BIN, {"-v"}, {plain, {}, false, "."}).err,
              "tavelmor-filter: left unchanged: media type text/plain, not text/enriched or text/richtext\n");

    // Taken out once so that the hook below can first point standard error at the terminal and
    // then replace standard input.
    const auto at_terminal = terminal.as_standard_error();
    const auto directory = e2e::run_program(TAVELMOR_FILTER_BIN, {}, {"", [&] {
                                                                          at_terminal();
                                                                          // Standard input becomes the root directory opened
                                                                          // read-only, so reading it fails with EISDIR, named
                                                                          // as "standard input" in the line.
                                                                          const int fd = ::open("/", O_RDONLY | O_DIRECTORY);
                                                                          ::dup2(fd, 0);
                                                                          ::close(fd);
                                                                      },
                                                                      false, "."});
    // The failure gives 2 and passes nothing on.
    EXPECT_EQ(directory.exit_code, 2);
    EXPECT_EQ(directory.out, "");
    EXPECT_EQ(terminal.said(), "tavelmor-filter: standard input: Is a directory\n");
}

}  // namespace
