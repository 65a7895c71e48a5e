// The translation from richtext into enriched text: one forward scan that
// copies runs of ordinary bytes whole and decides at each "<" and line feed.
// A run of breaks looks ahead past what may stand between its commands;
// what it looked at and did not take is scanned again as ordinary text, so
// no byte is looked at more than twice.
#include "richtext/richtext_translation.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/ascii.h"
#include "core/byte_kernels.h"
#include "core/message_text.h"

namespace {

// What a command does to the translation.
enum class CommandKind : std::uint8_t {
    dropped,        // any command not named below, and every closing form not named
    kept,           // written as it stands, opening or closing
    lt,             // a literal "<"
    nl,             // one line break
    np,             // two line breaks
    comment,        // the start of dropped text
    comment_close,  // its end; elsewhere dropped like any other command
};

struct CommandName {
    std::string_view name;  // lower case, without "<", "/" and ">"
    CommandKind opening;
    CommandKind closing;
};

constexpr CommandKind KEPT = CommandKind::kept;
constexpr CommandKind DROPPED = CommandKind::dropped;

// The commands that are not simply dropped; the enriched renderers know the
// kept ones by the same names.
constexpr CommandName COMMAND_NAMES[] = {
    {"nl", CommandKind::nl, DROPPED},
    {"lt", CommandKind::lt, DROPPED},
    {"np", CommandKind::np, DROPPED},
    {"bold", KEPT, KEPT},
    {"italic", KEPT, KEPT},
    {"underline", KEPT, KEPT},
    {"fixed", KEPT, KEPT},
    {"smaller", KEPT, KEPT},
    {"bigger", KEPT, KEPT},
    {"center", KEPT, KEPT},
    {"flushleft", KEPT, KEPT},
    {"flushright", KEPT, KEPT},
    {"excerpt", KEPT, KEPT},
    {"comment", CommandKind::comment, CommandKind::comment_close},
};

constexpr Pos NAME_MAX = 40;

struct Command {
    bool found = false;  // false: the "<" begins no command and is text
    CommandKind kind = DROPPED;
    Pos end = 0;         // the byte after its ">"
};

constexpr bool is_name_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The command that the "<" at p begins, if any. No more than the longest
// command is looked at, and nothing at or after `end`.
Command command_at(const unsigned char* in, Pos p, Pos end) {
    Pos q = p + 1;
    const bool closing = q < end && in[q] == '/';
    if (closing) ++q;
    const Pos name = q;
    while (q < end && q - name <= NAME_MAX && is_name_byte(in[q])) ++q;
    const Pos length = q - name;
    if (length == 0 || length > NAME_MAX || q == end || in[q] != '>') return {};
    Command command{true, DROPPED, q + 1};
    for (const CommandName& known : COMMAND_NAMES) {
        if (static_cast<Pos>(known.name.size()) == length &&
            equal_fold_n(in + name, known.name.data(), known.name.size())) {
            command.kind = closing ? known.closing : known.opening;
            break;
        }
    }
    return command;
}

// The byte after the "</comment>" that matches a "<comment>" ending just
// before p (comments nest), or `end` when there is none.
Pos comment_end(const unsigned char* in, Pos p, Pos end) {
    long depth = 1;
    while (p < end) {
        const void* open = std::memchr(in + p, '<', static_cast<std::size_t>(end - p));
        if (open == nullptr) return end;
        p = static_cast<const unsigned char*>(open) - in;
        const Command command = command_at(in, p, end);
        if (!command.found) {
            ++p;
            continue;
        }
        if (command.kind == CommandKind::comment) ++depth;
        if (command.kind == CommandKind::comment_close && --depth == 0) return command.end;
        p = command.end;
    }
    return end;
}

constexpr Pos breaks_of(CommandKind kind) { return kind == CommandKind::np ? 2 : 1; }

struct BreakRun {
    Pos breaks = 0;  // line breaks in the run
    Pos end = 0;     // the byte after its last command
};

// The run of breaks whose first command ends at p with `breaks` breaks:
// further "<nl>" and "<np>" are taken while nothing stands before them but
// line feeds, blanks, tabs and dropped commands.
BreakRun break_run(const unsigned char* in, Pos p, Pos end, Pos breaks) {
    BreakRun run{breaks, p};
    Pos q = p;
    while (q < end) {
        const unsigned char c = in[q];
        if (c == '\n' || c == ' ' || c == '\t') {
            ++q;
            continue;
        }
        if (c != '<') break;
        const Command command = command_at(in, q, end);
        if (!command.found) break;
        if (command.kind == CommandKind::nl || command.kind == CommandKind::np) {
            run.breaks += breaks_of(command.kind);
            run.end = q = command.end;
            continue;
        }
        if (command.kind != CommandKind::dropped && command.kind != CommandKind::comment_close) break;
        q = command.end;
    }
    return run;
}

}  // namespace

std::size_t translate_richtext(const unsigned char* in, std::size_t size, unsigned char* out) {
    const auto end = static_cast<Pos>(size);
    unsigned char* w = out;
    Pos p = 0;
    while (p < end) {
        // ordinary bytes go as they stand, up to the next "<" or line feed
        const Pos mark = find_first_of3(in, p, end, '<', '\n', '\n');
        if (mark > p) {
            std::memcpy(w, in + p, static_cast<std::size_t>(mark - p));
            w += mark - p;
            p = mark;
            if (p == end) break;
        }
        // a line feed that ends no run of breaks is a blank
        if (in[p] == '\n') {
            *w++ = ' ';
            ++p;
            continue;
        }
        const Command command = command_at(in, p, end);
        if (!command.found) {
            // a "<" that begins no command is text
            *w++ = '<';
            *w++ = '<';
            ++p;
            continue;
        }
        switch (command.kind) {
            case CommandKind::kept:
                std::memcpy(w, in + p, static_cast<std::size_t>(command.end - p));
                w += command.end - p;
                p = command.end;
                break;
            case CommandKind::lt:
                *w++ = '<';
                *w++ = '<';
                p = command.end;
                break;
            case CommandKind::nl:
            case CommandKind::np: {
                // k breaks are k + 1 line feeds in enriched text; the source
                // line feeds right after the run are its own layout
                const BreakRun run = break_run(in, command.end, end, breaks_of(command.kind));
                std::memset(w, '\n', static_cast<std::size_t>(run.breaks + 1));
                w += run.breaks + 1;
                p = run.end;
                while (p < end && in[p] == '\n') ++p;
                break;
            }
            case CommandKind::comment:
                p = comment_end(in, command.end, end);
                break;
            case CommandKind::dropped:
            case CommandKind::comment_close:
                p = command.end;
                break;
        }
    }
    return static_cast<std::size_t>(w - out);
}
