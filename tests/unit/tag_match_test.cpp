// The tag-name matcher against a model that compares every name of the
// vocabulary byte by byte: each name in any letter case, with each of its
// bytes changed to its neighbours and to the byte that differs from it in
// the case bit only, followed by any byte, and cut short anywhere. Each
// "<" lies at a varying distance before an unreadable page, so a read past
// the message's end faults.
#include "enriched/tag_match.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support.h"

namespace {

// The vocabulary compared one name at a time, without regard to case.
TagMatch model_match(std::string_view after) {
    bool truncated = false;
    for (const EnrichedTagName& name : ENRICHED_TAGS) {
        const std::size_t n = name.name.size() < after.size() ? name.name.size() : after.size();
        bool agree = true;
        for (std::size_t k = 0; k < n; ++k) {
            agree = agree && fold_ascii(static_cast<unsigned char>(after[k])) ==
                                 static_cast<unsigned char>(name.name[k]);
        }
        if (!agree) continue;
        if (n == name.name.size()) return {TagMatchKind::found, name.tag};
        truncated = true;
    }
    return {truncated ? TagMatchKind::truncated : TagMatchKind::none};
}

// Matches what follows a "<" that has `tail` more bytes after `after`.
void expect_as_model(const std::string& after, std::size_t tail) {
    const std::string body = "<" + after + std::string(tail, 'z');
    GuardedMessage guarded(body);
    const TagMatch got = find_tag(guarded.text(), 0);
    const TagMatch want = model_match(body.substr(1));
    EXPECT_EQ(got.kind, want.kind) << '"' << escaped(body) << '"';
    if (want.kind == TagMatchKind::found) {
        EXPECT_EQ(got.tag, want.tag) << '"' << escaped(body) << '"';
    }
}

TEST(TagMatch, agreesWithTheNamesComparedOneByOne) {
    for (const EnrichedTagName& entry : ENRICHED_TAGS) {
        const std::string name(entry.name);
        for (const std::size_t tail : {0, 1, 3, 8, 12}) {
            // as it stands, upper-cased, and with every other letter upper-cased
            std::string upper = name;
            std::string mixed = name;
            for (std::size_t k = 0; k < name.size(); ++k) {
                upper[k] = static_cast<char>(upper_ascii(static_cast<unsigned char>(name[k])));
                if (k % 2 == 1) mixed[k] = upper[k];
            }
            for (const std::string& spelled : {name, upper, mixed}) {
                expect_as_model(spelled + ">", tail);
                expect_as_model(spelled + "face>", tail);  // a prefix match
                // cut short anywhere
                for (std::size_t cut = 0; cut < spelled.size(); ++cut)
                    expect_as_model(spelled.substr(0, cut), tail);
            }
            // each byte changed: a neighbour, or the case bit flipped ("/" to
            // 0x0F, which looks like "/" once the case bit is set)
            for (std::size_t k = 0; k < name.size(); ++k) {
                const auto c = static_cast<unsigned char>(name[k]);
                for (const unsigned char changed :
                     {static_cast<unsigned char>(c + 1), static_cast<unsigned char>(c - 1),
                      static_cast<unsigned char>(c ^ 0x20), static_cast<unsigned char>(c ^ 0x80)}) {
                    std::string wrong = name;
                    wrong[k] = static_cast<char>(changed);
                    expect_as_model(wrong + ">", tail);
                }
            }
        }
    }
}

}  // namespace
