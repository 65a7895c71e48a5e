// The font tags: emphasis elements, the size arithmetic, the capture of a
// color parameter, and the font change that replaces the FONT element.
#include "html/font_state.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

#include "core/byte_kernels.h"
#include "html/emit_fixed.h"

namespace {

constexpr char BLACK[] = "000000";

// The emphasis kinds open around a font change, one bit each.
constexpr unsigned OPEN_BOLD = 1;
constexpr unsigned OPEN_ITALIC = 2;
constexpr unsigned OPEN_UNDERLINE = 4;
constexpr unsigned OPEN_FIXED = 8;

// The elements that close (B I U TT) or reopen (TT U I B) the open kinds,
// for each set of them. The text is padded so that it is copied whole.
struct EmphasisPiece {
    char text[24] = {};
    std::size_t size = 0;
};

constexpr std::array<EmphasisPiece, 16> make_pieces(bool closing) {
    constexpr std::string_view CLOSE[] = {"</B>", "</I>", "</U>", "</TT>"};
    constexpr std::string_view OPEN[] = {"<TT>", "<U>", "<I>", "<B>"};
    constexpr unsigned CLOSE_ORDER[] = {OPEN_BOLD, OPEN_ITALIC, OPEN_UNDERLINE, OPEN_FIXED};
    constexpr unsigned OPEN_ORDER[] = {OPEN_FIXED, OPEN_UNDERLINE, OPEN_ITALIC, OPEN_BOLD};
    std::array<EmphasisPiece, 16> pieces{};
    for (unsigned open = 0; open < 16; ++open) {
        for (std::size_t k = 0; k < 4; ++k) {
            if ((open & (closing ? CLOSE_ORDER[k] : OPEN_ORDER[k])) == 0) continue;
            for (const char c : closing ? CLOSE[k] : OPEN[k]) pieces[open].text[pieces[open].size++] = c;
        }
    }
    return pieces;
}

constexpr auto CLOSING = make_pieces(true);
constexpr auto OPENING = make_pieces(false);

// The FONT element that replaces the open one, in three pieces around its
// size and color.
constexpr std::string_view FONT_START = "</FONT><FONT SIZE=\"";
constexpr std::string_view FONT_MIDDLE = "\" COLOR=\"#";
constexpr std::string_view FONT_END = "\">";

// The element with a one-digit size, as a padded text to copy whole and
// where its digit and color go.
struct FontElement {
    char text[48] = {};
    std::size_t size = 0;
    std::size_t size_at = 0;
    std::size_t color_at = 0;
};

constexpr FontElement make_font_element() {
    FontElement element;
    const auto append = [&element](std::string_view text) {
        for (const char c : text) element.text[element.size++] = c;
    };
    append(FONT_START);
    element.size_at = element.size;
    append("3");
    append(FONT_MIDDLE);
    element.color_at = element.size;
    append("000000");
    append(FONT_END);
    return element;
}

constexpr FontElement FONT_ELEMENT = make_font_element();

// The usual change whole, for each set of open kinds: the closing piece,
// the element with a one-digit size and the opening piece, padded so that
// it is copied whole, and where its digit and color go.
struct FontChange {
    char text[80] = {};
    std::size_t size = 0;
    std::size_t size_at = 0;
    std::size_t color_at = 0;
};

constexpr std::array<FontChange, 16> make_font_changes() {
    std::array<FontChange, 16> changes{};
    for (unsigned open = 0; open < 16; ++open) {
        FontChange& change = changes[open];
        const auto append = [&change](const char* text, std::size_t n) {
            for (std::size_t k = 0; k < n; ++k) change.text[change.size++] = text[k];
        };
        append(CLOSING[open].text, CLOSING[open].size);
        change.size_at = change.size + FONT_ELEMENT.size_at;
        change.color_at = change.size + FONT_ELEMENT.color_at;
        append(FONT_ELEMENT.text, FONT_ELEMENT.size);
        append(OPENING[open].text, OPENING[open].size);
    }
    return changes;
}

constexpr auto FONT_CHANGES = make_font_changes();

// The longest change: both pieces and the element copied whole, the longest
// size written.
constexpr std::size_t CHANGE_MAX = 160;
static_assert(2 * sizeof(EmphasisPiece::text) + sizeof FONT_ELEMENT.text <= CHANGE_MAX);

// The change put together piece by piece, for any size: in the stream's
// buffer where it fits, else on the stack, and out as one block.
[[gnu::noinline]] void write_change_in_pieces(OutStream& out, unsigned open, std::int64_t size,
                                              const char* color) {
    std::size_t room = 0;
    unsigned char* const place = claim_room(out, CHANGE_MAX, room);
    char stack[CHANGE_MAX];
    char* const start = room == CHANGE_MAX ? reinterpret_cast<char*>(place) : stack;
    char* to = start;
    const auto piece = [&to](const EmphasisPiece& emphasis) {
        std::memcpy(to, emphasis.text, sizeof emphasis.text);
        to += emphasis.size;
    };
    const auto append = [&to](std::string_view text) {
        std::memcpy(to, text.data(), text.size());
        to += text.size();
    };
    piece(CLOSING[open]);
    if (size >= 0 && size <= 9) {
        // the one-digit size: the element copied whole, its digit and color
        // filled in
        std::memcpy(to, FONT_ELEMENT.text, sizeof FONT_ELEMENT.text);
        to[FONT_ELEMENT.size_at] = static_cast<char>('0' + size);
        std::memcpy(to + FONT_ELEMENT.color_at, color, COLOR_SIZE - 1);
        to += FONT_ELEMENT.size;
    } else {
        append(FONT_START);
        to = std::to_chars(to, to + 24, size).ptr;
        append(FONT_MIDDLE);
        append(std::string_view(color, COLOR_SIZE - 1));
        append(FONT_END);
    }
    piece(OPENING[open]);
    const auto n = static_cast<std::size_t>(to - start);
    if (start == stack) {
        emit_block(out, reinterpret_cast<const unsigned char*>(stack), n);
    } else {
        commit(out, n);
    }
}

// The emphasis kinds open, as OPEN_ bits.
constexpr unsigned open_kinds(std::int64_t bold_count, std::int64_t italic_count,
                              std::int64_t underline_count, std::int64_t fixed_count) {
    return (bold_count > 0 ? OPEN_BOLD : 0u) | (italic_count > 0 ? OPEN_ITALIC : 0u) |
           (underline_count > 0 ? OPEN_UNDERLINE : 0u) | (fixed_count > 0 ? OPEN_FIXED : 0u);
}

// Replaces the FONT element (write_font_change). The usual one-digit size:
// the whole change copied from its table entry into the stream's buffer,
// its digit and color filled in.
[[gnu::always_inline]] inline void write_change(OutStream& out, unsigned open, std::int64_t size,
                                                const char* color) {
    if (size >= 0 && size <= 9) {
        const FontChange& change = FONT_CHANGES[open];
        std::size_t room = 0;
        unsigned char* const place = claim_room(out, sizeof change.text, room);
        if (room == sizeof change.text) {
            std::memcpy(place, change.text, sizeof change.text);
            place[change.size_at] = static_cast<unsigned char>('0' + size);
            std::memcpy(place + change.color_at, color, COLOR_SIZE - 1);
            commit(out, change.size);
            return;
        }
    }
    write_change_in_pieces(out, open, size, color);
}

// The first `c` at or after `from` within the message, or -1.
Pos find_in_message(const MessageText& m, Pos from, unsigned char c) {
    const Pos end = m.last + 1;
    if (from >= end) return -1;
    const Pos at = find_first_of3(m.bytes, from, end, c, c, c);
    return at >= end ? -1 : at;
}

// The bytes before `n` of a word, as a mask.
constexpr Word low_bytes(std::size_t n) { return n >= 8 ? ~Word{0} : (Word{1} << (8 * n)) - 1; }

// The parameter [start, close) as it stands when it is kept whole, with no
// blank to drop and no zero byte to end it: the common case, tested two
// words at a time. Else an empty view without data. The caller has made
// sure that close + 8 bytes lie in the message, so the two words at `start`
// of a parameter that could be kept whole do too.
std::string_view plain_parameter(const MessageText& m, Pos start, Pos close) {
    const auto n = static_cast<std::size_t>(close - start);
    if (n > PARAM_TEXT_MAX) return {};
    static_assert(PARAM_TEXT_MAX + 2 <= 16, "two words from `start` end within the closing tag");
    const unsigned char* at = m.bytes + start;
    const auto stray = [](Word word) { return byte_bits(word, ' ') | zero_byte_bits(word); };
    // a false alarm only ever stands above a true hit, so masking keeps it exact
    if ((stray(load_word(at)) & low_bytes(n)) != 0) return {};
    if (n > 8 && (stray(load_word(at + 8)) & low_bytes(n - 8)) != 0) return {};
    return {reinterpret_cast<const char*>(at), n};
}

[[gnu::always_inline]] inline void emit_font_change(OutStream& out, const FontState& font) {
    write_change(out, open_kinds(font.bold_count, font.italic_count, font.underline_count, font.fixed_count),
                 font.size, font.color);
}

// "color" at `lt`: the parameter is the text between the first "<" after the
// name (taken for "<param>", 7 bytes not compared) and the next "<" (taken for
// "</param>", 8 bytes not compared). Blanks are dropped wherever they stand;
// of the rest the first PARAM_TEXT_MAX bytes are kept.
[[gnu::noinline]] Pos capture_color(OutStream& out, FontState& font, const MessageText& m, Pos lt,
                                    bool nofill_open) {
    const Pos body_end = m.last + 1;
    // "<color><param>": the "<" right after the name's ">" is the usual
    // case, taken without a search
    const Pos open = lt + 7 <= m.last && m.bytes[lt + 6] != '<' && m.bytes[lt + 7] == '<'
                         ? lt + 7
                         : find_in_message(m, lt + 6, '<');
    if (open < 0) return body_end;
    const Pos start = open + 7;
    const Pos close = find_in_message(m, start, '<');
    // a parameter that runs out of body changes nothing, and ends the body
    if (close < 0 || close + 7 > m.last) return body_end;

    if (nofill_open) return close + 8;
    const std::string_view whole = plain_parameter(m, start, close);
    if (whole.data() != nullptr) {
        // at most PARAM_TEXT_MAX bytes, the closing tag after them
        static_assert(PARAM_TEXT_MAX <= ColorCache::KEY_MAX);
        std::memcpy(font.color, font.colors.hex(whole), COLOR_SIZE);
        emit_font_change(out, font);
        return close + 8;
    }
    char param_text[PARAM_TEXT_MAX + 1] = {};
    std::size_t kept = 0;
    std::size_t text_length = PARAM_TEXT_MAX + 1;  // the kept bytes up to a zero byte
    for (Pos p = start; p < close && kept < PARAM_TEXT_MAX; ++p) {
        const unsigned char c = m.bytes[p];
        if (c == ' ') continue;
        if (c == '\0' && text_length > kept) text_length = kept;
        param_text[kept++] = static_cast<char>(c);
    }
    // the parameter is a zero-terminated text: a zero byte ends it
    color_to_hex(std::string_view(param_text, text_length < kept ? text_length : kept), font.color);
    emit_font_change(out, font);
    return close + 8;
}

}  // namespace

namespace {

// What a size tag or "/color" does, in a few bytes: the counts it moves and
// the rule of the size computed then, or the color made black.
struct SizeStep {
    std::int8_t bigger = 0;
    std::int8_t smaller = 0;
    SizeRule rule = SizeRule::three_or_more;
    bool black = false;
};

constexpr auto SIZE_STEPS = [] {
    TagEffects<SizeStep> steps{};
    for (std::size_t i = 0; i < ENRICHED_TAG_COUNT; ++i) {
        const FontEffect& effect = FONT_EFFECTS.by_tag[i];
        SizeStep& step = steps.by_tag[i];
        step.rule = effect.size_rule;
        step.black = effect.kind == FontKind::color_close;
        if (effect.kind != FontKind::size) continue;
        if (effect.count == &FontState::bigger_count) {
            step.bigger = static_cast<std::int8_t>(effect.step);
        } else if (effect.count == &FontState::smaller_count) {
            step.smaller = static_cast<std::int8_t>(effect.step);
        } else {
            throw "a size tag moves the bigger or the smaller count";
        }
    }
    return steps;
}();

}  // namespace

void apply_size_or_black(OutStream& out, FontState& font, EnrichedTag tag, bool nofill_open) {
    const SizeStep step = SIZE_STEPS[tag];
    if (step.black) {
        // inside nofill the color still goes back to black, unwritten
        std::memcpy(font.color, BLACK, COLOR_SIZE);
    } else {
        if (nofill_open) return;
        font.bigger_count += step.bigger;
        font.smaller_count += step.smaller;
        font.size_rule = step.rule;
        font.size = size_by_rule(step.rule, font.bigger_count - font.smaller_count);
    }
    if (!nofill_open) emit_font_change(out, font);
}

Pos apply_size_or_color_tag(OutStream& out, FontState& font, const MessageText& m, Pos lt, EnrichedTag tag,
                            bool nofill_open) {
    // the parameter is consumed inside nofill too
    if (FONT_EFFECTS[tag].kind == FontKind::color) return capture_color(out, font, m, lt, nofill_open);
    apply_size_or_black(out, font, tag, nofill_open);
    return past_tag(lt, tag);
}

void write_font_change(OutStream& out, std::int64_t size, const char* color, std::int64_t bold_count,
                       std::int64_t italic_count, std::int64_t underline_count, std::int64_t fixed_count) {
    write_change(out, open_kinds(bold_count, italic_count, underline_count, fixed_count), size, color);
}
