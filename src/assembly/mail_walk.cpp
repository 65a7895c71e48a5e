// The walk: from the message down, each entity judged by its own header
// (the first Content-Type, Content-Transfer-Encoding and Content-Disposition
// lines, and the conversion's mark), read once, a multipart body split at
// its delimiter lines as RFC 2046 reads them, a message/rfc822 body taken as
// a message. Bytes are never copied here; a multipart's body is searched for
// "\n--" and its boundary.
#include "assembly/mail_walk.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ascii.h"

std::optional<Delimiter> next_delimiter(const MessageText& e, Pos search, std::string_view needle) {
    const Pos end = e.last + 1;
    while (end - search >= static_cast<Pos>(needle.size())) {
        const void* hit =
            ::memmem(e.bytes + search, static_cast<std::size_t>(end - search), needle.data(), needle.size());
        if (hit == nullptr) return std::nullopt;
        const Pos lf = static_cast<const unsigned char*>(hit) - e.bytes;
        Pos p = lf + static_cast<Pos>(needle.size());
        const bool closing = end - p >= 2 && e.bytes[p] == '-' && e.bytes[p + 1] == '-';
        if (closing) p += 2;
        while (p < end && (e.bytes[p] == ' ' || e.bytes[p] == '\t')) ++p;
        if (p >= end || e.bytes[p] == '\n') return Delimiter{lf, p, closing};
        // the boundary goes on, or something else follows it: text
        search = lf + 1;
    }
    return std::nullopt;
}

namespace {

constexpr std::string_view MULTIPART = "multipart/";
// multiparts that are left: a changed byte breaks a signature
constexpr std::string_view MULTIPARTS_LEFT[] = {"multipart/signed", "multipart/encrypted"};
// a multipart whose parts the sender offers as alternatives: rich text that
// is one of them is left, as a choice is offered already
constexpr std::string_view ALTERNATIVE = "multipart/alternative";
constexpr std::string_view DIGEST = "multipart/digest";
constexpr std::string_view HELD_MESSAGE = "message/rfc822";
constexpr std::string_view ATTACHMENT = "attachment";

struct RichType {
    std::string_view media_type;
    SourceFormat format;
};
// the media types converted, wherever they sit
constexpr RichType RICH_TYPES[] = {
    {"text/enriched", SourceFormat::enriched},
    {"text/richtext", SourceFormat::richtext},
};

// How an entity stands in the tree: as a message, as a part of a
// multipart, as a part of a digest (where a part without a Content-Type
// holds a message), or as one of the alternatives of a multipart/alternative.
enum class Place : std::uint8_t { message, part, digest_part, alternative };

// The title an entity's HTML part takes when its own header has no
// "Subject:" line: the nearest enclosing message's; none at the top.
struct Title {
    bool enclosed = false;
    Pos first = 0;
    Pos last = -1;
};

MessageText range_of(const MessageText& m, Pos first, Pos last) { return MessageText{m.bytes, first, last}; }

}  // namespace

const std::string* walked_boundary(const MessageText& e, const EntityHeader& h) {
    const FieldValue type = h.media_type;
    if (!type.found || type.end - type.begin <= static_cast<Pos>(MULTIPART.size()) ||
        !equal_fold_n(e.bytes + type.begin, MULTIPART.data(), MULTIPART.size())) {
        return nullptr;
    }
    for (const std::string_view left : MULTIPARTS_LEFT) {
        if (field_value_is(e, type, left)) return nullptr;
    }
    if (h.encoding != BodyEncoding::identity) return nullptr;
    if (!h.boundary || h.boundary->empty()) return nullptr;
    return &*h.boundary;
}

namespace {

bool holds_message(const MessageText& e, const EntityHeader& h, Place place) {
    const bool message =
        field_value_is(e, h.media_type, HELD_MESSAGE) || (!h.media_type.found && place == Place::digest_part);
    return message && h.encoding == BodyEncoding::identity;
}

void walk(WalkedMail& w, const MessageText& e, int depth, Place place, const Title& title,
          std::vector<std::string>& enclosing, const EntityHeader* given = nullptr);

// The parts of a multipart body, each walked; preamble and epilogue are
// not looked at. A delimiter line is "--", the boundary, "--" when it is
// the closing one, then only blanks and tabs; the line feed before it
// belongs to it.
void walk_parts(WalkedMail& w, const MessageText& e, Pos body_first, const std::string& boundary, int depth,
                Place place, const Title& title, std::vector<std::string>& enclosing) {
    if (body_first > e.last) return;
    const std::string needle = "\n--" + boundary;
    enclosing.push_back(boundary);
    // the empty line's line feed stands before the body: a delimiter on the
    // body's first line is found like any other
    Pos part_first = -1;  // none before the first delimiter line
    for (std::optional<Delimiter> d = next_delimiter(e, body_first - 1, needle); d;
         d = next_delimiter(e, d->end, needle)) {
        if (part_first >= 0) walk(w, range_of(e, part_first, d->lf - 1), depth + 1, place, title, enclosing);
        if (d->closing) {
            enclosing.pop_back();
            return;
        }
        part_first = d->end + 1;
    }
    // no closing delimiter: the last part runs to the body's end
    if (part_first >= 0 && part_first <= e.last)
        walk(w, range_of(e, part_first, e.last), depth + 1, place, title, enclosing);
    enclosing.pop_back();
}

void walk(WalkedMail& w, const MessageText& e, int depth, Place place, const Title& title,
          std::vector<std::string>& enclosing, const EntityHeader* given) {
    if (depth > MAX_ENTITY_DEPTH) return;
    // a part whose first line is empty: its header is empty
    if (place != Place::message && e.first <= e.last && e.bytes[e.first] == '\n') {
        if (place == Place::digest_part)
            walk(w, range_of(e, e.first + 1, e.last), depth + 1, Place::message, title, enclosing);
        return;
    }
    const EntityHeader read = given != nullptr ? *given : read_entity_header(e);
    // the message's own header is kept for the verdict and its words
    const EntityHeader& h = depth == 0 ? (w.header = read) : read;
    if (place != Place::message) {
        if (h.end > e.last) return;  // no line end closes its header
        if (field_value_is(e, h.disposition, ATTACHMENT)) return;
    }
    if (h.converted) {
        // what a conversion wrote: its original is its last part already
        w.converted_before = true;
        return;
    }
    if (const std::optional<SourceFormat> format = source_format(e, h)) {
        const LeftRichText left{e.first, *format, h.transfer_encoding};
        if (place == Place::alternative) {
            if (!w.offered) w.offered = left;
        } else if (h.encoding == BodyEncoding::unknown) {
            if (!w.unreadable) w.unreadable = left;
        } else {
            // a message that encloses nothing is its own title's source
            const bool own = h.subject_line || !title.enclosed;
            w.found.push_back(FoundEntity{e.first, e.last, h.body_start, *format, h.encoding, own,
                                          own ? h.title_first : title.first, own ? h.title_last : title.last,
                                          entity_charset(h), enclosing});
        }
        return;
    }
    // what a message holds takes its title from it, a part's from the message around it
    const Title around = place == Place::message ? Title{true, h.title_first, h.title_last} : title;
    if (const std::string* boundary = walked_boundary(e, h)) {
        const Place parts = field_value_is(e, h.media_type, DIGEST)        ? Place::digest_part
                            : field_value_is(e, h.media_type, ALTERNATIVE) ? Place::alternative
                                                                           : Place::part;
        walk_parts(w, e, h.body_start, *boundary, depth, parts, around, enclosing);
    } else if (holds_message(e, h, place)) {
        walk(w, range_of(e, h.body_start, e.last), depth + 1, Place::message, around, enclosing);
    }
}

}  // namespace

std::optional<SourceFormat> source_format(const MessageText& entity, const EntityHeader& header) {
    for (const RichType& rich : RICH_TYPES) {
        if (field_value_is(entity, header.media_type, rich.media_type)) return rich.format;
    }
    return std::nullopt;
}

WalkedMail walk_mail(const MessageText& m, const EntityHeader* header) {
    WalkedMail w;
    std::vector<std::string> enclosing;
    walk(w, m, 0, Place::message, Title{}, enclosing, header);
    return w;
}

bool walks_into(const MessageText& m, const EntityHeader& header) {
    return walked_boundary(m, header) != nullptr || holds_message(m, header, Place::message);
}
