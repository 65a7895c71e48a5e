// tavelmor-filter: converts the message on standard input (or with -undo
// takes its conversions back) and writes it to standard output, for
// delivery agents that pass mail through a pipe. The
// whole message is read before the first byte goes out, so a failed read
// writes nothing and the agent keeps the original. A message that is not for
// conversion goes out byte for byte as it came.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "assembly/convert_mail.h"
#include "assembly/undo.h"
#include "core/file_io.h"
#include "core/out_stream.h"
#include "core/text_read.h"
#include "driver/exit_code.h"
#include "driver/filter_command_line.h"
#include "driver/report_line.h"
#include "folder/stored_message.h"
#include "fs/load_message.h"

namespace {

constexpr char PROGRAM[] = "tavelmor-filter";

// True when the read rule leaves the bytes as they are: no CR, no final Ctrl-Z.
bool read_rule_keeps(const unsigned char* first, std::size_t size) {
    return std::memchr(first, '\r', size) == nullptr && (size == 0 || first[size - 1] != 0x1A);
}

// The envelope line under the read rule, and its line end as the output's.
void write_envelope(OutStream& out, unsigned char* input, std::size_t envelope) {
    if (envelope == 0) return;
    const std::size_t length = apply_read_rule(input, envelope);
    if (length > 0) emit_bytes(out, input, length);
    // an envelope alone, without a line end, still gets one
    if (length == 0 || input[length - 1] != '\n') emit_char(out, '\n');
}

// The end of every run: a write that failed is said (exit 2); otherwise
// `note` (what was done, or why nothing was), at a terminal or with -v.
int finish_filter(const FilterOptions& options, bool written, const std::string& note) {
    // a file system may report a failed write only when the file is closed
    if (!written || (::close(STDOUT_FILENO) != 0 && errno != EINTR)) {
        say_trouble(options.voice, PROGRAM, "standard output", std::strerror(errno));
        return EXIT_FILE_TROUBLE;
    }
    say_note(options.voice, PROGRAM, nullptr, note.c_str());
    return EXIT_CONVERTED;
}

int convert(const FilterOptions& options, unsigned char* input, std::size_t size) {
    // judged by its header first, which only a copy of the header is put
    // under the read rule for: most messages are left by it
    std::vector<unsigned char> scratch;
    StoredMessage stored = judge_stored_header(input, size, scratch);
    const std::size_t envelope = stored.envelope;
    // the message under the read rule, planned: in place when the rule keeps
    // every byte or the message itself is text/enriched (it is converted);
    // in a copy when a multipart's bytes would change, so that one where
    // nothing is converted still goes out as it came
    bool ruled_in_place = false;
    if (needs_whole(stored)) {
        if (walks_into(stored.text, stored.plan.header) &&
            !read_rule_keeps(input + envelope, size - envelope)) {
            read_stored_whole(stored, input, size, scratch);
        } else {
            read_stored_whole_in_place(stored, input, size);
            ruled_in_place = true;
        }
    }
    const bool converted = stored_changes(stored);

    OutStream out =
        file_stream(STDOUT_FILENO, options.crlf ? LineEnds::crlf : LineEnds::as_emitted, Behind::none, size);
    write_envelope(out, input, envelope);
    bool written = true;
    if (converted) {
        convert_mail(out, stored.text, stored.plan, ConvertOptions{options.no_html});
        written = finish_stream(out);
    } else {
        // as it came, unless the read rule was applied in place
        const std::size_t kept =
            ruled_in_place ? static_cast<std::size_t>(stored.text.last + 1) : size - envelope;
        written = finish_stream(out) && write_all(STDOUT_FILENO, input + envelope, kept);
    }
    const std::string note = converted ? converted_entities(stored.plan.entities.size())
                                       : std::string(LEFT_UNCHANGED) + ": " + stored_detail(stored);
    return finish_filter(options, written, note);
}

// -undo: every conversion in the message taken back, the message judged
// once as for converting. A message that holds none goes out as it came:
// the read rule goes over a copy when it would change a byte.
int undo(const FilterOptions& options, unsigned char* input, std::size_t size) {
    std::vector<unsigned char> scratch;
    StoredMessage stored = judge_stored_header(input, size, scratch, true);
    const std::size_t envelope = stored.envelope;
    if (read_rule_keeps(input + envelope, size - envelope)) {
        read_stored_whole_in_place(stored, input, size);
    } else {
        read_stored_whole(stored, input, size, scratch);
    }
    const bool restored = stored_changes(stored);

    OutStream out =
        file_stream(STDOUT_FILENO, options.crlf ? LineEnds::crlf : LineEnds::as_emitted, Behind::none, size);
    write_envelope(out, input, envelope);
    bool written = true;
    if (restored) {
        undo_mail(out, stored.text, stored.undone);
        written = finish_stream(out);
    } else {
        written = finish_stream(out) && write_all(STDOUT_FILENO, input + envelope, size - envelope);
    }
    const std::string note = restored ? restored_entities(stored.undone)
                                      : std::string(LEFT_UNCHANGED) + ": " + stored_detail(stored);
    return finish_filter(options, written, note);
}

int filter(const FilterOptions& options) {
    LoadedMessage loaded;
    // the bytes kept as they came, so that a message left alone goes out so
    if (!load_message(STDIN_FILENO, size_left_in(STDIN_FILENO), loaded, ReadRule::keep)) {
        say_trouble(options.voice, PROGRAM, "standard input", std::strerror(errno));
        return EXIT_FILE_TROUBLE;
    }
    unsigned char* input = loaded.block.get();
    const std::size_t size = static_cast<std::size_t>(loaded.text.last + 1);
    return options.undo ? undo(options, input, size) : convert(options, input, size);
}

// The command line, then the conversion; alone decides the exit code.
int run_filter(int argc, const char* const* argv) {
    const ParsedFilterCommandLine parsed = parse_filter_command_line(argc, argv);
    // the usage after a wrong command line goes to standard error: standard
    // output carries mail
    if (const auto answered =
            answer_request(parsed.request, parsed.wrong, PROGRAM, print_filter_usage, stderr)) {
        return *answered;
    }
    const Voice voice = parsed.options.voice;
    // a reader that goes away, or a file size limit reached, is a write
    // error (exit 2), not a killing signal
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    // with too little memory to make the exception itself, std::terminate
    // comes instead of std::bad_alloc: also then exit 2, with the reason
    // said without asking for memory
    static Voice terminate_voice;
    terminate_voice = voice;
    std::set_terminate([] {
        say_trouble(terminate_voice, PROGRAM, nullptr, "out of memory");
        ::_exit(EXIT_FILE_TROUBLE);
    });
    try {
        return filter(parsed.options);
    } catch (const std::bad_alloc&) {
        // out of memory anywhere, a thread's start included: nothing, or
        // only part, was written
        say_trouble(voice, PROGRAM, nullptr, "out of memory");
    } catch (const std::exception& error) {
        say_trouble(voice, PROGRAM, nullptr, error.what());
    }
    return EXIT_FILE_TROUBLE;
}

}  // namespace

int main(int argc, char** argv) { return run_filter(argc, argv); }
