// The command line and usage text of tavelmor-filter.
#include "driver/filter_command_line.h"

#include "core/ascii.h"

namespace {

// Pairs an option name with a pointer to the FilterOptions member it sets, so one loop serves
// every flag.
struct FlagOption {
    const char* name;
    bool FilterOptions::*flag;
};

// Options fold A-Z like tavelmor's "-nohtml"; saying one twice is harmless.
constexpr FlagOption FLAG_OPTIONS[] = {
    {"-nohtml", &FilterOptions::no_html},
    {"-crlf", &FilterOptions::crlf},
    {"-undo", &FilterOptions::undo},
};

// Compares `arg` case-folded with each name and sets the first matching member to true through its
// member pointer, so "-CRLF" sets `options.crlf`. It returns false when nothing matches, leaving
// `options` untouched.
bool flag_option(const char* arg, FilterOptions& options) {
    for (const FlagOption& option : FLAG_OPTIONS) {
        if (!equal_fold_text(arg, option.name)) continue;
        options.*option.flag = true;
        return true;
    }
    return false;
}

}  // namespace

// Every argument must be an option, because the message comes on standard input. Each argument is
// tried as a flag, then as -q or -v, and anything else ends parsing. For example, "tavelmor-filter
// -q mail" gives "mail: no file is taken; the message comes on standard input".
ParsedFilterCommandLine parse_filter_command_line(int argc, const char* const* argv) {
    ParsedFilterCommandLine parsed;
    parsed.request = only_argument_request(argc, argv);
    if (parsed.request != Request::run) return parsed;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (flag_option(arg, parsed.options)) continue;
        // voice_option is false only for an argument that is neither -q nor -v; the message then
        // depends on whether the argument looks like an option.
        if (!voice_option(arg, parsed.options.voice, parsed.wrong)) {
            parsed.wrong = arg[0] == '-'
                               ? unknown_option(arg)
                               : std::string(arg) + ": no file is taken; the message comes on standard input";
        }
        // This one check covers an unknown argument as well as -q and -v given together.
        if (!parsed.wrong.empty()) {
            parsed.request = Request::wrong;
            return parsed;
        }
    }
    // -nohtml says how to convert, -undo not to convert
    if (parsed.options.no_html && parsed.options.undo) {
        parsed.request = Request::wrong;
        parsed.wrong = "-nohtml and -undo cannot be given together";
    }
    return parsed;
}

// Plain line feeds throughout, unlike tavelmor's CR LF usage text.
void print_filter_usage(std::FILE* stream) {
    std::fputs(
        "Usage: tavelmor-filter [-nohtml | -undo] [-crlf] [-q | -v] < message > converted\n"
        "  Reads one e-mail on standard input and writes it to standard output\n"
        "  with each text/enriched (RFC 1896) or text/richtext entity in it, at the\n"
        "  top or inside multiparts and forwarded messages, made a multipart/\n"
        "  alternative: a text/plain part, a text/html part and the original entity\n"
        "  as the last part. Any other e-mail is passed on unchanged.\n"
        "  -nohtml   Don't generate a text/html part\n"
        "  -undo     Take every conversion in the e-mail back: each converted entity\n"
        "            becomes its original again, the fields added since kept\n"
        "  -crlf     End output lines with CR LF instead of LF\n"
        "  -q        Say nothing on standard error; the exit status alone reports\n"
        "  -v        Say why a message is passed on unchanged, terminal or not\n"
        "  --help, --version  (as the only argument) This text; the version\n"
        "Exit status: 0 converted, 1 wrong command line, 2 input or output trouble.\n",
        stream);
    // Flushed so the text is out before the exit code is returned.
    std::fflush(stream);
}
