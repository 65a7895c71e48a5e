// The subject as the HTML document's title: '&', '<' and '>' are written as
// entities, so that no subject can close the TITLE element or open another;
// every other byte goes out as it stands.
#pragma once

#include <cstddef>

#include "core/byte_kernels.h"
#include "core/out_stream.h"

struct TitleEscape {
    unsigned char byte;
    const char* entity;
};

inline constexpr TitleEscape TITLE_ESCAPES[] = {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}};

inline void emit_escaped_title(OutStream& out, const unsigned char* bytes, std::size_t size) {
    const Pos end = static_cast<Pos>(size);
    Pos p = 0;
    while (p < end) {
        const Pos special = find_first_of3(bytes, p, end, TITLE_ESCAPES[0].byte, TITLE_ESCAPES[1].byte,
                                           TITLE_ESCAPES[2].byte);
        emit_bytes(out, bytes + p, static_cast<std::size_t>(special - p));
        if (special == end) break;
        for (const TitleEscape& escape : TITLE_ESCAPES) {
            if (escape.byte == bytes[special]) emit_text(out, escape.entity);
        }
        p = special + 1;
    }
}
