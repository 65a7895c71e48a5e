// The two header fields that decide whether a message is converted: the
// media type of the first Content-Type line and the value of the first
// Content-Transfer-Encoding line, both read from the header alone.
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

// The end of the header, as the header pass finds it: the line feed that is
// directly followed by another (or is the message's last byte); `last` + 1
// when the message has no empty line.
Pos header_end_of(const MessageText& m);

// The first header line that begins with `name` (compared without regard to
// letter case; the name includes its colon) gives the value: after the
// colon past blanks and tabs, up to the first ';', blank, tab, CR, LF, '('
// or the end of the header. Later lines with the same name do not count.
FieldValue first_field_value(const MessageText& m, std::string_view name);

// The value of the parameter `parameter` (its name without "=", compared
// without regard to letter case; the first one counts) of the field that
// first_field_value finds. The field is unfolded first: a line feed followed
// by a blank or tab is dropped. A value is a quoted string (the bytes
// between the quotes, a backslash taking the next byte as it is; an
// unclosed one runs to the field's end) or a token up to ';', blank, tab,
// line feed or the field's end. Nothing when the field or the parameter is
// missing.
std::optional<std::string> field_parameter(const MessageText& m, std::string_view name, std::string_view parameter);

// True when the value is `text`, compared without regard to letter case.
bool field_value_is(const MessageText& m, FieldValue value, std::string_view text);

// The media type of the Content-Type field ("text/enriched").
FieldValue media_type(const MessageText& m);

// The boundary parameter of the Content-Type field (RFC 2046).
std::optional<std::string> boundary_parameter(const MessageText& m);

// The disposition type of the Content-Disposition field ("attachment").
FieldValue disposition_type(const MessageText& m);

// How the body is encoded for transport, from Content-Transfer-Encoding.
enum class BodyEncoding : std::uint8_t {
    identity,          // no such field, or 7bit, 8bit, binary: the body as it stands
    quoted_printable,  // decoded before rendering
    base64,            // decoded before rendering
    unknown,           // any other value, an empty one included: cannot be read
};

BodyEncoding body_encoding(const MessageText& m);

// The value of the Content-Transfer-Encoding field, for saying why.
FieldValue transfer_encoding(const MessageText& m);
