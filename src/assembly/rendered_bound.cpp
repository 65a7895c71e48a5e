// The bound on the renderings: the renderers' walk followed with the
// vocabulary's own matcher, each piece of the body weighed by the most that
// either renderer writes for it.
#include "assembly/rendered_bound.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "assembly/part_encoding.h"
#include "core/ascii.h"
#include "core/byte_kernels.h"
#include "core/version.h"
#include "enriched/enriched_tags.h"
#include "enriched/line_rules.h"
#include "enriched/tag_match.h"

namespace {

// What the HTML renderer writes at most for one tag: a size or color change
// ("</B></I></U></TT>", the FONT element with a size of up to 20 digits and
// a color, "<TT><U><I><B>"), and for any other tag ("</BLOCKQUOTE>").
constexpr std::size_t FONT_CHANGE_MAX = 17 + 37 + 20 + 13;
constexpr std::size_t HTML_TAG_MAX = 13;
// An owed break ("<BR>"); what a single line feed becomes at most
// ("</P>\n" at the body's end, "<BR>", a blank); what a run of them adds
// before it ends the line ("</P>" or "<BR>") and what starts the next
// ("<P>"); the plain rendering's excerpt marks.
constexpr std::size_t OWED_BREAK = 4;
constexpr std::size_t SINGLE_LINE_FEED = 5;
constexpr std::size_t LINE_END = 4;
constexpr std::size_t LINE_START = 3;
constexpr std::size_t PLAIN_MARK = 6;
// "<", "<<" as the plain and as the HTML rendering write it
constexpr std::size_t PLAIN_LT = 1;
constexpr std::size_t HTML_LT = 4;

// The head of the HTML document: its longest line but the title's (the
// comment line, with the longer media type), and the title line's own
// bytes around the title.
constexpr std::size_t HTML_HEAD_LINE =
    64 + sizeof "text/richtext" + sizeof VERSION_TEXT + sizeof AUTHOR_CREDIT_HTML;
constexpr std::size_t TITLE_LINE = sizeof "<TITLE></TITLE>";

// True when a byte of [p, end) is above 127, eight at a time.
bool any_high(const unsigned char* bytes, Pos p, Pos end) {
    Word bits = 0;
    for (; end - p >= 8; p += 8) bits |= load_word(bytes + p);
    for (; p < end; ++p) bits |= bytes[p];
    return (bits & HIGHS) != 0;
}

// What the HTML renderer adds to a byte of text: "&" and ">" are written as
// entities.
constexpr std::size_t entity_extra(unsigned char c) { return c == '&' ? 4 : c == '>' ? 3 : 0; }

constexpr std::size_t longer(std::size_t a, std::size_t b) { return a > b ? a : b; }

// The line bound of a part that a bound leaves open.
constexpr std::size_t UNBOUNDED = SIZE_MAX;

class Bounder {
public:
    // Only the renderings named are to be decided: the pass ends early once
    // each of them may hold a line too long.
    Bounder(const MessageText& text, std::size_t give_up, bool plain, bool html)
        : m_(text), give_up_(give_up), need_plain_(plain), need_html_(html) {}

    RenderedBound run(Pos from);

private:
    const MessageText m_;
    const std::size_t give_up_;
    const bool need_plain_;
    const bool need_html_;
    Pos nofill_ = 0;
    Pos param_ = 0;
    bool owed_ = false;          // a break owed, "<BR>" counted on the line it stands on
    bool look_for_high_ = true;  // a byte above 127 may still show
    std::size_t plain_ = 0;
    std::size_t html_ = LINE_START;  // the body's first line follows "<P>"
    RenderedBound bound_;

    bool filling() const { return nofill_ <= 0; }
    // Each rendering to be decided may hold a line too long: each is measured.
    bool both_over() const {
        return (!need_plain_ || longer(plain_, bound_.plain_line) > give_up_) &&
               (!need_html_ || longer(html_, bound_.html_line) > give_up_);
    }
    bool shown() const { return param_ <= 0; }

    // Outside nofill an owed break is written before the next piece; it is
    // counted already.
    void pay_owed() {
        if (filling()) owed_ = false;
    }

    void owe_break() {
        if (!owed_) html_ += OWED_BREAK;
        owed_ = true;
    }

    // false once both renderings may hold a line too long
    bool end_line() {
        bound_.plain_line = longer(bound_.plain_line, plain_);
        bound_.html_line = longer(bound_.html_line, html_);
        plain_ = 0;
        html_ = LINE_START + (owed_ ? OWED_BREAK : 0);
        return !both_over();
    }

    bool tag(EnrichedTag tag, Pos& p, Pos after);
};

// A recognised tag written as its name and ">", at `p`; false when the
// pass does not follow it.
bool Bounder::tag(EnrichedTag tag, Pos& p, Pos after) {
    const unsigned char* const b = m_.bytes;
    const Pos end = m_.last + 1;
    pay_owed();
    switch (tag) {
        case EnrichedTag::color: {
            // the HTML renderer takes the parameter up to the next "<" as the
            // color; the plain one shows it as parameter text
            if (end - after < 7 || !equal_fold_n(b + after, "<param>", 7)) return false;
            const Pos start = after + 7;
            const Pos close = find_first_of3(b, start, end, '<', '<', '\n');
            if (end - close < 8 || b[close] != '<' || !equal_fold_n(b + close, "</param>", 8)) return false;
            html_ += FONT_CHANGE_MAX;
            plain_ += static_cast<std::size_t>(close - start);
            if (param_ + 1 <= 0 && any_high(b, start, close)) bound_.plain_high = true;
            p = close + 8;
            return true;
        }
        case EnrichedTag::bigger:
        case EnrichedTag::bigger_close:
        case EnrichedTag::smaller:
        case EnrichedTag::smaller_close:
        case EnrichedTag::color_close:
            html_ += FONT_CHANGE_MAX;
            break;
        case EnrichedTag::center:
        case EnrichedTag::center_close:
            // a justification tag to the plain rendering, whose break ends a line
            html_ += HTML_TAG_MAX;
            break;
        case EnrichedTag::excerpt:
        case EnrichedTag::excerpt_close:
            html_ += HTML_TAG_MAX;
            plain_ += PLAIN_MARK;
            break;
        case EnrichedTag::nofill:
            html_ += HTML_TAG_MAX;
            ++nofill_;
            break;
        case EnrichedTag::nofill_close:
            html_ += HTML_TAG_MAX;
            --nofill_;
            break;
        case EnrichedTag::param:
            ++param_;
            break;
        case EnrichedTag::param_close:
            --param_;
            break;
        default:
            // flushboth, flushleft, flushright: a break owed; emphasis
            if (is_justification(tag)) {
                owe_break();
            } else {
                html_ += HTML_TAG_MAX;
            }
            break;
    }
    p = after;
    return true;
}

RenderedBound Bounder::run(Pos from) {
    const unsigned char* const b = m_.bytes;
    const Pos end = m_.last + 1;
    Pos p = from;
    if (!any_high(b, from, end)) look_for_high_ = false;
    while (p < end) {
        const unsigned char c = b[p];
        if (c == '\n') {
            const Pos n = p + 1 < end && b[p + 1] == '\n' ? line_feed_run_end(b, p + 2, end) - p : 1;
            p += n;
            if (filling() && n == 1) {
                plain_ += 1;
                html_ += SINGLE_LINE_FEED;
            } else if (filling()) {
                html_ += LINE_END;
                if (!end_line()) return {};
            } else if (shown() && !end_line()) {
                return {};
            }
            continue;
        }
        if (c != '<') {
            // a run of text, up to the next byte the HTML renderer writes as
            // an entity
            const Pos stop = c == '&' || c == '>' ? p + 1 : find_first_of4(b, p, end, '<', '\n', '&', '>');
            pay_owed();
            plain_ += static_cast<std::size_t>(stop - p);
            html_ += static_cast<std::size_t>(stop - p) + entity_extra(c);
            if (look_for_high_ && shown() && any_high(b, p, stop)) {
                bound_.plain_high = bound_.html_high = true;
                look_for_high_ = false;
            }
            p = stop;
            if ((plain_ > give_up_ || html_ > give_up_) && both_over()) return {};
            continue;
        }
        if (next_byte_is(m_, p, '<')) {
            pay_owed();
            plain_ += PLAIN_LT;
            html_ += HTML_LT;
            p += 2;
            continue;
        }
        const TagMatch match = find_tag(m_, p);
        if (match.kind == TagMatchKind::truncated) return {};
        if (match.kind == TagMatchKind::none) {
            // dropped by both up to its ">", line feeds and all
            const Pos after = skip_unknown_tag(m_, p);
            if (after < 0) return {};
            pay_owed();
            p = after;
            continue;
        }
        const Pos after = past_tag(p, match.tag);
        if (after > end || b[after - 1] != '>') return {};
        if (!tag(match.tag, p, after)) return {};
    }
    // "</P>" closes a last line without its line feed
    html_ += LINE_END;
    if (!end_line()) return {};
    bound_.known = true;
    return bound_;
}

// The first-level bound: one pass over the body 64 bytes at a time, with
// no tag matched. A run of two or more line feeds ends a line of both
// renderings wherever the walk stands outside a tag and not inside
// parameter text in nofill. Between two such runs every byte of the body
// gives the plain rendering at most one byte (the excerpt marks are shorter
// than their tags), and the HTML one at most one more than it is: four
// more for a line feed ("<BR>" and a blank), "&" and ">", and what a tag
// writes at most for its "<", with the paragraph's elements around. Only a body where no "<" stands before a
// "c" is bounded for HTML: the renderer takes a color's parameter from the next two "<", whatever lies
// between.
//
// Whether the walk may stand inside a tag at a byte: the last "<" before it
// that may open a tag has no ">" after it (a tag reaches from its "<" at
// most to the first ">" after it). Outside a tag, "<<" opens none. The
// counts of nofill and param are bounded from above: every "<" before an
// "n" or a "p" may open one, and only a "</nofill>" or "</param>" that
// begins outside a tag closes one.
class FirstLevel {
public:
    FirstLevel(const MessageText& text, Pos from, std::size_t give_up)
        : b_(text.bytes), from_(from), end_(text.last + 1), give_up_(give_up) {}

    RenderedBound run();

private:
    const unsigned char* const b_;
    const Pos from_;
    const Pos end_;
    const std::size_t give_up_;
    Pos start_ = 0;                // where the line being weighed begins
    std::size_t extra_start_ = 0;  // the HTML's extra bytes before it, at most
    std::size_t extra_ = 0;        // the HTML's extra bytes before the block
    std::uint64_t lf_before_ = 0;  // the byte before the block is a line feed
    Pos last_lt_ = -2;             // the last "<" that may open a tag
    Pos last_gt_ = -1;
    Pos escaped_lt_ = -1;  // the second "<" of "<<"
    Pos nofill_ = 0;       // at least the renderers' counts
    Pos param_ = 0;
    bool any_high_ = false;
    bool shown_high_ = false;  // a byte above 127 surely shown
    bool color_ = false;       // a "<" before a "c"
    // Lines between two "<" within a block are shorter than these.
    std::size_t plain_line_ = BLOCK;
    std::size_t html_line_ = BLOCK * 5 + LINE_START + OWED_BREAK + LINE_END;

    static constexpr Pos BLOCK = 64;
    static constexpr ExtraWeights WEIGHTS{4, FONT_CHANGE_MAX};

    bool outside_tags() const { return last_gt_ > last_lt_; }
    bool ends_lines() const { return outside_tags() && (nofill_ <= 0 || param_ <= 0); }

    // The line from start_ ends at `at`, with at most `extra` HTML extra
    // bytes before `at`.
    void end_line(Pos at, std::size_t extra) {
        const auto size = static_cast<std::size_t>(at - start_);
        plain_line_ = longer(plain_line_, size);
        html_line_ = longer(html_line_, LINE_START + OWED_BREAK + size + (extra - extra_start_) + LINE_END);
    }
    // The next begins at `at`, with at least `extra` before it.
    void start_line(Pos at, std::size_t extra) {
        start_ = at;
        extra_start_ = extra;
    }
    // The last of `gts`, ">" of the block from `p`, if any.
    void note_gts(std::uint64_t gts, Pos p) {
        if (gts != 0) last_gt_ = p + (63 - std::countl_zero(gts));
    }
    void lt(Pos q);
    void line_ends(std::uint64_t pairs, std::uint64_t gts, Pos p, std::size_t extra_after);
    void block(Pos p, const unsigned char* bytes);
};

// A "<" at `q`, with every ">" before it noted.
[[gnu::always_inline]] inline void FirstLevel::lt(Pos q) {
    if (q == escaped_lt_) return;
    const bool outside = outside_tags();
    if (end_ - q < 2) {
        last_lt_ = q;
        return;
    }
    const unsigned char next = b_[q + 1];
    if (outside && next == '<') {
        // "<<", where the walk stands outside a tag: one "<" of the text
        escaped_lt_ = q + 1;
        return;
    }
    last_lt_ = q;
    switch (next | 0x20) {
        case 'p':
            ++param_;
            break;
        case 'n':
            ++nofill_;
            break;
        case 'c':
            color_ = true;
            break;
        case '/':
            if (next != '/' || !outside || end_ - q < 8) break;
            if ((b_[q + 2] | 0x20) == 'p' && equal_fold_n(b_ + q + 3, "aram>", 5)) {
                --param_;
            } else if ((b_[q + 2] | 0x20) == 'n' && end_ - q >= 9 && equal_fold_n(b_ + q + 3, "ofill>", 6)) {
                --nofill_;
            }
            break;
        default:
            break;
    }
}

// The runs of line feeds whose second ones are `pairs`, with `gts` the ">"
// among them, all in the block from `p` and between two "<".
[[gnu::always_inline]] inline void FirstLevel::line_ends(std::uint64_t pairs, std::uint64_t gts, Pos p,
                                                         std::size_t extra_after) {
    if (pairs == 0) return;
    if (!outside_tags()) {
        // only those after the first ">" stand outside a tag
        const std::uint64_t first_gt = gts & (~gts + 1);
        pairs &= ~(first_gt | (first_gt - 1));
        if (first_gt == 0 || pairs == 0) return;
    }
    if (nofill_ > 0 && param_ > 0) return;
    end_line(p + std::countr_zero(pairs), extra_after);
    start_line(p + (64 - std::countl_zero(pairs)), extra_);
}

// The block of 64 bytes from `p`, read at `bytes`.
[[gnu::always_inline]] inline void FirstLevel::block(Pos p, const unsigned char* bytes) {
    // once a high byte surely shows, the others matter no more
    const BlockClasses c = classify_block(bytes, WEIGHTS, !color_, !shown_high_);
    const std::size_t extra_after = extra_ + c.extra;
    // the second line feed of each pair
    const std::uint64_t pairs = c.line_feeds & ((c.line_feeds << 1) | lf_before_);
    lf_before_ = c.line_feeds >> 63;
    if (c.highs != 0) any_high_ = true;
    // between two of these the walk's state changes only at a ">"
    const std::uint64_t events = c.lts | (shown_high_ ? 0 : c.highs);
    std::uint64_t after = ~std::uint64_t{0};  // the bits after the last event
    for (std::uint64_t bits = events; bits != 0; bits &= bits - 1) {
        const int i = std::countr_zero(bits);
        const std::uint64_t bit = std::uint64_t{1} << i;
        const std::uint64_t below = bit - 1;
        line_ends(pairs & after & below, c.gts & after & below, p, extra_after);
        note_gts(c.gts & below, p);
        if ((c.lts & bit) != 0) {
            lt(p + i);
        } else if (outside_tags() && param_ <= 0) {
            shown_high_ = true;
        }
        after = ~(below | bit);
    }
    line_ends(pairs & after, c.gts & after, p, extra_after);
    note_gts(c.gts, p);
    extra_ = extra_after;
}

RenderedBound FirstLevel::run() {
    start_ = from_;
    Pos p = from_;
    for (; end_ - p >= BLOCK; p += BLOCK) {
        block(p, b_ + p);
        // a line this long makes both renderings too long
        if (static_cast<std::size_t>(p + BLOCK - start_) > give_up_) return {};
    }
    if (p < end_) {
        unsigned char tail[BLOCK] = {};
        std::memcpy(tail, b_ + p, static_cast<std::size_t>(end_ - p));
        block(p, tail);
    }
    end_line(end_, extra_);
    RenderedBound bound;
    bound.known = true;
    // a byte above 127 that may be hidden leaves both open
    const bool high_known = !any_high_ || shown_high_;
    bound.plain_line = high_known ? plain_line_ : UNBOUNDED;
    bound.html_line = high_known && !color_ ? html_line_ : UNBOUNDED;
    bound.plain_high = bound.html_high = any_high_;
    return bound;
}

// The "--" and "-<" of the body [p, end).
void note_dashes(RenderedBound& bound, const unsigned char* bytes, Pos p, Pos end) {
    for (;;) {
        const void* hit = p < end ? std::memchr(bytes + p, '-', static_cast<std::size_t>(end - p)) : nullptr;
        if (hit == nullptr) return;
        const Pos at = static_cast<const unsigned char*>(hit) - bytes;
        if (at + 1 >= end) return;
        const unsigned char next = bytes[at + 1];
        if (next == '<') bound.dash_before_anything = true;
        if (next == '-') {
            const unsigned char after = at + 2 < end ? bytes[at + 2] : '\n';
            if (after == '<' || after == '\n') bound.dash_before_anything = true;
            // ">" and "&" are written as entities in HTML
            if (after == '>') bound.after_dashes.set('&');
            bound.after_dashes.set(fold_ascii(after));
            bound.after_dashes.set(upper_ascii(after));
        }
        if (bound.dash_before_anything) return;
        p = at + 1;
    }
}

}  // namespace

RenderedBound first_level_bound(const MessageText& text, Pos body_start, std::size_t give_up) {
    RenderedBound bound = FirstLevel(text, body_start, give_up).run();
    if (bound.known) note_dashes(bound, text.bytes, body_start, text.last + 1);
    return bound;
}

RenderedBound bound_renderings(const MessageText& text, Pos body_start, std::size_t give_up) {
    RenderedBound bound = FirstLevel(text, body_start, give_up).run();
    const bool plain = bound.known && bound.plain_line <= give_up;
    const bool html = bound.known && bound.html_line <= give_up;
    if (!plain || !html) {
        // the walk followed for what the first level leaves open
        const RenderedBound exact = Bounder(text, give_up, !plain, !html).run(body_start);
        if (exact.known) {
            RenderedBound both = exact;
            if (plain)
                both.plain_line = bound.plain_line < exact.plain_line ? bound.plain_line : exact.plain_line;
            if (html) both.html_line = bound.html_line < exact.html_line ? bound.html_line : exact.html_line;
            bound = both;
        } else if (!plain && !html) {
            return {};
        }
    }
    note_dashes(bound, text.bytes, body_start, text.last + 1);
    return bound;
}

std::optional<PartEncoding> bounded_encoding(const RenderedBound& bound, HeaderVariant variant,
                                             const unsigned char* title, std::size_t title_size,
                                             std::span<const std::string> delimiters) {
    if (!bound.known) return std::nullopt;
    for (const std::string& d : delimiters) {
        // "--" and the boundary's first byte
        if (d.size() > 2 &&
            (bound.dash_before_anything || bound.after_dashes.test(static_cast<unsigned char>(d[2]))))
            return std::nullopt;
    }
    if (variant != HeaderVariant::html) {
        if (bound.plain_line > MAX_LINE_LENGTH) return std::nullopt;
        return bound.plain_high ? PartEncoding::eight_bit : PartEncoding::seven_bit;
    }
    // the title line: "&", "<" and ">" written as entities
    const auto size = static_cast<Pos>(title_size);
    std::size_t title_line = TITLE_LINE;
    bool title_high = false;
    for (Pos p = 0; p < size; ++p) {
        const unsigned char c = title[p];
        title_line += 1 + (c == '<' ? HTML_LT - 1 : entity_extra(c));
        title_high = title_high || c >= 0x80;
        // a line of the title's own that may begin with "--"
        if (c == '\n' && p + 1 < size && title[p + 1] == '-' && !delimiters.empty()) return std::nullopt;
    }
    if (bound.html_line > MAX_LINE_LENGTH || title_line > MAX_LINE_LENGTH || HTML_HEAD_LINE > MAX_LINE_LENGTH)
        return std::nullopt;
    return bound.html_high || title_high ? PartEncoding::eight_bit : PartEncoding::seven_bit;
}
