// One message as it is stored (a file's bytes, what a delivery agent hands
// over, an mbox's message unquoted), judged and planned once: its header is
// read once, the rest of it only when the header does not leave it, and the
// one value (its bytes, envelope, the message under the read rule, the
// plan) goes from the code that reads the message to the code that writes
// it. Shared by tavelmor-filter, tavelmor in a Maildir, the Maildir and mbox
// paths and the benchmark's floor.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "assembly/convert_mail.h"
#include "assembly/undo.h"
#include "core/message_text.h"
#include "core/stored_text.h"

struct StoredMessage {
    const unsigned char* bytes = nullptr;  // as stored, the envelope included; not owned
    std::size_t size = 0;
    // A leading mbox "From " line, kept as the first line, unconverted, as
    // the filter keeps it: its length in `bytes`, its line feed included.
    std::size_t envelope = 0;
    bool crlf = false;  // its first line ends in CR LF: it is stored with CR LF line ends
    // The message after the envelope under the read rule (lines end in LF):
    // its header alone until `whole`.
    MessageText text{nullptr, 0, -1};
    bool whole = false;
    bool undo = false;  // what is judged is taking conversions back
    // What is converted: as far as the header tells until `whole`, where
    // `convert` means that the whole message must be read to know. Its
    // `header` is the message's own header, read once, with `undo` too
    // (then it is all that the plan holds).
    MailPlan plan;
    UndoPlan undone;  // with `undo`, once `whole`
    // with `undo`: the header carries the conversion's mark
    bool marked = false;
};

// The message judged by its header: `bytes` are its n bytes as stored, all
// of them or only those up to the end of its header (header_length). Only
// the header goes under the read rule, into `scratch`, which the value then
// points into, and is read. With `undo` nothing is judged yet: only the
// whole tells.
StoredMessage judge_stored_header(const unsigned char* bytes, std::size_t n,
                                  std::vector<unsigned char>& scratch, bool undo = false);

// True when the header leaves the message undecided: the whole of it is
// then to be read (read_stored_whole).
bool needs_whole(const StoredMessage& stored);

// The whole message planned, its header as judge_stored_header read it:
// `bytes` are all its n bytes as stored (the first of them those the header
// was judged from), put under the read rule in `scratch`.
void read_stored_whole(StoredMessage& stored, const unsigned char* bytes, std::size_t n,
                       std::vector<unsigned char>& scratch);

// The same with the read rule applied to the bytes themselves, after the
// envelope (the value then holds them as changed): for a caller whose own
// copy of the message they are, which it needs no more as stored.
void read_stored_whole_in_place(StoredMessage& stored, unsigned char* bytes, std::size_t n);

// The n stored bytes judged and, where the header does not leave them,
// planned whole in `scratch`. Each of these throws std::bad_alloc when
// memory runs out.
StoredMessage judge_stored_message(const unsigned char* bytes, std::size_t n,
                                   std::vector<unsigned char>& scratch, bool undo = false);

// True when something in the message is converted (with `undo`: taken back).
bool stored_changes(const StoredMessage& stored);

// The verdict for a report: `convert` when it changes; with `undo`,
// `converted_before` for a marked message that is not taken back, else
// `not_enriched`.
MailVerdict stored_verdict(const StoredMessage& stored);

// The words for a person on a message that does not change.
std::string stored_detail(const StoredMessage& stored);

struct StoredConversion {
    MailVerdict verdict = MailVerdict::not_enriched;
    std::string bytes;    // the converted message as stored; empty unless converted
    bool failed = false;  // the conversion could not be written (out of memory)
};

// The message written as its plan says, with the envelope first, in the
// line ends it is stored with: the filter's output for it, widened to CR LF
// when its first line ends in CR LF. Nothing is judged again. With the
// value's `undo`, every conversion in it taken back (`convert` then means
// restored).
StoredConversion convert_stored(const StoredMessage& stored, const ConvertOptions& options);

// True when the message's first line ends in CR LF: a converted message is
// then stored with CR LF line ends, otherwise with LF.
bool stored_with_crlf(const unsigned char* bytes, std::size_t n);

// The size a message has with CR LF line ends (each LF not after a CR counts
// two), as a Maildir name's ",W=" field gives it.
std::size_t crlf_size(const unsigned char* bytes, std::size_t n);
