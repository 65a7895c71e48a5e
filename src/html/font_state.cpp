// The font tags: emphasis elements, the size arithmetic, the capture of a
// colour parameter, and the font change that replaces the FONT element.
#include "html/font_state.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "html/emit_short.h"

namespace {

constexpr char BLACK[] = "000000";

// The first `c` at or after `from` within the message, or -1.
Pos find_byte(const MessageText& m, Pos from, unsigned char c) {
    if (from > m.last) return -1;
    const void* hit = std::memchr(m.bytes + from, c, static_cast<std::size_t>(m.last - from + 1));
    return hit == nullptr ? -1 : static_cast<const unsigned char*>(hit) - m.bytes;
}

void emit_font_change(OutStream& out, const FontState& font) {
    write_font_change(out, font.size, font.colour, font.bold_count, font.italic_count,
                      font.underline_count, font.fixed_count);
}

// "color" at `lt`: the parameter is the text between the first "<" after the
// name (taken for "<param>", 7 bytes not compared) and the next "<" (taken for
// "</param>", 8 bytes not compared). Blanks are dropped wherever they stand;
// of the rest the first PARAM_TEXT_MAX bytes are kept.
Pos capture_colour(OutStream& out, FontState& font, const MessageText& m, Pos lt, bool nofill_open) {
    const Pos body_end = m.last + 1;
    const Pos open = find_byte(m, lt + 6, '<');
    if (open < 0) return body_end;
    const Pos start = open + 7;
    const Pos close = find_byte(m, start, '<');
    // a parameter that runs out of body changes nothing, and ends the body
    if (close < 0 || close + 7 > m.last) return body_end;

    char param_text[PARAM_TEXT_MAX + 1] = {};
    std::size_t kept = 0;
    for (Pos p = start; p < close && kept < PARAM_TEXT_MAX; ++p) {
        if (m.bytes[p] != ' ') param_text[kept++] = static_cast<char>(m.bytes[p]);
    }
    if (!nofill_open) {
        color_to_hex(param_text, font.colour);
        emit_font_change(out, font);
    }
    return close + 8;
}

}  // namespace

Pos apply_font_tag(OutStream& out, FontState& font, const MessageText& m, Pos lt, FontTag tag,
                   bool nofill_open) {
    const FontEffect& effect = font_effect(tag);
    const Pos next = lt + static_cast<Pos>(effect.name.size()) + 2;
    switch (effect.kind) {
        case FontKind::colour:
            // the parameter is consumed inside nofill too
            return capture_colour(out, font, m, lt, nofill_open);
        case FontKind::colour_close:
            // inside nofill the colour still goes back to black, unwritten
            std::memcpy(font.colour, BLACK, COLOUR_SIZE);
            if (!nofill_open) emit_font_change(out, font);
            return next;
        default:
            break;
    }
    if (nofill_open) return next;
    font.*effect.count += effect.step;
    const std::int64_t difference = font.bigger_count - font.smaller_count;
    switch (effect.kind) {
        case FontKind::emphasis:
            // written whatever the count was
            emit_fixed(out, effect.written);
            return next;
        case FontKind::bigger:
            // bounded above only
            font.size = std::min<std::int64_t>(3 + difference, 7);
            break;
        case FontKind::smaller:
            // bounded below only
            font.size = std::max<std::int64_t>(3 + difference, 1);
            break;
        case FontKind::size_close:
            // never below 3, no upper bound
            font.size = 3 + std::max<std::int64_t>(difference, 0);
            break;
        case FontKind::colour:
        case FontKind::colour_close:
            break;
    }
    emit_font_change(out, font);
    return next;
}

void write_font_change(OutStream& out, std::int64_t size, const char* colour, std::int64_t bold_count,
                       std::int64_t italic_count, std::int64_t underline_count, std::int64_t fixed_count) {
    // the whole change is put together here and written as one block
    char text[160];
    char* to = text;
    const auto append = [&to](std::string_view piece) {
        std::memcpy(to, piece.data(), piece.size());
        to += piece.size();
    };
    if (bold_count > 0) append("</B>");
    if (italic_count > 0) append("</I>");
    if (underline_count > 0) append("</U>");
    if (fixed_count > 0) append("</TT>");
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, size);
    append("</FONT><FONT SIZE=\"");
    append(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
    append("\" COLOR=\"#");
    append(std::string_view(colour, COLOUR_SIZE - 1));
    append("\">");
    if (fixed_count > 0) append("<TT>");
    if (underline_count > 0) append("<U>");
    if (italic_count > 0) append("<I>");
    if (bold_count > 0) append("<B>");
    emit_block(out, reinterpret_cast<const unsigned char*>(text), static_cast<std::size_t>(to - text));
}
