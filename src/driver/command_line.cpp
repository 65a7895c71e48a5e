// The command line and the usage text.
#include "driver/command_line.h"

#include <string>

#include "core/ascii.h"
#include "core/version.h"

std::optional<CommandLine> parse_command_line(int argc, const char* const* argv) {
    // a single argument is always the file name, whatever it holds
    if (argc == 2) return CommandLine{false, argv[1]};
    // the option counts only as the first of two arguments
    if (argc == 3 && equal_fold_text(argv[1], "-nohtml")) return CommandLine{true, argv[2]};
    return std::nullopt;
}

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
        if (c == '\n') std::fputc('\r', stream);
        std::fputc(c, stream);
    }
    std::fflush(stream);
}
