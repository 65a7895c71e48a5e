// The real binary when things go wrong around the user's file: writes that
// fail midway, directories where nothing can be created, files that are gone
// before they are opened, links, modes and owners, kills at random moments,
// and a message of a hundred megabytes. In every case the name holds either
// the original or the complete converted message, no temporary file stays
// behind, the exit code is the documented one and nothing is printed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "fault_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::as_written;
using e2e::read_file;
using e2e::run_tavelmor;
using e2e::ScratchDir;
using e2e::write_file;
using faults::args_for;
using faults::enriched_message;
using faults::first_difference;
using faults::leftovers;
using faults::reference_conversion;


// ---------------------------------------------------------------------------
// A write that fails midway: the file size limit stops the temporary file,
// whether the caller left SIGXFSZ at its default (which kills) or ignored.

enum class Limit { nothing, one_byte, one_page, half, all_but_last_byte, exact };

struct FsizeCase {
    const char* name;
    Limit limit;
};

const FsizeCase FSIZE_CASES[] = {
    {"nothing", Limit::nothing},
    {"one_byte", Limit::one_byte},
    {"one_page", Limit::one_page},
    {"half", Limit::half},
    {"all_but_last_byte", Limit::all_but_last_byte},
    {"exactly_the_converted_size", Limit::exact},
};

rlim_t limit_for(Limit limit, std::size_t converted_size) {
    switch (limit) {
        case Limit::nothing: return 0;
        case Limit::one_byte: return 1;
        case Limit::one_page: return 4096;
        case Limit::half: return converted_size / 2;
        case Limit::all_but_last_byte: return converted_size - 1;
        case Limit::exact: return converted_size;
    }
    return 0;
}

void PrintTo(const FsizeCase& c, std::ostream* os) { *os << c.name; }

class WriteFailure : public testing::TestWithParam<FsizeCase> {};

TEST_P(WriteFailure, leavesTheOriginalOrTheWholeConversion) {
    // larger than the output buffer, so the failure can come at any flush
    const std::string file = enriched_message(600 * 1024);
    for (const bool no_html : {false, true}) {
      for (const bool ignored : {false, true}) {
        const std::string converted = reference_conversion(file, no_html);
        const rlim_t limit = limit_for(GetParam().limit, converted.size());
        ScratchDir dir;
        write_file(dir / "mail.eml", file);
        const auto result = run_tavelmor(args_for("mail.eml", no_html), dir.path().string(), [limit, ignored] {
            ::signal(SIGXFSZ, ignored ? SIG_IGN : SIG_DFL);
            const struct rlimit rl {limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &rl);
        });
        SCOPED_TRACE(std::string(no_html ? "-nohtml" : "with HTML") + ", limit " + std::to_string(limit) +
                     (ignored ? ", SIGXFSZ ignored" : ", SIGXFSZ at its default"));
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(e2e::stderr_fault(result, "tavelmor: mail.eml: "), "");
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"mail.eml"}));
        if (GetParam().limit == Limit::exact) {
            EXPECT_EQ(result.exit_code, 0);
            EXPECT_EQ(first_difference(read_file(dir / "mail.eml"), converted), "");
        } else {
            EXPECT_EQ(result.exit_code, 2);
            EXPECT_EQ(first_difference(read_file(dir / "mail.eml"), file), "");
        }
      }
    }
}

INSTANTIATE_TEST_SUITE_P(limits, WriteFailure, testing::ValuesIn(FSIZE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A real full disk: a tmpfs that holds the original but not the conversion.
TEST(DiskFull, midwayLeavesTheOriginal) {
    const std::string file = enriched_message(400 * 1024);
    const std::size_t room = 256 * 1024;  // free beside the original
    ASSERT_GT(reference_conversion(file, true).size(), 2 * room) << "the conversion must not fit";
    ScratchDir dir;
    fs::create_directory(dir / "small");
    const faults::SmallFilesystem small(dir / "small", "size=" + std::to_string((file.size() + room) / 1024) + "k");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    write_file(dir / "small" / "mail.eml", file);
    for (const bool no_html : {false, true}) {
        const auto result = run_tavelmor(args_for("mail.eml", no_html), (dir / "small").string());
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(e2e::stderr_fault(result, "tavelmor: mail.eml: "), "");
        EXPECT_EQ(first_difference(read_file(dir / "small" / "mail.eml"), file), "");
        EXPECT_EQ(leftovers(dir / "small"), std::set<std::string>{});
    }
}

// ---------------------------------------------------------------------------
// A place where the temporary file cannot be made beside the original (or
// the original cannot even be read). Root passes permission checks, so there
// the child runs as the user nobody, and the other places are ones that stop
// root as well.

enum class Place { read_only_directory, unreadable_file, immutable_directory, no_free_inode, name_too_long };

struct PlaceCase {
    const char* name;
    Place place;
};

const PlaceCase PLACE_CASES[] = {
    {"read_only_directory", Place::read_only_directory},
    {"unreadable_file", Place::unreadable_file},
    {"immutable_directory", Place::immutable_directory},
    {"no_free_inode", Place::no_free_inode},
    {"temporary_name_too_long", Place::name_too_long},
};

// A directory whose absolute name is so long that the file's own name still
// fits the system's path limit and the temporary file's longer name does not.
fs::path deep_directory(const fs::path& base) {
    fs::path dir = base;
    const std::size_t want = PATH_MAX - 12;  // "/m" fits, "/.tavelmor.XXXXXX" does not
    while (dir.string().size() + 1 + 200 + 1 + 10 <= want) dir /= std::string(200, 'd');
    dir /= std::string(want - dir.string().size() - 1, 'e');  // 10 to 210 bytes
    fs::create_directories(dir);
    return dir;
}

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class Unwritable : public testing::TestWithParam<PlaceCase> {};

TEST_P(Unwritable, leavesTheOriginalAndNoTemporaryFile) {
    const Place place = GetParam().place;
    ScratchDir scratch;
    fs::path dir = scratch.path();
    std::string name = "mail.eml";
    std::function<void()> in_child;
    std::optional<faults::ImmutableDirectory> immutable;
    std::optional<faults::SmallFilesystem> small;
    const std::string file = enriched_message(20 * 1024);

    switch (place) {
        case Place::read_only_directory:
        case Place::unreadable_file:
            // readable for the unprivileged child, but not writable
            fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
            write_file(dir / name, file);
            fs::permissions(dir / name, place == Place::unreadable_file ? fs::perms::none
                                                                       : fs::perms::owner_read | fs::perms::owner_write |
                                                                             fs::perms::group_read | fs::perms::others_read);
            if (place == Place::read_only_directory && ::geteuid() != 0) {
                fs::permissions(dir, fs::perms::owner_write, fs::perm_options::remove);
            }
            in_child = [place, name] {
                faults::become_unprivileged();
                // the run must fail for the reason meant here, not another
                const bool readable = ::access(name.c_str(), R_OK) == 0;
                const bool as_meant = place == Place::read_only_directory ? readable && ::access(".", W_OK) != 0
                                                                         : !readable;
                if (!as_meant) ::_exit(faults::CHILD_SETUP_FAILED);
            };
            break;
        case Place::immutable_directory:
            write_file(dir / name, file);
            immutable.emplace(dir);
            if (!immutable->set()) GTEST_SKIP() << "cannot set the immutable flag here (needs root on ext4, xfs or btrfs)";
            break;
        case Place::no_free_inode:
            dir /= "full";
            fs::create_directory(dir);
            small.emplace(dir, "size=1m,nr_inodes=2");  // the root directory and the message
            if (!small->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
            write_file(dir / name, file);
            break;
        case Place::name_too_long:
            dir = deep_directory(dir);
            name = "m";
            write_file(dir / name, file);
            break;
    }

    for (const bool no_html : {false, true}) {
        SCOPED_TRACE(no_html ? "-nohtml" : "with HTML");
        const auto result = run_tavelmor(args_for(name, no_html), dir.string(), in_child);
        if (result.exit_code == faults::BINARY_NOT_REACHABLE) {
            GTEST_SKIP() << "the built program cannot be run by the user nobody from where it lies";
        }
        ASSERT_NE(result.exit_code, faults::CHILD_SETUP_FAILED) << "the file or directory is not as this case needs";
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(e2e::stderr_fault(result, "tavelmor: " + name + ": "), "");
        EXPECT_EQ(leftovers(dir), std::set<std::string>{});
        if (place == Place::unreadable_file) fs::permissions(dir / name, fs::perms::owner_read, fs::perm_options::add);
        const std::string after = read_file(dir / name);
        if (place == Place::unreadable_file) fs::permissions(dir / name, fs::perms::owner_read, fs::perm_options::remove);
        if (place == Place::name_too_long && result.exit_code == 0) {
            // a driver that makes its temporary file by a shorter name may
            // convert here; then the conversion must be whole
            EXPECT_EQ(first_difference(after, reference_conversion(file, no_html)), "");
            write_file(dir / name, file);
        } else {
            EXPECT_EQ(result.exit_code, 2);
            EXPECT_EQ(first_difference(after, file), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(places, Unwritable, testing::ValuesIn(PLACE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A name that stands for no file when the run opens it: exit 2, nothing
// printed, nothing created, links left as they were.

struct GoneCase {
    const char* name;
    const char* arg;
    void (*make)(const fs::path& dir);
};

const GoneCase GONE_CASES[] = {
    {"removed_before_the_run", "mail.eml",
     [](const fs::path& dir) {
         write_file(dir / "mail.eml", "A: 1\n\nx\n");
         fs::remove(dir / "mail.eml");
     }},
    {"dangling_symlink", "link.eml", [](const fs::path& dir) { fs::create_symlink("missing.eml", dir / "link.eml"); }},
    {"symlink_loop", "a.eml",
     [](const fs::path& dir) {
         fs::create_symlink("b.eml", dir / "a.eml");
         fs::create_symlink("a.eml", dir / "b.eml");
     }},
    {"directory_gone", "box/mail.eml",
     [](const fs::path& dir) {
         fs::create_directory(dir / "box");
         write_file(dir / "box" / "mail.eml", "A: 1\n\nx\n");
         fs::remove_all(dir / "box");
     }},
    {"file_used_as_directory", "note.eml/mail.eml",
     [](const fs::path& dir) { write_file(dir / "note.eml", "A: 1\n\nx\n"); }},
};

// Each entry of `dir`, with the text of the link for a symbolic link.
std::map<std::string, std::string> entries_and_links(const fs::path& dir) {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        found[entry.path().filename().string()] = entry.is_symlink() ? fs::read_symlink(entry.path()).string() : "";
    }
    return found;
}

void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

class Gone : public testing::TestWithParam<GoneCase> {};

TEST_P(Gone, givesTwoAndChangesNothing) {
    ScratchDir dir;
    GetParam().make(dir.path());
    const auto before = entries_and_links(dir.path());
    const auto result = run_tavelmor({GetParam().arg}, dir.path().string());
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(e2e::stderr_fault(result, "tavelmor: " + std::string(GetParam().arg) + ": "), "");
    EXPECT_EQ(entries_and_links(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(names, Gone, testing::ValuesIn(GONE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Symbolic links: the link stays a link with the same text, the file it
// leads to is replaced, and neither directory keeps a temporary file.

struct LinkCase {
    const char* name;
    const char* link;                       // where the link stands, below the scratch directory
    std::vector<std::string> link_texts;    // the link, then any further links in a chain
};

const LinkCase LINK_CASES[] = {
    {"relative_into_a_subdirectory", "link.eml", {"store/real.eml"}},
    {"relative_up_and_across", "inbox/link.eml", {"../store/real.eml"}},
    {"absolute", "link.eml", {"<abs>/store/real.eml"}},
    {"chain_of_two", "link.eml", {"inbox/middle.eml", "../store/real.eml"}},
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class SymbolicLink : public testing::TestWithParam<LinkCase> {};

TEST_P(SymbolicLink, staysALinkWhileItsTargetIsReplaced) {
    const auto& c = GetParam();
    ScratchDir dir;
    fs::create_directory(dir / "store");
    fs::create_directory(dir / "inbox");
    const std::string file = enriched_message(4096);
    // the links of the chain: the first at c.link, the next in inbox/
    std::vector<std::pair<fs::path, std::string>> links;
    for (std::size_t i = 0; i < c.link_texts.size(); ++i) {
        std::string text = c.link_texts[i];
        if (text.starts_with("<abs>")) text = dir.path().string() + text.substr(5);
        links.emplace_back(i == 0 ? dir / c.link : dir / "inbox" / "middle.eml", text);
    }
    for (const bool no_html : {false, true}) {
        write_file(dir / "store" / "real.eml", file);
        for (const auto& [where, text] : links) {
            if (!fs::is_symlink(where)) fs::create_symlink(text, where);
        }
        const auto result = run_tavelmor(args_for(c.link, no_html), dir.path().string());
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        for (const auto& [where, text] : links) {
            ASSERT_TRUE(fs::is_symlink(where)) << where;
            EXPECT_EQ(fs::read_symlink(where).string(), text);
        }
        EXPECT_EQ(first_difference(read_file(dir / "store" / "real.eml"), reference_conversion(file, no_html)), "");
        EXPECT_EQ(leftovers(dir.path()), std::set<std::string>{});
        EXPECT_EQ(leftovers(dir / "store"), std::set<std::string>{});
        EXPECT_EQ(leftovers(dir / "inbox"), std::set<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(links, SymbolicLink, testing::ValuesIn(LINK_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A file with two names: the given name gets a new file with the
// conversion, the other name keeps the original file and its bytes.
TEST(HardLink, onlyTheGivenNameIsReplaced) {
    ScratchDir dir;
    const std::string file = enriched_message(4096);
    write_file(dir / "a.eml", file);
    fs::create_hard_link(dir / "a.eml", dir / "b.eml");
    const ino_t original = faults::inode_of(dir / "a.eml");
    const auto result = run_tavelmor({"a.eml"}, dir.path().string());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(first_difference(read_file(dir / "a.eml"), reference_conversion(file, false)), "");
    EXPECT_NE(faults::inode_of(dir / "a.eml"), original);
    EXPECT_EQ(read_file(dir / "b.eml"), file);
    EXPECT_EQ(faults::inode_of(dir / "b.eml"), original);
    EXPECT_EQ(fs::hard_link_count(dir / "b.eml"), 1u);
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"a.eml", "b.eml"}));
}

// Permission bits (and, as root, a foreign owner and group) carry over to
// the converted file; a file only its owner may read stays that way.
struct ModeCase {
    const char* name;
    fs::perms perms;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class Mode : public testing::TestWithParam<ModeCase> {};

TEST_P(Mode, isKeptByTheConvertedFile) {
    ScratchDir dir;
    const std::string file = enriched_message(4096);
    write_file(dir / "mail.eml", file);
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        ASSERT_EQ(::chown((dir / "mail.eml").c_str(), faults::NOBODY, faults::NOBODY), 0);
    }
    fs::permissions(dir / "mail.eml", GetParam().perms);
    const auto result = run_tavelmor({"mail.eml"}, dir.path().string());
    ASSERT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(fs::status(dir / "mail.eml").permissions(), GetParam().perms);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "mail.eml").c_str(), &st), 0);
    if (as_root) {
        EXPECT_EQ(st.st_uid, faults::NOBODY);
        EXPECT_EQ(st.st_gid, faults::NOBODY);
    } else {
        EXPECT_EQ(st.st_uid, ::geteuid());
    }
    fs::permissions(dir / "mail.eml", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(first_difference(read_file(dir / "mail.eml"), reference_conversion(file, false)), "");
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"mail.eml"}));
}

using P = fs::perms;
const ModeCase MODE_CASES[] = {
    {"mode_0600", P::owner_read | P::owner_write},
    {"mode_0400", P::owner_read},
    {"mode_0640", P::owner_read | P::owner_write | P::group_read},
    {"mode_0660", P::owner_read | P::owner_write | P::group_read | P::group_write},
    {"mode_0644", P::owner_read | P::owner_write | P::group_read | P::others_read},
    {"mode_0750", P::owner_all | P::group_read | P::group_exec},
};

INSTANTIATE_TEST_SUITE_P(modes, Mode, testing::ValuesIn(MODE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The owner converts a file whose group is one it is not in: the group
// cannot be kept, so the converted file takes the owner's and loses the
// group's permission bits; never more open than the original.
TEST(ForeignGroup, losesItsPermissionBits) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file a group its owner is not in";
    ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    const std::string file = enriched_message(4096);
    write_file(dir / "mail.eml", file);
    ASSERT_EQ(::chown((dir / "mail.eml").c_str(), faults::NOBODY, 0), 0);
    fs::permissions(dir / "mail.eml", P::owner_read | P::owner_write | P::group_read | P::group_write | P::others_read);
    const auto result = run_tavelmor({"mail.eml"}, dir.path().string(), [] { faults::become_unprivileged(); });
    if (result.exit_code == faults::BINARY_NOT_REACHABLE) {
        GTEST_SKIP() << "the built program cannot be run by the user nobody from where it lies";
    }
    ASSERT_EQ(result.exit_code, 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "mail.eml").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, faults::NOBODY);
    EXPECT_EQ(st.st_gid, faults::NOBODY);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(first_difference(read_file(dir / "mail.eml"), reference_conversion(file, false)), "");
    EXPECT_EQ(leftovers(dir.path()), std::set<std::string>{});
}

// ---------------------------------------------------------------------------
// SIGKILL at random moments of a conversion of a large message: the name
// always holds the original or the whole conversion. A killed run may leave
// its hidden temporary file (nothing can remove it); that is cleared here.

TEST(Kill, atRandomMomentsNeverLeavesAPartialFile) {
    const std::string file = enriched_message(2 << 20);
    const std::string converted = reference_conversion(file, false);
    ScratchDir dir;
    // the kills fall anywhere in twice the time that a whole run takes
    std::vector<long long> runs_us;
    for (int i = 0; i < 3; ++i) {
        write_file(dir / "mail.eml", file);
        const auto started = std::chrono::steady_clock::now();
        int status = 0;
        ::waitpid(faults::spawn_tavelmor({"mail.eml"}, dir.path().string()), &status, 0);
        runs_us.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
    }
    std::sort(runs_us.begin(), runs_us.end());
    const long long span_us = runs_us[1] * 2;

    std::mt19937 random(20261216);  // fixed, so that a failure repeats
    std::uniform_int_distribution<long long> delay_us(0, span_us);
    int killed = 0;
    int originals = 0;
    int conversions = 0;
    for (int round = 0; round < 40; ++round) {
        write_file(dir / "mail.eml", file);
        const long long delay = delay_us(random);
        const pid_t pid = faults::spawn_tavelmor({"mail.eml"}, dir.path().string());
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (WIFSIGNALED(status)) {
            ++killed;
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round;
        }
        const std::string after = read_file(dir / "mail.eml");
        if (after == file) {
            ++originals;
        } else {
            ASSERT_EQ(first_difference(after, converted), "") << "round " << round << ", killed after " << delay << " us";
            ++conversions;
        }
        for (const auto& name : leftovers(dir.path())) fs::remove(dir / name);
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"mail.eml"}));
    }
    std::cout << "[ kills    ] 40 runs over " << span_us << " us: " << killed << " killed, " << originals
              << " left the original, " << conversions << " the conversion\n";
    EXPECT_GT(killed, 0) << "no run was still going when the kill came";
}

// ---------------------------------------------------------------------------
// A message of more than 100 MB converts exactly: the frame is taken from a
// conversion of the same header with an empty body, and each line of the
// body has a fixed rendering in either part.

TEST(LargeMessage, hundredMegabytesConvertByteForByte) {
    const std::string header = "Subject: Large\nContent-Type: text/enriched; charset=us-ascii\n\n";
    const std::string line = "Line <bold>bold</bold> <italic>it</italic> a<<b > c\n\n";
    const std::string plain_line = "Line BOLD IT a<b > c\r\n";
    const std::string html_line = "Line <B>bold</B> <I>it</I> a&lt;b &gt; c<BR>\r\n";
    const std::size_t lines = (100u << 20) / line.size() + 1;

    const std::string boundary_line = "\r\n--" + faults::BOUNDARY + "\r\n";
    const std::string closing_line = "\r\n--" + faults::BOUNDARY + "--\r\n";
    const std::string html_close = "\r\n</FONT>\r\n</BODY>\r\n</HTML>\r\n";
    const std::string frame = reference_conversion(header, false);
    std::vector<std::string> pieces;
    for (std::size_t at = 0;;) {
        const std::size_t next = frame.find(boundary_line, at);
        pieces.push_back(frame.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) break;
        at = next + boundary_line.size();
    }
    ASSERT_EQ(pieces.size(), 4u) << "outer header, plain part, HTML part, original";
    ASSERT_TRUE(pieces[2].ends_with(html_close));

    std::string file = header;
    std::string expected = pieces[0] + boundary_line + pieces[1];
    file.reserve(header.size() + lines * line.size());
    for (std::size_t i = 0; i < lines; ++i) file += line;
    for (std::size_t i = 0; i < lines; ++i) expected += plain_line;
    expected += boundary_line + pieces[2].substr(0, pieces[2].size() - html_close.size());
    for (std::size_t i = 0; i < lines; ++i) expected += html_line;
    expected += html_close + boundary_line + as_written(file) + closing_line;
    ASSERT_GE(file.size(), 100u << 20);

    ScratchDir dir;
    write_file(dir / "large.eml", file);
    const auto result = run_tavelmor({"large.eml"}, dir.path().string());
    ASSERT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(first_difference(read_file(dir / "large.eml"), expected), "");
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"large.eml"}));
}

}  // namespace

// ---------------------------------------------------------------------------
// No thread to spare: a user at the process limit still gets the whole
// conversion, written without the output stream's threads.

TEST(NoSpareThread, aLargeConversionIsWrittenWithoutHelperThreads) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "LeakSanitizer needs a thread of its own at exit";
#endif
    // converted well past the first flush behind
    const std::string file = enriched_message(9u << 20);
    const std::string converted = reference_conversion(file, false);
    ASSERT_GT(converted.size(), 20u << 20);
    ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    write_file(dir / "mail.eml", file);
    fs::permissions(dir / "mail.eml", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    // the user converting it owns it: another's file keeps its owner or is left alone
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((dir / "mail.eml").c_str(), faults::NOBODY, faults::NOBODY), 0);
    }
    const auto result = run_tavelmor({"mail.eml"}, dir.path().string(), [] {
        faults::become_unprivileged();
        // the process itself is the one its user may have
        const struct rlimit one {1, 1};
        if (::setrlimit(RLIMIT_NPROC, &one) != 0) ::_exit(faults::CHILD_SETUP_FAILED);
    });
    if (result.exit_code == faults::BINARY_NOT_REACHABLE) {
        GTEST_SKIP() << "the built program cannot be run by the user nobody from where it lies";
    }
    ASSERT_NE(result.exit_code, faults::CHILD_SETUP_FAILED);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(leftovers(dir.path()), std::set<std::string>{});
    EXPECT_EQ(first_difference(read_file(dir / "mail.eml"), converted), "");
}
