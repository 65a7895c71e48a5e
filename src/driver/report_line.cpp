// The one line on standard error, written in one call.
#include "driver/report_line.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

namespace {

void write_line(const char* program, const char* name, const char* reason, const char* detail) {
    static constexpr char SEPARATOR[] = ": ";
    const char* pieces[] = {program, SEPARATOR, name, SEPARATOR, reason, SEPARATOR, detail, "\n"};
    iovec lines[std::size(pieces)];
    int count = 0;
    for (std::size_t i = 0; i < std::size(pieces); ++i) {
        // a missing name or detail takes its separator with it
        if (pieces[i] == nullptr) {
            if (count > 0) --count;
            continue;
        }
        lines[count++] = iovec{const_cast<char*>(pieces[i]), std::strlen(pieces[i])};
    }
    [[maybe_unused]] const ssize_t written = ::writev(STDERR_FILENO, lines, count);
}

}  // namespace

bool notes_said(Voice voice) {
    // asking the terminal sets errno, which a caller may still have to say
    const int saved = errno;
    const bool said = voice == Voice::verbose || (voice == Voice::normal && ::isatty(STDERR_FILENO) == 1);
    errno = saved;
    return said;
}

void say_trouble(Voice voice, const char* program, const char* name, const char* reason, const char* detail) {
    if (voice != Voice::quiet) write_line(program, name, reason, detail);
}

void say_note(Voice voice, const char* program, const char* name, const char* reason, const char* detail) {
    if (notes_said(voice)) write_line(program, name, reason, detail);
}

std::string converted_entities(std::size_t count) {
    return "converted " + std::to_string(count) + (count == 1 ? " entity" : " entities");
}
