// The font and emphasis state behind the FONT, B, I, U and TT elements of one
// HTML document, and the font tags that change it. Exactly one FONT element is
// open at any moment; a change of size or color replaces it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/message_text.h"
#include "core/out_stream.h"
#include "enriched/color.h"
#include "enriched/enriched_tags.h"

// How a size tag bounds the size it computes.
enum class SizeRule : std::uint8_t {
    up_to_seven,    // bigger: bounded above only
    down_to_one,    // smaller: bounded below only
    three_or_more,  // a closing size tag: never below 3, no upper bound
};

// The size that a size tag under `rule` computes from the difference of the
// bigger and smaller counts.
constexpr std::int64_t size_by_rule(SizeRule rule, std::int64_t difference) {
    switch (rule) {
        case SizeRule::up_to_seven:
            return 3 + difference < 7 ? 3 + difference : 7;
        case SizeRule::down_to_one:
            return 3 + difference > 1 ? 3 + difference : 1;
        case SizeRule::three_or_more:
            break;
    }
    return 3 + (difference > 0 ? difference : 0);
}

// Starts as the frame's own FONT element states it: size 3, color black.
// Counts have no floor and no ceiling; an emphasis kind is open while its
// count is above zero.
struct FontState {
    std::int64_t size = 3;
    char color[COLOR_SIZE] = {'0', '0', '0', '0', '0', '0', '\0'};
    std::int64_t bold_count = 0;
    std::int64_t italic_count = 0;
    std::int64_t underline_count = 0;
    std::int64_t fixed_count = 0;
    std::int64_t bigger_count = 0;
    std::int64_t smaller_count = 0;
    SizeRule size_rule = SizeRule::three_or_more;  // the last size tag's
    ColorCache colors;                             // the digits of the color parameters seen so far
};

// What a font tag does to the state: an emphasis kind opens or closes one
// element; a size tag moves a count and computes the size afresh.
enum class FontKind : std::uint8_t { none, emphasis, size, color, color_close };

struct FontEffect {
    FontKind kind = FontKind::none;
    std::int64_t FontState::*count = nullptr;      // the count that the tag moves, if any
    int step = 0;                                  // +1 for an opening tag, -1 for a closing one
    std::string_view written;                      // emphasis only: the element tag written
    SizeRule size_rule = SizeRule::three_or_more;  // size tags only
    // `written` padded with zeros to eight bytes, stored whole and the
    // stream then told its length
    unsigned char padded[8] = {};
};

constexpr FontEffect emphasis_effect(std::int64_t FontState::*count, int step, std::string_view written) {
    FontEffect effect{FontKind::emphasis, count, step, written, SizeRule::three_or_more};
    if (written.size() > sizeof effect.padded) throw "an emphasis element fits in a word";
    for (std::size_t k = 0; k < written.size(); ++k)
        effect.padded[k] = static_cast<unsigned char>(written[k]);
    return effect;
}
constexpr FontEffect size_effect(std::int64_t FontState::*count, int step, SizeRule rule) {
    return {FontKind::size, count, step, "", rule};
}
constexpr FontEffect color_effect(FontKind kind) { return {kind, nullptr, 0, "", SizeRule::three_or_more}; }

// The fourteen font tags; the other tags of the vocabulary have none here.
inline constexpr auto FONT_EFFECTS = tag_effects<FontEffect>({
    {EnrichedTag::bigger, size_effect(&FontState::bigger_count, +1, SizeRule::up_to_seven)},
    {EnrichedTag::bigger_close, size_effect(&FontState::bigger_count, -1, SizeRule::three_or_more)},
    {EnrichedTag::smaller, size_effect(&FontState::smaller_count, +1, SizeRule::down_to_one)},
    {EnrichedTag::smaller_close, size_effect(&FontState::smaller_count, -1, SizeRule::three_or_more)},
    {EnrichedTag::bold, emphasis_effect(&FontState::bold_count, +1, "<B>")},
    {EnrichedTag::bold_close, emphasis_effect(&FontState::bold_count, -1, "</B>")},
    {EnrichedTag::fixed, emphasis_effect(&FontState::fixed_count, +1, "<TT>")},
    {EnrichedTag::fixed_close, emphasis_effect(&FontState::fixed_count, -1, "</TT>")},
    {EnrichedTag::italic, emphasis_effect(&FontState::italic_count, +1, "<I>")},
    {EnrichedTag::italic_close, emphasis_effect(&FontState::italic_count, -1, "</I>")},
    {EnrichedTag::underline, emphasis_effect(&FontState::underline_count, +1, "<U>")},
    {EnrichedTag::underline_close, emphasis_effect(&FontState::underline_count, -1, "</U>")},
    {EnrichedTag::color, color_effect(FontKind::color)},
    {EnrichedTag::color_close, color_effect(FontKind::color_close)},
});

// Carries out a size or color tag, which replaces the FONT element:
// apply_font_tag and the HTML renderer hand them here.
Pos apply_size_or_color_tag(OutStream& out, FontState& font, const MessageText& m, Pos lt, EnrichedTag tag,
                            bool nofill_open);

// Carries out a size tag (bigger, smaller, opening or closing) or
// "/color": moves its count and computes the size afresh, or makes the color
// black, and replaces the FONT element. While nofill is open nothing is
// written and only "/color" changes the state. It needs nothing of the
// message.
void apply_size_or_black(OutStream& out, FontState& font, EnrichedTag tag, bool nofill_open);

// An emphasis tag's effect, the few bytes that apply_emphasis_tag reads:
// its element padded to a word, the element's length, the count it moves
// and the step.
struct EmphasisStep {
    unsigned char padded[8] = {};
    std::int64_t FontState::*count = nullptr;
    std::int8_t step = 0;
    std::uint8_t size = 0;
};

inline constexpr auto EMPHASIS_STEPS = [] {
    TagEffects<EmphasisStep> steps{};
    for (std::size_t i = 0; i < ENRICHED_TAG_COUNT; ++i) {
        const FontEffect& effect = FONT_EFFECTS.by_tag[i];
        EmphasisStep& step = steps.by_tag[i];
        for (std::size_t k = 0; k < sizeof step.padded; ++k) step.padded[k] = effect.padded[k];
        step.count = effect.count;
        step.step = static_cast<std::int8_t>(effect.step);
        step.size = static_cast<std::uint8_t>(effect.written.size());
    }
    return steps;
}();

// Carries out the emphasis tag whose "<" is at `lt` (one that FONT_EFFECTS
// gives the emphasis kind) and returns where the body loop goes on: past the
// name and one byte. While nofill is open nothing is written and the state
// stays. It needs nothing of the message; in line, as the emphasis tags are
// most of all font tags.
inline Pos apply_emphasis_tag(OutStream& out, FontState& font, Pos lt, EnrichedTag tag, bool nofill_open) {
    const Pos next = past_tag(lt, tag);
    if (nofill_open) return next;
    const EmphasisStep& effect = EMPHASIS_STEPS[tag];
    font.*effect.count += effect.step;
    // written whatever the count was: eight bytes stored, its own kept (a
    // claim never gives fewer than 8 of the 8 asked)
    std::size_t room = 0;
    std::memcpy(claim_room(out, sizeof effect.padded, room), effect.padded, sizeof effect.padded);
    commit(out, effect.size);
    return next;
}

// Carries out the font tag whose "<" is at `lt` and returns where the body
// loop goes on: past the name and one byte, or for "color" past the closing
// param tag of its parameter. While nofill is open nothing is written and only
// "/color" changes the state. A color whose parameter runs out of body
// changes nothing and returns `last` + 1: nothing more of the body is shown.
// Only tags that FONT_EFFECTS gives an effect are handed here.
inline Pos apply_font_tag(OutStream& out, FontState& font, const MessageText& m, Pos lt, EnrichedTag tag,
                          bool nofill_open) {
    if (FONT_EFFECTS[tag].kind != FontKind::emphasis) {
        return apply_size_or_color_tag(out, font, m, lt, tag, nofill_open);
    }
    return apply_emphasis_tag(out, font, lt, tag, nofill_open);
}

// Replaces the open FONT element with one that states `size` and `color`,
// closing the open emphasis kinds before it (B, I, U, TT) and reopening them
// inside it (TT, U, I, B), each once whatever its count.
void write_font_change(OutStream& out, std::int64_t size, const char* color, std::int64_t bold_count,
                       std::int64_t italic_count, std::int64_t underline_count, std::int64_t fixed_count);
