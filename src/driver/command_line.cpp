// The command line and the usage text of tavelmor.
#include "driver/command_line.h"

#include <string>

#include "core/ascii.h"
#include "core/version.h"

// Only a `run` request from the lone "--help" or "--version" check reaches option parsing. Every
// argument but the last must be an option, and the last is taken as the path even when it starts
// with '-'. For example, "tavelmor -NOHTML mail" sets no_html with path "mail", while "tavelmor
// -nohtml" takes "-nohtml" as the file, since the loop then covers no index.
ParsedCommandLine parse_command_line(int argc, const char* const* argv) {
    ParsedCommandLine parsed;
    parsed.request = only_argument_request(argc, argv);
    if (parsed.request != Request::run) return parsed;
    // Marks the result wrong and returns a copy of `parsed`, so each error path is a single
    // return.
    const auto wrong = [&parsed](std::string what) {
        parsed.request = Request::wrong;
        parsed.wrong = std::move(what);
        return parsed;
    };
    // An argc of 1 (or 0) leaves no argument to take as the file.
    if (argc < 2) return wrong("no file given");
    // the last argument is the file name, whatever it holds
    for (int i = 1; i < argc - 1; ++i) {
        const char* arg = argv[i];
        if (equal_fold_text(arg, "-nohtml")) {
            parsed.line.no_html = true;
        } else if (equal_fold_text(arg, "-undo")) {
            parsed.line.undo = true;
        } else if (voice_option(arg, parsed.line.voice, parsed.wrong)) {
            if (!parsed.wrong.empty()) return wrong(parsed.wrong);
        } else if (arg[0] == '-') {
            return wrong(unknown_option(arg));
        } else {
            return wrong(std::string(arg) + ": one file only, and it comes last, after the options");
        }
    }
    // -nohtml says how to convert, -undo not to convert
    if (parsed.line.no_html && parsed.line.undo) return wrong("-nohtml and -undo cannot be given together");
    // The path points into argv and is not copied, so it lives as long as argv does.
    parsed.line.path = argv[argc - 1];
    return parsed;
}

// The whole text is built first so that the loop below sees every line feed, the leading blank
// line included.
void print_usage(std::FILE* stream) {
    std::string text;
    text += "\n";
    text += "Tavelmor -- ";
    text += VERSION_TEXT;
    text += ", ";
    text += AUTHOR_CREDIT;
    text += "\n";
    text +=
        "Purpose:\n"
        "  Converts a text/enriched (RFC 1896) e-mail to a multipart/alternative (RFC\n"
        "  1341) e-mail that additionally has a text/plain version of the original\n"
        "  text/enriched part. PMMail will display the text/plain part of the\n"
        "  multipart/alternative email.\n"
        "Syntax:\n"
        "  Tavelmor [-nohtml] [File]\n"
        "Argument:\n"
        "  -nohtml   Don't generate a text/html part\n"
        "  File      The e-mail file to be converted\n"
        "Note:\n"
        "  The input file will be substituted by the converted file, but the original\n"
        "  e-mail will not be altered and will become the last part of the\n"
        "  multipart/alternative e-mail.\n";
    text += "\n";
    // standard output is a text stream: each line feed goes out as CR LF
    for (const char c : text) {
        // For example, "Syntax:\n" goes out as "Syntax:\r\n".
        if (c == '\n') std::fputc('\r', stream);
        std::fputc(c, stream);
    }
    // Flushed so the text is out before the caller exits with 1.
    std::fflush(stream);
}

// Unlike print_usage, these lines end in plain line feeds, written in one call.
void print_help(std::FILE* stream) {
    std::fputs(
        "Usage: tavelmor [-nohtml | -undo] [-q | -v] FILE\n"
        "  Rewrites the e-mail FILE in place with each text/enriched (RFC 1896) or\n"
        "  text/richtext entity in it, at the top or inside multiparts and forwarded\n"
        "  messages, made a multipart/alternative: a text/plain part, a text/html\n"
        "  part and the original entity, unchanged, as the last part. Any other\n"
        "  e-mail, one converted before among them, is left as it is.\n"
        "  -nohtml   Don't generate a text/html part\n"
        "  -undo     Take every conversion in FILE back: each converted entity\n"
        "            becomes its original again, the fields added since kept\n"
        "  -q        Say nothing on standard error; the exit status alone reports\n"
        "  -v        Say why a message is left unchanged, terminal or not\n"
        "  --help, --version  (as the only argument) This text; the version\n"
        "Exit status: 0 converted or left unchanged, 1 wrong command line, 2 the file\n"
        "could not be read or replaced (it is as it was).\n",
        stream);
    std::fflush(stream);
}
