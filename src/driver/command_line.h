// The command line of tavelmor: options, then one file name. The last
// argument is always the file name, whatever it holds; every argument
// before it must be an option.
#pragma once

#include <cstdio>
#include <string>

#include "driver/program_options.h"

struct CommandLine {
    bool no_html = false;         // "-nohtml": leave out the text/html part
    bool undo = false;            // "-undo": take conversions back instead of converting
    Voice voice = Voice::normal;  // "-q" or "-v"
    const char* path = nullptr;
};

struct ParsedCommandLine {
    Request request = Request::run;
    CommandLine line;   // for `run`
    std::string wrong;  // for `wrong`: what is wrong, in a few words
};

ParsedCommandLine parse_command_line(int argc, const char* const* argv);

// The usage text of old, for a wrong command line (no argument included),
// each line feed written as CR LF, to `stream`.
void print_usage(std::FILE* stream);

// The usage text that "--help" asks for: what is converted, the options
// and the exit statuses.
void print_help(std::FILE* stream);
