// tavelmor-show: the command line (one optional mode, -richtext, one optional
// file) and the program around it, which reads a bare text/enriched or
// text/richtext body whole and writes one rendering of it to standard output.
#pragma once

#include <cstdio>
#include <string>

#include "core/message_text.h"
#include "core/out_stream.h"
#include "core/source_format.h"
#include "driver/program_options.h"

enum class ShowMode : unsigned char { plain, html, ansi };

struct ShowCommand {
    Request request = Request::run;
    ShowMode mode = ShowMode::plain;
    SourceFormat format = SourceFormat::enriched;  // "-richtext": the body is text/richtext
    bool quiet = false;                            // "-q": nothing said on standard error
    const char* charset = nullptr;  // "-charset NAME": the body's charset (mailcap's %{charset})
    const char* path = nullptr;     // null or "-": standard input
    std::string wrong;              // for a wrong command line: what is wrong
};

ShowCommand parse_show_command_line(int argc, const char* const* argv);

// The usage text, with plain line feeds.
void print_show_usage(std::FILE* stream);

// Renders the body from `body_start` through `last` in `mode`; the byte
// before `body_start` is a line feed, as a header's empty line ends in one,
// so the body is rendered exactly as in a converted message. The HTML
// document's comment line names `source` as the format converted (the body
// is enriched text, a richtext body already translated).
void write_shown_body(OutStream& out, ShowMode mode, const MessageText& m, Pos body_start,
                      SourceFormat source = SourceFormat::enriched);

// The whole program; returns the exit code (0 shown, 1 wrong command line,
// 2 input or output trouble).
int run_show(int argc, const char* const* argv);
