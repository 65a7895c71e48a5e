// The text/plain rendering: the enriched body as plain text in one forward
// pass. Emphasis shows as capitals, the excerpt marks set quotes off, and
// every other tag is dropped.
#include "plain/plain_part.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/byte_kernels.h"
#include "enriched/body_scanner.h"
#include "enriched/enriched_tags.h"
#include "enriched/line_rules.h"

namespace {

enum class PlainEffect : std::uint8_t {
    none,   // an unknown tag here
    count,  // moves one of the counts
    justify,
    excerpt_open,
    excerpt_close,
};

// Three bytes a tag: the table is a small one, and no member pointer is
// carried to the count moved.
struct PlainTag {
    PlainEffect effect = PlainEffect::none;
    Counted which = Counted::bold;  // a count tag: the count it moves
    std::int8_t step = 0;           // and by how much
};

constexpr PlainTag counting(CountStep count) {
    return {PlainEffect::count, count.which, static_cast<std::int8_t>(count.step)};
}
constexpr PlainTag only(PlainEffect effect) { return {effect, Counted::bold, 0}; }

// The tags this renderer gives an effect: the counted and justification
// tags and the excerpt marks; every other one (bigger, color, fixed,
// smaller) is dropped as an unknown tag is.
constexpr auto PLAIN_EFFECTS =
    line_rule_effects<PlainTag>(counting, only(PlainEffect::justify),
                                {
                                    {EnrichedTag::excerpt, only(PlainEffect::excerpt_open)},
                                    {EnrichedTag::excerpt_close, only(PlainEffect::excerpt_close)},
                                });

constexpr char EXCERPT_OPEN[] = "\n\n\"...";
constexpr char EXCERPT_CLOSE[] = "...\"\n\n";

constexpr Word LINE_FEEDS = ONES * '\n';

// Writes n line feeds (at least one), sixteen stored at a time.
void emit_line_feeds(ShortWrites& out, Pos n) {
    constexpr Pos STEP = 16;
    for (;;) {
        unsigned char* const to = out.room();
        store_word(to, LINE_FEEDS);
        store_word(to + 8, LINE_FEEDS);
        if (n <= STEP) {
            out.advance(static_cast<std::size_t>(n));
            return;
        }
        out.advance(STEP);
        n -= STEP;
    }
}

// Writes n bytes with a-z upper-cased; `readable` bytes from `bytes` may be
// read.
void emit_upper(ShortWrites& out, const unsigned char* bytes, std::size_t n, std::size_t readable) {
#if defined(__SSE2__)
    // a short run: one block of 16 upper-cased into the buffer, n kept; read
    // where it stands when 16 bytes are there, else gathered first
    if (n <= 16) {
        if (readable >= 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out.room()),
                             upper_block(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))));
        } else {
            upper_short(out.room(), bytes, n);
        }
        out.advance(n);
        return;
    }
#endif
    while (n > 0) {
        const std::size_t k = n < SHORT_WRITE_ROOM ? n : SHORT_WRITE_ROOM;
        upper_bytes(out.room(), bytes, k);
        out.advance(k);
        bytes += k;
        n -= k;
    }
}

void emit_text(ShortWrites& out, std::string_view text) {
    out.write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// The renderer over a body, for scan_body. It holds its place in the
// output, the message and its counts by value and hands no address of them
// on: bytes stored to the output could alias them otherwise, and the
// compiler would load them again after every store.
struct PlainRenderer {
    ShortWrites out;
    const MessageText m;
    LineCounts s{};
    // No break owed, no parameter text, no emphasis: a run of text is only
    // copied. Worked out again whenever the counts change, so that a run
    // tests one value.
    bool as_it_stands = true;

    static constexpr unsigned char STOPS[2] = {'<', '<'};

    bool filling() const { return s.filling(); }

    void counts_changed() {
        as_it_stands = !(s.filling() && s.pending_breaks > 0) && s.param_count <= 0 && !s.emphasis();
    }

    // Outside nofill an owed break goes out before the byte now handled.
    void pay_owed_break() {
        if (s.filling() && s.pending_breaks > 0) {
            out.put('\n');
            s.pending_breaks = 0;
            counts_changed();
        }
    }

    void text(Pos p, Pos stop) {
        const auto n = static_cast<std::size_t>(stop - p);
        const auto readable = static_cast<std::size_t>(m.last + 1 - p);
        if (as_it_stands) {
            out.write(m.bytes + p, n, readable);
            return;
        }
        pay_owed_break();
        // parameter text is not shown
        if (s.param_count > 0) return;
        if (s.emphasis()) {
            emit_upper(out, m.bytes + p, n, readable);
        } else {
            out.write(m.bytes + p, n, readable);
        }
    }

    Pos stop_byte(Pos p) { return p; }  // no stops of its own

    // A run of N line feeds keeps N - 1 of them and leaves an owed break for
    // the next byte; a single one is a blank, or the owed break.
    void line_feeds(Pos n, bool) {
        if (n > 1) {
            emit_line_feeds(out, n - 1);
            return;
        }
        if (s.pending_breaks > 0) {
            out.put('\n');
            s.pending_breaks = 0;
            counts_changed();
            return;
        }
        out.put(' ');
    }

    // shown even in parameter text
    void escaped_lt() {
        pay_owed_break();
        out.put('<');
    }

    bool has_effect(EnrichedTag tag) const { return PLAIN_EFFECTS[tag].effect != PlainEffect::none; }

    Pos tag(EnrichedTag tag, Pos lt, Pos after) {
        pay_owed_break();
        const PlainTag& effect = PLAIN_EFFECTS[tag];
        switch (effect.effect) {
            case PlainEffect::none:
                break;
            case PlainEffect::count:
                move_count(s, effect.which, effect.step);
                break;
            case PlainEffect::justify:
                // only a change inside a line starts a new one
                if (justification_owes_break(m, lt, after)) ++s.pending_breaks;
                break;
            // the marks go out as they stand, even between param tags or in
            // nofill, and owe nothing
            case PlainEffect::excerpt_open:
                emit_text(out, EXCERPT_OPEN);
                break;
            case PlainEffect::excerpt_close:
                emit_text(out, EXCERPT_CLOSE);
                break;
        }
        counts_changed();
        return after;
    }

    void unknown_tag() { pay_owed_break(); }
    // nothing more is written from its "<" on, not even a break owed before it
    void body_cut() {}
};

}  // namespace

void write_plain_body(OutStream& stream, const MessageText& message, Pos body_start) {
    PlainRenderer renderer{ShortWrites(stream), message};
    scan_body(renderer, renderer.m, body_start);
    // tags still open close silently; a break still owed is dropped
}
