// tavelmor-folder -undo: a Maildir converted and taken back holds the same
// messages byte for byte, under names with their own sizes, without the
// conversion's mark, with their flags, modes and times; -n lists what would
// be restored; a pair that a crash left is finished. An mbox too, in place,
// with what reached its messages since their conversion.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "folder/maildir.h"
#include "folder/mbox_text.h"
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

constexpr char ENVELOPE[] = "From alice@example.org Mon Jan  5 10:00:00 2026\n";

// A message as an mbox stores it: envelope, mboxrd quoting, empty line.
std::string stored(const std::string& message) {
    std::string quoted;
    quote_mboxrd(reinterpret_cast<const unsigned char*>(message.data()), message.size(), quoted);
    return ENVELOPE + quoted + "\n";
}

// The message with `fields` put after its first header line.
std::string with_fields(const std::string& message, const std::string& fields) {
    const std::size_t line = message.find('\n') + 1;
    return message.substr(0, line) + fields + message.substr(line);
}

// The converted message with the flag F cleared in its outer header, as a
// reader clears it.
std::string flag_cleared(std::string converted) {
    const std::size_t at = converted.find("X-Status: AF\n");
    EXPECT_LT(at, converted.find("X-Filtered:"));
    return converted.replace(at, 13, "X-Status: A\n");
}

// an enriched part in a multipart: only the part is converted
const std::string NESTED =
    "Subject: nested\nContent-Type: multipart/mixed; boundary=XX\n\n--XX\nContent-Type: text/plain\n\nsee "
    "below\n--XX\nContent-Type: text/enriched\n\n<bold>inner</bold>\n--XX--\n";
// a right Content-Length: the restored message has one too, right again
const std::string COUNTED = "Subject: counted\nContent-Type: text/enriched\nContent-Length: 15\n\n<bold>x</bold>\n";

TEST(FolderUndo, takesAnMboxBackByteForByte) {
    e2e::ScratchDir dir;
    const fs::path mbox = dir / "mbox";
    const std::string original =
        stored(PLAIN) + stored(ENRICHED) + stored(MULTIPART) + stored(NESTED) + stored(COUNTED) + stored(ENRICHED_CRLF);
    put_message(mbox, original, 0620);
    const FileState before = file_state(mbox);
    ASSERT_EQ(run_folder({"-q", mbox.string()}).exit_code, 0);
    const FileState converted = file_state(mbox);
    ASSERT_NE(converted.bytes, original);

    const auto listed = run_folder({"-undo", "-n", mbox.string()});
    EXPECT_EQ(listed.exit_code, 0);
    std::string want;
    for (const int i : {2, 4, 5, 6}) {
        want += mbox.string() + ": message " + std::to_string(i) + " (" + std::string(ENVELOPE, sizeof ENVELOPE - 2) + ")\n";
    }
    EXPECT_EQ(listed.out, want);
    EXPECT_EQ(file_state(mbox), converted);

    const auto undone = run_folder({"-undo", "-v", mbox.string()});
    EXPECT_EQ(undone.exit_code, 0) << undone.err;
    EXPECT_NE(undone.err.find("6 messages seen, 4 restored, 2 left alone, 0 failed; left alone: 2 holding no "
                              "conversion"),
              std::string::npos)
        << undone.err;
    // in place, with its mode and times
    EXPECT_EQ(file_state(mbox), before);
    EXPECT_EQ(dir.entries(), std::set<std::string>{"mbox"});

    const auto again = run_folder({"-undo", mbox.string()});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(file_state(mbox), before);
}

// Each converted mbox message as something may have left it, and what
// -undo makes of it: fields that reached it since stay before the
// original's own, a flag field a reader changed stands in place of the
// original's, an IMAP server's number goes, and what is not laid out
// as a conversion writes it stays as it is (exit 0 every time).
TEST(FolderUndo, anMboxMessageKeepsWhatReachedItAndLeavesWhatIsNoConversion) {
    const std::string converted = filter_output(ENRICHED);
    const std::size_t value = converted.find("boundary=") + 9;
    const std::string boundary = "\n--" + converted.substr(value, converted.find('\n', value) - value);
    // the original part cut short
    const std::string cut = converted.substr(0, converted.rfind(boundary)) + "\n";
    const std::string quotes_the_mark = "Subject: about\nContent-Type: text/plain\n\nit says\n" +
                                        converted.substr(converted.find("X-Filtered:"), 60) + "\n";
    const struct Case {
        const char* label;
        std::string mbox;
        std::string want;
        const char* summary;
    } cases[] = {
        {"flags a reader set", stored(with_fields(converted, "Status: RO\nX-Status: A\nX-Keywords: work\n")),
         stored("Status: RO\nX-Status: A\nX-Keywords: work\n" + ENRICHED), "1 restored, 1 left alone"},
        {"a flag a reader cleared",
         stored(flag_cleared(filter_output(with_fields(ENRICHED, "Status: RO\nX-Status: AF\n")))),
         stored(with_fields(ENRICHED, "Status: RO\nX-Status: A\n")), "1 restored, 1 left alone"},
        {"a later hop's trace field", stored("Received: from relay by mx; Mon, 5 Jan 2026 10:00:00 +0000\n" + converted),
         stored("Received: from relay by mx; Mon, 5 Jan 2026 10:00:00 +0000\n" + ENRICHED), "1 restored, 1 left alone"},
        {"the last part cut", stored(cut), stored(cut),
         "0 restored, 2 left alone, 0 failed; left alone: 1 holding no conversion, 1 not as a conversion writes it"},
        {"the mark quoted in a text", stored(quotes_the_mark), stored(quotes_the_mark),
         "0 restored, 2 left alone, 0 failed; left alone: 2 holding no conversion"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        e2e::ScratchDir dir;
        put_message(dir / "mbox", stored(PLAIN) + c.mbox);
        const auto run = run_folder({"-undo", "-v", (dir / "mbox").string()});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.err.find(c.summary), std::string::npos) << run.err;
        EXPECT_EQ(e2e::read_file(dir / "mbox"), stored(PLAIN) + c.want);
    }
}

// An mbox that an IMAP server indexes is left as it is, with the reason and
// the way that works; -indexed takes it back all the same, and the restored
// message carries no X-UID (the server gives it a new one).
TEST(FolderUndo, anMboxAnIMAPServerIndexesIsLeftUnlessAsked) {
    e2e::ScratchDir dir;
    const fs::path mbox = dir / "mbox";
    const std::string first = stored(with_fields(PLAIN, "X-IMAPbase: 1700000000 0000000002\nX-UID: 1\n"));
    const std::string indexed = first + stored(with_fields(filter_output(ENRICHED), "X-UID: 2\n"));
    put_message(mbox, indexed);
    for (const auto& args : {std::vector<std::string>{"-undo", "-v"}, std::vector<std::string>{"-undo", "-n", "-v"}}) {
        std::vector<std::string> all = args;
        all.push_back(mbox.string());
        const auto run = run_folder(all);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("left alone: an IMAP server indexes it (X-IMAPbase in message 1)"), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("take its conversions back over IMAP (the mbsync round trip in the README)"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(e2e::read_file(mbox), indexed);
    }
    const auto run = run_folder({"-undo", "-indexed", mbox.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(e2e::read_file(mbox), first + stored(ENRICHED));
}

}  // namespace
