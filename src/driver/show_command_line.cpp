// The command line, usage text and run of tavelmor-show: the body is read
// whole (the read rule applied) before the first byte goes out, a richtext
// body is translated into enriched text, then rendered by the writer of the
// chosen mode.
#include "driver/show_command_line.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "ansi/ansi_body.h"
#include "assembly/richtext_body.h"
#include "core/ascii.h"
#include "core/visible_text.h"
#include "driver/exit_code.h"
#include "fs/load_message.h"
#include "html/html_part.h"
#include "mime/charset.h"
#include "plain/plain_part.h"

namespace {

struct ModeOption {
    const char* name;
    ShowMode mode;
};

// Options fold A-Z like the other programs' options.
constexpr ModeOption MODE_OPTIONS[] = {
    {"-plain", ShowMode::plain},
    {"-html", ShowMode::html},
    {"-ansi", ShowMode::ansi},
};
constexpr const char* RICHTEXT_OPTION = "-richtext";
constexpr const char* CHARSET_OPTION = "-charset";
// a charset on neither list is shown byte for byte under a name that every
// reader decodes as ASCII below 128
constexpr std::string_view UNKNOWN_CHARSET = "unknown-8bit";
constexpr char PROGRAM[] = "tavelmor-show";

using BodyWriter = void (*)(OutStream&, const MessageText&, Pos, SourceFormat);

// The document as in a message without a Subject.
void write_untitled_document(OutStream& out, const MessageText& m, Pos body_start, SourceFormat source) {
    write_html_document(out, m, body_start, reinterpret_cast<const unsigned char*>(""), 0, source);
}

// Indexed by ShowMode. Only the HTML document names its source.
constexpr BodyWriter BODY_WRITERS[] = {
    [](OutStream& out, const MessageText& m, Pos body_start, SourceFormat) {
        write_plain_body(out, m, body_start);
    },
    write_untitled_document,
    [](OutStream& out, const MessageText& m, Pos body_start, SourceFormat) {
        write_ansi_body(out, m, body_start);
    },
};
static_assert(std::size(BODY_WRITERS) == std::size(MODE_OPTIONS));

int trouble(bool quiet, const char* what, int error) {
    if (!quiet) std::fprintf(stderr, "%s: %s: %s\n", PROGRAM, what, std::strerror(error));
    return EXIT_FILE_TROUBLE;
}

// The body behind one line feed of its own, as a header's empty line stands
// before it in a message: a justification tag at its very start then owes no
// break, as in the converted message. The block grows by that byte where it must.
MessageText behind_line_feed(LoadedMessage& loaded) {
    const auto length = static_cast<std::size_t>(loaded.text.last - loaded.text.first + 1);
    loaded.block.reserve(length + 1);
    unsigned char* const block = loaded.block.get();
    std::memmove(block + 1, block + loaded.text.first, length);
    block[0] = '\n';
    return MessageText{block, 0, static_cast<Pos>(length)};
}

// The rendering as it goes out: -ansi as rendered (its controls are shown
// already); -plain and -html end with a line feed, and at a terminal show
// their controls visibly, while a pipe gets the converter's bytes.
void write_for_output(OutStream& out, const ShowCommand& command, const MessageText& m, Pos body_start,
                      bool terminal, std::string_view charset) {
    if (command.mode == ShowMode::ansi) {
        write_shown_body(out, command.mode, m, body_start, command.format);
        return;
    }
    std::string rendered;
    OutStream memory = memory_stream(rendered);
    write_shown_body(memory, command.mode, m, body_start, command.format);
    finish_stream(memory);
    if (!rendered.empty() && rendered.back() != '\n') rendered += '\n';
    // a document with no header around it says its charset itself
    constexpr std::string_view HEAD = "<HEAD>\n";
    const std::size_t head = rendered.find(HEAD);
    if (command.mode == ShowMode::html && command.charset != nullptr && head != std::string::npos) {
        rendered.insert(head + HEAD.size(),
                        "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=" +
                            std::string(charset) + "\">\n");
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(rendered.data());
    if (terminal) {
        emit_visible(out, bytes, rendered.size());
    } else {
        emit_bytes(out, bytes, rendered.size());
    }
}

int show(const ShowCommand& command) {
    const bool from_stdin = command.path == nullptr || std::strcmp(command.path, "-") == 0;
    const char* source = from_stdin ? "standard input" : command.path;
    int fd = STDIN_FILENO;
    if (!from_stdin) {
        fd = ::open(command.path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return trouble(command.quiet, source, errno);
    }
    LoadedMessage loaded;
    const bool read = load_message(fd, size_left_in(fd), loaded);
    const int read_error = errno;
    if (!from_stdin) ::close(fd);
    if (!read) return trouble(command.quiet, source, read_error);

    MessageText m = behind_line_feed(loaded);
    Pos body_start = 1;
    // the body in a shifted or multibyte charset is rendered from its text
    // decoded into UTF-8, as in a converted message
    std::string_view charset = US_ASCII.name;
    DecodedBody recoded;
    if (command.charset != nullptr) {
        const std::optional<KnownCharset> known = charset_by_label(command.charset);
        charset = known ? written_charset(*known) : UNKNOWN_CHARSET;
        if (known && known->kind == CharsetKind::decoded) {
            std::optional<DecodedBody> utf8 = decode_charset(
                known->name, m.bytes + body_start, static_cast<std::size_t>(m.last + 1 - body_start), false);
            if (utf8) {
                recoded = std::move(*utf8);
                loaded = LoadedMessage{};
                m = recoded.text;
                body_start = recoded.body_start;
            } else {
                charset = UNKNOWN_CHARSET;
            }
        }
    }
    // a richtext body is rendered from its translation, which stands behind
    // the header's empty line as well
    DecodedBody translated;
    if (command.format == SourceFormat::richtext) {
        translated = translate_richtext_body(m.bytes + body_start,
                                             static_cast<std::size_t>(m.last + 1 - body_start), false);
        loaded = LoadedMessage{};
        m = translated.text;
        body_start = translated.body_start;
    }
    OutStream out = file_stream(STDOUT_FILENO, LineEnds::as_emitted, Behind::none,
                                static_cast<std::size_t>(m.last - m.first + 1));
    write_for_output(out, command, m, body_start, ::isatty(STDOUT_FILENO) == 1, charset);
    if (!finish_stream(out)) return trouble(command.quiet, "standard output", errno);
    // a file system may report a failed write only when the file is closed
    if (::close(STDOUT_FILENO) != 0 && errno != EINTR)
        return trouble(command.quiet, "standard output", errno);
    return EXIT_CONVERTED;
}

}  // namespace

ShowCommand parse_show_command_line(int argc, const char* const* argv) {
    ShowCommand command;
    command.request = only_argument_request(argc, argv);
    if (command.request != Request::run) return command;
    const auto wrong = [&command](std::string what) {
        command.request = Request::wrong;
        command.wrong = std::move(what);
        return command;
    };
    bool mode_given = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (equal_fold_text(arg, "-q")) {
            command.quiet = true;
            continue;
        }
        if (equal_fold_text(arg, CHARSET_OPTION)) {
            if (command.charset != nullptr) return wrong("-charset once at most");
            if (i + 1 >= argc) return wrong("-charset needs a charset name");
            command.charset = argv[++i];
            continue;
        }
        if (equal_fold_text(arg, RICHTEXT_OPTION)) {
            // once at most, like a mode
            if (command.format == SourceFormat::richtext) return wrong("-richtext once at most");
            command.format = SourceFormat::richtext;
            continue;
        }
        bool mode_option = false;
        for (const ModeOption& mode : MODE_OPTIONS) {
            if (!equal_fold_text(arg, mode.name)) continue;
            // one mode at most, even the same one twice
            if (mode_given) return wrong("one of -plain, -html and -ansi at most");
            command.mode = mode.mode;
            mode_given = mode_option = true;
        }
        if (mode_option) continue;
        // "-" alone is standard input; any other dash is an unknown option
        if (arg[0] == '-' && arg[1] != '\0') return wrong(unknown_option(arg));
        if (arg[0] == '\0') return wrong("an empty file name");
        if (command.path != nullptr) return wrong("one file at most");
        command.path = arg;
    }
    return command;
}

void print_show_usage(std::FILE* stream) {
    std::fputs(
        "Usage: tavelmor-show [-plain | -html | -ansi] [-richtext] [-charset NAME] [-q] [FILE]\n"
        "  Reads a text/enriched (RFC 1896) body without a header from FILE, or from\n"
        "  standard input when FILE is missing or \"-\", and writes it to standard\n"
        "  output rendered:\n"
        "  -plain    as plain text, as tavelmor writes its text/plain part (default)\n"
        "  -html     as an HTML document, as tavelmor writes its text/html part\n"
        "  -ansi     for a terminal: bold, italic, underline and colours as ANSI\n"
        "            attributes, excerpts quoted with \"> \"\n"
        "  -richtext the body is text/richtext (RFC 1341), read as tavelmor reads it\n"
        "  -charset NAME  the body's charset (mailcap's %{charset}): a shifted or\n"
        "            multibyte one (UTF-7, ISO-2022, Shift_JIS, ...) is decoded and\n"
        "            written in UTF-8; -html says in a META element what it wrote\n"
        "  -q        Say nothing on standard error; the exit status alone reports\n"
        "  --help, --version  (as the only argument) This text; the version\n"
        "Exit status: 0 shown, 1 wrong command line, 2 input or output trouble.\n",
        stream);
    std::fflush(stream);
}

void write_shown_body(OutStream& out, ShowMode mode, const MessageText& m, Pos body_start,
                      SourceFormat source) {
    BODY_WRITERS[static_cast<std::size_t>(mode)](out, m, body_start, source);
}

int run_show(int argc, const char* const* argv) {
    const ShowCommand command = parse_show_command_line(argc, argv);
    if (const auto answered =
            answer_request(command.request, command.wrong, PROGRAM, print_show_usage, stderr)) {
        return *answered;
    }
    // a reader that goes away, or a file size limit reached, is a write
    // error (exit 2), not a killing signal
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    try {
        return show(command);
    } catch (const std::bad_alloc&) {
        if (!command.quiet) std::fprintf(stderr, "%s: the body does not fit in memory\n", PROGRAM);
        return EXIT_FILE_TROUBLE;
    }
}
