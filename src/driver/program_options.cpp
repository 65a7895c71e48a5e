// The command-line conventions that every program follows.
#include "driver/program_options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/ascii.h"
#include "driver/exit_code.h"

namespace {

// Ties the spelling of a voice option to the Voice it selects.
struct VoiceOption {
    const char* name;
    Voice voice;
};

constexpr VoiceOption VOICE_OPTIONS[] = {
    {"-q", Voice::quiet},
    {"-v", Voice::verbose},
};

}  // namespace

// Only an exact, case-sensitive match as the single argument counts. "--HELP", or "--help" with
// another argument, is a `run`, and the program's own parser then judges it.
Request only_argument_request(int argc, const char* const* argv) {
    if (argc != 2) return Request::run;
    if (std::strcmp(argv[1], "--help") == 0) return Request::help;
    if (std::strcmp(argv[1], "--version") == 0) return Request::version;
    return Request::run;
}

// On a match this returns true even when the voices conflict, and `voice` still takes the later
// option. Repeating the same one, as in "-q -Q", is not an error.
bool voice_option(const char* arg, Voice& voice, std::string& wrong) {
    for (const VoiceOption& option : VOICE_OPTIONS) {
        if (!equal_fold_text(arg, option.name)) continue;
        if (voice != Voice::normal && voice != option.voice) wrong = "-q and -v cannot be given together";
        voice = option.voice;
        return true;
    }
    return false;
}

// Success needs both a working flush and no error flag, so a failed write seen only at the flush
// is still caught.
bool print_version(const char* program) {
    std::printf("%s %s\n", program, TAVELMOR_VERSION);
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}

void say_wrong_command_line(const char* program, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program, what.c_str());
    std::fflush(stderr);
}

// `help` prints print_help's text, or print_usage's when none is given, on standard output, and
// success is judged by stdout's error flag. `wrong` writes one line on standard error, then the
// usage text on `wrong_usage`. `run` returns nothing, so the caller goes on with its work.
std::optional<int> answer_request(Request request, const std::string& wrong, const char* program,
                                  void (*print_usage)(std::FILE*), std::FILE* wrong_usage,
                                  void (*print_help)(std::FILE*)) {
    switch (request) {
        case Request::help:
        case Request::version: {
            if (request == Request::help) (print_help != nullptr ? print_help : print_usage)(stdout);
            const bool written = request == Request::help ? std::ferror(stdout) == 0 : print_version(program);
            if (written) return EXIT_CONVERTED;
            // errno here is what the failed write or flush to standard output left.
            say_trouble(Voice::normal, program, "standard output", std::strerror(errno));
            return EXIT_FILE_TROUBLE;
        }
        case Request::wrong:
            say_wrong_command_line(program, wrong);
            print_usage(wrong_usage);
            return EXIT_USAGE;
        case Request::run:
            break;
    }
    return std::nullopt;
}

std::string unknown_option(const char* arg) { return std::string("unknown option ") + arg; }
