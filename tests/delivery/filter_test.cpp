// The real tavelmor-filter binary: it must write exactly what tavelmor writes
// into the rewritten file (with LF or CR LF line ends), hand an mbox envelope
// line back untouched, and report trouble on either end of the pipe by its
// exit code alone.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "../unit/generated_mail.h"
#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;

const std::string FILTER_USAGE =
    "Usage: tavelmor-filter [-nohtml | -undo] [-crlf] [-q | -v] < message > converted\n"
    "  Reads one e-mail on standard input and writes it to standard output\n"
    "  with each text/enriched (RFC 1896) or text/richtext entity in it, at the\n"
    "  top or inside multiparts and forwarded messages, made a multipart/\n"
    "  alternative: a text/plain part, a text/html part and the original entity\n"
    "  as the last part. Any other e-mail is passed on unchanged.\n"
    "  -nohtml   Don't generate a text/html part\n"
    "  -undo     Take every conversion in the e-mail back: each converted entity\n"
    "            becomes its original again, the fields added since kept\n"
    "  -crlf     End output lines with CR LF instead of LF\n"
    "  -q        Say nothing on standard error; the exit status alone reports\n"
    "  -v        Say why a message is passed on unchanged, terminal or not\n"
    "  --help, --version  (as the only argument) This text; the version\n"
    "Exit status: 0 converted, 1 wrong command line, 2 input or output trouble.\n";

using e2e::read_file;
using e2e::run_program;
using e2e::RunOptions;
using e2e::RunResult;
using e2e::ScratchDir;
using e2e::write_file;

RunResult run_filter(const std::vector<std::string>& args, const RunOptions& options) {
    return run_program(TAVELMOR_FILTER_BIN, args, options);
}

RunResult run_filter(const std::vector<std::string>& args, const std::string& input) {
    RunOptions options;
    options.input = input;
    return run_filter(args, options);
}

// What tavelmor leaves in the file after converting `message` in place.
std::string converted_in_place(const std::string& message, bool no_html) {
    ScratchDir dir;
    const fs::path file = dir / "mail.eml";
    write_file(file, message);
    std::vector<std::string> args;
    if (no_html) args.push_back("-nohtml");
    args.push_back(file.string());
    const auto result = e2e::run_tavelmor(args);
    EXPECT_EQ(result.exit_code, 0);
    return read_file(file);
}

// The file sink puts a CR before every line feed that a writer emits and
// changes nothing else; taking exactly that CR away again gives the bytes
// as emitted (a CR that was in the message stays).
std::string without_inserted_cr(const std::string& crlf_output) {
    std::string out;
    for (std::size_t i = 0; i < crlf_output.size(); ++i) {
        const bool inserted = crlf_output[i] == '\r' && i + 1 < crlf_output.size() && crlf_output[i + 1] == '\n';
        if (!inserted) out += crlf_output[i];
    }
    return out;
}

// An enriched message whose converted form outgrows every buffer on the way:
// the 64 KiB first block for a pipe and the output stream's buffer.
std::string big_message() {
    std::string message = "Subject: big\r\nContent-Type: text/enriched\r\n\r\n";
    while (message.size() < (std::size_t{1} << 20)) {
        message += "<bold>Bold</bold> and <italic>slanted</italic> text, <<not a tag>\r\n\r\n";
    }
    return message;
}

struct MessageCase {
    const char* name;
    std::string message;
};

const MessageCase MESSAGE_CASES[] = {
    {"crlf_line_ends", "Subject: Hi\r\nContent-Type: text/enriched\r\n\r\n<bold>Hello</bold>\r\nworld\r\n"},
    {"lf_line_ends", "Subject: Hi\nContent-Type: text/enriched\n\n<bold>Hello</bold>\nworld\n"},
    {"mixed_line_ends", "Subject: Hi\r\nContent-Type: text/enriched\n\r\n<italic>a</italic>\n\nb\r\n"},
    {"final_ctrl_z", "Content-Type: text/enriched\r\n\r\nbody\r\n\x1A"},
    {"ctrl_z_inside", std::string("Content-Type: text/enriched\n\nbo\x1A" "dy\n\x1A\x1A")},
    {"lone_cr", "Content-Type: text/enriched\n\na\rb\n\r"},
    {"cr_cr_lf", "Content-Type: text/enriched\r\r\n\r\nline\r\r\n"},
    {"zero_and_ff_bytes", std::string("Subject: z\0\xFF\n\nx\0y\xFFz\n", 18)},
    {"no_final_line_feed", "Content-Type: text/enriched\n\n<underline>end</underline>"},
    {"no_empty_line", "Subject: only a header\nContent-Type: text/enriched\n"},
    {"empty", ""},
    {"only_ctrl_z", "\x1A"},
    // a header field and lower case are no envelope line
    {"from_field", "From: alice@example.org\nContent-Type: text/enriched\n\nhi\n"},
    {"lower_case_from", "from alice@example.org\nContent-Type: text/enriched\n\nhi\n"},
    {"big", big_message()},
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class FilterMatchesInPlace : public testing::TestWithParam<MessageCase> {};

TEST_P(FilterMatchesInPlace, crlfGivesTheRewrittenFileAndLfTheSameWithBareLineFeeds) {
    const std::string& message = GetParam().message;
    for (const bool no_html : {false, true}) {
        SCOPED_TRACE(no_html ? "-nohtml" : "with html");
        const std::string want = converted_in_place(message, no_html);
        std::vector<std::string> crlf_args{"-crlf"};
        std::vector<std::string> lf_args;
        if (no_html) {
            crlf_args.push_back("-nohtml");
            lf_args.push_back("-NoHtml");
        }
        const auto crlf = run_filter(crlf_args, message);
        EXPECT_EQ(crlf.exit_code, 0);
        EXPECT_EQ(crlf.err, "");
        EXPECT_TRUE(crlf.out == want) << "-crlf output differs from the rewritten file";
        const auto lf = run_filter(lf_args, message);
        EXPECT_EQ(lf.exit_code, 0);
        EXPECT_EQ(lf.err, "");
        EXPECT_TRUE(lf.out == without_inserted_cr(want)) << "LF output differs from the rewritten file";
    }
}

TEST_P(FilterMatchesInPlace, readsARegularFileOnStandardInputLikeAPipe) {
    const std::string& message = GetParam().message;
    ScratchDir dir;
    const std::string file = (dir / "mail.eml").string();
    write_file(file, message);
    const auto from_file = run_filter({}, RunOptions{"", [file] {
                                                         const int fd = ::open(file.c_str(), O_RDONLY);
                                                         ::dup2(fd, 0);
                                                         ::close(fd);
                                                     }});
    EXPECT_EQ(from_file.exit_code, 0);
    EXPECT_TRUE(from_file.out == without_inserted_cr(converted_in_place(message, false)));
}

INSTANTIATE_TEST_SUITE_P(messages, FilterMatchesInPlace, testing::ValuesIn(MESSAGE_CASES),
                         [](const testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

TEST(FilterOutput, isAConvertedMessageWithTheInputAsItsLastPart) {
    const std::string message = "Subject: Hi\nContent-Type: text/enriched; charset=us-ascii\n\n<bold>Hello</bold>\n";
    const auto result = run_filter({"-nohtml"}, message);
    ASSERT_EQ(result.exit_code, 0);
    const std::string boundary = "gqistsuod1rarnirtsm2dazagnwrt3mkdplagni4vsmobarag5irasgohar6gncrxsmod7";
    EXPECT_TRUE(result.out.starts_with("Subject: Hi\nContent-Type: multipart/alternative; boundary=" + boundary +
                                       "; charset=us-ascii\nX-Filtered: "));
    EXPECT_TRUE(result.out.ends_with("\n--" + boundary + "\n" + message + "\n--" + boundary + "--\n"));
    EXPECT_EQ(result.out.find('\r'), std::string::npos);
}

// An mbox "From " line at the very start is the envelope: it goes out first,
// unchanged but for its line end, and the message after it is converted.
struct EnvelopeCase {
    const char* name;
    std::string input;
    std::string envelope;  // as written with LF line ends
    std::string message;   // what is converted
};

const EnvelopeCase ENVELOPE_CASES[] = {
    {"mbox_line", "From alice@example.org Mon Jan  5 10:00:00 2026\nContent-Type: text/enriched\n\n<bold>x</bold>\n",
     "From alice@example.org Mon Jan  5 10:00:00 2026\n", "Content-Type: text/enriched\n\n<bold>x</bold>\n"},
    {"crlf", "From alice@example.org Mon Jan  5 10:00:00 2026\r\nContent-Type: text/enriched\r\n\r\nx\r\n",
     "From alice@example.org Mon Jan  5 10:00:00 2026\n", "Content-Type: text/enriched\r\n\r\nx\r\n"},
    {"second_from_line", "From a\nFrom b\n\nx\n", "From a\n", "From b\n\nx\n"},
    {"envelope_only", "From alice@example.org\n", "From alice@example.org\n", ""},
    {"envelope_without_line_end", "From alice", "From alice\n", ""},
    {"bare_from_and_blank", "From \n\nbody\n", "From \n", "\nbody\n"},
};

void PrintTo(const EnvelopeCase& c, std::ostream* os) { *os << c.name; }

class FilterEnvelope : public testing::TestWithParam<EnvelopeCase> {};

TEST_P(FilterEnvelope, goesOutFirstAndTheRestIsConverted) {
    const auto& c = GetParam();
    const std::string rest = converted_in_place(c.message, false);
    const auto lf = run_filter({}, c.input);
    EXPECT_EQ(lf.exit_code, 0);
    EXPECT_TRUE(lf.out == c.envelope + without_inserted_cr(rest)) << lf.out;

    const auto crlf = run_filter({"-crlf"}, c.input);
    const std::string envelope_crlf = c.envelope.substr(0, c.envelope.size() - 1) + "\r\n";
    EXPECT_EQ(crlf.exit_code, 0);
    EXPECT_TRUE(crlf.out == envelope_crlf + rest) << crlf.out;
}

INSTANTIATE_TEST_SUITE_P(inputs, FilterEnvelope, testing::ValuesIn(ENVELOPE_CASES),
                         [](const testing::TestParamInfo<EnvelopeCase>& info) { return std::string(info.param.name); });

struct UsageCase {
    std::vector<std::string> args;
    std::string said;  // the line before the usage text
};

const UsageCase USAGE_CASES[] = {
    {{"mail.eml"}, "mail.eml: no file is taken; the message comes on standard input"},
    {{"-nohtml", "mail.eml"}, "mail.eml: no file is taken; the message comes on standard input"},
    {{"-"}, "unknown option -"},
    {{"-crlf", "--help"}, "unknown option --help"},
    {{"-nohtmlx"}, "unknown option -nohtmlx"},
    {{"-q", "-v"}, "-q and -v cannot be given together"},
    {{"-undo", "-nohtml"}, "-nohtml and -undo cannot be given together"},
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    for (const auto& a : c.args) *os << '[' << a << ']';
}

class FilterUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(FilterUsage, goesToStandardErrorAndNothingToStandardOutput) {
    const auto result = run_filter(GetParam().args, "Subject: x\n\nbody\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "tavelmor-filter: " + GetParam().said + "\n" + FILTER_USAGE);
}

INSTANTIATE_TEST_SUITE_P(wrong_command_lines, FilterUsage, testing::ValuesIn(USAGE_CASES),
                         [](const testing::TestParamInfo<UsageCase>& info) {
                             // each argument's letters and digits, "x" for any other byte, joined by "_"
                             std::string name;
                             for (const auto& arg : info.param.args) {
                                 name += name.empty() ? "" : "_";
                                 for (const char c : arg) name += std::isalnum(static_cast<unsigned char>(c)) ? c : 'x';
                             }
                             return name;
                         });

// A message that is not for conversion goes out as it came, byte for byte
// (CR LF and a final Ctrl-Z kept, whatever -crlf says), after an envelope
// line handled as for any message; exit 0, and nothing said off a terminal.
struct PassCase {
    const char* name;
    std::string input;
    std::string envelope;  // as written with LF line ends
    std::string message;   // what follows it, byte for byte
};

const PassCase PASS_CASES[] = {
    {"text_plain", "Subject: Hi\nContent-Type: text/plain\n\n<bold>kept</bold>\n", "",
     "Subject: Hi\nContent-Type: text/plain\n\n<bold>kept</bold>\n"},
    {"no_content_type_crlf_and_ctrl_z", "Subject: Hi\r\n\r\n<x>\r\n\x1A", "", "Subject: Hi\r\n\r\n<x>\r\n\x1A"},
    // read whole, under the read rule in a copy: nothing in it is converted
    {"multipart_with_nothing_to_convert_crlf_and_ctrl_z",
     "Content-Type: multipart/mixed; boundary=XX\r\n\r\n--XX\r\nContent-Type: text/plain\r\n\r\nhi\r\n--XX--\r\n\x1A", "",
     "Content-Type: multipart/mixed; boundary=XX\r\n\r\n--XX\r\nContent-Type: text/plain\r\n\r\nhi\r\n--XX--\r\n\x1A"},
    {"enriched_part_of_a_signed_multipart",
     "Content-Type: multipart/signed; boundary=XX\n\n--XX\nContent-Type: text/enriched\n\nhi\n--XX--\n", "",
     "Content-Type: multipart/signed; boundary=XX\n\n--XX\nContent-Type: text/enriched\n\nhi\n--XX--\n"},
    {"unknown_transfer_encoding", "Content-Type: text/enriched\nContent-Transfer-Encoding: x-uuencode\n\nbody\n", "",
     "Content-Type: text/enriched\nContent-Transfer-Encoding: x-uuencode\n\nbody\n"},
    {"envelope_then_text_plain", "From alice Mon Jan  5 10:00:00 2026\r\nContent-Type: text/plain\r\n\r\nx\r\n",
     "From alice Mon Jan  5 10:00:00 2026\n", "Content-Type: text/plain\r\n\r\nx\r\n"},
    // the header's end is found in the bytes as read: a line with a lone CR
    // is no empty line, so the Content-Type after it is still the header's
    {"header_line_with_a_lone_cr", "Subject: a\n\r\r\nContent-Type: text/plain\n\nx\n", "",
     "Subject: a\n\r\r\nContent-Type: text/plain\n\nx\n"},
    // the mark of a conversion on something no conversion wrote: read under
    // the read rule in a copy, and left
    {"conversion_cut_short_crlf",
     "Content-Type: multipart/alternative; boundary=B\r\nX-Filtered: Converted from text/enriched to x\r\n\r\n\r\n--B\r\n"
     "Content-Type: text/plain\r\n\r\nx\r\n\x1A",
     "",
     "Content-Type: multipart/alternative; boundary=B\r\nX-Filtered: Converted from text/enriched to x\r\n\r\n\r\n--B\r\n"
     "Content-Type: text/plain\r\n\r\nx\r\n\x1A"},
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class FilterPassesThrough : public testing::TestWithParam<PassCase> {};

TEST_P(FilterPassesThrough, writesTheInputAsItCame) {
    const auto& c = GetParam();
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"-crlf"}, {"-nohtml", "-crlf"}, {"-undo"}, {"-crlf", "-undo"}}) {
        const bool crlf = std::find(args.begin(), args.end(), "-crlf") != args.end();
        const auto result = run_filter(args, c.input);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "");
        const std::string envelope =
            crlf && !c.envelope.empty() ? c.envelope.substr(0, c.envelope.size() - 1) + "\r\n" : c.envelope;
        EXPECT_TRUE(result.out == envelope + c.message) << result.out;
    }
}

INSTANTIATE_TEST_SUITE_P(messages, FilterPassesThrough, testing::ValuesIn(PASS_CASES),
                         [](const testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

// -undo on what the filter converted gives the message back: byte for byte
// with LF line ends for a message without CR or a final Ctrl-Z, and with
// -crlf on both runs the message as tavelmor writes it, whatever it holds.
TEST_P(FilterMatchesInPlace, undoGivesTheMessageBack) {
    const std::string& message = GetParam().message;
    for (const bool no_html : {false, true}) {
        SCOPED_TRACE(no_html ? "-nohtml" : "with html");
        const std::vector<std::string> convert_args = no_html ? std::vector<std::string>{"-crlf", "-nohtml"}
                                                              : std::vector<std::string>{"-crlf"};
        const auto converted = run_filter(convert_args, message);
        if (converted.out == message) continue;  // not converted: passed on as it came
        const auto crlf = run_filter({"-undo", "-crlf"}, converted.out);
        EXPECT_EQ(crlf.exit_code, 0);
        EXPECT_EQ(crlf.err, "");
        EXPECT_TRUE(crlf.out == e2e::as_written(message)) << crlf.out;

        const bool ruled = message.find('\r') != std::string::npos || message.ends_with('\x1A');
        if (ruled) continue;
        const auto lf = run_filter({"-undo"}, without_inserted_cr(converted.out));
        EXPECT_EQ(lf.exit_code, 0);
        EXPECT_TRUE(lf.out == message) << lf.out;
    }
}

TEST(FilterUndo, keepsTheEnvelopeAndSaysWhatItDid) {
    const std::string message = "Subject: Hi\nContent-Type: text/richtext\n\nHi<nl>\n";
    const auto converted = run_filter({}, "From alice Mon Jan  5 10:00:00 2026\n" + message);
    ASSERT_EQ(converted.exit_code, 0);
    const auto undone = run_filter({"-undo", "-v"}, converted.out);
    EXPECT_EQ(undone.exit_code, 0);
    EXPECT_TRUE(undone.out == "From alice Mon Jan  5 10:00:00 2026\n" + message) << undone.out;
    EXPECT_EQ(undone.err, "tavelmor-filter: restored 1 entity\n");
}

// Made messages, top level and nested, enriched and richtext, through the
// real binaries: each one converted comes back byte for byte.
TEST(FilterUndo, givesMadeMessagesBack) {
    generated::MailMaker maker(1998);
    for (int i = 0; i < 60; ++i) {
        const std::string message = maker.message();
        const bool no_html = i % 2 == 1;
        const auto converted = run_filter(no_html ? std::vector<std::string>{"-nohtml"} : std::vector<std::string>{}, message);
        ASSERT_EQ(converted.exit_code, 0);
        if (converted.out == message) continue;
        const auto undone = run_filter({"-undo"}, converted.out);
        EXPECT_EQ(undone.exit_code, 0);
        ASSERT_TRUE(undone.out == message) << i << ":\n" << message << "\n----\n" << undone.out;
    }
}

void stdin_is_a_directory() {
    const int fd = ::open("/", O_RDONLY | O_DIRECTORY);
    ::dup2(fd, 0);
    ::close(fd);
}
void stdin_is_closed() { ::close(0); }
void stdout_is_full() {
    const int fd = ::open("/dev/full", O_WRONLY);
    ::dup2(fd, 1);
    ::close(fd);
}
void stdout_is_closed() { ::close(1); }
// a file that may not grow past 16 bytes, SIGXFSZ at its default (it kills)
void stdout_is_a_file_past_its_size_limit() {
    FILE* file = std::tmpfile();
    if (file == nullptr) ::_exit(99);
    ::dup2(fileno(file), 1);
    ::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

struct TroubleCase {
    const char* name;
    void (*in_child)();
    bool reader_goes_away;
    const char* said;  // the line on standard error
};

const TroubleCase TROUBLE_CASES[] = {
    {"stdin_is_a_directory", stdin_is_a_directory, false, "tavelmor-filter: standard input: Is a directory\n"},
    {"stdin_is_closed", stdin_is_closed, false, "tavelmor-filter: standard input: Bad file descriptor\n"},
    {"stdout_is_full", stdout_is_full, false, "tavelmor-filter: standard output: No space left on device\n"},
    {"stdout_is_closed", stdout_is_closed, false, "tavelmor-filter: standard output: Bad file descriptor\n"},
    {"stdout_is_a_file_past_its_size_limit", stdout_is_a_file_past_its_size_limit, false,
     "tavelmor-filter: standard output: File too large\n"},
    {"stdout_reader_went_away", nullptr, true, "tavelmor-filter: standard output: Broken pipe\n"},
};

void PrintTo(const TroubleCase& c, std::ostream* os) { *os << c.name; }

class FilterTrouble : public testing::TestWithParam<TroubleCase> {};

TEST_P(FilterTrouble, exitsWithTwoAndSaysWhyInOneLine) {
    const auto& c = GetParam();
    RunOptions options{"Subject: x\nContent-Type: text/enriched\n\n<bold>body</bold>\n", {}, c.reader_goes_away};
    if (c.in_child != nullptr) options.in_child = c.in_child;
    const auto result = run_filter({}, options);
    EXPECT_EQ(result.signal, 0) << "ended by a signal";
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");  // a failed read writes nothing
    EXPECT_EQ(result.err, c.said);
    // -q: the exit code alone
    const auto quiet = run_filter({"-q"}, options);
    EXPECT_EQ(quiet.exit_code, 2);
    EXPECT_EQ(quiet.err, "");
}

INSTANTIATE_TEST_SUITE_P(cases, FilterTrouble, testing::ValuesIn(TROUBLE_CASES),
                         [](const testing::TestParamInfo<TroubleCase>& info) { return std::string(info.param.name); });

// Memory runs out while the message is read: no abort, no output, exit 2.
TEST(FilterMemory, aMessageTooBigForMemoryGivesTwoAndNoOutput) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot start under a capped address space";
#endif
    std::string message = "Subject: huge\nContent-Type: text/enriched\n\n";
    message.resize(std::size_t{64} << 20, 'x');
    const auto result = run_filter({}, RunOptions{message, [] {
                                                      const rlimit limit{std::size_t{32} << 20, std::size_t{32} << 20};
                                                      ::setrlimit(RLIMIT_AS, &limit);
                                                  },
                                                  false});
    EXPECT_EQ(result.signal, 0) << "ended by a signal";
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "tavelmor-filter: out of memory\n");
}

// A message from a pipe needs about its own size: the block grows a little
// at a time instead of doubling (which would need up to twice the message,
// and a copy, at the last step).
TEST(FilterMemory, aMessageFromAPipeFitsCloseToItsSize) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot start under a capped address space";
#endif
    std::string message = "Subject: big\nContent-Type: text/enriched\n\n";
    message.resize(std::size_t{160} << 20, 'x');
    // the message and an eighth, and room for the program itself; a block
    // that doubles from 64 KiB needs 256 MiB beside the 128 it copies from
    const rlim_t room = (std::size_t{160} << 20) + (std::size_t{160} << 20) / 8 + (std::size_t{80} << 20);
    const auto result = run_filter({}, RunOptions{message, [room] {
                                                      const int null = ::open("/dev/null", O_WRONLY);
                                                      ::dup2(null, 1);
                                                      const rlimit limit{room, room};
                                                      ::setrlimit(RLIMIT_AS, &limit);
                                                  },
                                                  false});
    EXPECT_EQ(result.signal, 0) << "ended by a signal";
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
}

}  // namespace
