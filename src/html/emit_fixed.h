// The renderer's own fixed texts ("<BR>", "&lt;", "<B>"), which the body
// loop writes very often, go out as one short block.
#pragma once

#include <string_view>

#include "core/out_stream.h"

inline void emit_fixed(OutStream& out, std::string_view text) {
    emit_bytes(out, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}
