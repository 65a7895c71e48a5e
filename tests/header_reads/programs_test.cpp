// Each program reads each header of a message once, whichever way the
// message goes: tavelmor-filter, tavelmor on a lone file and on a message
// of a Maildir, tavelmor-folder on a Maildir and on an mbox. The programs
// are built with read_log.cpp, which logs every header read by the
// header's first line; every header in these messages begins with a line
// of its own ("X-Id: ...").
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;

struct MailCase {
    const char* name;
    std::string message;
    std::vector<std::string> read;  // the first line of each header a program reads
};
void PrintTo(const MailCase& c, std::ostream* os) { *os << c.name; }

// parts of every kind: left, decoded from quoted-printable, a forwarded message
std::string mixed(const std::string& id, const std::string& lf) {
    return "X-Id: " + id + lf + "Content-Type: multipart/mixed; boundary=B" + lf + lf + "--B" + lf + "X-Id: " +
           id + ".1" + lf + "Content-Type: text/plain" + lf + lf + "hi" + lf + "--B" + lf + "X-Id: " + id + ".2" +
           lf + "Content-Type: text/richtext" + lf + "Content-Transfer-Encoding: quoted-printable" + lf + lf +
           "a=3Cbold=3Eb" + lf + "--B" + lf + "X-Id: " + id + ".3" + lf + "Content-Type: message/rfc822" + lf +
           lf + "X-Id: " + id + ".3.1" + lf + "Content-Type: text/enriched" + lf + lf + "<italic>y</italic>" + lf +
           "--B--" + lf;
}
std::vector<std::string> mixed_reads(const std::string& id) {
    return {"X-Id: " + id, "X-Id: " + id + ".1", "X-Id: " + id + ".2", "X-Id: " + id + ".3",
            "X-Id: " + id + ".3.1"};
}

const MailCase MAIL_CASES[] = {
    {"left_by_its_header", "X-Id: plain\nContent-Type: text/plain\n\n<bold>hi</bold>\n", {"X-Id: plain"}},
    {"converted", "X-Id: enriched\nSubject: s\nContent-Type: text/enriched\n\n<bold>hi</bold>\n", {"X-Id: enriched"}},
    {"left_encoding_unread",
     "X-Id: unread\nContent-Type: text/enriched\nContent-Transfer-Encoding: x-what\n\nhi\n",
     {"X-Id: unread"}},
    {"parts", mixed("mixed", "\n"), mixed_reads("mixed")},
    {"parts_crlf", mixed("crlf", "\r\n"), mixed_reads("crlf")},
    {"nothing_converted",
     "X-Id: alt\nContent-Type: multipart/alternative; boundary=B\n\n--B\nX-Id: alt.1\nContent-Type: text/plain\n\n"
     "hi\n--B\nX-Id: alt.2\nContent-Type: text/enriched\n\nhi\n--B--\n",
     {"X-Id: alt", "X-Id: alt.1", "X-Id: alt.2"}},
};

// How often each header was read, by its first line.
std::map<std::string, int> reads_in(const fs::path& log) {
    std::map<std::string, int> reads;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ++reads[line];
    }
    return reads;
}

std::map<std::string, int> once_each(const std::vector<std::string>& headers) {
    std::map<std::string, int> reads;
    for (const std::string& header : headers) reads[header] = 1;
    return reads;
}

// Runs a counted program with its header reads logged to `log`.
e2e::RunResult run_counted(const char* binary, const std::vector<std::string>& args, const fs::path& log,
                           const std::string& input = {}) {
    e2e::RunOptions options;
    options.input = input;
    options.in_child = [log] { ::setenv("TAVELMOR_HEADER_LOG", log.c_str(), 1); };
    return e2e::run_program(binary, args, options);
}

fs::path maildir_with(const fs::path& folder, const std::vector<std::string>& messages) {
    for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(folder / sub);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        e2e::write_file(folder / "cur" / (std::to_string(i) + ".host:2,S"), messages[i]);
    }
    return folder / "cur" / "0.host:2,S";
}

class ProgramReads : public testing::TestWithParam<MailCase> {};

TEST_P(ProgramReads, filterReadsEachHeaderOnce) {
    const e2e::ScratchDir dir;
    for (const std::string envelope : {"", "From a@b Mon Jan  5 10:00:00 2026\n"}) {
        const fs::path log = dir / ("filter" + std::to_string(envelope.size()));
        const e2e::RunResult run = run_counted(COUNTED_FILTER, {}, log, envelope + GetParam().message);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(reads_in(log), once_each(GetParam().read)) << (envelope.empty() ? "" : "after an envelope");
    }
}

TEST_P(ProgramReads, tavelmorReadsEachHeaderOnce) {
    const e2e::ScratchDir dir;
    const fs::path lone = dir / "lone.eml";
    e2e::write_file(lone, GetParam().message);
    const fs::path in_maildir = maildir_with(dir / "Maildir", {GetParam().message});
    for (const fs::path& file : {lone, in_maildir}) {
        const fs::path log = dir / (file.filename().string() + ".log");
        const e2e::RunResult run = run_counted(COUNTED_TAVELMOR, {file.string()}, log);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(reads_in(log), once_each(GetParam().read)) << file;
    }
}

INSTANTIATE_TEST_SUITE_P(messages, ProgramReads, testing::ValuesIn(MAIL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder of all the messages: each of their headers read once in the
// run, also the first one to convert of an mbox, which the scan finds and
// the rewrite converts.
TEST(ProgramReads, folderReadsEachHeaderOnce) {
    const e2e::ScratchDir dir;
    std::vector<std::string> messages;
    std::vector<std::string> read;
    std::string mbox;
    for (const MailCase& c : MAIL_CASES) {
        messages.push_back(c.message);
        read.insert(read.end(), c.read.begin(), c.read.end());
        mbox += "From a@b Mon Jan  5 10:00:00 2026\n" + c.message + "\n";
    }
    maildir_with(dir / "Maildir", messages);
    e2e::write_file(dir / "mbox", mbox);
    for (const char* folder : {"Maildir", "mbox"}) {
        const fs::path log = dir / (std::string(folder) + ".log");
        const e2e::RunResult run = run_counted(COUNTED_FOLDER, {(dir / folder).string()}, log);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(reads_in(log), once_each(read)) << folder;
    }
}

}  // namespace
