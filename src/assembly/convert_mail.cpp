// Which entities are converted: text/enriched and text/richtext (by the
// first Content-Type line) in a transfer encoding that can be read, wherever
// the walk finds them, and only when a boundary can be had that no line of
// them begins. A body sent quoted-printable or base64 is rendered from its
// decoded copy, a richtext body from its translation into enriched text;
// everything around the converted entities is copied as it stands, in
// blocks.
#include "assembly/convert_mail.h"

#include <string_view>

#include "assembly/convert_message.h"
#include "assembly/richtext_body.h"
#include "mime/content_fields.h"
#include "mime/header_pass.h"

namespace {

// A value as a person may safely see it at a terminal: bytes that are not
// printable ASCII become '?', and a long value is cut short.
constexpr std::size_t SHOWN_MAX = 60;

std::string shown_text(std::string_view value) {
    std::string text;
    for (std::size_t i = 0; i < value.size() && text.size() < SHOWN_MAX; ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        text += (c > 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    if (value.size() > SHOWN_MAX) text += "...";
    return text;
}

std::string shown_value(const MessageText& m, FieldValue value) {
    std::string text;
    for (Pos p = value.begin; p < value.end && text.size() < SHOWN_MAX; ++p) {
        const unsigned char c = m.bytes[p];
        text += (c > 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    if (value.end - value.begin > static_cast<Pos>(SHOWN_MAX)) text += "...";
    return text;
}

MessageText entity_text(const MessageText& m, const FoundEntity& e) { return MessageText{m.bytes, e.first, e.last}; }

std::size_t size_of(const MessageText& e) {
    return e.last >= e.first ? static_cast<std::size_t>(e.last - e.first + 1) : 0;
}

// The entity's body as the renderers read it, when that is not the body as
// it stands: decoded from its transfer encoding, decoded from its charset
// into UTF-8, translated from richtext, or all three, in that order (a "<"
// that is half of another character is no command). The entity itself
// stays the original part, byte for byte. `undecodable` is set when the
// charset's decoding fails.
std::optional<DecodedBody> rendered_body(const MessageText& e, const FoundEntity& found, const KnownCharset& charset,
                                         bool* undecodable = nullptr) {
    const bool richtext = found.format == SourceFormat::richtext;
    const bool recoded = charset.kind == CharsetKind::decoded;
    if (found.encoding == BodyEncoding::identity && !richtext && !recoded) return std::nullopt;
    const Pos body_start = header_end_of(e) + 2;
    std::size_t size = body_start <= e.last ? static_cast<std::size_t>(e.last - body_start + 1) : 0;
    const unsigned char* body = size == 0 ? e.bytes : e.bytes + body_start;
    std::optional<DecodedBody> decoded;
    if (found.encoding != BodyEncoding::identity) {
        decoded = decode_body(found.encoding, body, size);
        body = decoded->text.bytes + decoded->body_start;
        size = static_cast<std::size_t>(decoded->text.last + 1 - decoded->body_start);
    }
    if (recoded) {
        std::optional<DecodedBody> utf8 = decode_charset(charset.name, body, size, decoded.has_value());
        if (!utf8) {
            if (undecodable != nullptr) *undecodable = true;
            return std::nullopt;
        }
        decoded = std::move(utf8);
        body = decoded->text.bytes + decoded->body_start;
        size = static_cast<std::size_t>(decoded->text.last + 1 - decoded->body_start);
    }
    if (!richtext) return decoded;
    const bool transfer = decoded.has_value() && decoded->transfer_decoded;
    return translate_richtext_body(body, size, transfer);
}

// A subject holding an RFC 2047 encoded word says its own charset: it is
// not decoded with the body's.
bool holds_encoded_word(std::string_view subject) {
    const std::size_t open = subject.find("=?");
    return open != std::string_view::npos && subject.find("?=", open + 2) != std::string_view::npos;
}

// The title of an entity decoded into UTF-8: its subject decoded the same
// way, or nothing when it holds an encoded word or does not decode (its
// bytes then stand as they are, escaped).
std::optional<std::string> decoded_title(const MessageText& m, const TitleRange& title, const KnownCharset& charset) {
    if (charset.kind != CharsetKind::decoded || title.last < title.first) return std::nullopt;
    const std::string_view subject(reinterpret_cast<const char*>(m.bytes + title.first),
                                   static_cast<std::size_t>(title.last - title.first + 1));
    if (holds_encoded_word(subject)) return std::nullopt;
    const std::optional<Utf8Text> text =
        decode_to_utf8(charset.name, reinterpret_cast<const unsigned char*>(subject.data()), subject.size());
    if (!text) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text->buffer.get()), text->size);
}

// Why the first entity left for its charset was left, for the reason line.
std::string charset_reason(const MessageText& m) {
    for (const FoundEntity& found : find_entities(m)) {
        const MessageText e = entity_text(m, found);
        const EntityCharset charset = entity_charset(e);
        if (charset.charset.kind == CharsetKind::left) {
            if (charset.label == "charset*") {
                return "a charset given as an RFC 2231 parameter (charset*), which is not read";
            }
            return "charset " + shown_text(charset.label) + ", which is neither rendered as it stands nor decoded";
        }
        bool undecodable = false;
        rendered_body(e, found, charset.charset, &undecodable);
        if (undecodable) return "charset " + shown_text(charset.label) + ", whose bytes do not decode as such";
    }
    return "a charset that is not rendered";
}

TitleRange own_title_range(const MessageText& e) {
    const HeaderPassResult own = header_title(e);
    return TitleRange{own.title_first, own.title_last};
}

void emit_range(OutStream& out, const MessageText& m, Pos first, Pos end) {
    if (end > first) emit_bytes(out, m.bytes + first, static_cast<std::size_t>(end - first));
}

}  // namespace

MailPlan plan_mail(const MessageText& m) {
    MailPlan plan;
    bool boundary_taken = false;
    bool charset_left = false;
    for (const FoundEntity& found : find_entities(m)) {
        const MessageText e = entity_text(m, found);
        const KnownCharset charset = entity_charset(e).charset;
        bool undecodable = false;
        std::optional<DecodedBody> rendered;
        if (charset.kind != CharsetKind::left) rendered = rendered_body(e, found, charset, &undecodable);
        if (charset.kind == CharsetKind::left || undecodable) {
            charset_left = true;
            continue;
        }
        // neither the entity nor the body its parts render may hold the
        // boundary
        BoundariesHeld held;
        held.scan(e.bytes + e.first, size_of(e));
        if (rendered) {
            const std::size_t size = static_cast<std::size_t>(rendered->text.last + 1 - rendered->body_start);
            held.scan(rendered->text.bytes + rendered->body_start, size);
        }
        PlannedEntity planned{found, {}, charset};
        if (!held.choose(planned.boundary)) {
            boundary_taken = true;
            continue;
        }
        // the message itself: its rendered body is kept for the conversion
        if (found.first == m.first && found.last == m.last) plan.rendered = std::move(rendered);
        plan.entities.push_back(planned);
    }
    if (!plan.entities.empty()) {
        plan.verdict = MailVerdict::convert;
    } else if (boundary_taken) {
        plan.verdict = MailVerdict::boundary_taken;
    } else if (charset_left) {
        plan.verdict = MailVerdict::charset_left;
    } else {
        plan.verdict = judge_header(m) == MailVerdict::unknown_encoding ? MailVerdict::unknown_encoding
                                                                        : MailVerdict::not_enriched;
    }
    return plan;
}

MailVerdict judge_header(const MessageText& m) {
    if (source_format(m)) {
        return body_encoding(m) == BodyEncoding::unknown ? MailVerdict::unknown_encoding : MailVerdict::convert;
    }
    return walks_into(m) ? MailVerdict::convert : MailVerdict::not_enriched;
}

MailVerdict judge_message(const MessageText& m) { return plan_mail(m).verdict; }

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
            if (walks_into(m)) {
                return "media type " + shown_value(m, type) + ", with no text/enriched or text/richtext in it to convert";
            }
            return "media type " + shown_value(m, type) + ", not text/enriched or text/richtext";
        }
        case MailVerdict::unknown_encoding: {
            const FieldValue encoding = transfer_encoding(m);
            if (encoding.begin == encoding.end) return "an empty Content-Transfer-Encoding, which cannot be read";
            return "transfer encoding " + shown_value(m, encoding) + ", which cannot be read";
        }
        case MailVerdict::boundary_taken:
            return "lines of it begin every boundary its parts could have";
        case MailVerdict::charset_left:
            return charset_reason(m);
    }
    return "";
}

MailVerdict convert_mail(OutStream& out, const MessageText& m, const MailPlan& plan, const ConvertOptions& options) {
    if (plan.verdict != MailVerdict::convert) return plan.verdict;
    Pos copied = m.first;  // every byte before this is written
    for (const PlannedEntity& planned : plan.entities) {
        const FoundEntity& found = planned.entity;
        const MessageText e = entity_text(m, found);
        emit_range(out, m, copied, e.first);
        // a title from the enclosing message's header, by the same rule
        TitleRange title;
        const bool own_title = found.title_first == found.first && found.title_last == found.last;
        if (!own_title) {
            const HeaderPassResult enclosing = header_title(MessageText{m.bytes, found.title_first, found.title_last});
            title = TitleRange{enclosing.title_first, enclosing.title_last};
        }
        const TitleRange subject = own_title ? own_title_range(e) : title;
        const std::optional<std::string> title_text = decoded_title(m, subject, planned.charset);
        const EntityLayout layout{planned.boundary.text, own_title ? nullptr : &title,
                                  written_charset(planned.charset), title_text ? &*title_text : nullptr};
        if (plan.rendered && e.first == m.first && e.last == m.last) {
            convert_message(out, e, options.no_html, &*plan.rendered, layout);
        } else {
            // one rendered body at a time
            const std::optional<DecodedBody> rendered = rendered_body(e, found, planned.charset);
            convert_message(out, e, options.no_html, rendered ? &*rendered : nullptr, layout);
        }
        copied = e.last + 1;
    }
    emit_range(out, m, copied, m.last + 1);
    return plan.verdict;
}

MailVerdict convert_mail(OutStream& out, const MessageText& m, const ConvertOptions& options) {
    return convert_mail(out, m, plan_mail(m), options);
}
