// The command line and usage text of tavelmor-filter.
#include "driver/filter_command_line.h"

#include "core/ascii.h"

std::optional<FilterOptions> parse_filter_command_line(int argc, const char* const* argv) {
    FilterOptions options;
    for (int i = 1; i < argc; ++i) {
        // options fold A-Z like tavelmor's "-nohtml"; saying one twice is harmless
        if (equal_fold_text(argv[i], "-nohtml")) {
            options.no_html = true;
        } else if (equal_fold_text(argv[i], "-crlf")) {
            options.crlf = true;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

void print_filter_usage(std::FILE* stream) {
    std::fputs(
        "Usage: tavelmor-filter [-nohtml] [-crlf] < message > converted\n"
        "  Reads one text/enriched (RFC 1896) e-mail on standard input and writes\n"
        "  it to standard output as a multipart/alternative e-mail: a text/plain\n"
        "  part, a text/html part and the original e-mail as the last part.\n"
        "  -nohtml   Don't generate a text/html part\n"
        "  -crlf     End output lines with CR LF instead of LF\n"
        "Exit status: 0 converted, 1 wrong command line, 2 input or output trouble.\n",
        stream);
    std::fflush(stream);
}
