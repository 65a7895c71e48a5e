// The pieces of a header field that the program reads: a value as a range
// of the message, the transfer encoding it names, and a parameter of an
// unfolded field. The header value (mime/entity_header.h) finds the fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/message_text.h"

// A field's value as a half-open range of the message. `found` is false when
// no header line begins with the field's name; a found value may be empty.
struct FieldValue {
    bool found = false;
    Pos begin = 0;
    Pos end = 0;
};

// True when the value is `text`, compared without regard to letter case.
bool field_value_is(const MessageText& m, FieldValue value, std::string_view text);

// How the body is encoded for transport, from Content-Transfer-Encoding.
enum class BodyEncoding : std::uint8_t {
    identity,          // no such field, or 7bit, 8bit, binary: the body as it stands
    quoted_printable,  // decoded before rendering
    base64,            // decoded before rendering
    unknown,           // any other value, an empty one included: cannot be read
};

// What a Content-Transfer-Encoding value says; identity when not found.
BodyEncoding encoding_of(const MessageText& m, FieldValue value);

// The value of the parameter `parameter` (its name without "=", compared
// without regard to letter case; the first one counts) in `field`, the text
// of a field after its name, unfolded. A value is a quoted string (the bytes
// between the quotes, a backslash taking the next byte as it is; an unclosed
// one runs to the field's end) or a token up to ';', blank, tab, line feed
// or the field's end. Nothing when the parameter is missing.
std::optional<std::string> field_parameter_in(std::string_view field, std::string_view parameter);
