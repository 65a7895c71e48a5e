// Finding a field's value at the start of a header line. Only the header is
// looked at, and nothing past `last`: a name or value cut short by the end
// of the message is read only as far as it goes.
#include "mime/content_fields.h"

#include <cstring>

#include "core/ascii.h"

namespace {

constexpr std::string_view CONTENT_TYPE = "Content-Type:";
constexpr std::string_view CONTENT_TRANSFER_ENCODING = "Content-Transfer-Encoding:";

struct EncodingName {
    std::string_view name;
    BodyEncoding encoding;
};

constexpr EncodingName ENCODING_NAMES[] = {
    {"7bit", BodyEncoding::identity},
    {"8bit", BodyEncoding::identity},
    {"binary", BodyEncoding::identity},
    {"quoted-printable", BodyEncoding::quoted_printable},
    {"base64", BodyEncoding::base64},
};

// The first line feed in [p, end), or `end`.
Pos find_lf(const MessageText& m, Pos p, Pos end) {
    if (p >= end) return end;
    const void* lf = std::memchr(m.bytes + p, '\n', static_cast<std::size_t>(end - p));
    return lf == nullptr ? end : static_cast<const unsigned char*>(lf) - m.bytes;
}

// Bytes that end a value: the parameters, a comment, white space, a line end.
bool ends_value(unsigned char c) {
    return c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '(';
}

}  // namespace

Pos header_end_of(const MessageText& m) {
    const Pos end = m.last + 1;
    for (Pos p = find_lf(m, m.first, end); p < end; p = find_lf(m, p + 1, end)) {
        if (p == m.last || m.bytes[p + 1] == '\n') return p;
    }
    return end;
}

FieldValue first_field_value(const MessageText& m, std::string_view name) {
    const Pos header_end = header_end_of(m);
    const Pos name_len = static_cast<Pos>(name.size());
    for (Pos line = m.first; line < header_end; line = find_lf(m, line, header_end) + 1) {
        if (header_end - line < name_len || !equal_fold_n(m.bytes + line, name.data(), name.size())) continue;
        FieldValue value{true, line + name_len, line + name_len};
        while (value.begin < header_end && (m.bytes[value.begin] == ' ' || m.bytes[value.begin] == '\t')) {
            ++value.begin;
        }
        value.end = value.begin;
        while (value.end < header_end && !ends_value(m.bytes[value.end])) ++value.end;
        return value;
    }
    return {};
}

bool field_value_is(const MessageText& m, FieldValue value, std::string_view text) {
    return value.found && value.end - value.begin == static_cast<Pos>(text.size()) &&
           equal_fold_n(m.bytes + value.begin, text.data(), text.size());
}

FieldValue media_type(const MessageText& m) { return first_field_value(m, CONTENT_TYPE); }

FieldValue transfer_encoding(const MessageText& m) { return first_field_value(m, CONTENT_TRANSFER_ENCODING); }

BodyEncoding body_encoding(const MessageText& m) {
    const FieldValue value = transfer_encoding(m);
    if (!value.found) return BodyEncoding::identity;
    for (const EncodingName& known : ENCODING_NAMES) {
        if (field_value_is(m, value, known.name)) return known.encoding;
    }
    return BodyEncoding::unknown;
}
