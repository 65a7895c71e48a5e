// The text/plain rendering: the enriched body as plain text in one forward
// pass. Emphasis shows as capitals, the excerpt marks set quotes off, and
// every other tag is dropped.
#include "plain/plain_part.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/byte_kernels.h"
#include "enriched/enriched_tags.h"
#include "enriched/tag_match.h"

namespace {

enum class PlainEffect : std::uint8_t {
    none,   // an unknown tag here
    count,  // moves one of the counts
    justify,
    excerpt_open,
    excerpt_close,
};

struct PlainTag {
    PlainEffect effect = PlainEffect::none;
    Pos PlainState::*count = nullptr;  // a count tag: the count it moves
    Pos step = 0;                      // and by how much
};

constexpr PlainTag counting(Pos PlainState::*count, Pos step) { return {PlainEffect::count, count, step}; }
constexpr PlainTag only(PlainEffect effect) { return {effect, nullptr, 0}; }

// The tags this renderer gives an effect; every other one (bigger, color,
// fixed, smaller) is dropped as an unknown tag is.
constexpr auto PLAIN_EFFECTS = tag_effects<PlainTag>({
    {EnrichedTag::bold, counting(&PlainState::bold_count, +1)},
    {EnrichedTag::bold_close, counting(&PlainState::bold_count, -1)},
    {EnrichedTag::italic, counting(&PlainState::italic_count, +1)},
    {EnrichedTag::italic_close, counting(&PlainState::italic_count, -1)},
    {EnrichedTag::underline, counting(&PlainState::underline_count, +1)},
    {EnrichedTag::underline_close, counting(&PlainState::underline_count, -1)},
    {EnrichedTag::nofill, counting(&PlainState::nofill_count, +1)},
    {EnrichedTag::nofill_close, counting(&PlainState::nofill_count, -1)},
    {EnrichedTag::param, counting(&PlainState::param_count, +1)},
    {EnrichedTag::param_close, counting(&PlainState::param_count, -1)},
    {EnrichedTag::excerpt, only(PlainEffect::excerpt_open)},
    {EnrichedTag::excerpt_close, only(PlainEffect::excerpt_close)},
    {EnrichedTag::center, only(PlainEffect::justify)},
    {EnrichedTag::center_close, only(PlainEffect::justify)},
    {EnrichedTag::flushboth, only(PlainEffect::justify)},
    {EnrichedTag::flushboth_close, only(PlainEffect::justify)},
    {EnrichedTag::flushleft, only(PlainEffect::justify)},
    {EnrichedTag::flushleft_close, only(PlainEffect::justify)},
    {EnrichedTag::flushright, only(PlainEffect::justify)},
    {EnrichedTag::flushright_close, only(PlainEffect::justify)},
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

// Outside nofill an owed break goes out before the byte now handled.
void pay_owed_break(ShortWrites& out, PlainState& s) {
    if (s.filling() && s.pending_breaks > 0) {
        out.put('\n');
        s.pending_breaks = 0;
    }
}

// The tag's "<" is at lt; `after` is the first byte past what it consumed.
void apply_tag(ShortWrites& out, const MessageText& m, PlainState& s, const PlainTag& tag, Pos lt, Pos after) {
    switch (tag.effect) {
        case PlainEffect::none:
            break;
        case PlainEffect::count:
            s.*tag.count += tag.step;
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
}

}  // namespace

void write_plain_body(OutStream& stream, const MessageText& message, Pos body_start) {
    // copies of its own: bytes stored to the output could alias the caller's
    // message, so the compiler would load it again after every store
    const MessageText m = message;
    ShortWrites out(stream);
    PlainState s;
    const Pos end = m.last + 1;
    Pos p = body_start;
    while (p < end) {
        const unsigned char c = m.bytes[p];

        if (c == '\n' && s.filling()) {
            // a run of N line feeds keeps N - 1 of them and leaves an owed
            // break for the next byte
            // (p + 1 lies after `first`: one bound tells whether it is in)
            if (p + 1 < end && m.bytes[p + 1] == '\n') {
                const Pos after = line_feed_run_end(m.bytes, p + 2, end);
                emit_line_feeds(out, after - p - 1);
                p = after;
                continue;
            }
            // a single line feed is a blank, or the owed break
            out.put(s.pending_breaks > 0 ? '\n' : ' ');
            s.pending_breaks = 0;
            ++p;
            continue;
        }

        if (c != '<') {
            // ordinary bytes up to the next one that means something; in
            // nofill a line feed is ordinary too
            pay_owed_break(out, s);
            // the bytes sought are constants: each search then compares
            // against blocks loaded whole, not built at each call
            const Pos stop = s.filling() ? find_first_of3(m.bytes, p, end, '<', '<', '\n')
                                         : find_first_of3(m.bytes, p, end, '<', '<', '<');
            const auto n = static_cast<std::size_t>(stop - p);
            // parameter text is not shown
            if (s.param_count <= 0) {
                if (s.emphasis()) {
                    emit_upper(out, m.bytes + p, n, static_cast<std::size_t>(end - p));
                } else {
                    out.write(m.bytes + p, n, static_cast<std::size_t>(end - p));
                }
            }
            p = stop;
            continue;
        }

        // "<<" is one "<", shown even in parameter text
        if (next_byte_is(m, p, '<')) {
            pay_owed_break(out, s);
            out.put('<');
            p += 2;
            continue;
        }

        const TagMatch match = find_tag(m, p);
        if (match.kind == TagMatchKind::found && PLAIN_EFFECTS[match.tag].effect != PlainEffect::none) {
            // prefix match intended: <boldface> counts as bold
            const PlainTag& tag = PLAIN_EFFECTS[match.tag];
            const Pos after = past_tag(p, match.tag);
            pay_owed_break(out, s);
            apply_tag(out, m, s, tag, p, after);
            p = after;
            continue;
        }
        // the body ends inside a tag: nothing more is written from its "<"
        // on, not even a break owed before it
        if (match.kind == TagMatchKind::truncated) break;
        // a tag of the vocabulary that has no effect here mostly ends right
        // after its name; no byte of a name is a ">", so that is its first
        Pos after = past_tag(p, match.tag);
        if (match.kind != TagMatchKind::found || after > end || m.bytes[after - 1] != '>') after = skip_unknown_tag(m, p);
        if (after < 0) break;
        // an unknown tag is dropped up to its ">", over any number of lines
        pay_owed_break(out, s);
        p = after;
    }
    // tags still open close silently; a break still owed is dropped
}
