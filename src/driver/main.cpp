// tavelmor: converts one stored text/enriched message in place. The command
// line, then the rewrite; the exit code is the run's report, and one line on
// standard error says why a run gave 2 (or, at a terminal or with -v, why a
// message was left unchanged).
#include <signal.h>

#include <cstring>
#include <exception>
#include <new>

#include "assembly/convert_mail.h"
#include "driver/command_line.h"
#include "driver/exit_code.h"
#include "driver/report_line.h"
#include "driver/rewrite_file.h"
#include "fs/termination_guard.h"

namespace {

constexpr char PROGRAM[] = "tavelmor";

// Who the line is for when a signal ends the run, and how loud: set before
// the handlers, read only by them.
Voice ending_voice = Voice::normal;
const char* ending_name = nullptr;

// A signal (or std::terminate, 0) ended the run before the replace: the
// file is as it was. In the handler, so the words are made without memory.
void say_stopped(int signal) {
    if (signal == 0) {
        say_trouble(ending_voice, PROGRAM, ending_name, "out of memory");
        return;
    }
    static constexpr char WORDS[] = "stopped by signal ";
    char reason[sizeof WORDS + 10];
    std::memcpy(reason, WORDS, sizeof WORDS - 1);
    char digits[10];
    int count = 0;
    for (unsigned n = static_cast<unsigned>(signal); count == 0 || n != 0; n /= 10)
        digits[count++] = '0' + n % 10;
    char* at = reason + sizeof WORDS - 1;
    while (count > 0) *at++ = digits[--count];
    *at = '\0';
    say_trouble(ending_voice, PROGRAM, ending_name, reason);
}

int run(int argc, const char* const* argv) {
    const ParsedCommandLine parsed = parse_command_line(argc, argv);
    // "--help" gets today's usage text; a wrong command line the one of old
    if (const auto answered =
            answer_request(parsed.request, parsed.wrong, PROGRAM, print_usage, stdout, print_help)) {
        return *answered;
    }
    const CommandLine& line = parsed.line;
    // a write past the file size limit fails like any other (exit 2, the
    // temporary file removed) instead of killing the program midway
    ::signal(SIGXFSZ, SIG_IGN);
    ending_voice = line.voice;
    ending_name = line.path;
    guard_termination(EXIT_FILE_TROUBLE, EXIT_CONVERTED, say_stopped);
    try {
        const RewriteOutcome outcome = rewrite_file(line.path, ConvertOptions{line.no_html},
                                                    line.undo ? RewriteWork::undo : RewriteWork::convert);
        if (outcome.exit_code == EXIT_FILE_TROUBLE) {
            say_trouble(line.voice, PROGRAM, line.path, outcome.reason.c_str());
        } else if (!outcome.reason.empty()) {
            say_note(line.voice, PROGRAM, line.path, outcome.reason.c_str());
        }
        return outcome.exit_code;
    } catch (const std::bad_alloc&) {
        // out of memory anywhere, a thread's start included: the original
        // is still untouched
        say_trouble(line.voice, PROGRAM, line.path, "out of memory");
    } catch (const std::exception& error) {
        say_trouble(line.voice, PROGRAM, line.path, error.what());
    }
    return EXIT_FILE_TROUBLE;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
