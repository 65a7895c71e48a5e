// tavelmor -undo on a file: each fixture converted and taken back is the
// file as tavelmor writes it (CR LF line ends), the same as the filter
// gives; the file protocol of a conversion (mode kept, a message left alone
// not rewritten, trouble said in one line).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;

// The fixtures' names, each message converted with and without -nohtml.
std::vector<std::string> fixture_names() {
    // Collects the stem of every .eml entry in FIXTURE_DIR and skips all other entries; the order
    // is whatever the directory iteration yields.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(FIXTURE_DIR)) {
        if (entry.path().extension() == ".eml") names.push_back(entry.path().stem().string());
    }
    return names;
}

// The parameter is a fixture's stem and whether -nohtml is passed to the conversion.
class UndoFixture : public testing::TestWithParam<std::tuple<std::string, bool>> {};

TEST_P(UndoFixture, givesBackTheFileAsTavelmorWritesIt) {
    const auto& [name, no_html] = GetParam();
    e2e::ScratchDir dir;
    const std::string message = e2e::read_file(fs::path(FIXTURE_DIR) / (name + ".eml"));
    e2e::write_file(dir / "message.eml", message);
    std::vector<std::string> args{"message.eml"};
    // The option goes in front of the file name.
    if (no_html) args.insert(args.begin(), "-nohtml");
    ASSERT_EQ(e2e::run_tavelmor(args, dir.path().string()).exit_code, 0);
    const std::string converted = e2e::read_file(dir / "message.eml");
    // The conversion must really change the file, or the undo below would prove nothing.
    ASSERT_NE(converted, e2e::as_written(message));

    const auto undone = e2e::run_tavelmor({"-undo", "message.eml"}, dir.path().string());
    EXPECT_EQ(undone.exit_code, 0);
    EXPECT_EQ(undone.err, "");
    EXPECT_EQ(e2e::read_file(dir / "message.eml"), e2e::as_written(message));
    // Undo leaves nothing beside the message, no temporary or spare file.
    EXPECT_EQ(dir.entries(), std::set<std::string>{"message.eml"});

    e2e::RunOptions options;
    options.input = converted;
    // The filter reads the converted bytes on standard input and must write exactly what the
    // in-place undo left in the file.
    const auto filtered = e2e::run_program(TAVELMOR_FILTER_BIN, {"-undo", "-crlf"}, options);
    EXPECT_EQ(filtered.exit_code, 0);
    EXPECT_TRUE(filtered.out == e2e::as_written(message)) << "the filter does not give what tavelmor -undo writes";
}

// Combine yields each fixture twice, without and then with -nohtml; every character that is not a
// letter or digit becomes '_' to make a valid test name, so "a-b" with -nohtml is named
// "a_b_nohtml".
INSTANTIATE_TEST_SUITE_P(fixtures, UndoFixture, testing::Combine(testing::ValuesIn(fixture_names()), testing::Bool()),
                         [](const auto& info) {
                             std::string name = std::get<0>(info.param) + (std::get<1>(info.param) ? "_nohtml" : "");
                             for (auto& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// Already in CR LF form, so a conversion taken back must give these bytes exactly.
constexpr char ENRICHED[] = "Subject: x\r\nContent-Type: text/enriched\r\n\r\n<bold>x</bold>\r\n";

// Writes ENRICHED as mail.eml in dir, converts it in place and returns the converted bytes.
std::string converted_file(const e2e::ScratchDir& dir) {
    e2e::write_file(dir / "mail.eml", ENRICHED);
    EXPECT_EQ(e2e::run_tavelmor({"mail.eml"}, dir.path().string()).exit_code, 0);
    return e2e::read_file(dir / "mail.eml");
}

TEST(UndoFile, keepsTheModeAndAHardLinksOtherName) {
    e2e::ScratchDir dir;
    const std::string converted = converted_file(dir);
    // The mode is set after the conversion, so the undo must carry it onto the file it writes.
    fs::permissions(dir / "mail.eml", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // other.eml shares the inode; it still holding the converted bytes shows that the undone file
    // under mail.eml is a new file, not written through the old inode.
    fs::create_hard_link(dir / "mail.eml", dir / "other.eml");
    const auto result = e2e::run_tavelmor({"-undo", "mail.eml"}, dir.path().string());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(e2e::read_file(dir / "mail.eml"), ENRICHED);
    EXPECT_EQ(e2e::read_file(dir / "other.eml"), converted);
    EXPECT_EQ(fs::status(dir / "mail.eml").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Nothing to take back, or a conversion cut short: the file is not
// rewritten (same inode, same modification time) and -v says why.
TEST(UndoFile, leavesWhatNoConversionWroteAndSaysWhy) {
    struct Case {
        std::string bytes;
        std::string reason;
    };
    e2e::ScratchDir scratch;
    const std::string converted = converted_file(scratch);
    // The second case drops the last ten bytes, so the converted text loses its closing delimiter
    // line.
    const Case cases[] = {
        {ENRICHED, "left unchanged: nothing in it carries the X-Filtered field of a conversion"},
        {converted.substr(0, converted.size() - 10),
         "left unchanged: it carries the X-Filtered field of a conversion, but not as a conversion writes it: it does "
         "not end with its closing delimiter line"},
    };
    for (const Case& c : cases) {
        // A fresh directory for each case, so one case's file cannot affect the next.
        e2e::ScratchDir dir;
        e2e::write_file(dir / "mail.eml", c.bytes);
        struct stat before {};
        ASSERT_EQ(::stat((dir / "mail.eml").c_str(), &before), 0);
        const auto result = e2e::run_tavelmor({"-undo", "-v", "mail.eml"}, dir.path().string());
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "tavelmor: mail.eml: " + c.reason + "\n");
        struct stat after {};
        ASSERT_EQ(::stat((dir / "mail.eml").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        // Together with the inode, an unchanged nanosecond part of the modification time shows
        // that the file was not written again.
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(e2e::read_file(dir / "mail.eml"), c.bytes);
    }
}

// A file that does not exist exits with 2, and its standard error, checked against the prefix
// "tavelmor: missing.eml: ", must show no fault.
TEST(UndoFile, aMissingFileGivesTwoAndOneLine) {
    e2e::ScratchDir dir;
    const auto missing = e2e::run_tavelmor({"-undo", "missing.eml"}, dir.path().string());
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_EQ(e2e::stderr_fault(missing, "tavelmor: missing.eml: "), "");
}

}  // namespace
