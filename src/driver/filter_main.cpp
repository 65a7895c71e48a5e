// tavelmor-filter: converts the message on standard input and writes it to
// standard output, for delivery agents that pass mail through a pipe. The
// whole message is read before the first byte goes out, so a failed read
// writes nothing and the agent keeps the original.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "core/out_stream.h"
#include "driver/filter_command_line.h"
#include "driver/rewrite_file.h"
#include "assembly/convert_message.h"

namespace {

// A pipe tells no size; the block starts at this and grows as it fills.
constexpr std::size_t PIPE_SIZE_HINT = std::size_t{64} << 10;

std::size_t input_size_hint(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return PIPE_SIZE_HINT;
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0 || at > status.st_size) return PIPE_SIZE_HINT;
    return static_cast<std::size_t>(status.st_size - at);
}

// An mbox "From " line before the header is the envelope, not part of the
// message: delivery agents hand it over with the message and want it back as
// the first line. Its length, its line feed included; 0 when there is none.
std::size_t envelope_length(const MessageText& m) {
    static constexpr char ENVELOPE_START[] = "From ";
    constexpr std::size_t start_size = sizeof ENVELOPE_START - 1;
    const std::size_t size = static_cast<std::size_t>(m.last - m.first + 1);
    const unsigned char* first = m.bytes + m.first;
    if (size < start_size || std::memcmp(first, ENVELOPE_START, start_size) != 0) return 0;
    const void* lf = std::memchr(first, '\n', size);
    if (lf == nullptr) return size;
    return static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - first) + 1;
}

int filter(const FilterOptions& options) {
    LoadedMessage loaded;
    if (!load_message(STDIN_FILENO, input_size_hint(STDIN_FILENO), loaded)) return EXIT_FILE_TROUBLE;

    OutStream out = file_stream(STDOUT_FILENO, options.crlf ? LineEnds::crlf : LineEnds::as_emitted);
    const MessageText& input = loaded.text;
    const std::size_t envelope = envelope_length(input);
    if (envelope > 0) {
        const unsigned char* first = input.bytes + input.first;
        emit_bytes(out, first, envelope);
        // an envelope alone, without a line end, still gets one
        if (first[envelope - 1] != '\n') emit_char(out, '\n');
    }
    const MessageText message{input.bytes + input.first + envelope, 0,
                              input.last - input.first - static_cast<Pos>(envelope)};
    convert_message(out, message, options.no_html);
    if (!finish_stream(out)) return EXIT_FILE_TROUBLE;
    // a file system may report a failed write only when the file is closed
    if (::close(STDOUT_FILENO) != 0 && errno != EINTR) return EXIT_FILE_TROUBLE;
    return EXIT_CONVERTED;
}

// The command line, then the conversion; alone decides the exit code.
int run_filter(int argc, const char* const* argv) {
    const auto options = parse_filter_command_line(argc, argv);
    if (!options) {
        print_filter_usage(stderr);
        return EXIT_USAGE;
    }
    // a reader that goes away, or a file size limit reached, is a write
    // error (exit 2), not a killing signal
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    try {
        return filter(*options);
    } catch (const std::bad_alloc&) {
        // a message too big for memory: nothing, or only part, was written
        return EXIT_FILE_TROUBLE;
    }
}

}  // namespace

int main(int argc, char** argv) { return run_filter(argc, argv); }
