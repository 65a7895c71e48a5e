// Color values: an enriched color parameter (a name or three
// comma-separated 16-bit hexadecimal components) becomes six upper-case
// hexadecimal digits, red, green and blue: what follows "#" in the HTML
// FONT element's COLOR attribute, and what the terminal's color is read
// from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/byte_kernels.h"

// Room for the six digits and their terminating zero.
inline constexpr std::size_t COLOR_SIZE = 7;
// The longest parameter kept: three groups of four digits and two commas.
inline constexpr std::size_t PARAM_TEXT_MAX = 14;

// Writes the six digits for `param` (blanks already removed) into `result`
// and returns it. A parameter that is neither a color name nor three
// comma-separated fields gives "000000".
char* color_to_hex(std::string_view param, char* result);

// Reads a zero-terminated hexadecimal text into 32 bits (higher bits are
// lost). Any character that is not a digit makes the whole text 0.
std::int32_t hex_to_int(const char* text);

// Writes `value` as two upper-case digits and a zero into `buffer` (3 bytes),
// "00" below 0 and "FF" above 255, and returns it.
char* byte_to_hex(std::int32_t value, char* buffer);

// The digits of the last few parameters seen, by their bytes: a body names
// the same few colors again and again, and a hit costs two word compares
// where color_to_hex reads the text afresh. A parameter hashes to a set of
// two slots; a new one takes the first and moves the one there to the
// second.
class ColorCache {
public:
    // The most bytes a parameter looked up may have.
    static constexpr std::size_t KEY_MAX = 16;

    // What color_to_hex writes for `param`: six digits and a zero. `param`
    // has at most KEY_MAX bytes, and eight bytes from its start may be read
    // when it is shorter (those past its end are not looked at).
    const char* hex(std::string_view param) {
        const auto* at = reinterpret_cast<const unsigned char*>(param.data());
        const std::size_t n = param.size();
        // a longer one: its last eight bytes too, which with its length
        // tell it from every other
        const Word low = load_word(at) & LOW_MASKS[n];
        const Word high = n > 8 ? load_word(at + n - 8) : 0;
        Slot* const set = slots_ + 2 * set_of(low, high, n);
        if (set[0].low == low && set[0].high == high && set[0].size == n) return set[0].hex;
        if (set[1].low == low && set[1].high == high && set[1].size == n) return set[1].hex;
        return fill(set, param, low, high);
    }

private:
    struct Slot {
        Word low = 0;
        Word high = 0;
        std::size_t size = KEY_MAX + 1;  // no parameter has it: the slot is empty
        char hex[8] = {};
    };
    static constexpr std::size_t SET_BITS = 4;

    // The bytes of the first word that a parameter of n bytes covers.
    static constexpr std::array<Word, KEY_MAX + 1> LOW_MASKS = [] {
        std::array<Word, KEY_MAX + 1> masks{};
        for (std::size_t n = 0; n <= KEY_MAX; ++n) {
            for (std::size_t k = 0; k < n && k < 8; ++k) masks[n] |= Word{0xFF} << (8 * k);
        }
        return masks;
    }();

    static std::size_t set_of(Word low, Word high, std::size_t n) {
        return static_cast<std::size_t>(((low ^ (high << 1) ^ n) * 0x9E3779B97F4A7C15u) >> (64 - SET_BITS));
    }

    // Puts `param` into the first slot of `set`; returns its digits.
    [[gnu::noinline]] static const char* fill(Slot* set, std::string_view param, Word low, Word high);

    Slot slots_[2 << SET_BITS];
};
