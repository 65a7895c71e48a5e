// Loading the message file and replacing it with the converted message.
#pragma once

#include <cstddef>
#include <memory>

#include "core/message_text.h"

enum ExitCode : int { EXIT_CONVERTED = 0, EXIT_USAGE = 1, EXIT_FILE_TROUBLE = 2 };

// The message as loaded: a heap block sized from the file size and the
// message in it, after the read rule.
struct LoadedMessage {
    std::unique_ptr<unsigned char[]> block;
    std::size_t capacity = 0;
    MessageText text;
};

// Reads everything `fd` holds (to its end, also if it grew while read) into
// one block and applies the read rule. `size_hint` sizes the block. False on
// a read error.
bool load_message(int fd, std::size_t size_hint, LoadedMessage& loaded);

// Converts the regular file at `path` in place. The original stays untouched
// until the converted message is complete on disk; it then replaces it in
// one rename. Returns 0, or 2 when the file cannot be read or replaced.
int rewrite_file(const char* path, bool no_html);

// The whole program: the command line, then the rewrite; returns the exit code.
int run(int argc, const char* const* argv);
