// Which entities are converted: text/enriched and text/richtext (by the
// first Content-Type line) in a transfer encoding that can be read, wherever
// the walk finds them, and only when a boundary can be had that none of them
// holds after "--"; where none is, the verdict says what the walk saw and
// left. A body sent quoted-printable or base64 is rendered from its
// decoded copy, a richtext body from its translation into enriched text;
// everything around the converted entities is copied as it stands, in
// blocks.
#include "assembly/convert_mail.h"

#include <string_view>

#include "assembly/convert_message.h"
#include "assembly/richtext_body.h"
#include "mime/content_fields.h"
#include "mime/entity_header.h"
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

MessageText entity_text(const MessageText& m, const FoundEntity& e) {
    return MessageText{m.bytes, e.first, e.last};
}

std::size_t size_of(const MessageText& e) {
    return e.last >= e.first ? static_cast<std::size_t>(e.last - e.first + 1) : 0;
}

// The entity's body as the renderers read it, when that is not the body as
// it stands: decoded from its transfer encoding, decoded from its charset
// into UTF-8, translated from richtext, or all three, in that order (a "<"
// that is half of another character is no command). The entity itself
// stays the original part, byte for byte. `undecodable` is set when the
// charset's decoding fails.
std::optional<DecodedBody> rendered_body(const MessageText& e, const FoundEntity& found,
                                         const KnownCharset& charset, bool& undecodable) {
    const bool richtext = found.format == SourceFormat::richtext;
    const bool recoded = charset.kind == CharsetKind::decoded;
    if (found.encoding == BodyEncoding::identity && !richtext && !recoded) return std::nullopt;
    const Pos body_start = found.body_start;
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
            undecodable = true;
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
std::optional<std::string> decoded_title(const MessageText& m, const TitleRange& title,
                                         const KnownCharset& charset) {
    if (charset.kind != CharsetKind::decoded || title.last < title.first) return std::nullopt;
    const std::string_view subject(reinterpret_cast<const char*>(m.bytes + title.first),
                                   static_cast<std::size_t>(title.last - title.first + 1));
    if (holds_encoded_word(subject)) return std::nullopt;
    const std::optional<Utf8Text> text =
        decode_to_utf8(charset.name, reinterpret_cast<const unsigned char*>(subject.data()), subject.size());
    if (!text) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text->buffer.get()), text->size);
}

// Why an entity left for its charset was left, for the reason line.
std::string charset_reason(const EntityCharset& charset, bool undecodable) {
    if (undecodable) return "charset " + shown_text(charset.label) + ", whose bytes do not decode as such";
    if (charset.label == "charset*")
        return "a charset given as an RFC 2231 parameter (charset*), which is not read";
    return "charset " + shown_text(charset.label) + ", which is neither rendered as it stands nor decoded";
}

void emit_range(OutStream& out, const MessageText& m, Pos first, Pos end) {
    if (end > first) emit_bytes(out, m.bytes + first, static_cast<std::size_t>(end - first));
}

}  // namespace

MailPlan plan_mail(const MessageText& m, const EntityHeader* header) {
    MailPlan plan;
    WalkedMail walked = walk_mail(m, header);
    std::optional<LeftRichText> boundary_taken;
    for (const FoundEntity& found : walked.found) {
        const MessageText e = entity_text(m, found);
        const KnownCharset charset = found.charset.charset;
        bool undecodable = false;
        std::optional<DecodedBody> rendered;
        if (charset.kind != CharsetKind::left) rendered = rendered_body(e, found, charset, undecodable);
        if (charset.kind == CharsetKind::left || undecodable) {
            if (plan.charset_words.empty()) plan.charset_words = charset_reason(found.charset, undecodable);
            continue;
        }
        // neither the entity nor the body its parts render may hold the
        // boundary, and no multipart it stands in may have it as the start
        // of its own
        BoundariesHeld held;
        held.scan(e.bytes + e.first, size_of(e));
        for (const std::string& enclosing : found.enclosing) held.enclosed_by(enclosing);
        if (rendered) {
            const std::size_t size = static_cast<std::size_t>(rendered->text.last + 1 - rendered->body_start);
            held.scan(rendered->text.bytes + rendered->body_start, size);
        }
        PlannedEntity planned{found, {}, charset, std::move(rendered)};
        if (!held.choose(planned.boundary)) {
            if (!boundary_taken) boundary_taken = LeftRichText{found.first, found.format, {}};
            continue;
        }
        plan.entities.push_back(std::move(planned));
    }
    plan.header = walked.header;
    // what was converted, else the first of what was seen and left, in this order
    const bool itself_unreadable = walked.unreadable && walked.unreadable->first == m.first;
    if (!plan.entities.empty()) {
        plan.verdict = MailVerdict::convert;
    } else if (boundary_taken) {
        plan.verdict = MailVerdict::boundary_taken;
        plan.left = boundary_taken;
    } else if (!plan.charset_words.empty()) {
        plan.verdict = MailVerdict::charset_left;
    } else if (walked.converted_before) {
        plan.verdict = MailVerdict::converted_before;
    } else if (itself_unreadable) {
        plan.verdict = MailVerdict::unreadable_encoding;
        plan.left = walked.unreadable;
    } else if (walked.offered) {
        plan.verdict = MailVerdict::offered_as_alternative;
        plan.left = walked.offered;
    } else if (walked.unreadable) {
        plan.verdict = MailVerdict::unreadable_encoding;
        plan.left = walked.unreadable;
    } else {
        plan.verdict = MailVerdict::not_enriched;
    }
    return plan;
}

MailPlan plan_header(const MessageText& m) {
    MailPlan plan;
    plan.header = read_entity_header(m);
    const EntityHeader& h = plan.header;
    if (h.converted) {
        plan.verdict = MailVerdict::converted_before;
    } else if (const std::optional<SourceFormat> format = source_format(m, h)) {
        if (h.encoding == BodyEncoding::unknown) {
            plan.verdict = MailVerdict::unreadable_encoding;
            plan.left = LeftRichText{m.first, *format, h.transfer_encoding};
        } else {
            plan.verdict = MailVerdict::convert;
        }
    } else {
        plan.verdict = walks_into(m, h) ? MailVerdict::convert : MailVerdict::not_enriched;
    }
    return plan;
}

MailVerdict judge_header(const MessageText& m) { return plan_header(m).verdict; }

std::string verdict_detail(const MessageText& m, const MailPlan& plan) {
    const FieldValue type = plan.header.media_type;
    // the message's media type, and what is said of the rich text in it
    const auto in_it = [&](const std::string& what) {
        return "media type " + shown_value(m, type) + ", with " + what;
    };
    const bool itself = plan.left && plan.left->first == m.first;
    const std::string rich = plan.left ? source_media_type(plan.left->format) : "";
    switch (plan.verdict) {
        case MailVerdict::convert:
            return "";
        case MailVerdict::not_enriched: {
            if (!type.found) return "no Content-Type field, so not text/enriched or text/richtext";
            if (type.begin == type.end) {
                return "no media type on its Content-Type line, so not text/enriched or text/richtext";
            }
            if (walks_into(m, plan.header)) {
                return in_it("no text/enriched or text/richtext in it to convert");
            }
            return "media type " + shown_value(m, type) + ", not text/enriched or text/richtext";
        }
        case MailVerdict::unreadable_encoding: {
            const FieldValue encoding = plan.left ? plan.left->encoding : FieldValue{};
            const std::string read =
                encoding.begin == encoding.end
                    ? "an empty Content-Transfer-Encoding, which cannot be read"
                    : "transfer encoding " + shown_value(m, encoding) + ", which cannot be read";
            if (itself) return read;
            return in_it(rich + " in it in " + read);
        }
        case MailVerdict::boundary_taken:
            if (itself) return "it holds \"--\" and each boundary its parts could have";
            return in_it(rich + " in it that holds \"--\" and each boundary its parts could have");
        case MailVerdict::converted_before:
            if (plan.header.converted) return "converted before (its X-Filtered field says so)";
            return in_it("what is in it converted before (an X-Filtered field says so)");
        case MailVerdict::charset_left:
            return plan.charset_words;
        case MailVerdict::offered_as_alternative:
            return in_it(rich + " in it as one of the alternatives of a multipart/alternative: the sender " +
                         "offers a choice already");
    }
    return "";
}

MailVerdict convert_mail(OutStream& out, const MessageText& m, const MailPlan& plan,
                         const ConvertOptions& options) {
    if (plan.verdict != MailVerdict::convert) return plan.verdict;
    Pos copied = m.first;  // every byte before this is written
    for (const PlannedEntity& planned : plan.entities) {
        const FoundEntity& found = planned.entity;
        const MessageText e = entity_text(m, found);
        emit_range(out, m, copied, e.first);
        // a title from the enclosing message's header, by the same rule
        const TitleRange title{found.title_first, found.title_last};
        const bool own_title = found.own_title;
        const TitleRange& subject = title;
        const std::optional<std::string> title_text = decoded_title(m, subject, planned.charset);
        const EntityLayout layout{planned.boundary.text,
                                  own_title ? nullptr : &title,
                                  written_charset(planned.charset),
                                  title_text ? &*title_text : nullptr,
                                  found.enclosing,
                                  HeaderPassResult{found.body_start, found.title_first, found.title_last}};
        // the body the plan decoded: never decoded again
        convert_message(out, e, options.no_html, planned.rendered ? &*planned.rendered : nullptr, layout);
        copied = e.last + 1;
    }
    emit_range(out, m, copied, m.last + 1);
    return plan.verdict;
}
