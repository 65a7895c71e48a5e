// Colour values: the name table, the comma tokenizer over a numeric
// parameter, and the scaling of each 16-bit component to a byte.
#include "html/color.h"

#include <cstring>
#include <string_view>

#include "core/ascii.h"

namespace {

struct ColourName {
    std::string_view name;
    const char* value;
};

// Tried in this order; the first name equal to the whole parameter wins.
constexpr ColourName COLOUR_NAMES[] = {
    {"black", "000000"},   {"blue", "0000FF"}, {"cyan", "00FFFF"},  {"green", "00FF00"},
    {"magenta", "FF00FF"}, {"red", "FF0000"},  {"white", "FFFFFF"}, {"yellow", "FFFF00"},
};

// A numeric component is read from at most this many characters; the rest of
// a longer field is passed over.
constexpr std::size_t FIELD_MAX = 7;

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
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
    std::uint32_t value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        const int digit = hex_digit(static_cast<unsigned char>(*c));
        if (digit < 0) return 0;  // one stray character voids the whole field
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return static_cast<std::int32_t>(value);
}

char* byte_to_hex(std::int32_t value, char* buffer) {
    if (value < 0) value = 0;
    if (value > 255) value = 255;
    buffer[0] = HEX_DIGITS[value / 16];
    buffer[1] = HEX_DIGITS[value % 16];
    buffer[2] = '\0';
    return buffer;
}

char* color_to_hex(std::string_view text, char* result) {
    // only a name of the parameter's own length can be equal to it
    for (const ColourName& colour : COLOUR_NAMES) {
        if (colour.name.size() == text.size() &&
            equal_fold_n(reinterpret_cast<const unsigned char*>(text.data()), colour.name.data(), text.size())) {
            std::memcpy(result, colour.value, COLOUR_SIZE);
            return result;
        }
    }
    std::size_t at = 0;
    char* out = result;
    for (int i = 0; i < 3; ++i) {
        const std::string_view field = next_field(text, at);
        if (field.empty()) {
            // not a name and fewer than three fields: black
            std::memcpy(result, "000000", COLOUR_SIZE);
            return result;
        }
        char component[FIELD_MAX + 1] = {};
        field.copy(component, FIELD_MAX);
        byte_to_hex(scale_component(hex_to_int(component)), out);
        out += 2;
    }
    return result;
}
