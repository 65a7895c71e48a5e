// tavelmor: converts one stored text/enriched message in place. The command
// line, then the rewrite; the exit code is the run's report, and at a
// terminal one line says why a message gave 2 or was left unchanged.
#include <signal.h>

#include <new>
#include <exception>

#include "assembly/convert_mail.h"
#include "driver/command_line.h"
#include "driver/exit_code.h"
#include "driver/rewrite_file.h"
#include "driver/terminal_note.h"
#include "fs/termination_guard.h"

namespace {

constexpr char PROGRAM[] = "tavelmor";

int run(int argc, const char* const* argv) {
    const auto command_line = parse_command_line(argc, argv);
    if (!command_line) {
        print_usage(stdout);
        return EXIT_USAGE;
    }
    // a write past the file size limit fails like any other (exit 2, the
    // temporary file removed) instead of killing the program midway
    ::signal(SIGXFSZ, SIG_IGN);
    guard_termination(EXIT_FILE_TROUBLE, EXIT_CONVERTED);
    try {
        const RewriteOutcome outcome = rewrite_file(command_line->path, ConvertOptions{command_line->no_html});
        if (!outcome.reason.empty()) note_at_terminal(PROGRAM, command_line->path, outcome.reason.c_str());
        return outcome.exit_code;
    } catch (const std::bad_alloc&) {
        // out of memory anywhere, a thread's start included: the original
        // is still untouched
        note_at_terminal(PROGRAM, command_line->path, "out of memory");
    } catch (const std::exception& error) {
        note_at_terminal(PROGRAM, command_line->path, error.what());
    }
    return EXIT_FILE_TROUBLE;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
