// The command line of tavelmor-filter: options only, in any order; the
// message comes on standard input and goes out on standard output.
#pragma once

#include <cstdio>
#include <string>

#include "driver/program_options.h"

struct FilterOptions {
    bool no_html = false;         // "-nohtml": leave out the text/html part
    bool crlf = false;            // "-crlf": end output lines with CR LF, not LF
    bool undo = false;            // "-undo": take conversions back instead of converting
    Voice voice = Voice::normal;  // "-q" or "-v"
};

struct ParsedFilterCommandLine {
    Request request = Request::run;
    FilterOptions options;  // for `run`
    std::string wrong;      // for `wrong`: what is wrong, in a few words
};

ParsedFilterCommandLine parse_filter_command_line(int argc, const char* const* argv);

// The usage text, with plain line feeds, to `stream` (standard error after a
// wrong command line: standard output carries mail).
void print_filter_usage(std::FILE* stream);
