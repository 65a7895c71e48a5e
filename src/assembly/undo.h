// Taking conversions back. Every entity that a conversion made (the message
// itself, a part of a multipart, a forwarded message) is replaced by the
// original it holds as its last part; every other byte stays. Only what a
// conversion wrote is taken back: an entity whose header carries the
// conversion's X-Filtered field and is the header its last part's header
// makes, and whose body is laid out exactly as a conversion lays it out.
// Nothing is rendered again to compare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/message_text.h"
#include "core/out_stream.h"
#include "mime/entity_header.h"

// A header field with its continuation lines: the bytes [first, end).
struct FieldRange {
    Pos first = 0;
    Pos end = 0;
};

// A field of the original's header that a store field of the converted
// header replaces: the later field (or fields) of the same name stand at
// its place. With none, the original's field is left out (the first of the
// name took them all).
struct ReplacedField {
    FieldRange original;
    std::vector<FieldRange> later;
};

// One entity taken back.
struct RestoredEntity {
    Pos first = 0;  // the converted entity
    Pos last = -1;
    Pos original_first = 0;  // its last part, the original
    Pos original_last = -1;
    // fields of its header that reached it after the conversion (a later
    // hop's trace fields, a store's flags the original has no field for),
    // in their order: they go before the original's own header
    std::vector<FieldRange> added;
    // the original's store fields that a later one of the same name
    // replaces (a flag a reader set or cleared since), in their order
    std::vector<ReplacedField> replaced;
};

enum class UndoVerdict : std::uint8_t {
    restore,           // at least one entity is taken back
    not_converted,     // no entity in it carries the X-Filtered field of a conversion
    not_as_converted,  // each that does is not laid out as a conversion writes it
};

struct UndoPlan {
    UndoVerdict verdict = UndoVerdict::not_converted;
    std::vector<RestoredEntity> entities;  // in the order they stand; none holds another
    std::size_t left = 0;                  // entities with the field that are left as they are
    std::string left_reason;               // why the first of them is left
};

// False when the n bytes cannot hold a conversion: the mark stands nowhere
// in them. A cheap look for a caller that has a message in hand.
bool may_hold_conversion(const unsigned char* bytes, std::size_t n);

// Reads the whole message (after the read rule: lines end in LF) once:
// which entities are taken back. `header`, when given, is the message's
// own, read before: it is not read again.
UndoPlan plan_undo(const MessageText& m, const EntityHeader* header = nullptr);

// Why nothing is taken back, for one line at a terminal; empty for `restore`.
std::string undo_detail(const UndoPlan& plan);

// The words for what was taken back: "restored 1 entity", "restored 2
// entities", and how many were left when some were.
std::string restored_entities(const UndoPlan& plan);

// Writes the message with each entity of `plan` (made by plan_undo from the
// same message) replaced by the fields added to it and its original (its
// replaced fields as the later ones), when
// the verdict is `restore`; every other byte as it stands. Otherwise writes
// nothing. Returns the plan's verdict.
UndoVerdict undo_mail(OutStream& out, const MessageText& m, const UndoPlan& plan);
