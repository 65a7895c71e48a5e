// Each program reads each header of a message once, whichever way the
// message goes: tavelmor-filter, tavelmor on a lone file and on a message
// of a Maildir, tavelmor-folder on a Maildir and on an mbox. The programs
// are built with read_log.cpp, which logs every header read by the
// header's first line; every header in these messages begins with a line
// of its own ("X-Id: ...").
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;

struct MailCase {
    const char* name;
    std::string message;
    std::vector<std::string> read;  // the first line of each header a program reads
    bool undone;                    // converted: the -undo runs take it back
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
// its Content-Length counts a body with a "From " line, which an mbox that
// does not quote holds as it stands: the count frames it there
std::string counted() {
    const std::string body = "<bold>x</bold>\nFrom here on\n";
    return "X-Id: counted\nContent-Type: text/enriched\nContent-Length: " + std::to_string(body.size()) + "\n\n" +
           body;
}

std::vector<std::string> mixed_reads(const std::string& id) {
    return {"X-Id: " + id, "X-Id: " + id + ".1", "X-Id: " + id + ".2", "X-Id: " + id + ".3",
            "X-Id: " + id + ".3.1"};
}

const MailCase MAIL_CASES[] = {
    {"left_by_its_header", "X-Id: plain\nContent-Type: text/plain\n\n<bold>hi</bold>\n", {"X-Id: plain"}, false},
    {"converted", "X-Id: enriched\nSubject: s\nContent-Type: text/enriched\n\n<bold>hi</bold>\n", {"X-Id: enriched"},
     true},
    {"left_encoding_unread",
     "X-Id: unread\nContent-Type: text/enriched\nContent-Transfer-Encoding: x-what\n\nhi\n",
     {"X-Id: unread"},
     false},
    {"parts", mixed("mixed", "\n"), mixed_reads("mixed"), true},
    {"parts_crlf", mixed("crlf", "\r\n"), mixed_reads("crlf"), true},
    // converted, its count is wrong: the -undo runs' mbox would cut it
    {"counted", counted(), {"X-Id: counted"}, false},
    {"nothing_converted",
     "X-Id: alt\nContent-Type: multipart/alternative; boundary=B\n\n--B\nX-Id: alt.1\nContent-Type: text/plain\n\n"
     "hi\n--B\nX-Id: alt.2\nContent-Type: text/enriched\n\nhi\n--B--\n",
     {"X-Id: alt", "X-Id: alt.1", "X-Id: alt.2"},
     false},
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

// -undo over converted messages. A conversion's header begins as the
// original's inside it does, and its rendered parts' headers as every
// other conversion's, so each of those gets a first line of its own before
// the runs: "X-Id: converted K" before the K-th conversion's header, "X-Id:
// plain K" and "X-Id: html K" before its parts' (K with the case's name;
// fields that reached the message since, which taking it back keeps or
// passes over).
struct Undoable {
    std::string name;
    std::string message;             // converted, each header told apart
    std::vector<std::string> read;   // the first line of each header taking it back reads
};

// Where the header that holds the line beginning at `at` begins: after the
// empty line or the delimiter line above it, or at the text's start.
std::size_t header_start(const std::string& text, std::size_t at) {
    while (at > 0) {
        const std::size_t lf = at - 1;  // ends the line above
        const std::size_t before = lf == 0 ? std::string::npos : text.rfind('\n', lf - 1);
        const std::size_t begin = before == std::string::npos ? 0 : before + 1;
        const std::string_view above(text.data() + begin, lf - begin);
        if (above.empty() || above == "\r" || above.starts_with("--")) return at;
        at = begin;
    }
    return 0;
}

Undoable told_apart(const MailCase& c) {
    const bool crlf = c.message.find("\r\n") != std::string::npos;
    const std::string lf = crlf ? "\r\n" : "\n";
    const e2e::RunResult converted =
        e2e::run_program(COUNTED_FILTER, crlf ? std::vector<std::string>{"-crlf"} : std::vector<std::string>{},
                         e2e::RunOptions{c.message, {}, false, "."});
    EXPECT_EQ(converted.exit_code, 0) << converted.err;
    std::string text = converted.out;
    // the lines to put in, from the last place on, so the places before stay
    std::vector<std::pair<std::size_t, std::string>> lines;
    Undoable undoable{c.name, {}, c.read};
    std::size_t k = 0;
    for (std::size_t mark = text.find("X-Filtered: Converted from text/"); mark != std::string::npos;
         mark = text.find("X-Filtered: Converted from text/", mark + 1), ++k) {
        const std::string id = c.name + std::string(".") + std::to_string(k);
        const std::size_t plain = text.find("Content-Type: text/plain; charset=", mark);
        const std::size_t html = text.find("Content-Type: text/html; charset=", mark);
        EXPECT_NE(html, std::string::npos) << c.name;
        lines.emplace_back(header_start(text, mark), "X-Id: converted " + id);
        lines.emplace_back(plain, "X-Id: plain " + id);
        lines.emplace_back(html, "X-Id: html " + id);
        for (const char* part : {"converted ", "plain ", "html "}) undoable.read.push_back(std::string("X-Id: ") + part + id);
    }
    EXPECT_GT(k, 0U) << c.name << " is converted";
    std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [at, line] : lines) text.insert(at, line + lf);
    undoable.message = text;
    return undoable;
}

std::vector<Undoable> undoables() {
    std::vector<Undoable> all;
    for (const MailCase& c : MAIL_CASES) {
        if (c.undone) all.push_back(told_apart(c));
    }
    return all;
}

// Nothing left that a conversion wrote: every conversion was taken back.
void expect_restored(const std::string& text, const std::string& where) {
    EXPECT_EQ(text.find("X-Filtered: Converted"), std::string::npos) << where << " still holds a conversion";
}

TEST(UndoReads, eachProgramReadsEachHeaderOnce) {
    const e2e::ScratchDir dir;
    const std::vector<Undoable> all = undoables();
    std::vector<std::string> messages;
    std::vector<std::string> read;
    std::string mbox;
    for (const Undoable& u : all) {
        SCOPED_TRACE(u.name);
        messages.push_back(u.message);
        read.insert(read.end(), u.read.begin(), u.read.end());
        mbox += "From a@b Mon Jan  5 10:00:00 2026\n" + u.message + "\n";
        for (const std::string envelope : {"", "From a@b Mon Jan  5 10:00:00 2026\n"}) {
            const fs::path log = dir / (u.name + "-filter" + std::to_string(envelope.size()));
            const e2e::RunResult run = run_counted(COUNTED_FILTER, {"-undo"}, log, envelope + u.message);
            EXPECT_EQ(run.exit_code, 0) << run.err;
            expect_restored(run.out, "the filter's output");
            EXPECT_EQ(reads_in(log), once_each(u.read)) << "the filter" << (envelope.empty() ? "" : " after an envelope");
        }
        const fs::path lone = dir / (u.name + ".eml");
        e2e::write_file(lone, u.message);
        const fs::path in_maildir = maildir_with(dir / (u.name + "-Maildir"), {u.message});
        for (const fs::path& file : {lone, in_maildir}) {
            const fs::path log = dir / (u.name + "-" + file.filename().string() + ".log");
            const e2e::RunResult run = run_counted(COUNTED_TAVELMOR, {"-undo", file.string()}, log);
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(reads_in(log), once_each(u.read)) << file;
        }
        expect_restored(e2e::read_file(lone), "the lone file");
    }
    maildir_with(dir / "Maildir", messages);
    e2e::write_file(dir / "mbox", mbox);
    for (const char* folder : {"Maildir", "mbox"}) {
        const fs::path log = dir / (std::string(folder) + ".log");
        const e2e::RunResult run = run_counted(COUNTED_FOLDER, {"-undo", (dir / folder).string()}, log);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(reads_in(log), once_each(read)) << folder;
    }
    expect_restored(e2e::read_file(dir / "mbox"), "the mbox");
}

}  // namespace
