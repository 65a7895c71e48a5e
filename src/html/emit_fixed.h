// The renderer's own fixed texts ("<BR>", "&lt;", "<B>"), which the body
// loop writes very often, go out as one short block; one of eight bytes at
// most as a single word stored whole, the stream then told its length.
#pragma once

#include <bit>
#include <cstddef>
#include <string_view>

#include "core/byte_kernels.h"
#include "core/out_stream.h"

inline void emit_fixed(OutStream& out, std::string_view text) {
    emit_bytes(out, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// A literal of at most eight bytes as a word, the first byte in its low
// byte and the rest zero: made at compile time, as a template argument.
template <std::size_t N>
struct FixedWord {
    Word word = 0;
    std::size_t size = N - 1;

    // not explicit: a literal given as the template argument becomes one
    consteval FixedWord(const char (&text)[N]) {
        static_assert(N - 1 <= sizeof(Word), "a text of eight bytes at most");
        for (std::size_t k = 0; k + 1 < N; ++k) word |= Word{static_cast<unsigned char>(text[k])} << (8 * k);
    }
};

// Writes the literal with one store of a constant.
template <FixedWord TEXT>
[[gnu::always_inline]] inline void emit_fixed_word(OutStream& out) {
    static_assert(std::endian::native == std::endian::little, "the first byte stored is the word's low byte");
    std::size_t room = 0;
    store_word(claim_room(out, sizeof(Word), room),
               TEXT.word);  // a claim never gives fewer than 8 of the 8 asked
    commit(out, TEXT.size);
}
