// The real binary: command-line forms, exit codes, the usage text, the read
// and write rules on the rewritten file, and what happens to the user's file
// when something goes wrong.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::as_written;
using e2e::read_file;
using e2e::run_tavelmor;
using e2e::ScratchDir;
using e2e::write_file;

// The boundary every converted file carries; last_part and the counts below look for it only as a
// whole line between CR LF pairs.
const std::string BOUNDARY = "gqistsuod1rarnirtsm2dazagnwrt3mkdplagni4vsmobarag5irasgohar6gncrxsmod7";

// On a wrong command line the whole text goes to standard output with CR LF line ends, an empty
// line first and last, and WrongCommandLine compares it byte for byte.
const std::string USAGE =
    "\r\n"
    "Tavelmor -- V1.2, 1998-03-15, Tavelmor Authors <tavelmor@example.org>\r\n"
    "Purpose:\r\n"
    "  Converts a text/enriched (RFC 1896) e-mail to a multipart/alternative (RFC\r\n"
    "  1341) e-mail that additionally has a text/plain version of the original\r\n"
    "  text/enriched part. PMMail will display the text/plain part of the\r\n"
    "  multipart/alternative email.\r\n"
    "Syntax:\r\n"
    "  Tavelmor [-nohtml] [File]\r\n"
    "Argument:\r\n"
    "  -nohtml   Don't generate a text/html part\r\n"
    "  File      The e-mail file to be converted\r\n"
    "Note:\r\n"
    "  The input file will be substituted by the converted file, but the original\r\n"
    "  e-mail will not be altered and will become the last part of the\r\n"
    "  multipart/alternative e-mail.\r\n"
    "\r\n";

// The last part of a converted file: what stands between the last boundary
// line and the closing one.
std::string last_part(const std::string& converted) {
    // The CR LF before "--" belongs to the delimiter, not the part, so the part returned ends
    // without it: "\r\n--B\r\nX\r\n--B--\r\n" gives "X".
    const std::string closing = "\r\n--" + BOUNDARY + "--\r\n";
    const std::string line = "\r\n--" + BOUNDARY + "\r\n";
    // EXPECT rather than ASSERT, because a fatal assertion cannot stop a function that returns a
    // value; the check after the search returns early instead.
    EXPECT_TRUE(converted.ends_with(closing));
    const auto end = converted.size() - closing.size();
    // Searching back from the closing line finds the last part's start; the closing line itself
    // never matches here, since "--" rather than CR LF follows its boundary.
    const auto start = converted.rfind(line, end);
    EXPECT_NE(start, std::string::npos);
    // Without a match there is no start to measure from, so the failure is recorded and an empty
    // part returned.
    if (start == std::string::npos) return {};
    return converted.substr(start + line.size(), end - start - line.size());
}

std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    // Each search resumes one byte past the last match's start, so overlapping pieces count: "aa"
    // in "aaa" gives 2.
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

struct UsageCase {
    std::vector<std::string> args;
    std::string said;  // the line on standard error
};

// Each case exits with 1: one file name at most, and it must come last; an unknown option is named
// as given.
const UsageCase USAGE_CASES[] = {
    {{}, "tavelmor: no file given\n"},
    {{"mail.eml", "-nohtml"}, "tavelmor: mail.eml: one file only, and it comes last, after the options\n"},
    {{"-nohtml", "a", "b"}, "tavelmor: a: one file only, and it comes last, after the options\n"},
    {{"a", "b", "c"}, "tavelmor: a: one file only, and it comes last, after the options\n"},
    {{"-nohtmlx", "mail.eml"}, "tavelmor: unknown option -nohtmlx\n"},
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    for (const auto& a : c.args) *os << '[' << a << ']';
}

class WrongCommandLine : public testing::TestWithParam<UsageCase> {};

TEST_P(WrongCommandLine, printsUsageAndTouchesNothing) {
    ScratchDir dir;
    write_file(dir / "mail.eml", "Content-Type: text/enriched\n\nbody\n");
    // The scratch directory is passed with each run, so a relative name such as mail.eml names the
    // file in it.
    const auto result = run_tavelmor(GetParam().args, dir.path().string());
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, USAGE);
    EXPECT_EQ(result.err, GetParam().said);
    EXPECT_EQ(read_file(dir / "mail.eml"), "Content-Type: text/enriched\n\nbody\n");
    // The directory must hold exactly the untouched file, with no other file left behind.
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"mail.eml"}));
}

// A test name may not be empty, so no arguments give "none"; {"-nohtml", "a", "b"} gives
// "xnohtml_a_b".
INSTANTIATE_TEST_SUITE_P(forms, WrongCommandLine, testing::ValuesIn(USAGE_CASES), [](const auto& info) {
    // the arguments as a name: "none", or each one's letters and digits joined by "_"
    std::string name;
    for (const auto& arg : info.param.args) {
        name += name.empty() ? "" : "_";
        for (const char c : arg) name += std::isalnum(static_cast<unsigned char>(c)) ? c : 'x';
    }
    return name.empty() ? std::string("none") : name;
});

TEST(FileTrouble, missingFileGivesTwoAndCreatesNothing) {
    ScratchDir dir;
    // Each form's last argument is taken as the file name, even a lone "-nohtml" or an empty
    // string; all exit with 2, not the usage code, and the message names that argument.
    for (const auto& args : std::vector<std::vector<std::string>>{{"absent.eml"}, {"-nohtml"}, {"-nohtml", "absent.eml"}, {""}}) {
        const auto result = run_tavelmor(args, dir.path().string());
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "tavelmor: " + args.back() + ": No such file or directory\n");
        // A missing file must not be created by the run.
        EXPECT_TRUE(dir.entries().empty());
    }
}

TEST(FileTrouble, notARegularFileGivesTwo) {
    ScratchDir dir;
    fs::create_directory(dir / "folder");
    // A directory and a named pipe both exit with 2; the final check shows both still stand and
    // nothing was added beside them.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    for (const char* name : {"folder", "pipe"}) {
        const auto result = run_tavelmor({name}, dir.path().string());
        EXPECT_EQ(result.exit_code, 2) << name;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"folder", "pipe"}));
}

struct ConvertCase {
    const char* name;
    std::string file;  // the message file's bytes before the run
};

using namespace std::string_literals;

// The cases cover CR LF and bare LF, Ctrl-Z at the end and inside, lone and final CRs, NUL and
// 0xFF bytes, a body without a line end and a header with no body.
const ConvertCase CONVERT_CASES[] = {
    {"crlf", "Subject: s\r\nContent-Type: text/enriched\r\n\r\n<bold>Hi</bold>\r\nthere\r\n"},
    {"bare_lf", "Subject: s\nContent-Type: text/enriched\n\n<bold>Hi</bold>\nthere\n"},
    {"final_ctrl_z", "Content-Type: text/enriched\r\n\r\nbody\r\n\x1A"},
    {"inner_ctrl_z", "Content-Type: text/enriched\r\n\r\nbo\x1A" "dy\r\n"},
    {"lone_cr", "Content-Type: text/enriched\r\n\r\nbo\rdy\r\n"},
    {"final_cr", "Content-Type: text/enriched\r\n\r\nbody\r"},
    {"zero_and_ff", "Content-Type: text/enriched\r\n\r\nx\0y\xFFz\r\n"s},
    {"no_final_line_end", "Content-Type: text/enriched\n\nbody"},
    {"header_only", "Content-Type: text/enriched\nB: 2\n"},
};

void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

class Convert : public testing::TestWithParam<ConvertCase> {};

TEST_P(Convert, rewritesInPlaceWithOriginalAsLastPart) {
    ScratchDir dir;
    const auto& c = GetParam();
    for (const bool no_html : {false, true}) {
        // The file is written again before each run, since the run before rewrote it.
        write_file(dir / "mail.eml", c.file);
        // The option is matched without regard to letter case.
        const auto args = no_html ? std::vector<std::string>{"-NoHTML", "mail.eml"} : std::vector<std::string>{"mail.eml"};
        const auto result = run_tavelmor(args, dir.path().string());
        ASSERT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"mail.eml"}));
        const std::string converted = read_file(dir / "mail.eml");
        // The original comes back as tavelmor writes it (as_written), not always byte for byte as
        // it was.
        EXPECT_EQ(last_part(converted), as_written(c.file));
        // every line feed of the new file has its CR
        for (std::size_t i = 0; i < converted.size(); ++i) {
            if (converted[i] == '\n') {
                ASSERT_TRUE(i > 0 && converted[i - 1] == '\r') << "at " << i;
            }
        }
        // The plain part and the original each open with a boundary line, and the html part adds a
        // third.
        EXPECT_EQ(count_of(converted, "\r\n--" + BOUNDARY + "\r\n"), no_html ? 2u : 3u);
        EXPECT_EQ(count_of(converted, "Content-Type: text/html"), no_html ? 0u : 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(files, Convert, testing::ValuesIn(CONVERT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A file with CR LF and the same file with bare LF must convert to identical bytes.
TEST(Convert, crlfAndBareLfFilesGiveTheSameResult) {
    ScratchDir dir;
    write_file(dir / "a.eml", "Subject: s\r\nContent-Type: text/enriched\r\n\r\n<italic>x</italic>\r\n\r\ny\r\n");
    write_file(dir / "b.eml", "Subject: s\nContent-Type: text/enriched\n\n<italic>x</italic>\n\ny\n");
    ASSERT_EQ(run_tavelmor({"a.eml"}, dir.path().string()).exit_code, 0);
    ASSERT_EQ(run_tavelmor({"b.eml"}, dir.path().string()).exit_code, 0);
    EXPECT_EQ(read_file(dir / "a.eml"), read_file(dir / "b.eml"));
}

TEST(Convert, longFileNameIsAccepted) {
    ScratchDir dir;
    // 250 letters and ".eml" make 254 characters.
    const std::string name = std::string(250, 'n') + ".eml";  // 254 characters
    write_file(dir / name, "Content-Type: text/enriched\n\nx\n");
    EXPECT_EQ(run_tavelmor({name}, dir.path().string()).exit_code, 0);
    EXPECT_EQ(last_part(read_file(dir / name)), "Content-Type: text/enriched\r\n\r\nx\r\n");
}

// About 400 KiB of body, far past any buffer a stack frame could hold.
TEST(Convert, largeMessageFarBeyondAStackFrame) {
    ScratchDir dir;
    std::string file = "Subject: big\nContent-Type: text/enriched\n\n";
    while (file.size() < 400 * 1024) file += "<bold>bold</bold> and <italic>italic</italic> text\n\n";
    write_file(dir / "big.eml", file);
    ASSERT_EQ(run_tavelmor({"big.eml"}, dir.path().string()).exit_code, 0);
    EXPECT_EQ(last_part(read_file(dir / "big.eml")), as_written(file));
}

TEST(Safety, permissionBitsAreKept) {
    ScratchDir dir;
    // 0600 and 0640: the rewritten file keeps the exact mode, group read included or not.
    for (const auto mode : {fs::perms::owner_read | fs::perms::owner_write,
                            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read}) {
        write_file(dir / "mail.eml", "Content-Type: text/enriched\n\nx\n");
        fs::permissions(dir / "mail.eml", mode);
        ASSERT_EQ(run_tavelmor({"mail.eml"}, dir.path().string()).exit_code, 0);
        EXPECT_EQ(fs::status(dir / "mail.eml").permissions(), mode);
    }
}

// About 200000 bytes of message convert to more than the 64 KiB file size limit allows.
TEST(Safety, writeFailureLeavesTheOriginal) {
    ScratchDir dir;
    std::string file = "Subject: s\nContent-Type: text/enriched\n\n";
    while (file.size() < 200000) file += "some <bold>enriched</bold> text\n";
    write_file(dir / "mail.eml", file);
    const auto result = run_tavelmor({"mail.eml"}, dir.path().string(), [] {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit {65536, 65536};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    // Neither the original nor any partly written file may be changed or left beside it.
    EXPECT_EQ(read_file(dir / "mail.eml"), file);
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"mail.eml"}));
}

TEST(Safety, messageTooBigForMemoryLeavesTheOriginal) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot start under a capped address space";
#endif
    ScratchDir dir;
    std::string file = "Subject: huge\nContent-Type: text/enriched\n\n";
    // A 64 MiB message under a 48 MiB address space cannot be read whole.
    file.resize(std::size_t{64} << 20, 'x');
    write_file(dir / "mail.eml", file);
    const auto result = run_tavelmor({"mail.eml"}, dir.path().string(), [] {
        const struct rlimit limit {std::size_t{48} << 20, std::size_t{48} << 20};
        ::setrlimit(RLIMIT_AS, &limit);
    });
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "tavelmor: mail.eml: out of memory\n");
    // Compared with == so a failure does not print 64 MiB of text.
    EXPECT_TRUE(read_file(dir / "mail.eml") == file);
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"mail.eml"}));
}

TEST(Safety, unwritableDirectoryLeavesTheOriginal) {
    // Root can write into a directory without write permission, so the failure this test needs
    // would not happen.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any directory";
    ScratchDir dir;
    write_file(dir / "mail.eml", "Content-Type: text/enriched\n\nx\n");
    // Read and search only: the file can still be read, but nothing can be created in the
    // directory.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    const auto result = run_tavelmor({"mail.eml"}, dir.path().string());
    // Write permission is given back before the checks, so the directory can be emptied and
    // removed afterwards.
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(read_file(dir / "mail.eml"), "Content-Type: text/enriched\n\nx\n");
}

TEST(Safety, symlinkStaysALinkAndItsTargetIsConverted) {
    ScratchDir dir;
    fs::create_directory(dir / "store");
    write_file(dir / "store" / "real.eml", "Content-Type: text/enriched\n\nx\n");
    // The link target is relative to the link's own directory.
    fs::create_symlink("store/real.eml", dir / "link.eml");
    ASSERT_EQ(run_tavelmor({"link.eml"}, dir.path().string()).exit_code, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link.eml"));
    EXPECT_EQ(last_part(read_file(dir / "store" / "real.eml")), "Content-Type: text/enriched\r\n\r\nx\r\n");
    // The link is still a link, and no new file stands beside it.
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"link.eml", "store"}));
}

}  // namespace
