// Color values: names, the numeric form with its tokenizer and rounding,
// and the two helpers that read a component and write a byte.
#include "enriched/color.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support.h"

namespace {

struct ColorCase {
    std::string_view param;
    std::string_view want;
};

std::ostream& operator<<(std::ostream& os, const ColorCase& c) { return os << '"' << c.param << '"'; }

constexpr ColorCase COLOR_CASES[] = {
    // names, whole text, letters without regard to case
    {"red", "FF0000"},
    {"RED", "FF0000"},
    {"Magenta", "FF00FF"},
    {"cyan", "00FFFF"},
    {"black", "000000"},
    {"blue", "0000FF"},
    {"green", "00FF00"},
    {"white", "FFFFFF"},
    {"yellow", "FFFF00"},
    // three 16-bit components, rounded to the nearest byte, halves up
    {"0000,0000,0000", "000000"},
    {"ffff,ffff,ffff", "FFFFFF"},
    {"8000,8000,8000", "808080"},
    {"ffff,8000,0080", "FF8001"},
    {"017f,0180,0080", "010201"},
    {"ff,ff,ff", "010101"},
    {"7f,80,ff7f", "0001FF"},
    {"007f,0080,0000", "000100"},
    {"FF7F,FF80,1a", "FFFF00"},
    // a field that is not all digits is 0; the others stand
    {"ff80,zz,ffff", "FF00FF"},
    // the usual shape of three four-digit fields, and texts of its length
    // and commas that are not that
    {"FFFF,7F7F,0001", "FF7F00"},
    {"ff80,00zz,ffff", "FF00FF"},
    {"g000,0000,8000", "000080"},
    {"ffff,ffff,fff,", "FFFF10"},
    {"ffff,,fff,ffff", "FF10FF"},
    // empty fields do not count; a fourth field is not looked at
    {",,ff,,ff00,ab", "01FF01"},
    {"1,2,3,4", "000000"},
    {"ffff,ffff,ffff,", "FFFFFF"},
    {"-1,0,0", "000000"},
    {"0x10,10,1A", "000000"},
    {"red,green,blue", "000000"},
    // neither a name nor three fields: black
    {"orange", "000000"},
    {"", "000000"},
    {"ff00,ff00", "000000"},
    {",,,ffff,,", "000000"},
    {"redx", "000000"},
    // a name's length and first letter with other letters after them
    {"blux", "000000"},
    {"yelloW", "FFFF00"},
    {"whit@", "000000"},
    // a field is read from its first seven characters only: the "z" is never
    // seen, and 0x1234567 scales far above a byte
    {"1234567z,ff,ff", "FF0101"},
    {"00000001ff,0,0", "000000"},
};

class ColorToHex : public testing::TestWithParam<ColorCase> {};

TEST_P(ColorToHex, writesSixUpperCaseDigits) {
    const auto& c = GetParam();
    char result[COLOR_SIZE] = {'?', '?', '?', '?', '?', '?', '?'};
    EXPECT_EQ(color_to_hex(c.param, result), result);
    EXPECT_EQ(std::string(result, COLOR_SIZE), std::string(c.want) + '\0');
}

INSTANTIATE_TEST_SUITE_P(parameters, ColorToHex, testing::ValuesIn(COLOR_CASES), NameBy<&ColorCase::param>());

struct HexCase {
    std::string_view text;
    std::int32_t want;
};

std::ostream& operator<<(std::ostream& os, const HexCase& c) { return os << '"' << c.text << '"'; }

constexpr HexCase HEX_CASES[] = {
    {"", 0},
    {"1A", 26},
    {"1a", 26},
    {"FFFF", 65535},
    {"0", 0},
    {"09", 9},
    {"12g", 0},
    {"g12", 0},
    {"-1", 0},
    {" 1", 0},
    {"#ff", 0},
    {"0x10", 0},
    // 32 bits: higher digits are shifted out
    {"7fffffff", 2147483647},
    {"FFFFFFFF", -1},
    {"123456789", 0x23456789},
};

class HexToInt : public testing::TestWithParam<HexCase> {};

TEST_P(HexToInt, readsTheWholeTextOrNothing) {
    const std::string text(GetParam().text);
    EXPECT_EQ(hex_to_int(text.c_str()), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(texts, HexToInt, testing::ValuesIn(HEX_CASES), NameBy<&HexCase::text>());

struct ByteCase {
    std::int32_t value;
    std::string_view want;
};

std::ostream& operator<<(std::ostream& os, const ByteCase& c) { return os << c.value; }

constexpr ByteCase BYTE_CASES[] = {
    {-5, "00"},   {0, "00"},         {10, "0A"},        {171, "AB"}, {255, "FF"}, {256, "FF"},
    {1000, "FF"}, {INT32_MIN, "00"}, {INT32_MAX, "FF"}, {15, "0F"},  {16, "10"},
};

class ByteToHex : public testing::TestWithParam<ByteCase> {};

TEST_P(ByteToHex, clampsAndWritesTwoDigits) {
    char buffer[3] = {'?', '?', '?'};
    EXPECT_EQ(byte_to_hex(GetParam().value, buffer), buffer);
    EXPECT_EQ(std::string(buffer, 3), std::string(GetParam().want) + '\0');
}

INSTANTIATE_TEST_SUITE_P(values, ByteToHex, testing::ValuesIn(BYTE_CASES), NameBy<&ByteCase::value>());

// The cache answers as color_to_hex does, whatever came before: the same
// bytes in another case, a parameter cut from a longer one (the bytes read
// past its end differ), and more parameters than it has slots, each asked
// again after the others may have taken its slot. Each parameter lies flush
// against an unreadable page with just the bytes the cache may read.
std::string cached_hex(ColorCache& cache, std::string_view param, char after) {
    std::string bytes(param);
    if (bytes.size() < 8) bytes.append(8 - bytes.size(), after);
    GuardedMessage guarded(bytes);
    const auto* at = reinterpret_cast<const char*>(guarded.text().bytes);
    return std::string(cache.hex(std::string_view(at, param.size())), COLOR_SIZE);
}

std::string direct_hex(std::string_view param) {
    char result[COLOR_SIZE] = {};
    color_to_hex(param, result);
    return std::string(result, COLOR_SIZE);
}

TEST(ColorCache, answersAsColorToHexWhateverCameBefore) {
    std::vector<std::string> params = {"red",
                                       "RED",
                                       "Red",
                                       "redx",
                                       std::string("red\0", 4),
                                       "re",
                                       "",
                                       "ff00,8000,0000",
                                       "ff00,8000,00001",
                                       "ff00,8000,000",
                                       "ffff,ffff,ffff,f",
                                       "blue",
                                       "blue,",
                                       "0,0,ffff"};
    for (int i = 0; i < 48; ++i) params.push_back(std::to_string(i * 977) + "," + std::to_string(i) + ",ff");
    ColorCache cache;
    for (int round = 0; round < 3; ++round) {
        for (const std::string& param : params) {
            // past the parameter: the byte that would make it another name,
            // a zero byte, and what the closing tag brings
            for (const char after : {'x', '\0', '<'}) {
                EXPECT_EQ(cached_hex(cache, param, after), direct_hex(param)) << '"' << param << '"';
            }
        }
    }
}

}  // namespace
