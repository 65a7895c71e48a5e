// Finding a field's value at the start of a header line. Only the header is
// looked at, and nothing past `last`: a name or value cut short by the end
// of the message is read only as far as it goes.
#include "mime/content_fields.h"

#include <cstring>

#include "core/ascii.h"

namespace {

constexpr std::string_view CONTENT_TYPE = "Content-Type:";
constexpr std::string_view CONTENT_TRANSFER_ENCODING = "Content-Transfer-Encoding:";
constexpr std::string_view CONTENT_DISPOSITION = "Content-Disposition:";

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

namespace {

// The first header line that begins with `name`, or the header's end.
Pos first_field_line(const MessageText& m, std::string_view name, Pos header_end) {
    const Pos name_len = static_cast<Pos>(name.size());
    for (Pos line = m.first; line < header_end; line = find_lf(m, line, header_end) + 1) {
        if (header_end - line >= name_len && equal_fold_n(m.bytes + line, name.data(), name.size())) return line;
    }
    return header_end;
}

bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }

// The field's text after its name, unfolded: every line feed that a blank or
// tab follows is dropped; the field ends at the first other line feed.
std::string unfolded_field(const MessageText& m, Pos from, Pos header_end) {
    std::string text;
    for (Pos p = from; p < header_end;) {
        const Pos lf = find_lf(m, p, header_end);
        text.append(reinterpret_cast<const char*>(m.bytes + p), static_cast<std::size_t>(lf - p));
        if (lf + 1 >= header_end || !is_blank(m.bytes[lf + 1])) break;
        p = lf + 1;
    }
    return text;
}

// The parameter value that begins at `at`: a quoted string or a token.
std::string parameter_value(std::string_view field, std::size_t at) {
    std::string value;
    if (at < field.size() && field[at] == '"') {
        for (std::size_t i = at + 1; i < field.size() && field[i] != '"'; ++i) {
            if (field[i] == '\\' && i + 1 < field.size()) ++i;
            value += field[i];
        }
        return value;
    }
    std::size_t end = at;
    while (end < field.size() && field[end] != ';' && !is_blank(static_cast<unsigned char>(field[end])) &&
           field[end] != '\n') {
        ++end;
    }
    return std::string(field.substr(at, end - at));
}

// Past a quoted string that begins at `at`, or past the byte there.
std::size_t skip_quoted(std::string_view field, std::size_t at) {
    if (field[at] != '"') return at + 1;
    std::size_t i = at + 1;
    while (i < field.size() && field[i] != '"') i += field[i] == '\\' ? 2 : 1;
    return i + 1;
}

}  // namespace

FieldValue first_field_value(const MessageText& m, std::string_view name) {
    const Pos header_end = header_end_of(m);
    const Pos line = first_field_line(m, name, header_end);
    if (line >= header_end) return {};
    const Pos name_len = static_cast<Pos>(name.size());
    FieldValue value{true, line + name_len, line + name_len};
    while (value.begin < header_end && (m.bytes[value.begin] == ' ' || m.bytes[value.begin] == '\t')) {
        ++value.begin;
    }
    value.end = value.begin;
    while (value.end < header_end && !ends_value(m.bytes[value.end])) ++value.end;
    return value;
}

std::optional<std::string> field_parameter(const MessageText& m, std::string_view name, std::string_view parameter) {
    const Pos header_end = header_end_of(m);
    const Pos line = first_field_line(m, name, header_end);
    if (line >= header_end) return std::nullopt;
    const std::string field = unfolded_field(m, line + static_cast<Pos>(name.size()), header_end);
    const std::string_view text = field;
    // each parameter follows a ';' that stands outside a quoted string
    std::size_t at = text.find(';');
    while (at < text.size()) {
        std::size_t name_at = at + 1;
        while (name_at < text.size() && is_blank(static_cast<unsigned char>(text[name_at]))) ++name_at;
        std::size_t equals = name_at;
        while (equals < text.size() && text[equals] != '=' && text[equals] != ';') ++equals;
        if (equals < text.size() && text[equals] == '=') {
            std::size_t name_end = equals;
            while (name_end > name_at && is_blank(static_cast<unsigned char>(text[name_end - 1]))) --name_end;
            std::size_t value_at = equals + 1;
            while (value_at < text.size() && is_blank(static_cast<unsigned char>(text[value_at]))) ++value_at;
            if (name_end - name_at == parameter.size() &&
                equal_fold_n(reinterpret_cast<const unsigned char*>(text.data() + name_at), parameter.data(),
                             parameter.size())) {
                return parameter_value(text, value_at);
            }
            at = value_at;
        } else {
            at = equals;
        }
        while (at < text.size() && text[at] != ';') at = skip_quoted(text, at);
    }
    return std::nullopt;
}

std::optional<std::string> boundary_parameter(const MessageText& m) {
    return field_parameter(m, CONTENT_TYPE, "boundary");
}

FieldValue disposition_type(const MessageText& m) { return first_field_value(m, CONTENT_DISPOSITION); }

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
