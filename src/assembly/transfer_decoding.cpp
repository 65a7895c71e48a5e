// The two transfer decodings. Malformed input is read by fixed rules, never
// refused: a stray '=' stays as it is, a base64 byte outside the alphabet is
// skipped, a cut-short last group gives what its symbols hold.
#include "assembly/transfer_decoding.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "mime/charset.h"

namespace {

constexpr unsigned char NOT_HEX = 0xff;
constexpr unsigned char NOT_BASE64 = 0xff;

constexpr std::array<unsigned char, 256> make_hex_values() {
    std::array<unsigned char, 256> values{};
    values.fill(NOT_HEX);
    for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<unsigned char>(i);
    for (int i = 0; i < 6; ++i) {
        values['A' + i] = static_cast<unsigned char>(10 + i);
        values['a' + i] = static_cast<unsigned char>(10 + i);
    }
    return values;
}

constexpr std::array<unsigned char, 256> make_base64_values() {
    constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::array<unsigned char, 256> values{};
    values.fill(NOT_BASE64);
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(ALPHABET[i])] = static_cast<unsigned char>(i);
    return values;
}

constexpr auto HEX_VALUES = make_hex_values();
constexpr auto BASE64_VALUES = make_base64_values();

// One line's text [p, end), its line feed and trailing white space already
// taken off: "=" and two hex digits become that byte, any other "=" stays.
// The pair must lie inside the line; a soft break never joins one.
unsigned char* decode_qp_text(const unsigned char* p, const unsigned char* end, unsigned char* out) {
    while (p < end) {
        const void* eq = std::memchr(p, '=', static_cast<std::size_t>(end - p));
        const unsigned char* run_end = eq == nullptr ? end : static_cast<const unsigned char*>(eq);
        std::memcpy(out, p, static_cast<std::size_t>(run_end - p));
        out += run_end - p;
        p = run_end;
        if (p == end) break;
        if (end - p >= 3 && HEX_VALUES[p[1]] != NOT_HEX && HEX_VALUES[p[2]] != NOT_HEX) {
            *out++ = static_cast<unsigned char>(HEX_VALUES[p[1]] << 4 | HEX_VALUES[p[2]]);
            p += 3;
        } else {
            *out++ = '=';
            ++p;
        }
    }
    return out;
}

}  // namespace

std::size_t decode_quoted_printable(const unsigned char* in, std::size_t size, unsigned char* out) {
    const unsigned char* p = in;
    const unsigned char* const end = in + size;
    unsigned char* const out_first = out;
    while (p < end) {
        const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const unsigned char* line_end = lf == nullptr ? end : static_cast<const unsigned char*>(lf);
        const bool has_lf = line_end < end;
        // trailing blanks and tabs were added on the way and mean nothing
        const unsigned char* text_end = line_end;
        while (text_end > p && (text_end[-1] == ' ' || text_end[-1] == '\t')) --text_end;
        // a soft break: the '=' and the line feed after it go
        const bool soft_break = text_end > p && text_end[-1] == '=';
        if (soft_break) --text_end;
        out = decode_qp_text(p, text_end, out);
        if (has_lf && !soft_break) *out++ = '\n';
        p = has_lf ? line_end + 1 : end;
    }
    return static_cast<std::size_t>(out - out_first);
}

std::size_t decode_base64(const unsigned char* in, std::size_t size, unsigned char* out) {
    unsigned char* const out_first = out;
    std::uint32_t group = 0;  // the symbols of the group so far, six bits each
    int symbols = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = in[i];
        if (c == '=') break;  // padding: the data ends here
        const unsigned char value = BASE64_VALUES[c];
        if (value == NOT_BASE64) continue;  // line ends and any other byte
        group = group << 6 | value;
        if (++symbols == 4) {
            *out++ = static_cast<unsigned char>(group >> 16);
            *out++ = static_cast<unsigned char>(group >> 8);
            *out++ = static_cast<unsigned char>(group);
            group = 0;
            symbols = 0;
        }
    }
    // a last group of 2 or 3 symbols holds 1 or 2 bytes; of 1, nothing whole
    if (symbols == 2) {
        *out++ = static_cast<unsigned char>(group >> 4);
    } else if (symbols == 3) {
        *out++ = static_cast<unsigned char>(group >> 10);
        *out++ = static_cast<unsigned char>(group >> 2);
    }
    return static_cast<std::size_t>(out - out_first);
}

std::size_t drop_cr_before_lf(unsigned char* bytes, std::size_t size) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] == '\r' && i + 1 < size && bytes[i + 1] == '\n') continue;
        bytes[kept++] = bytes[i];
    }
    return kept;
}

DecodedBody decode_body(BodyEncoding encoding, const unsigned char* in, std::size_t size) {
    DecodedBody body;
    body.buffer = std::make_unique_for_overwrite<unsigned char[]>(size + 2);
    unsigned char* const out = body.buffer.get() + body.body_start;
    body.buffer[0] = '\n';
    body.buffer[1] = '\n';
    std::size_t decoded = size;
    switch (encoding) {
        case BodyEncoding::quoted_printable:
            decoded = decode_quoted_printable(in, size, out);
            break;
        case BodyEncoding::base64:
            decoded = decode_base64(in, size, out);
            break;
        case BodyEncoding::identity:
        case BodyEncoding::unknown:
            if (size != 0) std::memcpy(out, in, size);
            break;
    }
    decoded = drop_cr_before_lf(out, decoded);
    body.text.bytes = body.buffer.get();
    body.text.first = 0;
    body.text.last = body.body_start + static_cast<Pos>(decoded) - 1;
    return body;
}

std::optional<DecodedBody> decode_charset(std::string_view name, const unsigned char* in, std::size_t size,
                                          bool transfer_decoded) {
    DecodedBody body;
    std::optional<Utf8Text> text = decode_to_utf8(name, in, size, static_cast<std::size_t>(body.body_start));
    if (!text) return std::nullopt;
    body.buffer = std::move(text->buffer);
    body.buffer[0] = '\n';
    body.buffer[1] = '\n';
    body.text.bytes = body.buffer.get();
    body.text.first = 0;
    body.text.last = static_cast<Pos>(text->size) - 1;
    body.transfer_decoded = transfer_decoded;
    return body;
}
