// The command line of tavelmor-folder: options (in any letter case) before
// the folders, one or more folders.
#pragma once

#include <cstdio>
#include <string>

#include "driver/program_options.h"
#include "folder/folder_run.h"

struct FolderCommandLine {
    Request request = Request::run;
    FolderRunOptions run;         // for `run`
    Voice voice = Voice::normal;  // "-q" or "-v"
    std::string wrong;            // for `wrong`: what is wrong, in a few words
};

// The command line. `processors` is the default number of workers.
FolderCommandLine parse_folder_command_line(int argc, const char* const* argv, unsigned processors);

void print_folder_usage(std::FILE* stream);
