// The font and emphasis state behind the FONT, B, I, U and TT elements of one
// HTML document, and the font tags that change it. Exactly one FONT element is
// open at any moment; a change of size or colour replaces it.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/message_text.h"
#include "core/out_stream.h"
#include "html/color.h"

// The fourteen font tags, in the order of the tag table that finds them.
enum class FontTag : std::uint8_t {
    bigger, bigger_close, bold, bold_close, color, color_close, fixed, fixed_close,
    italic, italic_close, smaller, smaller_close, underline, underline_close,
};

// Starts as the frame's own FONT element states it: size 3, colour black.
// Counts have no floor and no ceiling; an emphasis kind is open while its
// count is above zero.
struct FontState {
    std::int64_t size = 3;
    char colour[COLOUR_SIZE] = {'0', '0', '0', '0', '0', '0', '\0'};
    std::int64_t bold_count = 0;
    std::int64_t italic_count = 0;
    std::int64_t underline_count = 0;
    std::int64_t fixed_count = 0;
    std::int64_t bigger_count = 0;
    std::int64_t smaller_count = 0;
};

// What a font tag does to the state: an emphasis kind opens or closes one
// element; the size tags move a count and compute the size afresh.
enum class FontKind : std::uint8_t { emphasis, bigger, smaller, size_close, colour, colour_close };

struct FontEffect {
    std::string_view name;
    FontKind kind;
    std::int64_t FontState::*count;  // the count that the tag moves, if any
    int step;                        // +1 for an opening tag, -1 for a closing one
    std::string_view written;        // emphasis only: the element tag written
};

// Indexed by FontTag.
inline constexpr FontEffect FONT_EFFECTS[] = {
    {"bigger", FontKind::bigger, &FontState::bigger_count, +1, ""},
    {"/bigger", FontKind::size_close, &FontState::bigger_count, -1, ""},
    {"bold", FontKind::emphasis, &FontState::bold_count, +1, "<B>"},
    {"/bold", FontKind::emphasis, &FontState::bold_count, -1, "</B>"},
    {"color", FontKind::colour, nullptr, 0, ""},
    {"/color", FontKind::colour_close, nullptr, 0, ""},
    {"fixed", FontKind::emphasis, &FontState::fixed_count, +1, "<TT>"},
    {"/fixed", FontKind::emphasis, &FontState::fixed_count, -1, "</TT>"},
    {"italic", FontKind::emphasis, &FontState::italic_count, +1, "<I>"},
    {"/italic", FontKind::emphasis, &FontState::italic_count, -1, "</I>"},
    {"smaller", FontKind::smaller, &FontState::smaller_count, +1, ""},
    {"/smaller", FontKind::size_close, &FontState::smaller_count, -1, ""},
    {"underline", FontKind::emphasis, &FontState::underline_count, +1, "<U>"},
    {"/underline", FontKind::emphasis, &FontState::underline_count, -1, "</U>"},
};

inline constexpr const FontEffect& font_effect(FontTag tag) {
    return FONT_EFFECTS[static_cast<std::size_t>(tag)];
}

// The size and colour tags, which replace the FONT element: apply_font_tag
// hands them here.
Pos apply_size_or_colour_tag(OutStream& out, FontState& font, const MessageText& m, Pos lt, FontTag tag,
                             bool nofill_open);

// Carries out the font tag whose "<" is at `lt` and returns where the body
// loop goes on: past the name and one byte, or for "color" past the closing
// param tag of its parameter. While nofill is open nothing is written and only
// "/color" changes the state. A colour whose parameter runs out of body
// changes nothing and returns `last` + 1: nothing more of the body is shown.
// The emphasis tags, most of all font tags, are carried out here in line.
inline Pos apply_font_tag(OutStream& out, FontState& font, const MessageText& m, Pos lt, FontTag tag,
                          bool nofill_open) {
    const FontEffect& effect = font_effect(tag);
    if (effect.kind != FontKind::emphasis) return apply_size_or_colour_tag(out, font, m, lt, tag, nofill_open);
    const Pos next = lt + static_cast<Pos>(effect.name.size()) + 2;
    if (nofill_open) return next;
    font.*effect.count += effect.step;
    // written whatever the count was
    emit_bytes(out, reinterpret_cast<const unsigned char*>(effect.written.data()), effect.written.size());
    return next;
}

// Replaces the open FONT element with one that states `size` and `colour`,
// closing the open emphasis kinds before it (B, I, U, TT) and reopening them
// inside it (TT, U, I, B), each once whatever its count.
void write_font_change(OutStream& out, std::int64_t size, const char* colour, std::int64_t bold_count,
                       std::int64_t italic_count, std::int64_t underline_count, std::int64_t fixed_count);
