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
// it stands: decoded from its transfer encoding, translated from richtext,
// or both. The entity itself stays the original part, byte for byte.
std::optional<DecodedBody> rendered_body(const MessageText& e, const FoundEntity& found) {
    const bool richtext = found.format == SourceFormat::richtext;
    if (found.encoding == BodyEncoding::identity && !richtext) return std::nullopt;
    const Pos body_start = header_end_of(e) + 2;
    std::size_t size = body_start <= e.last ? static_cast<std::size_t>(e.last - body_start + 1) : 0;
    const unsigned char* body = size == 0 ? e.bytes : e.bytes + body_start;
    std::optional<DecodedBody> decoded;
    if (found.encoding != BodyEncoding::identity) {
        decoded = decode_body(found.encoding, body, size);
        if (!richtext) return decoded;
        body = decoded->text.bytes + decoded->body_start;
        size = static_cast<std::size_t>(decoded->text.last + 1 - decoded->body_start);
    }
    return translate_richtext_body(body, size, decoded.has_value());
}

void emit_range(OutStream& out, const MessageText& m, Pos first, Pos end) {
    if (end > first) emit_bytes(out, m.bytes + first, static_cast<std::size_t>(end - first));
}

}  // namespace

MailPlan plan_mail(const MessageText& m) {
    MailPlan plan;
    bool boundary_taken = false;
    for (const FoundEntity& found : find_entities(m)) {
        const MessageText e = entity_text(m, found);
        // neither the entity nor the body its parts render may hold the
        // boundary
        BoundariesHeld held;
        held.scan(e.bytes + e.first, size_of(e));
        std::optional<DecodedBody> rendered = rendered_body(e, found);
        if (rendered) {
            const std::size_t size = static_cast<std::size_t>(rendered->text.last + 1 - rendered->body_start);
            held.scan(rendered->text.bytes + rendered->body_start, size);
        }
        PlannedEntity planned{found, {}};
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
        const EntityLayout layout{planned.boundary.text, own_title ? nullptr : &title};
        if (plan.rendered && e.first == m.first && e.last == m.last) {
            convert_message(out, e, options.no_html, &*plan.rendered, layout);
        } else {
            // one rendered body at a time
            const std::optional<DecodedBody> rendered = rendered_body(e, found);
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
