// The terminal rendering: one forward pass over the enriched body. What the
// tags ask for is kept apart from what the terminal shows, and the two are
// brought in line only before a byte is shown, so tags around nothing write
// nothing and every line end can reset the terminal.
#include "ansi/ansi_body.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/byte_kernels.h"
#include "core/visible_text.h"
#include "enriched/body_scanner.h"
#include "enriched/color.h"
#include "enriched/enriched_tags.h"
#include "enriched/line_rules.h"

namespace {

struct Color {
    bool set = false;  // false: the terminal's own color
    unsigned char red = 0;
    unsigned char green = 0;
    unsigned char blue = 0;

    bool operator==(const Color&) const = default;
};

// Colors nest: a closing color tag brings back the color around it. Deeper
// levels than this share the last one, which holds the innermost color.
constexpr Pos COLOR_LEVELS = 16;
// Nested excerpts write one quote mark per level, up to this many.
constexpr Pos QUOTE_LEVELS = 16;
constexpr char QUOTE_MARKS[] = "> > > > > > > > > > > > > > > > ";
static_assert(sizeof QUOTE_MARKS - 1 == 2 * QUOTE_LEVELS);

// The plain rendering's counts, nofill and owed break (the terminal follows
// the same line rules) and what the terminal adds.
struct AnsiState : LineCounts {
    Pos excerpt_count = 0;
    Pos color_count = 0;
    Color colors[COLOR_LEVELS];  // the color of each open level
    // Blanks that line feeds stand for wait for the next byte shown on their
    // line: at a line's start or end they would only shift or pad it.
    Pos pending_blanks = 0;
    bool line_start = true;  // nothing written on the current line yet
    // A color tag's parameter is gathered from the parameter text that
    // follows it, blanks left out, and read when that text closes.
    bool capturing = false;
    std::size_t param_kept = 0;
    char param_text[PARAM_TEXT_MAX] = {};
    // what the terminal shows now
    unsigned shown = 0;
    Color shown_color;

    bool hidden() const { return param_count > 0; }
    Color& color_level(Pos level) { return colors[(level < COLOR_LEVELS ? level : COLOR_LEVELS) - 1]; }
};

// The attributes, one bit each, and the SGR sequence that sets each. Each
// goes out in a sequence of its own, and an attribute is ended by a reset
// that the others follow again: mail readers that interpret SGR themselves
// often know no parameter that ends a single attribute, and some misread
// sequences that combine parameters they do not know.
constexpr unsigned BOLD = 1;
constexpr unsigned ITALIC = 2;
constexpr unsigned UNDERLINE = 4;
constexpr unsigned COLORED = 8;

struct Attribute {
    unsigned bit;
    Pos AnsiState::*count;
    std::string_view on;  // the color's is followed by red;green;blue and "m"
};

constexpr Attribute ATTRIBUTES[] = {
    {BOLD, &AnsiState::bold_count, "\x1b[1m"},
    {ITALIC, &AnsiState::italic_count, "\x1b[3m"},
    {UNDERLINE, &AnsiState::underline_count, "\x1b[4m"},
    {COLORED, &AnsiState::color_count, "\x1b[38;2;"},
};

constexpr char RESET[] = "\x1b[0m";

enum class AnsiEffect : std::uint8_t {
    unknown,     // no effect: dropped up to its ">" like any unknown tag
    count,       // moves one of the counts
    justify,     // inside a line, owes a line end
    excerpt,     // ends the line, then moves the excerpt count
    color_open,  // a color level, its parameter still to come
    color_close,
    param_close,  // moves the parameter count, and may end a capture
};

struct AnsiTag {
    AnsiEffect effect = AnsiEffect::unknown;
    Pos AnsiState::*count = nullptr;
    Pos step = 0;
};

constexpr AnsiTag counting(CountStep count) { return {AnsiEffect::count, count.count, count.step}; }
constexpr AnsiTag only(AnsiEffect effect) { return {effect, nullptr, 0}; }

// The tags this renderer gives an effect. A terminal has one size and one
// font, so bigger, smaller and fixed are unknown tags here.
constexpr auto ANSI_EFFECTS = line_rule_effects<AnsiTag>(
    counting, only(AnsiEffect::justify),
    {
        {EnrichedTag::param_close, {AnsiEffect::param_close, &AnsiState::param_count, -1}},
        {EnrichedTag::excerpt, {AnsiEffect::excerpt, &AnsiState::excerpt_count, +1}},
        {EnrichedTag::excerpt_close, {AnsiEffect::excerpt, &AnsiState::excerpt_count, -1}},
        {EnrichedTag::color, only(AnsiEffect::color_open)},
        {EnrichedTag::color_close, only(AnsiEffect::color_close)},
    });

unsigned char hex_value(char digit) {
    return static_cast<unsigned char>(digit <= '9' ? digit - '0' : digit - 'A' + 10);
}

// The color that color_to_hex gives the HTML rendering for the same
// parameter, so an unknown name is black here as it is there.
Color color_of(std::string_view param) {
    char hex[COLOR_SIZE];
    color_to_hex(param, hex);
    const auto component = [&hex](int i) {
        return static_cast<unsigned char>(hex_value(hex[2 * i]) * 16 + hex_value(hex[2 * i + 1]));
    };
    return Color{true, component(0), component(1), component(2)};
}

struct AnsiRenderer {
    OutStream& out;
    const MessageText m;  // a copy: stores to the output cannot alias it
    AnsiState s;

    // the hooks of scan_body
    static constexpr unsigned char STOPS[2] = {'<', '<'};
    bool filling() const { return s.filling(); }
    void text(Pos p, Pos stop);
    Pos stop_byte(Pos p) { return p; }  // no stops of its own
    void line_feeds(Pos n, bool ends_body);
    void escaped_lt();
    bool has_effect(EnrichedTag tag) const { return ANSI_EFFECTS[tag].effect != AnsiEffect::unknown; }
    Pos tag(EnrichedTag tag, Pos lt, Pos after);
    void unknown_tag() { pay_owed_break(); }
    // nothing more is shown from its "<" on
    void body_cut() { pay_owed_break(); }

    Pos shown_run(Pos p);
    void capture(Pos p, Pos stop);
    void begin_text();
    void end_line();
    unsigned wanted_attributes(Color& color);
    void set_attributes(unsigned wanted, const Color& color);
    void write_quote_marks(bool line_is_empty);

    void pay_owed_break() {
        if (s.filling() && s.pending_breaks > 0) {
            end_line();
            s.pending_breaks = 0;
        }
    }
};

// Ordinary bytes [p, stop): shown, or gathered while parameter text hides
// them. Inside nofill every line feed ends its line.
void AnsiRenderer::text(Pos p, Pos stop) {
    pay_owed_break();
    if (s.hidden()) {
        // line feeds that begin hidden text are passed over, not gathered
        while (p < stop && m.bytes[p] == '\n') ++p;
        capture(p, stop);
        return;
    }
    while (p < stop) {
        if (m.bytes[p] == '\n') {
            end_line();
            ++p;
        } else {
            p = shown_run(p);
        }
    }
}

// A run of N line feeds outside nofill keeps N - 1 line ends; a single one
// is a blank, or the owed break.
void AnsiRenderer::line_feeds(Pos n, bool) {
    if (n > 1) {
        for (; n > 1; --n) end_line();
        return;
    }
    if (s.pending_breaks > 0) {
        end_line();
        s.pending_breaks = 0;
    } else if (!s.line_start) {
        ++s.pending_blanks;
    }
}

// "<<" is one "<"; within a parameter it is part of the parameter
void AnsiRenderer::escaped_lt() {
    pay_owed_break();
    if (!s.hidden()) {
        begin_text();
        emit_char(out, '<');
    }
}

// Ordinary bytes up to the next one that means something, shown, with the
// characters of eight-bit text that are no control. A control other than
// tab is shown in caret notation (ESC as ^[, the C1 CSI as M-^[), so the
// text cannot move the cursor or change the terminal.
Pos AnsiRenderer::shown_run(Pos p) {
    const Pos end = m.last + 1;
    const Pos start = p;
    begin_text();
    for (;;) {
        const Pos stop = find_lt_or_control(m.bytes, p, end);
        if (stop > p) emit_bytes(out, m.bytes + p, static_cast<std::size_t>(stop - p));
        p = stop;
        if (p == end || m.bytes[p] < 0x80) break;
        const ShownUnit unit = shown_unit(m.bytes + p, static_cast<std::size_t>(end - p));
        if (unit.control) break;
        emit_bytes(out, m.bytes + p, unit.length);
        p += static_cast<Pos>(unit.length);
    }
    if (p > start) return p;
    const unsigned char c = m.bytes[p];
    if (c == '\t') {
        emit_char(out, c);
        return p + 1;
    }
    const ShownUnit unit = shown_unit(m.bytes + p, static_cast<std::size_t>(end - p));
    emit_shown_control(out, m.bytes + p, unit.length);
    return p + static_cast<Pos>(unit.length);
}

// Parameter text: not shown, but gathered while a color waits for it.
void AnsiRenderer::capture(Pos p, Pos stop) {
    if (!s.capturing) return;
    for (Pos q = p; q < stop && s.param_kept < PARAM_TEXT_MAX; ++q) {
        if (m.bytes[q] != ' ') s.param_text[s.param_kept++] = static_cast<char>(m.bytes[q]);
    }
}

// The tag's "<" is at lt; `after` is the first byte past its name and one
// byte more.
Pos AnsiRenderer::tag(EnrichedTag name, Pos lt, Pos after) {
    pay_owed_break();
    const AnsiTag& tag = ANSI_EFFECTS[name];
    switch (tag.effect) {
        case AnsiEffect::count:
            s.*tag.count += tag.step;
            break;
        case AnsiEffect::justify:
            if (justification_owes_break(m, lt, after)) ++s.pending_breaks;
            break;
        case AnsiEffect::excerpt:
            // an excerpt's edges stand on lines of their own
            if (!s.line_start) end_line();
            s.*tag.count += tag.step;
            break;
        case AnsiEffect::color_open:
            // the new level starts in the color around it, until its
            // parameter names its own
            if (++s.color_count > 0) {
                s.color_level(s.color_count) = s.color_count > 1 ? s.color_level(s.color_count - 1) : Color{};
                s.capturing = true;
                s.param_kept = 0;
            }
            break;
        case AnsiEffect::color_close:
            --s.color_count;
            s.capturing = false;
            break;
        case AnsiEffect::param_close:
            s.*tag.count += tag.step;
            if (s.capturing && s.param_count <= 0) {
                s.capturing = false;
                if (s.color_count > 0) {
                    s.color_level(s.color_count) = color_of(std::string_view(s.param_text, s.param_kept));
                }
            }
            break;
        case AnsiEffect::unknown:
            break;
    }
    return after;
}

void AnsiRenderer::write_quote_marks(bool line_is_empty) {
    if (s.excerpt_count <= 0) return;
    const Pos levels = s.excerpt_count < QUOTE_LEVELS ? s.excerpt_count : QUOTE_LEVELS;
    // an empty quoted line has no blank after its last mark
    const auto n = static_cast<std::size_t>(2 * levels - (line_is_empty ? 1 : 0));
    emit_bytes(out, reinterpret_cast<const unsigned char*>(QUOTE_MARKS), n);
}

// Before a byte is shown: the line's quote marks (never in the text's
// attributes), the blanks waiting (in the attributes that their two sides
// share), then the attributes the tags ask for.
void AnsiRenderer::begin_text() {
    if (s.line_start) {
        write_quote_marks(false);
        s.line_start = false;
    }
    Color color;
    const unsigned wanted = wanted_attributes(color);
    if (s.pending_blanks > 0) {
        unsigned shared = wanted & s.shown;
        if (!(color == s.shown_color)) shared &= ~COLORED;
        set_attributes(shared, (shared & COLORED) != 0 ? color : Color{});
        for (; s.pending_blanks > 0; --s.pending_blanks) emit_char(out, ' ');
    }
    set_attributes(wanted, color);
}

// Attributes do not cross a line end: a pager that shows any line alone, or
// a reader that stops early, shows it right and leaves the terminal clean.
void AnsiRenderer::end_line() {
    if (s.line_start) write_quote_marks(true);
    if (s.shown != 0) {
        emit_bytes(out, reinterpret_cast<const unsigned char*>(RESET), sizeof RESET - 1);
        s.shown = 0;
        s.shown_color = Color{};
    }
    emit_char(out, '\n');
    s.pending_blanks = 0;
    s.line_start = true;
}

// The attributes the tags ask for, and in `color` the color among them.
unsigned AnsiRenderer::wanted_attributes(Color& color) {
    unsigned wanted = 0;
    for (const Attribute& attribute : ATTRIBUTES) {
        if (s.*attribute.count > 0) wanted |= attribute.bit;
    }
    color = Color{};
    if ((wanted & COLORED) != 0) {
        color = s.color_level(s.color_count);
        if (!color.set) wanted &= ~COLORED;
    }
    return wanted;
}

// Turns what the terminal shows into `wanted` (`color` unset unless it is
// among them), writing only what differs.
void AnsiRenderer::set_attributes(unsigned wanted, const Color& color) {
    if (wanted == s.shown && color == s.shown_color) return;
    if ((s.shown & ~wanted) != 0) {
        emit_bytes(out, reinterpret_cast<const unsigned char*>(RESET), sizeof RESET - 1);
        s.shown = 0;
        s.shown_color = Color{};
    }
    for (const Attribute& attribute : ATTRIBUTES) {
        if ((wanted & attribute.bit) == 0) continue;
        const bool shown = (s.shown & attribute.bit) != 0;
        if (attribute.bit != COLORED) {
            if (!shown)
                emit_bytes(out, reinterpret_cast<const unsigned char*>(attribute.on.data()),
                           attribute.on.size());
            continue;
        }
        // a new color replaces the one shown
        if (shown && color == s.shown_color) continue;
        emit_bytes(out, reinterpret_cast<const unsigned char*>(attribute.on.data()), attribute.on.size());
        const unsigned char components[] = {color.red, color.green, color.blue};
        for (std::size_t i = 0; i < 3; ++i) {
            const unsigned value = components[i];
            if (value >= 100) emit_char(out, static_cast<unsigned char>('0' + value / 100));
            if (value >= 10) emit_char(out, static_cast<unsigned char>('0' + value / 10 % 10));
            emit_char(out, static_cast<unsigned char>('0' + value % 10));
            emit_char(out, i < 2 ? ';' : 'm');
        }
    }
    s.shown = wanted;
    s.shown_color = color;
}

}  // namespace

void write_ansi_body(OutStream& out, const MessageText& m, Pos body_start) {
    AnsiRenderer renderer{out, m, {}};
    scan_body(renderer, renderer.m, body_start);
    // tags still open close silently and an owed break is dropped, but the
    // last line is ended, its attributes reset
    if (!renderer.s.line_start) renderer.end_line();
}
