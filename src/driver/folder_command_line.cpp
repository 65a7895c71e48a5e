// The command line and usage text of tavelmor-folder.
#include "driver/folder_command_line.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "core/ascii.h"

namespace {

// The largest worker count taken; more threads than this only wait on the disk.
constexpr unsigned MAX_WORKERS = 1024;

// Parses the whole of `text` as a decimal number and gives nothing when anything is left over, the
// text is empty, the value overflows `unsigned`, or it lies outside 1 to MAX_WORKERS. For example,
// "8" gives 8, "8x" stops at 'x' and "0" is out of range. from_chars takes no sign, so "-3" and
// "+3" fail too.
std::optional<unsigned> worker_count(const char* text) {
    unsigned count = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, count);
    if (error != std::errc{} || stop != end || stop == text || count == 0 || count > MAX_WORKERS)
        return std::nullopt;
    return count;
}

// A setter function rather than a member pointer, because the flags live at different depths:
// `run.convert` for two and `run` itself for the others.
struct FlagOption {
    const char* name;
    void (*set)(FolderRunOptions&);
};

constexpr FlagOption FLAG_OPTIONS[] = {
    {"-nohtml", [](FolderRunOptions& run) { run.convert.no_html = true; }},
    {"-n", [](FolderRunOptions& run) { run.dry_run = true; }},
    {"-undo", [](FolderRunOptions& run) { run.convert.undo = true; }},
    {"-indexed", [](FolderRunOptions& run) { run.convert_indexed = true; }},
};

}  // namespace

// Options come first: the loop runs while an argument starts with '-', and the first one without
// it begins the folders. So "tavelmor-folder Mail -n" takes "-n" as a second folder. Workers
// default to `processors`, or 1 when 0 is passed, and a later "-j" replaces that.
FolderCommandLine parse_folder_command_line(int argc, const char* const* argv, unsigned processors) {
    FolderCommandLine line;
    line.request = only_argument_request(argc, argv);
    if (line.request != Request::run) return line;
    const auto wrong = [&line](std::string what) {
        line.request = Request::wrong;
        line.wrong = std::move(what);
        return line;
    };
    line.run.workers = processors == 0 ? 1 : processors;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const char* option = argv[i];
        bool flag = false;
        // The names differ, so at most one entry matches, even though the loop goes on after a
        // match.
        for (const FlagOption& known : FLAG_OPTIONS) {
            if (!equal_fold_text(option, known.name)) continue;
            known.set(line.run);
            flag = true;
        }
        if (flag) continue;
        if (voice_option(option, line.voice, line.wrong)) {
            if (!line.wrong.empty()) return wrong(line.wrong);
        } else if (equal_fold_text(option, "-j")) {
            // "-j" as the last argument has no count after it.
            if (i + 1 == argc) return wrong("-j needs a number of worker threads");
            const auto count = worker_count(argv[++i]);
            if (!count) {
                // For example, "-j 0" gives "-j 0: the number of worker threads is 1 to 1024".
                return wrong(std::string("-j ") + argv[i] + ": the number of worker threads is 1 to " +
                             std::to_string(MAX_WORKERS));
            }
            line.run.workers = *count;
        } else {
            return wrong(unknown_option(option));
        }
    }
    // Every remaining argument is a folder, whatever it begins with.
    for (; i < argc; ++i) line.run.folders.emplace_back(argv[i]);
    // Reached when the arguments were all options.
    if (line.run.folders.empty()) return wrong("no folder given");
    // -nohtml says how to convert, -undo not to convert
    if (line.run.convert.no_html && line.run.convert.undo)
        return wrong("-nohtml and -undo cannot be given together");
    return line;
}

// One call with plain line feeds, flushed before the caller exits.
void print_folder_usage(std::FILE* stream) {
    std::fputs(
        "Usage: tavelmor-folder [-nohtml | -undo] [-n] [-indexed] [-j N] [-q | -v] FOLDER...\n"
        "  Converts each text/enriched (RFC 1896) or text/richtext entity of the\n"
        "  messages in each FOLDER, at the top or inside multiparts and forwarded\n"
        "  messages, as tavelmor-filter converts it; every other message stays\n"
        "  byte for byte. FOLDER is a Maildir (with its Maildir++ subfolders), a\n"
        "  directory of Maildir++ folders, or an mbox file.\n"
        "  -nohtml   Don't generate a text/html part\n"
        "  -undo     Take every conversion back instead: each message becomes its\n"
        "            original again (in a Maildir, under a name with its own sizes)\n"
        "  -n        List what would be converted (or restored); change nothing\n"
        "  -indexed  Convert also an mbox that an IMAP server indexes (X-UID,\n"
        "            X-IMAPbase): only where that server is gone, or stopped with\n"
        "            its index files removed\n"
        "  -j N      Use N worker threads (default: the number of processors)\n"
        "  -q        Say nothing on standard error; the exit status alone reports\n"
        "  -v        Say what was done in each folder, terminal or not\n"
        "  --help, --version  (as the only argument) This text; the version\n"
        "Exit status: 0 nothing failed, 1 wrong command line, 2 anything failed.\n",
        stream);
    std::fflush(stream);
}
