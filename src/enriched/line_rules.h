// What the plain and terminal renderings share beyond the walk: the counts
// that decide emphasis, fill and hidden parameter text, the owed line
// break, and the tags that move them. Each rendering's table of effects
// starts from these rows and adds its own.
#pragma once

#include <cstddef>

#include "core/message_text.h"
#include "enriched/enriched_tags.h"

// Where a rendering stands between two bytes of a body. Counts have no
// floor: a closing tag without its opening tag makes the next opening tag of
// that kind ineffective. A count can never outgrow the body, so Pos cannot
// overflow.
struct LineCounts {
    Pos bold_count = 0;
    Pos italic_count = 0;
    Pos underline_count = 0;
    Pos nofill_count = 0;
    Pos param_count = 0;
    Pos pending_breaks = 0;  // any value above zero owes exactly one line feed

    bool operator==(const LineCounts&) const = default;
    bool emphasis() const { return bold_count > 0 || italic_count > 0 || underline_count > 0; }
    bool filling() const { return nofill_count <= 0; }
};

// The count a tag moves, and by how much: `count` for a rendering that
// extends the counts, `which` for one that moves them by name, so that they
// can stay in registers.
enum class Counted : unsigned char { bold, italic, underline, nofill, param };

struct CountStep {
    Pos LineCounts::*count = nullptr;
    Pos step = 0;
    Counted which = Counted::bold;
};

// Moves the count named `which` by `step`; a switch over named fields, with
// no offset computed at run time.
inline void move_count(LineCounts& s, Counted which, Pos step) {
    switch (which) {
        case Counted::bold:
            s.bold_count += step;
            break;
        case Counted::italic:
            s.italic_count += step;
            break;
        case Counted::underline:
            s.underline_count += step;
            break;
        case Counted::nofill:
            s.nofill_count += step;
            break;
        case Counted::param:
            s.param_count += step;
            break;
    }
}

inline constexpr auto COUNTED_TAGS = tag_effects<CountStep>({
    {EnrichedTag::bold, {&LineCounts::bold_count, +1, Counted::bold}},
    {EnrichedTag::bold_close, {&LineCounts::bold_count, -1, Counted::bold}},
    {EnrichedTag::italic, {&LineCounts::italic_count, +1, Counted::italic}},
    {EnrichedTag::italic_close, {&LineCounts::italic_count, -1, Counted::italic}},
    {EnrichedTag::underline, {&LineCounts::underline_count, +1, Counted::underline}},
    {EnrichedTag::underline_close, {&LineCounts::underline_count, -1, Counted::underline}},
    {EnrichedTag::nofill, {&LineCounts::nofill_count, +1, Counted::nofill}},
    {EnrichedTag::nofill_close, {&LineCounts::nofill_count, -1, Counted::nofill}},
    {EnrichedTag::param, {&LineCounts::param_count, +1, Counted::param}},
    {EnrichedTag::param_close, {&LineCounts::param_count, -1, Counted::param}},
});

// center, flushboth, flushleft, flushright, opening or closing: inside a
// line each owes a line break.
constexpr bool is_justification(EnrichedTag tag) {
    switch (tag) {
        case EnrichedTag::center:
        case EnrichedTag::center_close:
        case EnrichedTag::flushboth:
        case EnrichedTag::flushboth_close:
        case EnrichedTag::flushleft:
        case EnrichedTag::flushleft_close:
        case EnrichedTag::flushright:
        case EnrichedTag::flushright_close:
            return true;
        default:
            return false;
    }
}

// A rendering's table: every counted tag given `counting(step)`, every
// justification tag `justify`, then `rows` over them.
template <class Effect, std::size_t N>
constexpr TagEffects<Effect> line_rule_effects(Effect (*counting)(CountStep), Effect justify,
                                               const TagEffectRow<Effect> (&rows)[N]) {
    TagEffects<Effect> table{};
    for (std::size_t i = 0; i < ENRICHED_TAG_COUNT; ++i) {
        const auto tag = static_cast<EnrichedTag>(i);
        if (COUNTED_TAGS[tag].count != nullptr) table.by_tag[i] = counting(COUNTED_TAGS[tag]);
        if (is_justification(tag)) table.by_tag[i] = justify;
    }
    for (const TagEffectRow<Effect>& row : rows) table.by_tag[static_cast<std::size_t>(row.tag)] = row.effect;
    return table;
}
