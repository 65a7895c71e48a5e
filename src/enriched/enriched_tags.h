// The enriched tag vocabulary: every tag name that a renderer gives an
// effect, one value each, and the two rules all renderers share about a
// recognised tag (how far it reaches, when a justification tag owes a
// break). A renderer keeps only its own effects, in a table indexed by
// EnrichedTag; a tag it gives no effect is an unknown tag to it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "core/message_text.h"

enum class EnrichedTag : std::uint8_t {
    bigger,
    bigger_close,
    bold,
    bold_close,
    center,
    center_close,
    color,
    color_close,
    excerpt,
    excerpt_close,
    fixed,
    fixed_close,
    flushboth,
    flushboth_close,
    flushleft,
    flushleft_close,
    flushright,
    flushright_close,
    italic,
    italic_close,
    nofill,
    nofill_close,
    param,
    param_close,
    smaller,
    smaller_close,
    underline,
    underline_close,
};

struct EnrichedTagName {
    std::string_view name;  // as it follows the "<", lower case
    EnrichedTag tag;
};

// Indexed by EnrichedTag. Names match as a prefix of the bytes after "<",
// so "<boldface>" is "bold".
inline constexpr EnrichedTagName ENRICHED_TAGS[] = {
    {"bigger", EnrichedTag::bigger},
    {"/bigger", EnrichedTag::bigger_close},
    {"bold", EnrichedTag::bold},
    {"/bold", EnrichedTag::bold_close},
    {"center", EnrichedTag::center},
    {"/center", EnrichedTag::center_close},
    {"color", EnrichedTag::color},
    {"/color", EnrichedTag::color_close},
    {"excerpt", EnrichedTag::excerpt},
    {"/excerpt", EnrichedTag::excerpt_close},
    {"fixed", EnrichedTag::fixed},
    {"/fixed", EnrichedTag::fixed_close},
    {"flushboth", EnrichedTag::flushboth},
    {"/flushboth", EnrichedTag::flushboth_close},
    {"flushleft", EnrichedTag::flushleft},
    {"/flushleft", EnrichedTag::flushleft_close},
    {"flushright", EnrichedTag::flushright},
    {"/flushright", EnrichedTag::flushright_close},
    {"italic", EnrichedTag::italic},
    {"/italic", EnrichedTag::italic_close},
    {"nofill", EnrichedTag::nofill},
    {"/nofill", EnrichedTag::nofill_close},
    {"param", EnrichedTag::param},
    {"/param", EnrichedTag::param_close},
    {"smaller", EnrichedTag::smaller},
    {"/smaller", EnrichedTag::smaller_close},
    {"underline", EnrichedTag::underline},
    {"/underline", EnrichedTag::underline_close},
};

inline constexpr std::size_t ENRICHED_TAG_COUNT = std::size(ENRICHED_TAGS);

// A renderer's effects, one per tag of the vocabulary. A tag given no row
// keeps the effect's default value, which means "no effect": to that
// renderer it is an unknown tag.
template <class Effect>
struct TagEffects {
    Effect by_tag[ENRICHED_TAG_COUNT]{};
    constexpr const Effect& operator[](EnrichedTag tag) const {
        return by_tag[static_cast<std::size_t>(tag)];
    }
};

template <class Effect>
struct TagEffectRow {
    EnrichedTag tag;
    Effect effect;
};

// A renderer's table from the rows of the tags it gives an effect, in any
// order, each tag once at most.
template <class Effect, std::size_t N>
constexpr TagEffects<Effect> tag_effects(const TagEffectRow<Effect> (&rows)[N]) {
    TagEffects<Effect> table{};
    bool given[ENRICHED_TAG_COUNT] = {};
    for (const TagEffectRow<Effect>& row : rows) {
        const auto i = static_cast<std::size_t>(row.tag);
        if (given[i]) throw "a tag has one row at most";
        given[i] = true;
        table.by_tag[i] = row.effect;
    }
    return table;
}

constexpr std::string_view tag_name(EnrichedTag tag) {
    return ENRICHED_TAGS[static_cast<std::size_t>(tag)].name;
}

// A matcher takes the first name that fits; that is the only one while no
// name is a prefix of another, so the order of the table does not matter.
constexpr bool vocabulary_is_sound() {
    for (std::size_t i = 0; i < ENRICHED_TAG_COUNT; ++i) {
        if (static_cast<std::size_t>(ENRICHED_TAGS[i].tag) != i) return false;
        for (std::size_t k = 0; k < ENRICHED_TAG_COUNT; ++k) {
            if (i != k && ENRICHED_TAGS[k].name.starts_with(ENRICHED_TAGS[i].name)) return false;
        }
    }
    return true;
}
static_assert(vocabulary_is_sound());

// How far each tag reaches from its "<": the "<", the name and one byte
// more, whatever that byte is. A table of bytes, read in one load.
inline constexpr auto TAG_REACH = [] {
    std::array<std::uint8_t, ENRICHED_TAG_COUNT> reach{};
    for (std::size_t i = 0; i < ENRICHED_TAG_COUNT; ++i) {
        reach[i] = static_cast<std::uint8_t>(ENRICHED_TAGS[i].name.size() + 2);
    }
    return reach;
}();

// Where the body goes on after a recognised tag whose "<" is at `lt`.
constexpr Pos past_tag(Pos lt, EnrichedTag tag) { return lt + TAG_REACH[static_cast<std::size_t>(tag)]; }

// A justification tag (center, flushleft, ...) that stands inside a line,
// with text on both sides, owes one line break to the next byte shown; at a
// line's start or end, or ending the body, it owes nothing.
inline bool justification_owes_break(const MessageText& m, Pos lt, Pos after) {
    return after <= m.last && !is_lf(m, lt - 1) && !is_lf(m, after);
}
