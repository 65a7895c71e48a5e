// The formats a converted body can come in. Both are rendered by the same
// renderers (a richtext body after its translation into enriched text);
// only the texts that name the source differ.
#pragma once

#include <cstdint>

enum class SourceFormat : std::uint8_t { enriched, richtext };

// The media type that the X-Filtered field and the HTML comment line name.
constexpr const char* source_media_type(SourceFormat format) {
    return format == SourceFormat::richtext ? "text/richtext" : "text/enriched";
}
