// text/richtext, the older format, read as text/enriched: a richtext body is
// translated once into an enriched body, which the renderers then render
// like any other. The two differ in how a line ends (a line feed is a blank,
// a break is the command "<nl>"), in the literal "<" ("<lt>") and in the
// commands each knows.
#pragma once

#include <cstddef>

// The most bytes that `translate_richtext` writes for `size` bytes of
// richtext: every "<" that begins no command doubles, nothing else grows.
constexpr std::size_t richtext_translation_max(std::size_t size) { return 2 * size; }

// Translates the richtext body [in, in + size) into enriched text at `out`,
// which has room for richtext_translation_max(size) bytes, in one forward
// pass; returns how many bytes it wrote. `in` and `out` do not overlap.
// Command names are matched without regard to letter case:
// - a command is "<", an optional "/", 1 to 40 ASCII letters, digits or
//   "-", and ">"; a "<" that begins none is text, written "<<";
// - "<lt>" is written "<<";
// - "<nl>" is one line break, "<np>" two. A run of them, with nothing
//   between them but line feeds, blanks, tabs and dropped commands, is
//   written as one line feed more than its breaks; what stood between them
//   and the line feeds directly after its last command are dropped;
// - bold, italic, underline, fixed, smaller, bigger, center, flushleft,
//   flushright and excerpt, opening or closing, are written as they stand;
// - "<comment>" and everything up to its matching "</comment>" (nested ones
//   counted; the rest of the body when there is none) are dropped;
// - every other command is dropped, the text it encloses kept;
// - every other line feed is written as a blank, every other byte as it is.
std::size_t translate_richtext(const unsigned char* in, std::size_t size, unsigned char* out);
