// Color values: an enriched color parameter (a name or three
// comma-separated 16-bit hexadecimal components) becomes six upper-case
// hexadecimal digits, red, green and blue: what follows "#" in the HTML
// FONT element's COLOR attribute, and what the terminal's color is read
// from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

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
