// tavelmor-show: the command line (one optional mode, one optional file) and
// the program around it, which reads a bare text/enriched body whole and
// writes one rendering of it to standard output.
#pragma once

#include <cstdio>
#include <optional>

#include "core/message_text.h"
#include "core/out_stream.h"

enum class ShowMode : unsigned char { plain, html, ansi };

struct ShowCommand {
    bool help = false;           // "-h" or "--help": the usage text, nothing else
    ShowMode mode = ShowMode::plain;
    const char* path = nullptr;  // null or "-": standard input
};

// The command, or nothing when the arguments are not a command line of it.
std::optional<ShowCommand> parse_show_command_line(int argc, const char* const* argv);

// The usage text, with plain line feeds.
void print_show_usage(std::FILE* stream);

// Renders the body from `body_start` through `last` in `mode`; the byte
// before `body_start` is a line feed, as a header's empty line ends in one,
// so the body is rendered exactly as in a converted message.
void write_shown_body(OutStream& out, ShowMode mode, const MessageText& m, Pos body_start);

// The whole program; returns the exit code (0 shown, 1 wrong command line,
// 2 input or output trouble).
int run_show(int argc, const char* const* argv);
