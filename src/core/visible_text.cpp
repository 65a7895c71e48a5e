// Controls shown visibly: the UTF-8 rules that tell a C1 byte that is part
// of a character from one that stands alone.
#include "core/visible_text.h"

namespace {

bool in_range(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// The length of the well-formed UTF-8 character at p (its lead byte from
// 0x80 on), or 0 when the bytes there are none.
std::size_t utf8_length(const unsigned char* p, std::size_t left) {
    const unsigned char lead = p[0];
    // the second byte's range narrows for some leads: no overlong forms,
    // no surrogates, nothing past U+10FFFF
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (in_range(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (in_range(lead, 0xE0, 0xEF)) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (in_range(lead, 0xF0, 0xF4)) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (left < length || !in_range(p[1], low, high)) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!in_range(p[i], 0x80, 0xBF)) return 0;
    }
    return length;
}

}  // namespace

ShownUnit shown_unit(const unsigned char* p, std::size_t left) {
    const unsigned char c = p[0];
    if (c < 0x80) return {1, (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F};
    const std::size_t length = utf8_length(p, left);
    // U+0080 to U+009F: the lead byte 0xC2 and a second byte 0x80 to 0x9F
    if (length == 2) return {2, c == 0xC2 && p[1] <= 0x9F};
    if (length > 0) return {length, false};
    return {1, c <= 0x9F};
}

void emit_shown_control(OutStream& out, const unsigned char* p, std::size_t length) {
    // a C1 control, as a byte or in UTF-8, is its C0 twin marked "M-"
    unsigned char c = length == 2 ? p[1] : p[0];
    if (c >= 0x80) {
        emit_text(out, "M-");
        c = static_cast<unsigned char>(c & 0x7F);
    }
    emit_char(out, '^');
    emit_char(out, static_cast<unsigned char>(c ^ 0x40));
}

void emit_visible(OutStream& out, const unsigned char* bytes, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        // a run of bytes that show as they are goes out in one piece
        std::size_t run = i;
        ShownUnit unit;
        while (run < n && !(unit = shown_unit(bytes + run, n - run)).control) run += unit.length;
        if (run > i) emit_bytes(out, bytes + i, run - i);
        if (run == n) return;
        emit_shown_control(out, bytes + run, unit.length);
        i = run + unit.length;
    }
}
