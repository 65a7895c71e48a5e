// What the four programs' command lines share: "--help" and "--version"
// when either is the only argument, the -q and -v options (any letter
// case, like every option), the version line, and the one line that says
// what is wrong with a command line before the usage text follows.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "driver/report_line.h"

// What a command line asks for.
enum class Request : unsigned char {
    run,      // the program's work
    help,     // "--help" alone: the usage text on standard output, exit 0
    version,  // "--version" alone: the version line on standard output, exit 0
    wrong,    // a wrong command line: what is wrong, then the usage text, exit 1
};

// `help` or `version` when the only argument is "--help" or "--version"
// (exactly so: a file of that name is reached as "./--help"); `run`
// otherwise.
Request only_argument_request(int argc, const char* const* argv);

// True when `arg` is "-q" or "-v" in any letter case; it then sets `voice`,
// or `wrong` when the other one was given before.
bool voice_option(const char* arg, Voice& voice, std::string& wrong);

// "PROGRAM VERSION" and a line feed on standard output; false when it could
// not be written.
bool print_version(const char* program);

// "PROGRAM: WHAT" on standard error, in one line.
void say_wrong_command_line(const char* program, const std::string& what);

// What a command line that asks for no run gets, and the exit code: for
// `help` the usage text on standard output (`print_help`'s, when given) (0),
// for `version` the version line (0), for `wrong` the line that says what is
// wrong and then the usage text on `wrong_usage` (1); 2 when standard output
// cannot be written. Nothing for `run`.
std::optional<int> answer_request(Request request, const std::string& wrong, const char* program,
                                  void (*print_usage)(std::FILE*), std::FILE* wrong_usage,
                                  void (*print_help)(std::FILE*) = nullptr);

// The words for an argument that is no option of the program.
std::string unknown_option(const char* arg);
