// The translation from richtext into enriched text: one forward scan that
// copies the bytes between two "<" whole, line feeds made blanks on the way,
// and decides at each "<".
// A run of breaks looks ahead past what may stand between its commands;
// what it looked at and did not take is scanned again as ordinary text, so
// no byte is looked at more than twice.
#include "richtext/richtext_translation.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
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

// A command name's bytes folded to lower case, the first sixteen of them
// packed into two words: what a name is compared by. Longer names are told
// apart by their length, as no name in the table is that long.
struct NameKey {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    Pos length = 0;

    constexpr void add(unsigned char folded) {
        if (length < 8) {
            low = low << 8 | folded;
        } else if (length < 16) {
            high = high << 8 | folded;
        }
        ++length;
    }
    constexpr bool operator==(const NameKey&) const = default;
};

constexpr NameKey key_of(std::string_view name) {
    NameKey key;
    for (const char c : name) key.add(fold_ascii(static_cast<unsigned char>(c)));
    return key;
}

// For each byte value, the byte folded to lower case when it may stand in a
// command name (an ASCII letter, digit or "-"), else zero.
constexpr std::array<unsigned char, 256> NAME_BYTES = [] {
    std::array<unsigned char, 256> bytes{};
    for (unsigned c = 0; c < 256; ++c) {
        const bool name =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (name) bytes[c] = fold_ascii(static_cast<unsigned char>(c));
    }
    return bytes;
}();

// Indexed as COMMAND_NAMES.
constexpr auto COMMAND_KEYS = [] {
    std::array<NameKey, std::size(COMMAND_NAMES)> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = key_of(COMMAND_NAMES[i].name);
    return keys;
}();

// For each name length up to the longest in the table, the entries of that
// length, one bit each: a name is compared with those alone.
constexpr std::size_t LONGEST_NAME = 10;
constexpr auto NAMES_BY_LENGTH = [] {
    std::array<std::uint32_t, LONGEST_NAME + 1> by_length{};
    static_assert(std::size(COMMAND_NAMES) <= 32, "one bit per entry");
    for (std::size_t i = 0; i < std::size(COMMAND_NAMES); ++i) {
        if (COMMAND_NAMES[i].name.size() > LONGEST_NAME) throw "LONGEST_NAME is too short";
        by_length[COMMAND_NAMES[i].name.size()] |= std::uint32_t{1} << i;
    }
    return by_length;
}();

struct Command {
    bool found = false;  // false: the "<" begins no command and is text
    CommandKind kind = DROPPED;
    Pos end = 0;  // the byte after its ">"
};

// The command that the "<" at p begins, if any. No more than the longest
// command is looked at, and nothing at or after `end`.
Command command_at(const unsigned char* in, Pos p, Pos end) {
    Pos q = p + 1;
    const bool closing = q < end && in[q] == '/';
    if (closing) ++q;
    NameKey key;
    for (; q < end && key.length <= NAME_MAX; ++q) {
        const unsigned char folded = NAME_BYTES[in[q]];
        if (folded == 0) break;
        key.add(folded);
    }
    if (key.length == 0 || key.length > NAME_MAX || q == end || in[q] != '>') return {};
    Command command{true, DROPPED, q + 1};
    if (key.length > static_cast<Pos>(LONGEST_NAME)) return command;
    for (std::uint32_t left = NAMES_BY_LENGTH[static_cast<std::size_t>(key.length)]; left != 0;
         left &= left - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(left));
        if (COMMAND_KEYS[i] == key) {
            command.kind = closing ? COMMAND_NAMES[i].closing : COMMAND_NAMES[i].opening;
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
        // up to the next "<", bytes go as they stand, but that a line feed
        // that ends no run of breaks is a blank
        const void* lt = std::memchr(in + p, '<', static_cast<std::size_t>(end - p));
        const Pos mark = lt == nullptr ? end : static_cast<const unsigned char*>(lt) - in;
        if (mark > p) {
            blank_line_feeds(w, in + p, static_cast<std::size_t>(mark - p));
            w += mark - p;
            p = mark;
            if (p == end) break;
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
