// Reading a field's value, its transfer encoding and its parameters. Only
// the bytes given are looked at: nothing past the message's last byte.
#include "mime/content_fields.h"

#include "core/ascii.h"

namespace {

// One row of the known transfer encodings; 7bit, 8bit and binary all map to identity because such
// a body needs no decoding.
struct EncodingName {
    std::string_view name;
    BodyEncoding encoding;
};

constexpr EncodingName ENCODING_NAMES[] = {
    {"7bit", BodyEncoding::identity},   {"8bit", BodyEncoding::identity},
    {"binary", BodyEncoding::identity}, {"quoted-printable", BodyEncoding::quoted_printable},
    {"base64", BodyEncoding::base64},
};

// Only space and tab: a CR counts as a value byte, so a token at the end of a CRLF line keeps its
// '\r'.
bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }

// The parameter value that begins at `at`: a quoted string or a token.
std::string parameter_value(std::string_view field, std::size_t at) {
    std::string value;
    // Quoted: a backslash takes the next byte literally, so "a\"b" gives a"b; a backslash that is
    // the field's last byte is kept itself.
    if (at < field.size() && field[at] == '"') {
        for (std::size_t i = at + 1; i < field.size() && field[i] != '"'; ++i) {
            if (field[i] == '\\' && i + 1 < field.size()) ++i;
            value += field[i];
        }
        return value;
    }
    // Token: runs up to ';', blank, tab or line feed; starting at the field's end it comes out
    // empty.
    std::size_t end = at;
    while (end < field.size() && field[end] != ';' && !is_blank(static_cast<unsigned char>(field[end])) &&
           field[end] != '\n') {
        ++end;
    }
    return std::string(field.substr(at, end - at));
}

// Past a quoted string that begins at `at`, or past the byte there.
std::size_t skip_quoted(std::string_view field, std::size_t at) {
    // A byte that is not a quote is stepped over alone; for a quoted string the result is one past
    // the closing quote, which can lie beyond the field's end when the quote is unclosed, so
    // callers compare it with the size.
    if (field[at] != '"') return at + 1;
    std::size_t i = at + 1;
    while (i < field.size() && field[i] != '"') i += field[i] == '\\' ? 2 : 1;
    return i + 1;
}

}  // namespace

std::optional<std::string> field_parameter_in(std::string_view text, std::string_view parameter) {
    // each parameter follows a ';' that stands outside a quoted string
    std::size_t at = text.find(';');
    // find gives npos when there is no ';', which ends the loop at once.
    while (at < text.size()) {
        std::size_t name_at = at + 1;
        while (name_at < text.size() && is_blank(static_cast<unsigned char>(text[name_at]))) ++name_at;
        // A segment with no '=' before the next ';' names no parameter and is skipped to that ';'.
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
            // Scanning on from the value over quoted strings keeps a ';' inside quotes from
            // starting a parameter: in `; name="a;b"; charset=x` the scan jumps past "a;b" to the
            // ';' before charset.
            at = value_at;
        } else {
            at = equals;
        }
        while (at < text.size() && text[at] != ';') at = skip_quoted(text, at);
    }
    return std::nullopt;
}

bool field_value_is(const MessageText& m, FieldValue value, std::string_view text) {
    // The length test runs first, so equal_fold_n never reads past the value's end; a value that
    // was not found never matches.
    return value.found && value.end - value.begin == static_cast<Pos>(text.size()) &&
           equal_fold_n(m.bytes + value.begin, text.data(), text.size());
}

BodyEncoding encoding_of(const MessageText& m, FieldValue value) {
    if (!value.found) return BodyEncoding::identity;
    for (const EncodingName& known : ENCODING_NAMES) {
        if (field_value_is(m, value, known.name)) return known.encoding;
    }
    return BodyEncoding::unknown;
}
