// The command line: one file name, optionally preceded by "-nohtml".
#pragma once

#include <cstdio>
#include <optional>

struct CommandLine {
    bool no_html = false;
    const char* path = nullptr;
};

// The two accepted forms, or nothing for any other.
std::optional<CommandLine> parse_command_line(int argc, const char* const* argv);

// The usage text, each line feed written as CR LF, to `stream`.
void print_usage(std::FILE* stream);
