// Looking for the boundaries a text holds. Only PART_BOUNDARY's first 68
// characters are searched for, in one pass: what follows them tells which
// of the boundaries the text takes.
#include "assembly/part_boundary.h"

#include <cstring>

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

void BoundariesHeld::scan(const unsigned char* bytes, std::size_t n) {
    const unsigned char* const end = bytes + n;
    const unsigned char* p = bytes;
    while (static_cast<std::size_t>(end - p) >= PART_BOUNDARY_STEM + 2) {
        const void* found = ::memmem(p, static_cast<std::size_t>(end - p), PART_BOUNDARY, PART_BOUNDARY_STEM);
        if (found == nullptr) return;
        const auto* stem = static_cast<const unsigned char*>(found);
        p = stem + 1;
        // "--" before it, wherever it stands: a renderer may begin a line
        // there (a justification tag breaks the line in the HTML part; a
        // tag that the plain part gives no effect, at a line's start,
        // leaves nothing before it there)
        if (stem - bytes < 2 || stem[-1] != '-' || stem[-2] != '-') continue;
        if (end - stem < static_cast<std::ptrdiff_t>(PART_BOUNDARY_SIZE)) continue;
        const unsigned char a = stem[PART_BOUNDARY_STEM];
        const unsigned char b = stem[PART_BOUNDARY_STEM + 1];
        if (a == static_cast<unsigned char>(PART_BOUNDARY[PART_BOUNDARY_STEM]) &&
            b == static_cast<unsigned char>(PART_BOUNDARY[PART_BOUNDARY_STEM + 1])) {
            fixed_taken_ = true;
        } else if (is_digit(a) && is_digit(b)) {
            numbered_taken_.set(static_cast<std::size_t>((a - '0') * 10 + (b - '0')));
        }
    }
}

void BoundariesHeld::enclosed_by(std::string_view enclosing) {
    if (enclosing.size() > PART_BOUNDARY_SIZE) return;
    const std::string_view fixed(PART_BOUNDARY, PART_BOUNDARY_SIZE);
    if (fixed.starts_with(enclosing)) fixed_taken_ = true;
    char numbered[PART_BOUNDARY_SIZE];
    std::memcpy(numbered, PART_BOUNDARY, PART_BOUNDARY_STEM);
    for (std::size_t number = 0; number < numbered_taken_.size(); ++number) {
        numbered[PART_BOUNDARY_STEM] = static_cast<char>('0' + number / 10);
        numbered[PART_BOUNDARY_STEM + 1] = static_cast<char>('0' + number % 10);
        if (std::string_view(numbered, PART_BOUNDARY_SIZE).starts_with(enclosing))
            numbered_taken_.set(number);
    }
}

bool BoundariesHeld::choose(PartBoundary& boundary) const {
    std::memcpy(boundary.text, PART_BOUNDARY, PART_BOUNDARY_SIZE + 1);
    if (!fixed_taken_) return true;
    for (std::size_t number = 0; number < numbered_taken_.size(); ++number) {
        if (numbered_taken_.test(number)) continue;
        boundary.text[PART_BOUNDARY_STEM] = static_cast<char>('0' + number / 10);
        boundary.text[PART_BOUNDARY_STEM + 1] = static_cast<char>('0' + number % 10);
        return true;
    }
    return false;
}
