// The charset lists: labels and their aliases, the entity's label read from
// its header, and the decoding into UTF-8 of the charsets on the second list.
#include "mime/charset.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "support.h"

namespace {

struct LabelCase {
    std::string_view label;
    CharsetKind kind;
    std::string_view name;  // empty for a label on neither list
};

constexpr CharsetKind STANDS = CharsetKind::as_it_stands;
constexpr CharsetKind DECODED = CharsetKind::decoded;
constexpr CharsetKind LEFT = CharsetKind::left;

constexpr LabelCase LABEL_CASES[] = {
    {"us-ascii", STANDS, "us-ascii"},
    {"ANSI_X3.4-1968", STANDS, "us-ascii"},
    {" \"UTF-8\" ", STANDS, "utf-8"},
    {"'latin1'", STANDS, "iso-8859-1"},
    {"ISO_8859-15", STANDS, "iso-8859-15"},
    {"iso-8859-11", STANDS, "tis-620"},
    {"x-mac-roman", STANDS, "macintosh"},
    {"csEUCKR", STANDS, "euc-kr"},
    {"Windows-1258", STANDS, "windows-1258"},
    {"UNICODE-1-1-UTF-7", DECODED, "UTF-7"},
    {"iso-2022-jp-1", DECODED, "ISO-2022-JP-2"},
    {"MS_Kanji", DECODED, "SHIFT_JIS"},
    {"cp936", DECODED, "GBK"},
    {"hz-gb-2312", DECODED, "HZ-GB-2312"},
    // registered by no one, or decoding to markup from bytes other than '<'
    {"utf7", LEFT, ""},
    {"cp037", LEFT, ""},
    {"mac_farsi", LEFT, ""},
    {"utf-16", LEFT, ""},
    {"", LEFT, ""},
    {"us-ascii-x", LEFT, ""},
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << '"' << c.label << '"'; }

class CharsetLabel : public testing::TestWithParam<LabelCase> {};

TEST_P(CharsetLabel, findsItsList) {
    const LabelCase& c = GetParam();
    const std::optional<KnownCharset> found = charset_by_label(c.label);
    if (c.kind == LEFT) {
        EXPECT_FALSE(found.has_value());
        return;
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->kind, c.kind);
    EXPECT_EQ(found->name, c.name);
}

INSTANTIATE_TEST_SUITE_P(labels, CharsetLabel, testing::ValuesIn(LABEL_CASES), NameBy<&LabelCase::label>());

struct EntityCase {
    std::string_view header;  // without the empty line
    CharsetKind kind;
    std::string_view label;
};

constexpr EntityCase ENTITY_CASES[] = {
    {"Subject: x", STANDS, ""},
    {"Content-Type: text/enriched", STANDS, ""},
    {"Content-Type: text/enriched; charset=koi8-r", STANDS, "koi8-r"},
    {"Content-Type: text/enriched;\n charset=\n  \"utf-7\"", DECODED, "utf-7"},
    {"Content-Type: text/enriched; charset*=utf-7''", LEFT, "charset*"},
    {"Content-Type: text/enriched;\n\tCHARSET*0=us-ascii", LEFT, "charset*"},
    {"Content-Type: text/enriched; charset=cp500", LEFT, "cp500"},
    // only the first Content-Type line counts
    {"Content-Type: text/enriched\nContent-Type: text/enriched; charset=utf-7", STANDS, ""},
};

void PrintTo(const EntityCase& c, std::ostream* os) { *os << '"' << escaped(c.header) << '"'; }

class EntityCharsetOf : public testing::TestWithParam<EntityCase> {};

TEST_P(EntityCharsetOf, readsTheFirstContentType) {
    const EntityCase& c = GetParam();
    for (const std::string& message : {std::string(c.header), std::string(c.header) + "\n\nbody"}) {
        GuardedMessage guarded(message);
        const EntityCharset found = entity_charset(guarded.text());
        EXPECT_EQ(found.charset.kind, c.kind) << escaped(message);
        EXPECT_EQ(found.label, c.label) << escaped(message);
    }
}

INSTANTIATE_TEST_SUITE_P(headers, EntityCharsetOf, testing::ValuesIn(ENTITY_CASES),
                         NameBy<&EntityCase::header>());

struct DecodeCase {
    std::string_view name;  // the decoder's
    std::string_view in;
    std::optional<std::string_view> utf8;  // nothing: does not decode
};

const DecodeCase DECODE_CASES[] = {
    // the '<' inside a two-byte character is no '<' of the text
    {"ISO-2022-JP", "\x1b$B<7\x1b(B<b>", "\xe4\xb8\x83<b>"},
    {"ISO-2022-JP", "\x1b$B<", std::nullopt},
    {"UTF-7", "+ADw-x", "<x"},
    {"SHIFT_JIS", "\x89z", "\xe8\xb6\x8a"},
    {"SHIFT_JIS", "\x81", std::nullopt},
    {"HZ-GB-2312", "a~~b~{<+~}c",
     "a~b\xe6\x9e\x81"
     "c"},
    {"HZ-GB-2312", "a~\nb", "ab"},
    {"HZ-GB-2312", "~{<", std::nullopt},
    {"HZ-GB-2312", "~x", std::nullopt},
    {"HZ-GB-2312", "\xb0\xa1", std::nullopt},
    {"ISO-2022-JP-2004", "\x1b$(Q!!\x1b(B", "\xe3\x80\x80"},
    {"GB18030", "\x81\x30\x81\x30", "\xc2\x80"},
};

TEST(DecodeToUtf8, decodesOrRefuses) {
    for (const DecodeCase& c : DECODE_CASES) {
        const auto* in = reinterpret_cast<const unsigned char*>(c.in.data());
        const std::optional<Utf8Text> text = decode_to_utf8(c.name, in, c.in.size(), 2);
        ASSERT_EQ(text.has_value(), c.utf8.has_value()) << c.name << " " << escaped(c.in);
        if (!text) continue;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(text->buffer.get()) + 2, text->size - 2), *c.utf8)
            << c.name << " " << escaped(c.in);
    }
}

// The buffer grows when the text takes more room than was guessed: half-width
// katakana are one byte in Shift_JIS and three in UTF-8.
TEST(DecodeToUtf8, growsItsBuffer) {
    const std::string katakana(5000, '\xb1');
    const std::optional<Utf8Text> text =
        decode_to_utf8("SHIFT_JIS", reinterpret_cast<const unsigned char*>(katakana.data()), katakana.size());
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size, 15000u);
}

}  // namespace
