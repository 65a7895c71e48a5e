// Which messages are converted: only text/enriched and text/richtext (by the
// first Content-Type line), in a transfer encoding that can be read.
// Anything else, every multipart and every message converted before among
// it, is left alone. A body sent quoted-printable or base64 is rendered from
// its decoded copy, a richtext body from its translation into enriched text.
#include "assembly/convert_mail.h"

#include <optional>
#include <string_view>

#include "assembly/convert_message.h"
#include "assembly/richtext_body.h"
#include "mime/content_fields.h"

namespace {

constexpr std::string_view ENRICHED = "text/enriched";
constexpr std::string_view RICHTEXT = "text/richtext";

// A value as a person may safely see it at a terminal: bytes that are not
// printable ASCII become '?', and a long value is cut short.
constexpr std::size_t SHOWN_MAX = 60;

std::string shown_value(const MessageText& m, FieldValue value) {
    std::string text;
    for (Pos p = value.begin; p < value.end && text.size() < SHOWN_MAX; ++p) {
        const unsigned char c = m.bytes[p];
        text += (c > 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    if (value.end - value.begin > static_cast<Pos>(SHOWN_MAX)) text += "...";
    return text;
}

}  // namespace

std::optional<SourceFormat> source_format(const MessageText& m) {
    const FieldValue type = media_type(m);
    if (field_value_is(m, type, ENRICHED)) return SourceFormat::enriched;
    if (field_value_is(m, type, RICHTEXT)) return SourceFormat::richtext;
    return std::nullopt;
}

MailVerdict judge_message(const MessageText& m) {
    if (!source_format(m)) return MailVerdict::not_enriched;
    if (body_encoding(m) == BodyEncoding::unknown) return MailVerdict::unknown_encoding;
    return MailVerdict::convert;
}

std::string verdict_detail(const MessageText& m, MailVerdict verdict) {
    switch (verdict) {
        case MailVerdict::convert:
            return "";
        case MailVerdict::not_enriched: {
            const FieldValue type = media_type(m);
            if (!type.found) return "no Content-Type field, so not text/enriched or text/richtext";
            if (type.begin == type.end) {
                return "no media type on its Content-Type line, so not text/enriched or text/richtext";
            }
            return "media type " + shown_value(m, type) + ", not text/enriched or text/richtext";
        }
        case MailVerdict::unknown_encoding: {
            const FieldValue encoding = transfer_encoding(m);
            if (encoding.begin == encoding.end) return "an empty Content-Transfer-Encoding, which cannot be read";
            return "transfer encoding " + shown_value(m, encoding) + ", which cannot be read";
        }
    }
    return "";
}

MailVerdict convert_mail(OutStream& out, const MessageText& m, const ConvertOptions& options) {
    const MailVerdict verdict = judge_message(m);
    if (verdict != MailVerdict::convert) return verdict;
    const BodyEncoding encoding = body_encoding(m);
    const bool richtext = source_format(m) == SourceFormat::richtext;
    if (encoding == BodyEncoding::identity && !richtext) {
        convert_message(out, m, options.no_html);
        return verdict;
    }
    // a quoted-printable or base64 body is rendered from a decoded copy, a
    // richtext body from its translation; the message itself stays the
    // original part, byte for byte
    const Pos body_start = header_end_of(m) + 2;
    std::size_t size = body_start <= m.last ? static_cast<std::size_t>(m.last - body_start + 1) : 0;
    const unsigned char* body = size == 0 ? m.bytes : m.bytes + body_start;
    std::optional<DecodedBody> decoded;
    if (encoding != BodyEncoding::identity) {
        decoded = decode_body(encoding, body, size);
        body = decoded->text.bytes + decoded->body_start;
        size = static_cast<std::size_t>(decoded->text.last + 1 - decoded->body_start);
    }
    if (!richtext) {
        convert_message(out, m, options.no_html, &*decoded);
        return verdict;
    }
    const DecodedBody translated = translate_richtext_body(body, size, decoded.has_value());
    // the decoded copy is not read again
    decoded.reset();
    convert_message(out, m, options.no_html, &translated);
    return verdict;
}
