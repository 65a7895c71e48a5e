// One rendered part on its own, as a converted message holds it: its own
// header, then its body rendered from the message's own. For the tests, the
// fuzz target and the benchmark of the part writers.
#pragma once

#include <string>
#include <string_view>

#include "assembly/convert_message.h"
#include "assembly/part_encoding.h"
#include "core/message_text.h"
#include "core/out_stream.h"
#include "mime/entity_header.h"
#include "mime/header_pass.h"

// The layout of a whole message converted on its own: the conversion's
// boundary, and where its body starts and its title stands, read from its
// header as the walk reads them.
inline EntityLayout layout_of(const MessageText& m) {
    const EntityHeader h = read_entity_header(m);
    EntityLayout layout;
    layout.header = HeaderPassResult{h.body_start, h.title_first, h.title_last};
    return layout;
}

inline void write_part(OutStream& out, const MessageText& m, const PartWriter& part) {
    write_rendered_part(out, m, part, nullptr, layout_of(m));
}

// The message converted whole, as convert_message converts an entity.
inline void convert_whole(OutStream& out, const MessageText& m, bool no_html) {
    convert_message(out, m, no_html, nullptr, layout_of(m));
}
// What a part writer wrote after the part's own header.
inline std::string without_part_header(const std::string& written) {
    const std::size_t end = written.find("\n\n");
    return end == std::string::npos ? "(no part header) " + written : written.substr(end + 2);
}

// The header of a part in US-ASCII whose lines fit in mail.
inline constexpr std::string_view PLAIN_ASCII_HEADER =
    "Content-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: 7bit\n\n";
inline constexpr std::string_view HTML_ASCII_HEADER =
    "Content-Type: text/html; charset=us-ascii\nContent-Transfer-Encoding: 7bit\n\n";

// The encoding that measuring what `write` renders gives.
template <class Write>
PartEncoding measured_encoding(Write write) {
    PartMeasure measure;
    {
        OutStream out = measuring_stream(measure);
        write(out);
        finish_stream(out);
    }
    return measure.encoding();
}

inline void write_plain_part(OutStream& out, const MessageText& m) { write_part(out, m, PLAIN_PART); }
inline void write_html_part(OutStream& out, const MessageText& m) { write_part(out, m, HTML_PART); }
