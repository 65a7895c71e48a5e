// The command line of tavelmor-folder: options (in any letter case) before
// the folders, one or more folders.
#pragma once

#include <cstdio>
#include <optional>

#include "folder/folder_run.h"

struct FolderCommandLine {
    bool help = false;  // "-h" or "--help": the usage on standard output, exit 0
    FolderRunOptions run;
};

// The command line, or nothing when it is wrong. `processors` is the
// default number of workers.
std::optional<FolderCommandLine> parse_folder_command_line(int argc, const char* const* argv, unsigned processors);

void print_folder_usage(std::FILE* stream);
