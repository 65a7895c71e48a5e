// The font state: emphasis elements, the size arithmetic, the color
// capture and its limits, the nofill exceptions and the font change itself.
#include "html/font_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "enriched/tag_match.h"
#include "support.h"

namespace {

struct FontRun {
    std::string written;
    std::string rest;  // the bytes after the position where the last tag left off
};

// Carries out the font tags of `tags`, one after another, on `font`.
FontRun run_font_tags(std::string_view tags, FontState& font, bool nofill_open = false) {
    GuardedMessage guarded(tags);
    const MessageText& m = guarded.text();
    FontRun run;
    OutStream out = memory_stream(run.written);
    Pos p = m.first;
    while (p <= m.last) {
        const TagMatch match = find_tag(m, p);
        if (match.kind != TagMatchKind::found || FONT_EFFECTS[match.tag].kind == FontKind::none) break;
        p = apply_font_tag(out, font, m, p, match.tag, nofill_open);
        EXPECT_GT(p, m.first);
    }
    finish_stream(out);
    if (p <= m.last) run.rest.assign(tags.substr(static_cast<std::size_t>(p)));
    return run;
}

std::string run_font_tags(std::string_view tags) {
    FontState font;
    return run_font_tags(tags, font).written;
}

// The values of one attribute in every FONT element written, comma-separated.
std::string attribute_values(const std::string& written, const std::string& attribute) {
    const std::string key = attribute + "=\"";
    std::string values;
    for (auto at = written.find(key); at != std::string::npos; at = written.find(key, at)) {
        at += key.size();
        const auto end = written.find('"', at);
        if (!values.empty()) values += ',';
        values += written.substr(at, end - at);
    }
    return values;
}

std::string font_element(std::string_view size, std::string_view color) {
    return "</FONT><FONT SIZE=\"" + std::string(size) + "\" COLOR=\"#" + std::string(color) + "\">";
}

struct TagsCase {
    std::string_view tags;
    std::string_view want;
};

std::ostream& operator<<(std::ostream& os, const TagsCase& c) { return os << c.tags; }

constexpr TagsCase SIZE_CASES[] = {
    {"<bigger><bigger><bigger><bigger><bigger>", "4,5,6,7,7"},
    {"<bigger><bigger><bigger><bigger><bigger></bigger>", "4,5,6,7,7,7"},
    {"<bigger><bigger><bigger><bigger><bigger><bigger></bigger>", "4,5,6,7,7,7,8"},
    {"<bigger><bigger><bigger><bigger><bigger><bigger><bigger><bigger><smaller>", "4,5,6,7,7,7,7,7,10"},
    {"<smaller><smaller><smaller>", "2,1,1"},
    {"<smaller><smaller><smaller></smaller>", "2,1,1,3"},
    {"<smaller><bigger></bigger>", "2,3,3"},
    {"<bigger><smaller></smaller>", "4,3,4"},
    {"<smaller><smaller><smaller><smaller><bigger>", "2,1,1,1,0"},
    {"<smaller><smaller><smaller><smaller><smaller><bigger>", "2,1,1,1,1,-1"},
    {"</bigger>", "3"},
    {"</smaller>", "4"},
    {"</bigger></bigger><bigger>", "3,3,2"},
    {"</smaller></smaller><smaller>", "4,5,4"},
};

class SizeSequence : public testing::TestWithParam<TagsCase> {};

TEST_P(SizeSequence, writesTheseSizes) {
    const std::string written = run_font_tags(GetParam().tags);
    EXPECT_EQ(attribute_values(written, "SIZE"), GetParam().want) << written;
    EXPECT_EQ(written.find("COLOR=\"#000000\""), written.find("COLOR"));
}

INSTANTIATE_TEST_SUITE_P(size_tags, SizeSequence, testing::ValuesIn(SIZE_CASES), NameBy<&TagsCase::tags>());

TEST(FontState, colorsDoNotNest) {
    const std::string written =
        run_font_tags("<color><param>red</param><color><param>blue</param></color></color>");
    EXPECT_EQ(attribute_values(written, "COLOR"), "#FF0000,#0000FF,#000000,#000000");
    EXPECT_EQ(attribute_values(written, "SIZE"), "3,3,3,3");
}

// Whole outputs: emphasis elements are written whatever the count, and a font
// change closes and reopens each open kind once.
constexpr TagsCase FONT_TAG_CASES[] = {
    {"<bold></bold><italic></italic><underline></underline><fixed></fixed>",
     "<B></B><I></I><U></U><TT></TT>"},
    {"</bold></bold><bold>", "</B></B><B>"},
    {"<bold><bold><bigger>", "<B><B></B></FONT><FONT SIZE=\"4\" COLOR=\"#000000\"><B>"},
    {"<italic><underline><fixed><bold><bigger>",
     "<I><U><TT><B></B></I></U></TT></FONT><FONT SIZE=\"4\" COLOR=\"#000000\"><TT><U><I><B>"},
    // a count at zero or below is closed: nothing to close around the change
    {"</bold><bold><smaller>", "</B><B></FONT><FONT SIZE=\"2\" COLOR=\"#000000\">"},
    {"<BOLD><Fixed></Color>", "<B><TT></B></TT></FONT><FONT SIZE=\"3\" COLOR=\"#000000\"><TT><B>"},
};

class FontTags : public testing::TestWithParam<TagsCase> {};

TEST_P(FontTags, write) { EXPECT_EQ(run_font_tags(GetParam().tags), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(tags, FontTags, testing::ValuesIn(FONT_TAG_CASES), NameBy<&TagsCase::tags>());

TEST(FontState, everyTagButColorConsumesItsNameAndOneByte) {
    for (const EnrichedTagName& tag : ENRICHED_TAGS) {
        const FontKind kind = FONT_EFFECTS[tag.tag].kind;
        if (kind == FontKind::none || kind == FontKind::color) continue;
        std::string body = "<";
        body.append(tag.name).append("!tail");
        FontState font;
        EXPECT_EQ(run_font_tags(body, font).rest, "tail") << tag.name;
    }
}

TEST(FontState, insideNofillOnlySlashColorChangesAnything) {
    FontState font;
    run_font_tags("<color><param>red</param>", font);
    ASSERT_STREQ(font.color, "FF0000");

    const FontRun run = run_font_tags(
        "<bold><italic><underline><fixed><bigger><smaller></smaller></bigger>"
        "<color><param>blue</param></bold>x",
        font, true);
    EXPECT_EQ(run.written, "");
    EXPECT_EQ(run.rest, "x");  // the parameter is consumed all the same
    EXPECT_STREQ(font.color, "FF0000");
    EXPECT_EQ(font.bold_count, 0);
    EXPECT_EQ(font.italic_count, 0);
    EXPECT_EQ(font.underline_count, 0);
    EXPECT_EQ(font.fixed_count, 0);
    EXPECT_EQ(font.bigger_count, 0);
    EXPECT_EQ(font.smaller_count, 0);
    EXPECT_EQ(font.size, 3);

    // back to black, unwritten; the next change outside shows it
    EXPECT_EQ(run_font_tags("</color>", font, true).written, "");
    EXPECT_STREQ(font.color, "000000");
    EXPECT_EQ(run_font_tags("<bigger>", font).written, font_element("4", "000000"));
}

struct CaptureCase {
    std::string_view body;
    bool nofill_open;
    std::string_view color;  // afterwards; the start is 123456
    std::string_view rest;   // where the body loop goes on
    bool written;            // a font change was written
};

std::ostream& operator<<(std::ostream& os, const CaptureCase& c) { return os << c.body; }

constexpr CaptureCase CAPTURE_CASES[] = {
    {"<color><param>red</param>x", false, "FF0000", "x", true},
    {"<COLOR><PARAM>Yellow</PARAM>x", false, "FFFF00", "x", true},
    {"<color><param> b l u e </param>x", false, "0000FF", "x", true},
    {"<color>junk<param>green</param>x", false, "00FF00", "x", true},
    {"<color<param>red</param>x", false, "FF0000", "x", true},
    // the param tags are counted, not compared
    {"<color><XXXXX>red<YYYYYY>x", false, "FF0000", "x", true},
    {"<color><param><<red</param>x", false, "000000", "aram>x", true},
    // tabs and line feeds stay in the parameter
    {"<color><param>\tred</param>x", false, "000000", "x", true},
    {"<color><param>r\ned</param>x", false, "000000", "x", true},
    {"<color><param></param>x", false, "000000", "x", true},
    // fourteen kept bytes at most; blanks are not kept, so do not count
    {"<color><param>0000,0000,00ffff</param>x", false, "000001", "x", true},
    {"<color><param>0000, 0000, 00ff ff</param>x", false, "000001", "x", true},
    // a zero byte ends the parameter text
    {std::string_view("<color><param>red\0x</param>x", 28), false, "FF0000", "x", true},
    // the closing param tag ends the body exactly
    {"<color><param>red</param>", false, "FF0000", "", true},
    {"<color><param>red</param>x", true, "123456", "x", false},
    // the body runs out: nothing changes and the loop ends
    {"<color", false, "123456", "", false},
    {"<color>", false, "123456", "", false},
    {"<color>red", false, "123456", "", false},
    {"<color><par", false, "123456", "", false},
    {"<color><param>", false, "123456", "", false},
    {"<color><param>red", false, "123456", "", false},
    {"<color><param>red<", false, "123456", "", false},
    {"<color><param>red</param", false, "123456", "", false},
    {"<color><param>red</param", true, "123456", "", false},
};

class ColorCapture : public testing::TestWithParam<CaptureCase> {};

TEST_P(ColorCapture, setsTheColorAndGoesOnAfterTheClosingParamTag) {
    const auto& c = GetParam();
    FontState font;
    std::memcpy(font.color, "123456", COLOR_SIZE);
    const FontRun run = run_font_tags(c.body, font, c.nofill_open);
    EXPECT_EQ(std::string(font.color), c.color);
    EXPECT_EQ(run.rest, c.rest);
    EXPECT_EQ(run.written, c.written ? font_element("3", c.color) : "");
}

INSTANTIATE_TEST_SUITE_P(parameters, ColorCapture, testing::ValuesIn(CAPTURE_CASES),
                         NameBy<&CaptureCase::body>());

struct ChangeCase {
    std::int64_t size;
    std::int64_t bold, italic, underline, fixed;
    std::string_view want;
};

std::ostream& operator<<(std::ostream& os, const ChangeCase& c) { return os << c.want; }

constexpr ChangeCase CHANGE_CASES[] = {
    {3, 0, 0, 0, 0, "</FONT><FONT SIZE=\"3\" COLOR=\"#A0B1C2\">"},
    {0, 0, 0, 0, 0, "</FONT><FONT SIZE=\"0\" COLOR=\"#A0B1C2\">"},
    {-1, 0, 0, 0, 0, "</FONT><FONT SIZE=\"-1\" COLOR=\"#A0B1C2\">"},
    {10, 0, 0, 0, 0, "</FONT><FONT SIZE=\"10\" COLOR=\"#A0B1C2\">"},
    // sizes too long for five characters are written in full
    {123456, 0, 0, 0, 0, "</FONT><FONT SIZE=\"123456\" COLOR=\"#A0B1C2\">"},
    {-100000, 0, 0, 0, 0, "</FONT><FONT SIZE=\"-100000\" COLOR=\"#A0B1C2\">"},
    // each open kind once, whatever its count; closed in B I U TT order
    {4, 2, 0, 0, 0, "</B></FONT><FONT SIZE=\"4\" COLOR=\"#A0B1C2\"><B>"},
    {4, 1, 1, 1, 1, "</B></I></U></TT></FONT><FONT SIZE=\"4\" COLOR=\"#A0B1C2\"><TT><U><I><B>"},
    {4, 0, 3, 0, 1, "</I></TT></FONT><FONT SIZE=\"4\" COLOR=\"#A0B1C2\"><TT><I>"},
    {4, -1, 0, -2, 0, "</FONT><FONT SIZE=\"4\" COLOR=\"#A0B1C2\">"},
};

class FontChange : public testing::TestWithParam<ChangeCase> {};

TEST_P(FontChange, replacesTheFontElement) {
    const auto& c = GetParam();
    std::string written;
    OutStream out = memory_stream(written);
    write_font_change(out, c.size, "A0B1C2", c.bold, c.italic, c.underline, c.fixed);
    finish_stream(out);
    EXPECT_EQ(written, c.want);
}

INSTANTIATE_TEST_SUITE_P(states, FontChange, testing::ValuesIn(CHANGE_CASES), NameBy<&ChangeCase::want>());

// Every set of open kinds, each written in its own place of the order.
TEST(FontChange, everySetOfOpenKindsIsClosedAndReopened) {
    for (int set = 0; set < 16; ++set) {
        const bool bold = set & 1, italic = set & 2, underline = set & 4, fixed = set & 8;
        std::string want;
        if (bold) want += "</B>";
        if (italic) want += "</I>";
        if (underline) want += "</U>";
        if (fixed) want += "</TT>";
        want += "</FONT><FONT SIZE=\"5\" COLOR=\"#00FF00\">";
        if (fixed) want += "<TT>";
        if (underline) want += "<U>";
        if (italic) want += "<I>";
        if (bold) want += "<B>";
        // in a buffer with room for it, and in one too small for any change
        for (const std::size_t capacity : {STREAM_BUFFER_SIZE, std::size_t{90}}) {
            std::string written;
            OutStream out = memory_stream(written, capacity);
            write_font_change(out, 5, "00FF00", bold ? 1 : -1, italic ? 2 : 0, underline ? 1 : 0,
                              fixed ? 3 : -2);
            write_font_change(out, 5, "00FF00", bold ? 1 : -1, italic ? 2 : 0, underline ? 1 : 0,
                              fixed ? 3 : -2);
            finish_stream(out);
            EXPECT_EQ(written, want + want) << "set " << set << ", capacity " << capacity;
        }
    }
}

}  // namespace
