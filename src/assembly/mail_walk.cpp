// The walk: from the message down, each entity judged by its own header
// (the first Content-Type, Content-Transfer-Encoding and Content-Disposition
// lines), a multipart body split at its delimiter lines as RFC 2046 reads
// them, a message/rfc822 body taken as a message. Bytes are never copied
// here; a multipart's body is searched for "\n--" and its boundary.
#include "assembly/mail_walk.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/ascii.h"

namespace {

constexpr std::string_view MULTIPART = "multipart/";
// multiparts that are left: alternatives are offered already (so every
// message converted before is left), and a changed byte breaks a signature
constexpr std::string_view MULTIPARTS_LEFT[] = {"multipart/alternative", "multipart/signed", "multipart/encrypted"};
constexpr std::string_view DIGEST = "multipart/digest";
constexpr std::string_view HELD_MESSAGE = "message/rfc822";
constexpr std::string_view ATTACHMENT = "attachment";
constexpr char SUBJECT[] = "Subject:";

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
// multipart, or as a part of a digest (where a part without a Content-Type
// holds a message).
enum class Place : std::uint8_t { message, part, digest_part };

struct Walk {
    std::vector<FoundEntity>& found;
};

MessageText range_of(const MessageText& m, Pos first, Pos last) { return MessageText{m.bytes, first, last}; }

bool has_subject_line(const MessageText& e) { return first_field_value(e, SUBJECT).found; }

// The multipart's boundary when the walk goes into it: a multipart other
// than the ones left, with a boundary and a body as it stands.
std::optional<std::string> walked_boundary(const MessageText& e, FieldValue type) {
    if (!type.found || type.end - type.begin <= static_cast<Pos>(MULTIPART.size()) ||
        !equal_fold_n(e.bytes + type.begin, MULTIPART.data(), MULTIPART.size())) {
        return std::nullopt;
    }
    for (const std::string_view left : MULTIPARTS_LEFT) {
        if (field_value_is(e, type, left)) return std::nullopt;
    }
    if (body_encoding(e) != BodyEncoding::identity) return std::nullopt;
    std::optional<std::string> boundary = boundary_parameter(e);
    if (!boundary || boundary->empty()) return std::nullopt;
    return boundary;
}

bool holds_message(const MessageText& e, FieldValue type, Place place) {
    const bool message = field_value_is(e, type, HELD_MESSAGE) || (!type.found && place == Place::digest_part);
    return message && body_encoding(e) == BodyEncoding::identity;
}

void walk(Walk& w, const MessageText& e, int depth, Place place, const MessageText& enclosing);

// The parts of a multipart body, each walked; preamble and epilogue are
// not looked at. A delimiter line is "--", the boundary, "--" when it is
// the closing one, then only blanks and tabs; the line feed before it
// belongs to it.
void walk_parts(Walk& w, const MessageText& e, const std::string& boundary, int depth, bool digest,
                const MessageText& enclosing) {
    const Pos body_first = header_end_of(e) + 2;
    if (body_first > e.last) return;
    const std::string needle = "\n--" + boundary;
    const Pos end = e.last + 1;
    const Place place = digest ? Place::digest_part : Place::part;
    // the empty line's line feed stands before the body: a delimiter on the
    // body's first line is found like any other
    Pos search = body_first - 1;
    Pos part_first = -1;  // none before the first delimiter line
    while (end - search >= static_cast<Pos>(needle.size())) {
        const void* hit = ::memmem(e.bytes + search, static_cast<std::size_t>(end - search), needle.data(), needle.size());
        if (hit == nullptr) break;
        const Pos lf = static_cast<const unsigned char*>(hit) - e.bytes;
        Pos p = lf + static_cast<Pos>(needle.size());
        const bool closing = end - p >= 2 && e.bytes[p] == '-' && e.bytes[p + 1] == '-';
        if (closing) p += 2;
        while (p < end && (e.bytes[p] == ' ' || e.bytes[p] == '\t')) ++p;
        if (p < end && e.bytes[p] != '\n') {
            // the boundary goes on, or something else follows it: text
            search = lf + 1;
            continue;
        }
        if (part_first >= 0) walk(w, range_of(e, part_first, lf - 1), depth + 1, place, enclosing);
        if (closing) return;
        part_first = p + 1;
        search = p;
    }
    // no closing delimiter: the last part runs to the body's end
    if (part_first >= 0 && part_first <= e.last) walk(w, range_of(e, part_first, e.last), depth + 1, place, enclosing);
}

void walk(Walk& w, const MessageText& e, int depth, Place place, const MessageText& enclosing) {
    if (depth > MAX_ENTITY_DEPTH) return;
    if (place != Place::message) {
        // a first line that is empty: the header is empty
        if (e.first <= e.last && e.bytes[e.first] == '\n') {
            if (place == Place::digest_part) {
                walk(w, range_of(e, e.first + 1, e.last), depth + 1, Place::message, enclosing);
            }
            return;
        }
        if (header_end_of(e) > e.last) return;  // no empty line: all header
        if (field_value_is(e, disposition_type(e), ATTACHMENT)) return;
    }
    if (const std::optional<SourceFormat> format = source_format(e)) {
        const BodyEncoding encoding = body_encoding(e);
        if (encoding == BodyEncoding::unknown) return;
        // a message that encloses nothing is its own title's source
        const MessageText& titled = has_subject_line(e) || enclosing.bytes == nullptr ? e : enclosing;
        w.found.push_back(FoundEntity{e.first, e.last, *format, encoding, titled.first, titled.last});
        return;
    }
    // what a message holds takes its title from it, a part's from the message around it
    const MessageText& around = place == Place::message ? e : enclosing;
    const FieldValue type = media_type(e);
    if (const std::optional<std::string> boundary = walked_boundary(e, type)) {
        walk_parts(w, e, *boundary, depth, field_value_is(e, type, DIGEST), around);
    } else if (holds_message(e, type, place)) {
        const Pos body_first = header_end_of(e) + 2;
        walk(w, range_of(e, body_first, e.last), depth + 1, Place::message, around);
    }
}

}  // namespace

std::optional<SourceFormat> source_format(const MessageText& entity) {
    const FieldValue type = media_type(entity);
    for (const RichType& rich : RICH_TYPES) {
        if (field_value_is(entity, type, rich.media_type)) return rich.format;
    }
    return std::nullopt;
}

std::vector<FoundEntity> find_entities(const MessageText& m) {
    std::vector<FoundEntity> found;
    Walk w{found};
    walk(w, m, 0, Place::message, MessageText{});
    return found;
}

bool walks_into(const MessageText& m) {
    const FieldValue type = media_type(m);
    return walked_boundary(m, type).has_value() || holds_message(m, type, Place::message);
}
