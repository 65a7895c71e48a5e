// The boundary of a converted message's parts. It is PART_BOUNDARY unless a
// line of the message (or of its decoded body) begins with "--" and it; then
// it is PART_BOUNDARY's first 68 characters and the smallest two digits that
// begin no such line, so that no line of the content is ever a delimiter.
#pragma once

#include <bitset>
#include <cstddef>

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

// The boundaries that lines of a text begin with, gathered over one or more
// ranges of it.
class BoundaryLines {
public:
    // Notes each line of [bytes, bytes + n) that begins with "--" and
    // PART_BOUNDARY or one of its numbered forms. The range begins a line.
    void scan(const unsigned char* bytes, std::size_t n);

    // The boundary that begins none of the lines scanned; false when every
    // one of them does.
    bool choose(PartBoundary& boundary) const;

private:
    bool fixed_taken_ = false;
    std::bitset<100> numbered_taken_;
};
