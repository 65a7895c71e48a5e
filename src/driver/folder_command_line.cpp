// The command line and usage text of tavelmor-folder.
#include "driver/folder_command_line.h"

#include <charconv>
#include <cstring>

#include "core/ascii.h"

namespace {

// The largest worker count taken; more threads than this only wait on the disk.
constexpr unsigned MAX_WORKERS = 1024;

std::optional<unsigned> worker_count(const char* text) {
    unsigned count = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, count);
    if (error != std::errc{} || stop != end || stop == text || count == 0 || count > MAX_WORKERS) return std::nullopt;
    return count;
}

}  // namespace

std::optional<FolderCommandLine> parse_folder_command_line(int argc, const char* const* argv, unsigned processors) {
    FolderCommandLine line;
    line.run.workers = processors == 0 ? 1 : processors;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const char* option = argv[i];
        if (equal_fold_text(option, "-h") || equal_fold_text(option, "--help")) {
            line.help = true;
        } else if (equal_fold_text(option, "-nohtml")) {
            line.run.convert.no_html = true;
        } else if (equal_fold_text(option, "-n")) {
            line.run.dry_run = true;
        } else if (equal_fold_text(option, "-j") && i + 1 < argc && worker_count(argv[i + 1])) {
            line.run.workers = *worker_count(argv[++i]);
        } else {
            return std::nullopt;
        }
    }
    if (line.help) return line;
    for (; i < argc; ++i) line.run.folders.emplace_back(argv[i]);
    if (line.run.folders.empty()) return std::nullopt;
    return line;
}

void print_folder_usage(std::FILE* stream) {
    std::fputs(
        "Usage: tavelmor-folder [-nohtml] [-n] [-j N] FOLDER...\n"
        "  Converts every text/enriched (RFC 1896) message in each FOLDER to a\n"
        "  multipart/alternative message, as tavelmor-filter converts it; every\n"
        "  other message stays byte for byte. FOLDER is a Maildir (with its\n"
        "  Maildir++ subfolders), a directory of Maildir++ folders, or an mbox file.\n"
        "  -nohtml   Don't generate a text/html part\n"
        "  -n        List what would be converted; change nothing\n"
        "  -j N      Use N worker threads (default: the number of processors)\n"
        "  -h        Show this text\n"
        "Exit status: 0 nothing failed, 1 wrong command line, 2 anything failed.\n",
        stream);
    std::fflush(stream);
}
