// Case handling for names read from the input: only A-Z fold onto a-z and
// only a-z are upper-cased. Never <cctype>, which follows the locale.
#pragma once

#include <cstddef>

constexpr unsigned char fold_ascii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

constexpr unsigned char upper_ascii(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

// Compares n bytes pairwise after folding; stops at the first pair that differs.
constexpr bool equal_fold_n(const unsigned char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (fold_ascii(a[i]) != fold_ascii(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

// Compares two zero-terminated texts up to and including the terminating
// zero, so only texts of equal length can be equal.
constexpr bool equal_fold_text(const char* a, const char* b) {
    for (std::size_t i = 0;; ++i) {
        const auto x = fold_ascii(static_cast<unsigned char>(a[i]));
        const auto y = fold_ascii(static_cast<unsigned char>(b[i]));
        if (x != y) return false;
        if (x == 0) return true;
    }
}
