// The one pass over an entity's header. It stops only at line feeds and at
// the bytes where "Subject:" or "Content-Type:" can begin, as the header
// pass does: at each line's start the fields the program reads are matched
// by their first letter, and the title follows the header pass's rule (the
// last "Subject:" anywhere; a "Content-Type:" and its media type, and the
// rest of a subject's line, are not looked at for another).
#include "mime/entity_header.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include "core/ascii.h"
#include "core/byte_kernels.h"

namespace {

constexpr std::string_view SUBJECT = "Subject:";
constexpr std::string_view CONTENT_TYPE = "Content-Type:";
constexpr std::string_view CONTENT_TRANSFER_ENCODING = "Content-Transfer-Encoding:";
constexpr std::string_view CONTENT_DISPOSITION = "Content-Disposition:";
constexpr std::string_view MARK = CONVERSION_MARK;
// store fields: the names without the colon, which blanks may precede
constexpr std::string_view CONTENT_LENGTH = "Content-Length";
constexpr std::string_view STATUS = "Status";
constexpr std::string_view X_UID = "X-UID";
constexpr std::string_view X_IMAP = "X-IMAP";
constexpr std::string_view X_IMAPBASE = "X-IMAPbase";

bool name_at(const MessageText& m, Pos p, std::string_view name) {
    return m.last - p + 1 >= static_cast<Pos>(name.size()) &&
           equal_fold_n(m.bytes + p, name.data(), name.size());
}

bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }

// Bytes that end a value: the parameters, a comment, white space, a line end.
bool ends_value(unsigned char c) {
    return c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '(';
}

// The value of a field whose colon ends before `from`: past blanks and
// tabs, up to the first byte that ends a value.
FieldValue value_from(const MessageText& m, Pos from) {
    const Pos end = m.last + 1;
    FieldValue value{true, from, 0};
    while (value.begin < end && is_blank(m.bytes[value.begin])) ++value.begin;
    value.end = value.begin;
    while (value.end < end && !ends_value(m.bytes[value.end])) ++value.end;
    return value;
}

// Sets `field` from the line at `line` when it is the first that begins
// with `name` (its colon included).
bool take_field(const MessageText& m, Pos line, std::string_view name, FieldValue& field) {
    if (field.found || !name_at(m, line, name)) return false;
    field = value_from(m, line + static_cast<Pos>(name.size()));
    return true;
}

// The same for a store field: `name` without its colon, which blanks or
// tabs may precede. Gives where the field's text begins, after its colon
// (0 when the line is not the first of the field).
Pos take_store_field(const MessageText& m, Pos line, std::string_view name, FieldValue& field) {
    if (field.found || !name_at(m, line, name)) return 0;
    Pos colon = line + static_cast<Pos>(name.size());
    while (colon <= m.last && is_blank(m.bytes[colon])) ++colon;
    if (colon > m.last || m.bytes[colon] != ':') return 0;
    field = value_from(m, colon + 1);
    return colon + 1;
}

// The number a field's text from `from` gives (its continuation lines
// too): digits between blanks, CR and LF counted as blanks.
std::optional<std::uint64_t> field_number(const MessageText& m, Pos from) {
    const Pos end = m.last + 1;
    Pos stop = from;  // the field's end: a line feed that no blank or tab follows
    for (;;) {
        while (stop < end && m.bytes[stop] != '\n') ++stop;
        if (stop + 1 >= end || !is_blank(m.bytes[stop + 1])) break;
        ++stop;
    }
    if (stop < end) ++stop;
    const auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    Pos at = from;
    while (at < stop && blank(m.bytes[at])) ++at;
    const char* first = reinterpret_cast<const char*>(m.bytes + at);
    std::uint64_t number = 0;
    const auto [rest, error] = std::from_chars(first, reinterpret_cast<const char*>(m.bytes + stop), number);
    if (error != std::errc{} || rest == first) return std::nullopt;
    for (at += static_cast<Pos>(rest - first); at < stop; ++at) {
        if (!blank(m.bytes[at])) return std::nullopt;
    }
    return number;
}

// The field's text after its name, unfolded: every line feed that a blank or
// tab follows is dropped; the field ends at the first other line feed.
std::string unfolded_field(const MessageText& m, Pos from) {
    std::string text;
    const Pos end = m.last + 1;
    for (Pos p = from; p < end;) {
        Pos lf = p;
        while (lf < end && m.bytes[lf] != '\n') ++lf;
        text.append(reinterpret_cast<const char*>(m.bytes + p), static_cast<std::size_t>(lf - p));
        if (lf + 1 >= end || !is_blank(m.bytes[lf + 1])) break;
        p = lf + 1;
    }
    return text;
}

// True when a "charset*" parameter follows a ';', blank or tab after the
// media type (`from`, in the unfolded field).
bool has_extended_charset(std::string_view field, std::size_t from) {
    constexpr std::string_view NAME = "charset*";
    for (std::size_t i = from; i + NAME.size() < field.size(); ++i) {
        const char c = field[i];
        if ((c == ';' || c == ' ' || c == '\t') &&
            equal_fold_n(reinterpret_cast<const unsigned char*>(field.data() + i + 1), NAME.data(),
                         NAME.size())) {
            return true;
        }
    }
    return false;
}

// The fields that a line beginning at `line` may give, by its first letter.
void read_line_start(const MessageText& m, Pos line, EntityHeader& h) {
    switch (m.bytes[line] | 0x20) {
        case 'c':
            if (take_field(m, line, CONTENT_TYPE, h.media_type)) {
                const std::string field = unfolded_field(m, line + static_cast<Pos>(CONTENT_TYPE.size()));
                h.boundary = field_parameter_in(field, "boundary");
                h.charset = field_parameter_in(field, "charset");
                h.extended_charset = has_extended_charset(
                    field, static_cast<std::size_t>(h.media_type.end - line) - CONTENT_TYPE.size());
            } else if (take_field(m, line, CONTENT_TRANSFER_ENCODING, h.transfer_encoding)) {
                h.encoding = encoding_of(m, h.transfer_encoding);
            } else if (!take_field(m, line, CONTENT_DISPOSITION, h.disposition)) {
                if (const Pos text = take_store_field(m, line, CONTENT_LENGTH, h.content_length)) {
                    h.counted_length = field_number(m, text);
                }
            }
            break;
        case 's':
            if (!h.subject_line && name_at(m, line, SUBJECT)) {
                h.subject_line = true;
            } else {
                take_store_field(m, line, STATUS, h.status);
            }
            break;
        case 'x':
            // the mark is matched as a conversion writes it, byte for byte
            if (!h.converted && m.last - line + 1 >= static_cast<Pos>(MARK.size()) &&
                std::memcmp(m.bytes + line, MARK.data(), MARK.size()) == 0) {
                h.converted = true;
            } else if (!take_store_field(m, line, X_UID, h.x_uid) &&
                       !take_store_field(m, line, X_IMAPBASE, h.x_imapbase)) {
                take_store_field(m, line, X_IMAP, h.x_imap);
            }
            break;
        default:
            break;
    }
}

// The subject's text without its leading and trailing blanks (spaces only;
// a tab stays), as the header pass captures the title.
void capture_title(const MessageText& m, Pos subject, EntityHeader& h) {
    Pos first = subject + static_cast<Pos>(SUBJECT.size());
    while (first <= m.last && m.bytes[first] == ' ') ++first;
    Pos last = first;
    while (last <= m.last && m.bytes[last] != '\n') ++last;
    --last;
    while (last >= first && m.bytes[last] == ' ') --last;
    h.title_first = first;
    h.title_last = last;
}

}  // namespace

#ifdef TAVELMOR_COUNT_HEADER_READS
void (*header_read_hook)(const MessageText& m) = nullptr;
#endif

EntityHeader read_entity_header(const MessageText& m) {
#ifdef TAVELMOR_COUNT_HEADER_READS
    if (header_read_hook != nullptr) header_read_hook(m);
#endif
    EntityHeader h;
    const Pos end = m.last + 1;
    bool suspended = false;  // after "Subject:" until the end of its line
    if (m.first <= m.last) read_line_start(m, m.first, h);
    Pos p = m.first;
    for (;;) {
        p = find_header_mark(m.bytes, p, end);
        if (p >= end) {
            h.end = end;
            break;
        }
        const unsigned char c = m.bytes[p];
        if (c == '\n') {
            if (p == m.last || m.bytes[p + 1] == '\n') {
                h.end = p;
                break;
            }
            suspended = false;
            read_line_start(m, p + 1, h);
            ++p;
            continue;
        }
        if (suspended) {
            ++p;
            continue;
        }
        if ((c | 0x20) == 's' && name_at(m, p, SUBJECT)) {
            suspended = true;
            capture_title(m, p, h);
            ++p;
        } else if ((c | 0x20) == 'c' && name_at(m, p, CONTENT_TYPE)) {
            // the name and the media type: up to the parameters or the line's end
            ++p;
            while (p <= m.last && m.bytes[p] != ';' && m.bytes[p] != '\n') ++p;
        } else {
            ++p;
        }
    }
    h.body_start = h.end + 2;
    return h;
}
