// tavelmor-folder: converts the text/enriched messages stored in Maildirs
// and mbox files, in place, as the filter would have converted them.
#include <unistd.h>

#include <thread>

#include "driver/folder_command_line.h"
#include "folder/folder_run.h"

int main(int argc, char** argv) {
    const auto line = parse_folder_command_line(argc, argv, std::thread::hardware_concurrency());
    if (!line) {
        print_folder_usage(stderr);
        return 1;
    }
    if (line->help) {
        print_folder_usage(stdout);
        return 0;
    }
    return run_folders(line->run, RunOutput{stderr, stdout, ::isatty(STDERR_FILENO) == 1});
}
