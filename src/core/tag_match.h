// The tag-name matcher that both renderers share. A tag name matches as a
// prefix of the bytes after "<": only its own length is compared, so
// "<boldface>" counts as "bold". Names are tried in table order.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/ascii.h"
#include "core/message_text.h"

enum class TagMatchKind : unsigned char {
    found,      // `index` names the table entry
    truncated,  // the body ends while its bytes still agree with a name's start
    none,       // no name fits: an unrecognised tag
};

struct TagMatch {
    TagMatchKind kind = TagMatchKind::none;
    std::size_t index = 0;
};

// For each byte value, the entries of a table whose name begins with it
// (either case), one bit per entry in table order.
using TagIndex = std::array<std::uint32_t, 256>;

template <class Entry, std::size_t N>
constexpr TagIndex make_tag_index(const Entry (&table)[N]) {
    static_assert(N <= 32, "one bit per entry");
    TagIndex index{};
    for (std::size_t i = 0; i < N; ++i) {
        const auto first = static_cast<unsigned char>(table[i].name[0]);
        index[fold_ascii(first)] |= std::uint32_t{1} << i;
        index[upper_ascii(first)] |= std::uint32_t{1} << i;
    }
    return index;
}

// Matches the bytes after the "<" at `lt` against TABLE (entries with a
// `name` member). Only the names that begin with the byte after the "<" are
// compared, in table order. No byte after `last` is read: a name longer than
// what is left can only be `truncated` (when what is left agrees with its
// start) or skipped. No name of a table is a prefix of another, so a full
// match and a truncated one never compete.
template <const auto& TABLE>
TagMatch find_tag(const MessageText& m, Pos lt) {
    static constexpr TagIndex INDEX = make_tag_index(TABLE);
    const Pos left = m.last - lt;  // bytes after the "<" that lie in the message
    if (left <= 0) return {TagMatchKind::truncated, 0};  // a "<" that is the body's last byte
    const unsigned char* at = m.bytes + lt + 1;
    bool truncated = false;
    for (std::uint32_t candidates = INDEX[*at]; candidates != 0; candidates &= candidates - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(candidates));
        const std::string_view name = TABLE[i].name;
        const auto n = static_cast<Pos>(name.size());
        if (n <= left) {
            if (equal_fold_n(at, name.data(), name.size())) return {TagMatchKind::found, i};
        } else if (equal_fold_n(at, name.data(), static_cast<std::size_t>(left))) {
            truncated = true;
        }
    }
    return {truncated ? TagMatchKind::truncated : TagMatchKind::none, 0};
}

// The position after the first ">" that follows the "<" at `lt`, or -1 when
// the message holds none.
inline Pos skip_unknown_tag(const MessageText& m, Pos lt) {
    const Pos left = m.last - lt;
    if (left <= 0) return -1;
    const void* gt = std::memchr(m.bytes + lt + 1, '>', static_cast<std::size_t>(left));
    return gt == nullptr ? -1 : static_cast<const unsigned char*>(gt) - m.bytes + 1;
}
