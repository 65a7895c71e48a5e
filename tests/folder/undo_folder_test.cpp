// tavelmor-folder -undo: a Maildir converted and taken back holds the same
// messages byte for byte, under names with their own sizes, without the
// conversion's mark, with their flags, modes and times; -n lists what would
// be restored; a pair that a crash left is finished; an mbox is refused.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "folder/maildir.h"
#include "folder_support.h"

namespace {

using namespace folder_test;

// The messages of a Maildir with their flags: what a reader sees.
std::map<std::string, std::string> by_unique_and_flags(const fs::path& folder) {
    std::map<std::string, std::string> messages;
    for (const char* sub : {"cur", "new"}) {
        for (const auto& entry : fs::directory_iterator(folder / sub)) {
            const std::string name = entry.path().filename().string();
            const MaildirName parts = split_maildir_name(name);
            messages[std::string(sub) + "/" + std::string(parts.unique) + std::string(parts.info)] =
                e2e::read_file(entry.path());
        }
    }
    return messages;
}

TEST(FolderUndo, takesAMaildirBackByteForByte) {
    e2e::ScratchDir dir;
    const fs::path box = dir / "box";
    make_maildir(box);
    put_message(box / "cur" / ("1.M1P1.host,S=" + std::to_string(ENRICHED.size()) + ":2,RS"), ENRICHED, 0600);
    put_message(box / "cur" / "2.M2P2.host:2,S", ENRICHED_CRLF);
    put_message(box / "new" / "3.M3P3.host", MULTIPART);
    put_message(box / "new" / "4.M4P4.host", PLAIN);
    const auto before = snapshot(box);
    const auto messages = by_unique_and_flags(box);
    ASSERT_EQ(run_folder({"-q", box.string()}).exit_code, 0);
    ASSERT_NE(snapshot(box), before);

    const auto listed = run_folder({"-undo", "-n", "-j", "1", box.string()});
    EXPECT_EQ(listed.exit_code, 0);
    const std::string first = box.string() + "/cur/1.M1P1.host.tavelmor,S=" +
                              std::to_string(filter_output(ENRICHED).size()) + ":2,RS\n";
    const std::string second = box.string() + "/cur/2.M2P2.host.tavelmor:2,S\n";
    EXPECT_TRUE(listed.out == first + second || listed.out == second + first) << listed.out;
    EXPECT_EQ(snapshot(box).size(), before.size());

    const auto undone = run_folder({"-undo", "-v", box.string()});
    EXPECT_EQ(undone.exit_code, 0);
    EXPECT_NE(undone.err.find("4 messages seen, 2 restored, 2 left alone, 0 failed; left alone: 2 holding no "
                              "conversion"),
              std::string::npos)
        << undone.err;
    // the same files, byte for byte, with their modes and times, under the
    // names they had (the size field renewed to the same size)
    auto after = snapshot(box);
    for (auto& [name, state] : after) state.inode = 0;
    auto expected = before;
    for (auto& [name, state] : expected) state.inode = 0;
    EXPECT_EQ(after, expected);
    EXPECT_EQ(by_unique_and_flags(box), messages);
}

// A crash between the restored name's link and the converted name's
// removal leaves both: the next run takes the converted one away.
TEST(FolderUndo, finishesAPairThatACrashLeft) {
    e2e::ScratchDir dir;
    const fs::path box = dir / "box";
    make_maildir(box);
    put_message(box / "cur" / "5.M5P5.host:2,S", ENRICHED);
    put_message(box / "cur" / "5.M5P5.host.tavelmor:2,S", filter_output(ENRICHED));
    // a converted copy that is not the conversion of its pair's other half
    put_message(box / "cur" / "6.M6P6.host:2,S", PLAIN);
    put_message(box / "cur" / "6.M6P6.host.tavelmor:2,S", filter_output(ENRICHED));
    const auto result = run_folder({"-undo", box.string()});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find("6.M6P6.host"), std::string::npos) << result.err;
    EXPECT_EQ(e2e::ScratchDir::entries_of(box / "cur"),
              (std::set<std::string>{"5.M5P5.host:2,S", "6.M6P6.host:2,S", "6.M6P6.host.tavelmor:2,S"}));
    EXPECT_EQ(e2e::read_file(box / "cur" / "5.M5P5.host:2,S"), ENRICHED);
}

// tavelmor -undo on one message of a Maildir names it as a folder run does.
TEST(FolderUndo, tavelmorRestoresAMaildirMessageUnderItsOwnName) {
    e2e::ScratchDir dir;
    const fs::path box = dir / "box";
    make_maildir(box);
    put_message(box / "cur" / "7.M7P7.host.tavelmor,S=999:2,FS", filter_output(ENRICHED));
    const auto result = e2e::run_tavelmor({"-undo", (box / "cur" / "7.M7P7.host.tavelmor,S=999:2,FS").string()});
    EXPECT_EQ(result.exit_code, 0);
    const std::string name = "7.M7P7.host,S=" + std::to_string(ENRICHED.size()) + ":2,FS";
    EXPECT_EQ(e2e::ScratchDir::entries_of(box / "cur"), std::set<std::string>{name});
    EXPECT_EQ(e2e::read_file(box / "cur" / name), ENRICHED);
}

TEST(FolderUndo, refusesAnMbox) {
    e2e::ScratchDir dir;
    const std::string mbox = "From a Mon Jan  5 10:00:00 2026\n" + filter_output(ENRICHED) + "\n";
    put_message(dir / "mbox", mbox);
    const auto result = run_folder({"-undo", (dir / "mbox").string()});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find("an mbox: -undo takes conversions back in Maildirs only"), std::string::npos);
    EXPECT_EQ(e2e::read_file(dir / "mbox"), mbox);
}

}  // namespace
