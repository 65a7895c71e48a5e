// The one line said at a terminal, written in one call.
#include "driver/terminal_note.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cstring>
#include <iterator>

void note_at_terminal(const char* program, const char* name, const char* reason, const char* detail) {
    if (::isatty(STDERR_FILENO) != 1) return;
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

std::string converted_entities(std::size_t count) {
    return "converted " + std::to_string(count) + (count == 1 ? " entity" : " entities");
}
