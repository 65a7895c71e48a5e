// The way back from a conversion. The walk goes where the conversion's walk
// goes (multiparts with a boundary and a body as it stands,
// multipart/alternative among them, forwarded messages, not attachments,
// signed or encrypted parts). An entity whose header has a line that begins
// with the conversion's X-Filtered field is judged; one taken back is not
// walked into, one that is left is walked into like any other. Its body
// must be the delimiter lines of its boundary, exactly as a
// conversion writes them, around a text/plain part, a text/html part unless
// it was left out, and a text/enriched or text/richtext original; and its
// header must hold, in their order, the fields that header makes of the
// original's. The rendered parts are judged by their media type alone, so
// parts that repeat the message's header and parts with a header of their
// own both pass.
#include "assembly/undo.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "assembly/mail_walk.h"
#include "core/ascii.h"
#include "mime/content_fields.h"
#include "mime/entity_header.h"
#include "mime/header_pass.h"

namespace {

constexpr std::string_view ALTERNATIVE = "multipart/alternative";
constexpr std::string_view DIGEST = "multipart/digest";
constexpr std::string_view HELD_MESSAGE = "message/rfc822";
constexpr std::string_view ATTACHMENT = "attachment";
constexpr std::string_view PLAIN = "text/plain";
constexpr std::string_view HTML = "text/html";
constexpr std::string_view MARK = CONVERSION_MARK;

// Fields that a mail store writes into a message it keeps and rewrites as
// it likes. Those of the original may be gone from the converted header or
// changed; the size fields of the converted header describe the converted
// message as stored, not the original, and are not carried back.
struct StoreField {
    std::string_view name;  // with its colon
    // a later value is kept on the restored message, in place of the
    // original's field of the same name (a flag cleared since stays cleared)
    bool carried_back;
};
constexpr StoreField STORE_FIELDS[] = {
    {"Status:", true},     {"X-Status:", true}, {"X-Keywords:", true},      {"X-IMAP:", true},
    {"X-IMAPbase:", true}, {"X-UID:", false},   {"Content-Length:", false}, {"Lines:", false},
};

enum class Place : std::uint8_t { message, part, digest_part };

MessageText range_of(const MessageText& m, Pos first, Pos last) { return MessageText{m.bytes, first, last}; }

Pos find_lf(const unsigned char* bytes, Pos p, Pos end) {
    if (p >= end) return end;
    const void* lf = std::memchr(bytes + p, '\n', static_cast<std::size_t>(end - p));
    return lf == nullptr ? end : static_cast<const unsigned char*>(lf) - bytes;
}

bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }

// The fields of the header lines [first, end), each with the lines that
// continue it (a line that begins with a blank or tab).
std::vector<FieldRange> fields_of(const unsigned char* bytes, Pos first, Pos end) {
    std::vector<FieldRange> fields;
    for (Pos line = first; line < end;) {
        const Pos next = find_lf(bytes, line, end) + 1;
        if (fields.empty() || !is_blank(bytes[line])) {
            fields.push_back({line, next});
        } else {
            fields.back().end = next;
        }
        line = next;
    }
    if (!fields.empty() && fields.back().end > end) fields.back().end = end;
    return fields;
}

// The delimiter lines of the body from `body_first`, up to the closing one.
std::vector<Delimiter> delimiters(const MessageText& e, Pos body_first, const std::string& boundary) {
    std::vector<Delimiter> found;
    const std::string needle = "\n--" + boundary;
    // the empty line's line feed stands before the body
    for (std::optional<Delimiter> d = next_delimiter(e, body_first - 1, needle); d;
         d = next_delimiter(e, d->end, needle)) {
        found.push_back(*d);
        if (d->closing) break;
    }
    return found;
}

const StoreField* store_field(const unsigned char* bytes, FieldRange field) {
    for (const StoreField& store : STORE_FIELDS) {
        if (field.end - field.first >= static_cast<Pos>(store.name.size()) &&
            equal_fold_n(bytes + field.first, store.name.data(), store.name.size())) {
            return &store;
        }
    }
    return nullptr;
}

bool same_field(const unsigned char* a, FieldRange fa, const unsigned char* b, FieldRange fb) {
    return fa.end - fa.first == fb.end - fb.first &&
           std::memcmp(a + fa.first, b + fb.first, static_cast<std::size_t>(fa.end - fa.first)) == 0;
}

// The header a conversion gives the original: its fields, without the
// empty line.
std::string converted_header(const MessageText& original, BodyEncoding encoding, const std::string& boundary,
                             SourceFormat format) {
    const bool decoded = encoding == BodyEncoding::quoted_printable || encoding == BodyEncoding::base64;
    std::string header;
    {
        OutStream out = memory_stream(header, 4096);
        write_outer_header(out, original, boundary.c_str(), decoded, format);
        finish_stream(out);
    }
    header.pop_back();  // the empty line
    return header;
}

// Matches the entity's header (its `fields`, in `bytes`) against the header
// the conversion makes of the original's: every field of that one but a
// store's must stand in it, in order and byte for byte; its other fields
// were added since. False when a field of the conversion's is missing.
bool match_header(const unsigned char* bytes, const std::vector<FieldRange>& fields,
                  const std::string& converted, std::vector<FieldRange>& added) {
    const auto* made = reinterpret_cast<const unsigned char*>(converted.data());
    const std::vector<FieldRange> made_fields = fields_of(made, 0, static_cast<Pos>(converted.size()));
    std::vector<FieldRange> wanted;  // the conversion's fields that must stand in it
    std::vector<FieldRange> stored;  // the original's store fields, each matched once at most
    for (const FieldRange field : made_fields) (store_field(made, field) ? stored : wanted).push_back(field);
    std::size_t next = 0;
    for (const FieldRange field : fields) {
        if (next < wanted.size() && same_field(bytes, field, made, wanted[next])) {
            ++next;
            continue;
        }
        const StoreField* store = store_field(bytes, field);
        if (store != nullptr) {
            bool own = false;
            for (FieldRange& original : stored) {
                if (original.end > original.first && same_field(bytes, field, made, original)) {
                    original.end = original.first;  // matched
                    own = true;
                    break;
                }
            }
            if (own || !store->carried_back) continue;
        }
        added.push_back(field);
    }
    return next == wanted.size();
}

// The lines of the original's header, without its empty line.
Pos header_lines_end(const MessageText& original, const EntityHeader& h) {
    return h.end <= original.last ? h.end + 1 : original.last + 1;
}

// The store fields among those added that the original's header has a
// field of the same name for (`original_fields`) leave the added ones: the
// converted header's fields of that name (`converted_fields`), as a reader
// left them, stand where the original's first field of that name stood,
// and its other fields of that name are left out.
void replace_store_fields(const unsigned char* bytes, const std::vector<FieldRange>& converted_fields,
                          const std::vector<FieldRange>& original_fields, RestoredEntity& restored) {
    std::vector<const StoreField*> later;  // names that a field added since has
    for (const FieldRange field : restored.added) {
        if (const StoreField* store = store_field(bytes, field)) later.push_back(store);
    }
    std::vector<const StoreField*> taken;  // names whose fields went to a replaced field
    const auto among = [](const std::vector<const StoreField*>& names, const StoreField* name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    for (const FieldRange field : original_fields) {
        const StoreField* store = store_field(bytes, field);
        if (store == nullptr || !among(later, store)) continue;
        ReplacedField replaced{field, {}};
        if (!among(taken, store)) {
            for (const FieldRange now : converted_fields) {
                if (store_field(bytes, now) == store) replaced.later.push_back(now);
            }
            taken.push_back(store);
        }
        restored.replaced.push_back(std::move(replaced));
    }
    std::erase_if(restored.added, [&](FieldRange field) { return among(taken, store_field(bytes, field)); });
}

// An entity's header read before the walk reaches the entity: it is not
// read again.
struct KnownHeader {
    Pos first = 0;
    Pos last = -1;
    EntityHeader header;
};

// The entity as a conversion wrote it, or why it is not, and the headers of
// its parts that were read to tell (the walk goes into it when it is not).
struct Judged {
    std::optional<RestoredEntity> restored;
    const char* why = nullptr;
    std::vector<KnownHeader> read;
};

Judged judge_converted(const MessageText& e, const EntityHeader& h) {
    Judged judged;
    const auto left = [&judged](const char* why) {
        judged.why = why;
        return std::move(judged);
    };
    const Pos header_end = h.end;
    const Pos body_first = h.body_start;
    if (body_first > e.last) return left("it has no body");
    if (!field_value_is(e, h.media_type, ALTERNATIVE)) return left("it is not multipart/alternative");
    const std::optional<std::string>& boundary = h.boundary;
    if (!boundary || boundary->empty()) return left("its Content-Type names no boundary");
    const std::vector<Delimiter> lines = delimiters(e, body_first, *boundary);
    // the conversion's body: an empty line, then the first delimiter line
    if (lines.empty() || lines.front().lf != body_first) {
        return left("its body does not begin with an empty line and a delimiter line");
    }
    if (!lines.back().closing || lines.back().end != e.last) {
        return left("it does not end with its closing delimiter line");
    }
    const Pos line_size = static_cast<Pos>(boundary->size()) + 3;  // "\n--" and the boundary
    for (const Delimiter& line : lines) {
        if (line.end - line.lf != line_size + (line.closing ? 2 : 0)) {
            return left("a delimiter line has blanks after its boundary");
        }
    }
    const std::size_t parts = lines.size() - 1;
    if (parts != 2 && parts != 3) return left("it has neither two nor three parts");
    // each part's header, read once: kept for the walk into the entity
    const auto part_header = [&](std::size_t i) -> const KnownHeader& {
        const MessageText p = range_of(e, lines[i].end + 1, lines[i + 1].lf - 1);
        return judged.read.emplace_back(KnownHeader{p.first, p.last, read_entity_header(p)});
    };
    const std::string_view rendered[] = {PLAIN, HTML};
    for (std::size_t i = 0; i + 1 < parts; ++i) {
        const KnownHeader& p = part_header(i);
        if (p.header.end > p.last || !field_value_is(e, p.header.media_type, rendered[i])) {
            return left(i == 0 ? "its first part is not text/plain" : "its second part is not text/html");
        }
    }
    const KnownHeader& last = part_header(parts - 1);
    const MessageText original = range_of(e, last.first, last.last);
    const EntityHeader& oh = last.header;
    const std::optional<SourceFormat> format = source_format(original, oh);
    if (!format || oh.encoding == BodyEncoding::unknown) {
        return left("its last part is not text/enriched or text/richtext in an encoding that can be read");
    }
    RestoredEntity restored{e.first, e.last, original.first, original.last, {}, {}};
    const std::vector<FieldRange> fields = fields_of(e.bytes, e.first, header_end + 1);
    if (!match_header(e.bytes, fields, converted_header(original, oh.encoding, *boundary, *format),
                      restored.added)) {
        return left("its header is not the one its last part's header makes");
    }
    replace_store_fields(e.bytes, fields, fields_of(e.bytes, original.first, header_lines_end(original, oh)),
                         restored);
    judged.restored = std::move(restored);
    return judged;
}

// The entity's header: the one read before when `known` holds it, else
// read now.
EntityHeader header_of(const MessageText& e, std::span<const KnownHeader> known) {
    for (const KnownHeader& k : known) {
        if (k.first == e.first && k.last == e.last) return k.header;
    }
    return read_entity_header(e);
}

void walk(UndoPlan& plan, const MessageText& e, int depth, Place place, std::span<const KnownHeader> known) {
    if (depth > MAX_ENTITY_DEPTH) return;
    if (place != Place::message) {
        // a first line that is empty: the header is empty
        if (e.first <= e.last && e.bytes[e.first] == '\n') {
            if (place == Place::digest_part)
                walk(plan, range_of(e, e.first + 1, e.last), depth + 1, Place::message, {});
            return;
        }
    }
    const EntityHeader h = header_of(e, known);
    if (place != Place::message) {
        if (h.end > e.last) return;  // no line end closes its header
        if (field_value_is(e, h.disposition, ATTACHMENT)) return;
    }
    Judged judged;
    if (h.converted) {
        judged = judge_converted(e, h);
        if (judged.restored) {
            plan.entities.push_back(std::move(*judged.restored));
            return;
        }
        // not a conversion: walked into as any other entity, as a
        // conversion may have gone into it
        if (plan.left++ == 0) plan.left_reason = judged.why;
    }
    const FieldValue type = h.media_type;
    if (const std::string* boundary = walked_boundary(e, h)) {
        const Place inner = field_value_is(e, type, DIGEST) ? Place::digest_part : Place::part;
        const std::vector<Delimiter> lines = delimiters(e, h.body_start, *boundary);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].closing) break;
            // without a closing line the last part runs to the body's end
            const Pos last = i + 1 < lines.size() ? lines[i + 1].lf - 1 : e.last;
            if (i + 1 == lines.size() && lines[i].end + 1 > e.last) break;
            walk(plan, range_of(e, lines[i].end + 1, last), depth + 1, inner, judged.read);
        }
        return;
    }
    const bool message =
        field_value_is(e, type, HELD_MESSAGE) || (!type.found && place == Place::digest_part);
    if (message && h.encoding == BodyEncoding::identity) {
        walk(plan, range_of(e, h.body_start, e.last), depth + 1, Place::message, {});
    }
}

void emit_range(OutStream& out, const unsigned char* bytes, Pos first, Pos end) {
    if (end > first) emit_bytes(out, bytes + first, static_cast<std::size_t>(end - first));
}

}  // namespace

bool may_hold_conversion(const unsigned char* bytes, std::size_t n) {
    return n >= MARK.size() && ::memmem(bytes, n, MARK.data(), MARK.size()) != nullptr;
}

UndoPlan plan_undo(const MessageText& m, const EntityHeader* header) {
    UndoPlan plan;
    if (m.last < m.first ||
        !may_hold_conversion(m.bytes + m.first, static_cast<std::size_t>(m.last - m.first + 1))) {
        return plan;
    }
    if (header != nullptr) {
        const KnownHeader top{m.first, m.last, *header};
        walk(plan, m, 0, Place::message, std::span<const KnownHeader>(&top, 1));
    } else {
        walk(plan, m, 0, Place::message, {});
    }
    if (!plan.entities.empty()) {
        plan.verdict = UndoVerdict::restore;
    } else if (plan.left > 0) {
        plan.verdict = UndoVerdict::not_as_converted;
    }
    return plan;
}

std::string undo_detail(const UndoPlan& plan) {
    switch (plan.verdict) {
        case UndoVerdict::restore:
            return "";
        case UndoVerdict::not_converted:
            return "nothing in it carries the X-Filtered field of a conversion";
        case UndoVerdict::not_as_converted:
            return "it carries the X-Filtered field of a conversion, but not as a conversion writes it: " +
                   plan.left_reason;
    }
    return "";
}

std::string restored_entities(const UndoPlan& plan) {
    const std::size_t n = plan.entities.size();
    std::string words = "restored " + std::to_string(n) + (n == 1 ? " entity" : " entities");
    if (plan.left > 0) {
        words +=
            "; left " + std::to_string(plan.left) + " not as a conversion writes it: " + plan.left_reason;
    }
    return words;
}

UndoVerdict undo_mail(OutStream& out, const MessageText& m, const UndoPlan& plan) {
    if (plan.verdict != UndoVerdict::restore) return plan.verdict;
    Pos copied = m.first;  // every byte before this is written
    for (const RestoredEntity& entity : plan.entities) {
        emit_range(out, m.bytes, copied, entity.first);
        for (const FieldRange field : entity.added) emit_range(out, m.bytes, field.first, field.end);
        Pos original = entity.original_first;  // the original's bytes before this are written
        for (const ReplacedField& replaced : entity.replaced) {
            emit_range(out, m.bytes, original, replaced.original.first);
            for (const FieldRange field : replaced.later) emit_range(out, m.bytes, field.first, field.end);
            original = replaced.original.end;
        }
        emit_range(out, m.bytes, original, entity.original_last + 1);
        copied = entity.last + 1;
    }
    emit_range(out, m.bytes, copied, m.last + 1);
    return plan.verdict;
}
