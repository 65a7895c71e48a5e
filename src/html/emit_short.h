// Short writes, which the body loop makes very often: the renderer's own
// fixed texts ("<BR>", "&lt;", "<B>") go out as one block; short runs of
// body bytes byte by byte through the inline emit_char, long runs in one
// block.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/out_stream.h"

inline void emit_fixed(OutStream& out, std::string_view text) {
    emit_bytes(out, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Below this a block copy costs more than it saves.
inline constexpr std::size_t SHORT_RUN = 16;

inline void emit_run(OutStream& out, const unsigned char* bytes, std::size_t n) {
    if (n >= SHORT_RUN) {
        emit_bytes(out, bytes, n);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) emit_char(out, bytes[i]);
}
