// tavelmor-folder: converts the text/enriched messages stored in Maildirs
// and mbox files, in place, as the filter would have converted them.
#include <unistd.h>

#include <thread>

#include "driver/exit_code.h"
#include "driver/folder_command_line.h"
#include "folder/folder_run.h"
#include "folder/run_report.h"

namespace {

constexpr const char* PROGRAM = PROGRAM_NAME;

int run(int argc, const char* const* argv) {
    const FolderCommandLine line = parse_folder_command_line(argc, argv, std::thread::hardware_concurrency());
    if (const auto answered = answer_request(line.request, line.wrong, PROGRAM, print_folder_usage, stderr)) {
        return *answered;
    }
    // failures always, unless quiet; the progress line at a terminal; what
    // was done at a terminal or when asked
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    RunOutput output;
    output.failures = line.voice != Voice::quiet;
    output.progress = terminal && line.voice != Voice::quiet;
    output.summary = notes_said(line.voice);
    return run_folders(line.run, output);
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
