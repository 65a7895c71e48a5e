// One stored message judged once: the header under the read rule in a copy
// and read into its value, the whole message planned with that value only
// where the header does not leave it, and the conversion written from the
// plan, with line feeds widened back to CR LF where the message has them.
#include "folder/stored_message.h"

#include <cstring>
#include <new>

#include "core/out_stream.h"
#include "core/text_read.h"

bool stored_with_crlf(const unsigned char* bytes, std::size_t n) {
    const void* lf = std::memchr(bytes, '\n', n);
    if (lf == nullptr) return false;
    const auto at = static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - bytes);
    return at > 0 && bytes[at - 1] == '\r';
}

std::size_t crlf_size(const unsigned char* bytes, std::size_t n) {
    std::size_t size = n;
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) ++size;
    }
    return size;
}

namespace {

// The n bytes under the read rule, in place, as a message.
MessageText ruled_text(unsigned char* bytes, std::size_t n) {
    return MessageText{bytes, 0, static_cast<Pos>(apply_read_rule(bytes, n)) - 1};
}

// The n bytes copied into `scratch` and put under the read rule there.
MessageText ruled_copy(const unsigned char* bytes, std::size_t n, std::vector<unsigned char>& scratch) {
    scratch.assign(bytes, bytes + n);
    return ruled_text(scratch.data(), n);
}

// The whole message in `stored.text` planned: the header read before is
// handed to the plan, not read again.
void plan_whole(StoredMessage& stored, const unsigned char* bytes, std::size_t n) {
    stored.bytes = bytes;
    stored.size = n;
    stored.whole = true;
    if (stored.undo) {
        stored.undone = plan_undo(stored.text, &stored.plan.header);
        return;
    }
    const EntityHeader header = stored.plan.header;
    stored.plan = plan_mail(stored.text, &header);
}

}  // namespace

StoredMessage judge_stored_header(const unsigned char* bytes, std::size_t n,
                                  std::vector<unsigned char>& scratch, bool undo) {
    StoredMessage stored;
    stored.bytes = bytes;
    stored.size = n;
    stored.undo = undo;
    // an envelope line is never the empty line: the header ends after it
    stored.envelope = envelope_length(bytes, n);
    // the first line ends within the header
    stored.crlf = stored_with_crlf(bytes, n);
    const std::size_t header = header_length(bytes, n);
    stored.text = ruled_copy(bytes + stored.envelope, header - stored.envelope, scratch);
    if (undo) {
        // only the whole tells what is taken back
        stored.plan.header = read_entity_header(stored.text);
        stored.marked = stored.plan.header.converted;
        return stored;
    }
    // most messages are left: their header alone tells
    stored.plan = plan_header(stored.text);
    return stored;
}

bool needs_whole(const StoredMessage& stored) {
    return !stored.whole && (stored.undo || stored.plan.verdict == MailVerdict::convert);
}

namespace {

// False when taking conversions back finds nothing to do in the n stored
// bytes: the mark stands nowhere in them, and the rule is not applied.
bool worth_ruling(StoredMessage& stored, const unsigned char* bytes, std::size_t n) {
    if (!stored.undo || may_hold_conversion(bytes, n)) return true;
    stored.bytes = bytes;
    stored.size = n;
    stored.whole = true;
    return false;
}

}  // namespace

void read_stored_whole(StoredMessage& stored, const unsigned char* bytes, std::size_t n,
                       std::vector<unsigned char>& scratch) {
    if (!worth_ruling(stored, bytes, n)) return;
    stored.text = ruled_copy(bytes + stored.envelope, n - stored.envelope, scratch);
    plan_whole(stored, bytes, n);
}

void read_stored_whole_in_place(StoredMessage& stored, unsigned char* bytes, std::size_t n) {
    if (!worth_ruling(stored, bytes, n)) return;
    stored.text = ruled_text(bytes + stored.envelope, n - stored.envelope);
    plan_whole(stored, bytes, n);
}

StoredMessage judge_stored_message(const unsigned char* bytes, std::size_t n,
                                   std::vector<unsigned char>& scratch, bool undo) {
    StoredMessage stored = judge_stored_header(bytes, n, scratch, undo);
    if (needs_whole(stored)) read_stored_whole(stored, bytes, n, scratch);
    return stored;
}

bool stored_changes(const StoredMessage& stored) {
    if (stored.undo) return stored.whole && stored.undone.verdict == UndoVerdict::restore;
    return stored.whole && stored.plan.verdict == MailVerdict::convert;
}

MailVerdict stored_verdict(const StoredMessage& stored) {
    if (stored_changes(stored)) return MailVerdict::convert;
    if (stored.undo) return stored.marked ? MailVerdict::converted_before : MailVerdict::not_enriched;
    return stored.plan.verdict;
}

std::string stored_detail(const StoredMessage& stored) {
    return stored.undo ? undo_detail(stored.undone) : verdict_detail(stored.text, stored.plan);
}

namespace {

// The bytes written in `ruled` as stored: with CR LF where the message had them.
void store_as(StoredConversion& result, const StoredMessage& stored, std::string& ruled) {
    if (stored.crlf) {
        result.bytes.resize(2 * ruled.size());
        auto* wide = reinterpret_cast<unsigned char*>(result.bytes.data());
        result.bytes.resize(
            expand_line_feeds(wide, reinterpret_cast<const unsigned char*>(ruled.data()), ruled.size()));
    } else {
        result.bytes = std::move(ruled);
    }
}

}  // namespace

StoredConversion convert_stored(const StoredMessage& stored, const ConvertOptions& options) {
    StoredConversion result;
    if (!stored_changes(stored)) {
        result.verdict = stored_verdict(stored);
        return result;
    }
    result.verdict = MailVerdict::convert;
    try {
        std::string converted(reinterpret_cast<const char*>(stored.bytes), stored.envelope);
        if (!converted.empty()) {
            auto* envelope = reinterpret_cast<unsigned char*>(converted.data());
            converted.resize(apply_read_rule(envelope, converted.size()));
            // an envelope alone, without a line end, still gets one
            if (converted.empty() || converted.back() != '\n') converted.push_back('\n');
        }
        // a buffer near the message's size: a folder converts many small
        // messages, and a big buffer for each costs more than its bytes
        OutStream out = memory_stream(converted, stream_buffer_size(stored.size));
        if (stored.undo) {
            undo_mail(out, stored.text, stored.undone);
        } else {
            convert_mail(out, stored.text, stored.plan, options);
        }
        if (!finish_stream(out)) {
            result.failed = true;
            return result;
        }
        store_as(result, stored, converted);
    } catch (const std::bad_alloc&) {
        result.bytes.clear();
        result.failed = true;
    }
    return result;
}
