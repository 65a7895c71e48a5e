// The one tag-name matcher, over the enriched vocabulary. A tag name matches
// as a prefix of the bytes after "<": only its own length is compared, so
// "<boldface>" counts as "bold".
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/ascii.h"
#include "core/byte_kernels.h"
#include "core/message_text.h"
#include "enriched/enriched_tags.h"

enum class TagMatchKind : unsigned char {
    found,      // `tag` names the tag
    truncated,  // the body ends while its bytes still agree with a name's start
    none,       // no name fits: an unrecognised tag
};

struct TagMatch {
    TagMatchKind kind = TagMatchKind::none;
    EnrichedTag tag = EnrichedTag::bigger;  // found only
};

// For each byte value, the entries of a table whose name begins with it
// (either case), one bit per entry in table order.
using TagIndex = std::array<std::uint32_t, 256>;

// The same for the second byte of a name, which is always a lower-case
// letter: a message byte with 0x20 set is that letter exactly when the byte
// is the letter in either case.
template <class Entry, std::size_t N>
constexpr TagIndex make_second_byte_index(const Entry (&table)[N]) {
    TagIndex index{};
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i].name.size() < 2) throw "a tag name has two bytes at least";
        index[static_cast<unsigned char>(table[i].name[1])] |= std::uint32_t{1} << i;
    }
    return index;
}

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

// Each name as 8-byte words for a compare without a byte loop: the head
// covers its first eight bytes (the first one left out: the index has
// matched it already), the tail its last eight when it is longer. Every byte
// of a name after the first is a lower-case letter, so a message byte equals
// it without regard to case exactly when the two differ in the case bit at
// most: the compare masks leave the case bits out.
struct NameWords {
    std::uint64_t head = 0;
    std::uint64_t head_mask = 0;
    std::uint64_t head_compare = 0;  // the bits of the head's bytes compared
    std::uint64_t tail = 0;
    std::uint64_t tail_mask = 0;
    std::uint64_t tail_compare = 0;
    std::size_t length = 0;
};

inline constexpr std::uint64_t CASE_BITS = 0x2020202020202020u;

template <class Entry, std::size_t N>
constexpr std::array<NameWords, N> make_name_words(const Entry (&table)[N]) {
    std::array<NameWords, N> words{};
    for (std::size_t i = 0; i < N; ++i) {
        const std::string_view name = table[i].name;
        words[i].length = name.size();
        for (std::size_t k = 1; k < name.size(); ++k) {
            if (name[k] < 'a' || name[k] > 'z')
                throw "a tag name is a lower-case letter after its first byte";
            const auto byte = static_cast<std::uint64_t>(static_cast<unsigned char>(name[k]));
            if (k < 8) {
                words[i].head |= byte << (8 * k);
                words[i].head_mask |= std::uint64_t{0xFF} << (8 * k);
            }
            if (name.size() > 8 && k >= name.size() - 8) {
                const std::size_t at = k - (name.size() - 8);
                words[i].tail |= byte << (8 * at);
                words[i].tail_mask |= std::uint64_t{0xFF} << (8 * at);
            }
        }
        words[i].head_compare = words[i].head_mask & ~CASE_BITS;
        words[i].tail_compare = words[i].tail_mask & ~CASE_BITS;
    }
    return words;
}

// True when the name (whose first byte is known to match) stands at `at`;
// the caller has made sure that max(8, name length) bytes are readable.
inline bool name_words_match(const NameWords& name, const unsigned char* at) {
    if (((load_word(at) ^ name.head) & name.head_compare) != 0) return false;
    return name.length <= 8 || ((load_word(at + name.length - 8) ^ name.tail) & name.tail_compare) == 0;
}

// The longest name of a table.
template <class Entry, std::size_t N>
constexpr std::size_t longest_name(const Entry (&table)[N]) {
    std::size_t longest = 0;
    for (const Entry& entry : table) longest = entry.name.size() > longest ? entry.name.size() : longest;
    return longest;
}

// The vocabulary's lookup tables, made once.
inline constexpr TagIndex TAG_FIRST_BYTE = make_tag_index(ENRICHED_TAGS);
inline constexpr TagIndex TAG_SECOND_BYTE = make_second_byte_index(ENRICHED_TAGS);
inline constexpr auto TAG_NAME_WORDS = make_name_words(ENRICHED_TAGS);
inline constexpr auto TAG_LONGEST =
    static_cast<Pos>(longest_name(ENRICHED_TAGS) > 8 ? longest_name(ENRICHED_TAGS) : 8);

// find_tag (below) for a "<" followed by fewer bytes than the longest name:
// `left` bytes of the message lie after it, from `at`. Out of line: it is
// rare, and kept out of the renderers' loops.
[[gnu::noinline]] inline TagMatch find_tag_near_end(const unsigned char* at, Pos left) {
    if (left <= 0) return {TagMatchKind::truncated};  // a "<" that is the body's last byte
    std::uint32_t candidates = TAG_FIRST_BYTE[at[0]];
    // with two bytes there, a name can match or be cut short only if both agree
    if (left >= 2) candidates &= TAG_SECOND_BYTE[at[1] | 0x20];
    const bool by_words = std::endian::native == std::endian::little && left >= 8;
    bool truncated = false;
    for (; candidates != 0; candidates &= candidates - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(candidates));
        const std::string_view name = ENRICHED_TAGS[i].name;
        const auto n = static_cast<Pos>(name.size());
        if (n <= left) {
            const bool match = by_words ? name_words_match(TAG_NAME_WORDS[i], at)
                                        : equal_fold_n(at, name.data(), name.size());
            if (match) return {TagMatchKind::found, ENRICHED_TAGS[i].tag};
        } else if (equal_fold_n(at, name.data(), static_cast<std::size_t>(left))) {
            truncated = true;
        }
    }
    return {truncated ? TagMatchKind::truncated : TagMatchKind::none};
}

// The common case's lookup: the first four bytes after the "<", letters
// folded to lower case, hashed to one slot of a table made at compile time.
// Only the names that begin with those four bytes can match, and they hash
// to the same slot: one name for all but the three flush tags (and their
// closings), which share theirs. A slot holds its name as words to compare:
// a letter without regard to case (its case bit left out), "/" exactly.
struct HashedName {
    std::uint64_t head = 0;          // the name's first eight bytes
    std::uint64_t head_compare = 0;  // the bits of them compared; none in an empty slot
    std::uint64_t tail = 0;          // its last eight, when it is longer
    std::uint64_t tail_compare = 0;
    std::size_t length = 0;
    TagMatchKind kind = TagMatchKind::none;  // found, or none for an empty slot
    EnrichedTag tag = EnrichedTag::bigger;
    bool shared = false;  // other names begin with the same four bytes
};

inline constexpr std::uint32_t TAG_HASH_MULTIPLIER = 0x333CA3A9u;
inline constexpr unsigned TAG_HASH_BITS = 5;

// The slot of the four bytes in `first_four` (the first in its low byte).
constexpr std::size_t tag_hash(std::uint32_t first_four) {
    return static_cast<std::uint32_t>((first_four | 0x20202020u) * TAG_HASH_MULTIPLIER) >>
           (32 - TAG_HASH_BITS);
}

template <class Entry, std::size_t N>
constexpr std::array<HashedName, std::size_t{1} << TAG_HASH_BITS> make_hashed_names(const Entry (&table)[N]) {
    std::array<HashedName, std::size_t{1} << TAG_HASH_BITS> slots{};
    std::uint32_t keys[std::size_t{1} << TAG_HASH_BITS] = {};
    for (std::size_t i = 0; i < N; ++i) {
        const std::string_view name = table[i].name;
        if (name.size() < 4) throw "a tag name has four bytes at least";
        std::uint32_t key = 0;
        for (std::size_t k = 0; k < 4; ++k)
            key |= static_cast<std::uint32_t>(static_cast<unsigned char>(name[k])) << (8 * k);
        key |= 0x20202020u;
        HashedName& slot = slots[tag_hash(key)];
        if (slot.kind == TagMatchKind::found) {
            if (keys[tag_hash(key)] != key) throw "the multiplier gives two beginnings one slot";
            slot.shared = true;
            continue;
        }
        keys[tag_hash(key)] = key;
        slot.kind = TagMatchKind::found;
        slot.tag = table[i].tag;
        slot.length = name.size();
        for (std::size_t k = 0; k < name.size(); ++k) {
            const auto byte = static_cast<std::uint64_t>(static_cast<unsigned char>(name[k]));
            const bool letter = name[k] >= 'a' && name[k] <= 'z';
            if (!letter && name[k] != '/') throw "a tag name is lower-case letters and a first \"/\"";
            const std::uint64_t compare = letter ? 0xDF : 0xFF;
            if (k < 8) {
                slot.head |= byte << (8 * k);
                slot.head_compare |= compare << (8 * k);
            }
            if (name.size() > 8 && k >= name.size() - 8) {
                const std::size_t at = k - (name.size() - 8);
                slot.tail |= byte << (8 * at);
                slot.tail_compare |= compare << (8 * at);
            }
        }
    }
    return slots;
}

inline constexpr auto TAG_HASHED_NAMES = make_hashed_names(ENRICHED_TAGS);

// find_tag (below) when every name fits in what is left after the "<" but
// the hashed slot holds several: the names that begin with the byte at `at`
// and the next are compared one by one. Out of line, as the rare case.
[[gnu::noinline]] inline TagMatch find_tag_among_several(const unsigned char* at) {
    for (std::uint32_t candidates = TAG_FIRST_BYTE[at[0]] & TAG_SECOND_BYTE[at[1] | 0x20]; candidates != 0;
         candidates &= candidates - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(candidates));
        // the vocabulary is indexed by its tags
        if (name_words_match(TAG_NAME_WORDS[i], at))
            return {TagMatchKind::found, static_cast<EnrichedTag>(i)};
    }
    return {TagMatchKind::none};
}

// Matches the bytes after the "<" at `lt` against the vocabulary. Only the
// names that begin with the four bytes after the "<" are compared. No byte
// after `last` is read: a name longer than what is left can only be
// `truncated` (when what is left agrees with its start) or skipped. No name
// of the vocabulary is a prefix of another, so a full match and a truncated
// one never compete.
inline TagMatch find_tag(const MessageText& m, Pos lt) {
    const Pos left = m.last - lt;  // bytes after the "<" that lie in the message
    const unsigned char* at = m.bytes + lt + 1;
    if (std::endian::native == std::endian::little && left >= TAG_LONGEST) {
        // the common case: every name fits in what is left, so none is cut
        // short
        const std::uint64_t word = load_word(at);
        const HashedName& name = TAG_HASHED_NAMES[tag_hash(static_cast<std::uint32_t>(word))];
        // an empty slot compares nothing and gives none
        if (((word ^ name.head) & name.head_compare) == 0 &&
            (name.length <= 8 || ((load_word(at + name.length - 8) ^ name.tail) & name.tail_compare) == 0)) {
            return {name.kind, name.tag};
        }
        if (name.shared) [[unlikely]]
            return find_tag_among_several(at);
        return {TagMatchKind::none};
    }
    return find_tag_near_end(at, left);
}

// The position after the first ">" that follows the "<" at `lt`, or -1 when
// the message holds none.
inline Pos skip_unknown_tag(const MessageText& m, Pos lt) {
    const Pos end = m.last + 1;
    const Pos gt = find_first_of3(m.bytes, lt + 1, end, '>', '>', '>');
    return gt >= end ? -1 : gt + 1;
}
