// The tag-name matcher that both renderers share. A tag name matches as a
// prefix of the bytes after "<": only its own length is compared, so
// "<boldface>" counts as "bold". Names are tried in table order.
#pragma once

#include <cstddef>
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

// Matches the bytes after the "<" at `lt` against `table` (entries with a
// `name` member). No byte after `last` is read: a name longer than what is
// left can only be `truncated` (when what is left agrees with its start) or
// skipped. No name of a table is a prefix of another, so a full match and a
// truncated one never compete.
template <class Entry, std::size_t N>
TagMatch find_tag(const MessageText& m, Pos lt, const Entry (&table)[N]) {
    const Pos after = lt + 1;
    const Pos left = m.last - lt;  // bytes after the "<" that lie in the message
    const unsigned char* at = m.bytes + after;
    bool truncated = false;
    for (std::size_t i = 0; i < N; ++i) {
        const std::string_view name = table[i].name;
        const auto n = static_cast<Pos>(name.size());
        if (n <= left) {
            if (equal_fold_n(at, name.data(), name.size())) return {TagMatchKind::found, i};
        } else if (left > 0 && equal_fold_n(at, name.data(), static_cast<std::size_t>(left))) {
            truncated = true;
        } else if (left == 0) {
            truncated = true;  // a "<" that is the body's last byte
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
