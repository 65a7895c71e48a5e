// The boundary of a converted message's parts. It is PART_BOUNDARY unless the
// message (or its decoded body) holds "--" and it anywhere, at the start of
// a line or not; then it is PART_BOUNDARY's first 68 characters and the
// smallest two digits that it does not hold so, so that no line of the
// content, nor of its renderings, is ever a delimiter. Inside a multipart,
// a boundary that begins with the multipart's own is taken too: its
// delimiter lines would end the multipart's part early.
#pragma once

#include <bitset>
#include <cstddef>
#include <string_view>

// The fixed boundary, 70 characters, for every converted message whose
// content does not hold it.
inline constexpr char PART_BOUNDARY[] =
    "gqistsuod1rarnirtsm2dazagnwrt3mkdplagni4vsmobarag5irasgohar6gncrxsmod7";
inline constexpr std::size_t PART_BOUNDARY_SIZE = sizeof PART_BOUNDARY - 1;
// How much of PART_BOUNDARY a numbered boundary keeps.
inline constexpr std::size_t PART_BOUNDARY_STEM = PART_BOUNDARY_SIZE - 2;

struct PartBoundary {
    char text[PART_BOUNDARY_SIZE + 1];  // zero-terminated
};

// The boundaries that a text holds after "--", gathered over one or more
// ranges of it.
class BoundariesHeld {
public:
    // Notes each "--" and PART_BOUNDARY, or one of its numbered forms, in
    // [bytes, bytes + n).
    void scan(const unsigned char* bytes, std::size_t n);

    // Notes the boundaries that begin with `enclosing`, the boundary of a
    // multipart that the text stands in: a line of "--" and one of them
    // begins as that multipart's delimiter line does.
    void enclosed_by(std::string_view enclosing);

    // The boundary that none of the ranges scanned holds; false when they
    // hold every one.
    bool choose(PartBoundary& boundary) const;

private:
    bool fixed_taken_ = false;
    std::bitset<100> numbered_taken_;
};
