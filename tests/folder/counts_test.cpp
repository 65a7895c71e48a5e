// The summary's counts on a first and a later run over the same folder:
// every message is seen on every run, a converted one is counted as left
// alone (converted before) on the runs after, and each left-alone message
// is counted by its reason. With more than one folder, each has a line of
// its own, in the order the folders were named, before the run's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folder_support.h"

namespace {

using namespace folder_test;

struct CountCase {
    const char* label;
    bool mbox;  // else a Maildir
    std::vector<std::string> summaries;  // what each run in turn says
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.label; }

// The message as an mbox stores it: each line that begins with '>'s and
// "From " gets one more '>' (mboxrd).
std::string quoted(const std::string& message) {
    std::string out;
    std::size_t at = 0;
    while (at < message.size()) {
        std::size_t end = message.find('\n', at);
        end = end == std::string::npos ? message.size() : end + 1;
        const std::string line = message.substr(at, end - at);
        const std::size_t from = line.find_first_not_of('>');
        if (from != std::string::npos && line.compare(from, 5, "From ") == 0) out += '>';
        out += line;
        at = end;
    }
    return out;
}

// Enriched text in a part of a multipart/mixed, converted there; and
// enriched text that is one of the alternatives the sender offers, left.
const std::string IN_A_PART = "Subject: part\nContent-Type: multipart/mixed; boundary=XX\n\n--XX\n"
                              "Content-Type: text/enriched\n\n<bold>hi</bold>\n--XX--\n";
const std::string OFFERED = "Subject: offered\nContent-Type: multipart/alternative; boundary=XX\n\n--XX\n"
                            "Content-Type: text/plain\n\nhi\n--XX\nContent-Type: text/enriched\n\n<bold>hi</bold>\n"
                            "--XX--\n";

class RunCounts : public testing::TestWithParam<CountCase> {};

TEST_P(RunCounts, AreRightOnEveryRun) {
    const CountCase& c = GetParam();
    e2e::ScratchDir scratch;
    const std::vector<std::string> messages{ENRICHED, ENRICHED_CRLF, PLAIN, NO_TYPE, IN_A_PART, OFFERED};
    fs::path folder = scratch / "Maildir";
    if (c.mbox) {
        folder = scratch / "mbox";
        std::string mbox;
        for (const std::string& m : messages) mbox += "From a@example.org Mon Jan  5 10:00:00 2026\n" + quoted(m) + "\n";
        put_message(folder, mbox);
    } else {
        make_maildir(folder);
        for (std::size_t i = 0; i < messages.size(); ++i) {
            put_message(folder / "cur" / (std::to_string(i) + ".M1P1.host:2,S"), messages[i]);
        }
    }
    for (std::size_t run = 0; run < c.summaries.size(); ++run) {
        const e2e::RunResult result = run_folder({"-v", folder.string()});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_NE(result.err.find(c.summaries[run]), std::string::npos) << "run " << run + 1 << ": " << result.err;
    }
}

const std::string FIRST =
    "1 folder, 6 messages seen, 3 converted, 3 left alone, 0 failed; left alone: 2 not enriched, 1 offered as an "
    "alternative\n";
// what was converted in a part counts as converted before too
const std::string LATER =
    "1 folder, 6 messages seen, 0 converted, 6 left alone, 0 failed; left alone: 2 not enriched, 3 converted before, "
    "1 offered as an alternative\n";

INSTANTIATE_TEST_SUITE_P(Folders, RunCounts,
                         testing::Values(CountCase{"maildir", false, {FIRST, LATER, LATER}},
                                         CountCase{"mbox", true, {FIRST, LATER, LATER}}),
                         [](const testing::TestParamInfo<CountCase>& info) { return std::string(info.param.label); });

TEST(RunCounts, AreSaidForEachFolderThenForTheRun) {
    e2e::ScratchDir scratch;
    const fs::path maildir = scratch / "Maildir";
    make_maildir(maildir);
    make_maildir(maildir / ".Sub");
    put_message(maildir / "cur/1.M1P1.host:2,S", ENRICHED);
    put_message(maildir / "cur/2.M2P2.host:2,S", PLAIN);
    // one that cannot be read fails, and fails in its own folder
    const fs::path unreadable = maildir / ".Sub/cur/3.M3P3.host:2,S";
    put_message(unreadable, ENRICHED);
    ::chmod(unreadable.c_str(), 0);
    const fs::path mbox = scratch / "mbox";
    std::string text;
    for (const std::string& m : {ENRICHED, NO_TYPE, ENRICHED}) {
        text += "From a@example.org Mon Jan  5 10:00:00 2026\n" + quoted(m) + "\n";
    }
    put_message(mbox, text);

    const std::vector<std::string> arguments{"-v", maildir.string(), mbox.string()};
    const e2e::RunResult result = run_folder_unprivileged(arguments, scratch.path());
    EXPECT_EQ(result.exit_code, 2) << result.err;
    const auto line = [](const std::string& where, const std::string& counts) {
        return "tavelmor-folder: " + where + ": " + counts + "\n";
    };
    const std::string one_left = "; left alone: 1 not enriched";
    const std::string expected =
        line(maildir.string(), "2 messages seen, 1 converted, 1 left alone, 0 failed" + one_left) +
        line((maildir / ".Sub").string(), "1 message seen, 0 converted, 0 left alone, 1 failed") +
        line(mbox.string(), "3 messages seen, 2 converted, 1 left alone, 0 failed" + one_left) +
        "tavelmor-folder: 3 folders, 6 messages seen, 3 converted, 2 left alone, 1 failed; left alone: 2 not "
        "enriched\n";
    const std::size_t summary = result.err.find("tavelmor-folder: " + maildir.string() + ": 2 messages");
    ASSERT_NE(summary, std::string::npos) << result.err;
    EXPECT_EQ(result.err.substr(summary), expected);
}

}  // namespace
