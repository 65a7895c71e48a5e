// Color values: the name table, the comma tokenizer over a numeric
// parameter, and the scaling of each 16-bit component to a byte.
#include "enriched/color.h"

#include <array>
#include <cstring>
#include <iterator>
#include <string_view>

#include "core/ascii.h"

namespace {

struct ColorName {
    std::string_view name;
    const char* value;
};

// A name is equal to the whole parameter, without regard to case.
constexpr ColorName COLOR_NAMES[] = {
    {"black", "000000"},   {"blue", "0000FF"}, {"cyan", "00FFFF"},  {"green", "00FF00"},
    {"magenta", "FF00FF"}, {"red", "FF0000"},  {"white", "FFFFFF"}, {"yellow", "FFFF00"},
};

constexpr std::size_t NAME_MAX = 7;

// The one name of each length and first letter, so a parameter is compared
// with one name at most: an entry of COLOR_NAMES, or -1.
using ColorIndex = std::array<std::array<signed char, 26>, NAME_MAX + 1>;

constexpr ColorIndex make_color_index() {
    ColorIndex index{};
    for (auto& by_letter : index) by_letter.fill(-1);
    for (std::size_t i = 0; i < std::size(COLOR_NAMES); ++i) {
        const std::string_view name = COLOR_NAMES[i].name;
        if (name.size() > NAME_MAX) throw "a name of NAME_MAX bytes at most";
        for (const char c : name) {
            if (c < 'a' || c > 'z') throw "a name of lower-case letters";
        }
        signed char& entry = index[name.size()][static_cast<std::size_t>(name[0] - 'a')];
        if (entry >= 0) throw "no two names share their length and first letter";
        entry = static_cast<signed char>(i);
    }
    return index;
}

constexpr ColorIndex COLOR_INDEX = make_color_index();

// The color name equal to `text`, or nullptr.
const ColorName* find_color_name(std::string_view text) {
    if (text.empty() || text.size() > NAME_MAX) return nullptr;
    const unsigned char first = fold_ascii(static_cast<unsigned char>(text[0]));
    if (first < 'a' || first > 'z') return nullptr;
    const signed char i = COLOR_INDEX[text.size()][first - 'a'];
    if (i < 0) return nullptr;
    // every byte of a name is a lower-case letter, which a byte with 0x20
    // set equals exactly when the byte is that letter in either case
    const ColorName& color = COLOR_NAMES[i];
    unsigned differ = 0;
    for (std::size_t k = 1; k < text.size(); ++k) {
        differ |= (static_cast<unsigned char>(text[k]) | 0x20u) ^ static_cast<unsigned char>(color.name[k]);
    }
    return differ == 0 ? &color : nullptr;
}

// A numeric component is read from at most this many characters; the rest of
// a longer field is passed over.
constexpr std::size_t FIELD_MAX = 7;

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// Each byte's value as a hexadecimal digit (either case), or -1.
constexpr std::array<signed char, 256> make_hex_values() {
    std::array<signed char, 256> values{};
    values.fill(-1);
    for (int d = 0; d < 16; ++d) {
        values[static_cast<unsigned char>(HEX_DIGITS[d])] = static_cast<signed char>(d);
        values[fold_ascii(static_cast<unsigned char>(HEX_DIGITS[d]))] = static_cast<signed char>(d);
    }
    return values;
}

constexpr std::array<signed char, 256> HEX_VALUES = make_hex_values();

// The value of the first `n` characters at `text`, read up to a zero
// character as hex_to_int reads a text: one stray character voids it.
std::uint32_t hex_value(const char* text, std::size_t n) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < n && text[i] != '\0'; ++i) {
        const signed char digit = HEX_VALUES[static_cast<unsigned char>(text[i])];
        if (digit < 0) return 0;
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// The next field after `at` as a tokenizer with the single delimiter ","
// sees it: commas before it are skipped, so empty fields never count. Empty
// when the text holds no further field.
std::string_view next_field(std::string_view text, std::size_t& at) {
    while (at < text.size() && text[at] == ',') ++at;
    const std::size_t start = at;
    while (at < text.size() && text[at] != ',') ++at;
    return text.substr(start, at - start);
}

// 16 bits scaled to 8 with halves rounded up: floor(v / 256 + 0.5). The
// shift rounds towards minus infinity, so this holds for every v.
std::int32_t scale_component(std::int32_t v) {
    return static_cast<std::int32_t>((static_cast<std::int64_t>(v) + 128) >> 8);
}

}  // namespace

std::int32_t hex_to_int(const char* text) {
    return static_cast<std::int32_t>(hex_value(text, std::strlen(text)));
}

char* byte_to_hex(std::int32_t value, char* buffer) {
    if (value < 0) value = 0;
    if (value > 255) value = 255;
    buffer[0] = HEX_DIGITS[value / 16];
    buffer[1] = HEX_DIGITS[value % 16];
    buffer[2] = '\0';
    return buffer;
}

namespace {

// The usual numeric form, "rrrr,gggg,bbbb": three fields of four digits,
// read straight into `result`; false (and `result` unchanged) for any other
// text, which the tokenizer then reads. Its fields and their values are the
// tokenizer's for such a text.
bool four_digit_fields(std::string_view text, char* result) {
    if (text.size() != 14 || text[4] != ',' || text[9] != ',') return false;
    std::int32_t values[3] = {};
    int stray = 0;
    for (int f = 0; f < 3; ++f) {
        for (int k = 0; k < 4; ++k) {
            const signed char digit = HEX_VALUES[static_cast<unsigned char>(text[5 * f + k])];
            stray |= digit;  // below zero once any is not a digit
            values[f] = (values[f] << 4) | (digit & 0xF);
        }
    }
    if (stray < 0) return false;
    for (int f = 0; f < 3; ++f) byte_to_hex(scale_component(values[f]), result + 2 * f);
    return true;
}

}  // namespace

char* color_to_hex(std::string_view text, char* result) {
    if (const ColorName* color = find_color_name(text)) {
        std::memcpy(result, color->value, COLOR_SIZE);
        return result;
    }
    if (four_digit_fields(text, result)) return result;
    std::size_t at = 0;
    char* out = result;
    for (int i = 0; i < 3; ++i) {
        const std::string_view field = next_field(text, at);
        if (field.empty()) {
            // not a name and fewer than three fields: black
            std::memcpy(result, "000000", COLOR_SIZE);
            return result;
        }
        const std::size_t read = field.size() < FIELD_MAX ? field.size() : FIELD_MAX;
        byte_to_hex(scale_component(static_cast<std::int32_t>(hex_value(field.data(), read))), out);
        out += 2;
    }
    return result;
}

const char* ColorCache::fill(Slot* set, std::string_view param, Word low, Word high) {
    set[1] = set[0];
    color_to_hex(param, set[0].hex);
    set[0].low = low;
    set[0].high = high;
    set[0].size = param.size();
    return set[0].hex;
}
