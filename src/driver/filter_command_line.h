// The command line of tavelmor-filter: options only, in any order; the
// message comes on standard input and goes out on standard output.
#pragma once

#include <cstdio>
#include <optional>

struct FilterOptions {
    bool no_html = false;  // "-nohtml": leave out the text/html part
    bool crlf = false;     // "-crlf": end output lines with CR LF, not LF
};

// The options, or nothing when an argument is none of them.
std::optional<FilterOptions> parse_filter_command_line(int argc, const char* const* argv);

// The usage text, with plain line feeds, to `stream` (standard error: standard
// output carries mail).
void print_filter_usage(std::FILE* stream);
