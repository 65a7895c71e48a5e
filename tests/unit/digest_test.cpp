// The journal's digest: the published values of its construction, and the
// same value however a stream is cut into pieces (the journal feeds it
// blocks and messages of any size).
#include "fs/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::uint64_t digest_of(const std::string& text) {
    Digest digest;
    digest.add(text.data(), text.size());
    return digest.value();
}

TEST(Digest, KnownValues) {
    const struct {
        std::string text;
        std::uint64_t value;
    } cases[] = {{"", 0xEF46DB3751D8E999ULL}, {"a", 0xD24EC4F1A98C6E5BULL}, {"abc", 0x44BC2CF5AD770999ULL}};
    for (const auto& c : cases) EXPECT_EQ(digest_of(c.text), c.value) << '"' << c.text << '"';
}

TEST(Digest, PiecesGiveTheValueOfTheWhole) {
    std::string text;
    for (int i = 0; text.size() < 300; ++i) text += "From line " + std::to_string(i * 7919) + "\n";
    const std::uint64_t whole = digest_of(text);
    // every cut into two pieces, and pieces of every size up to two stripes
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        Digest digest;
        digest.add(text.data(), cut);
        digest.add(text.data() + cut, text.size() - cut);
        ASSERT_EQ(digest.value(), whole) << "cut at " << cut;
    }
    for (std::size_t piece = 1; piece <= 64; ++piece) {
        Digest digest;
        for (std::size_t at = 0; at < text.size(); at += piece)
            digest.add(text.data() + at, std::min(piece, text.size() - at));
        ASSERT_EQ(digest.value(), whole) << "pieces of " << piece;
    }
}

TEST(Digest, OneChangedByteChangesTheValue) {
    const std::string text(1000, 'x');
    const std::uint64_t whole = digest_of(text);
    for (std::size_t at : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{999}}) {
        std::string changed = text;
        changed[at] = 'y';
        EXPECT_NE(digest_of(changed), whole) << at;
    }
    EXPECT_NE(digest_of(text + "x"), whole);
}

}  // namespace
