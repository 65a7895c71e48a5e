// Converting one stored message: the read rule on a copy, the front door's
// verdict, and line feeds widened back to CR LF where the folder has them.
#include "folder/stored_message.h"

#include <cstring>
#include <new>
#include <string_view>

#include "assembly/undo.h"
#include "core/out_stream.h"
#include "core/stored_text.h"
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

// The message after the read rule in `scratch`, a leading "From " line left
// out as the filter leaves it out; `envelope` is that line's length.
MessageText read_stored(const unsigned char* bytes, std::size_t n, std::vector<unsigned char>& scratch,
                        std::size_t& envelope) {
    scratch.assign(bytes, bytes + n);
    const std::size_t length = apply_read_rule(scratch.data(), n);
    envelope = envelope_length(scratch.data(), length);
    return MessageText{scratch.data() + envelope, 0, static_cast<Pos>(length - envelope) - 1};
}

}  // namespace

bool converted_before(const unsigned char* header, std::size_t n) {
    static constexpr std::string_view MARK = "\nX-Filtered: Converted from text/";
    const std::string_view text(reinterpret_cast<const char*>(header), n);
    return text.find(MARK) != std::string_view::npos;
}

MailVerdict judge_stored(const unsigned char* bytes, std::size_t n, std::vector<unsigned char>& scratch) {
    std::size_t envelope = 0;
    // most messages are left: their header alone tells
    const MailVerdict verdict = judge_header(read_stored(bytes, header_length(bytes, n), scratch, envelope));
    if (verdict != MailVerdict::convert) return verdict;
    return plan_mail(read_stored(bytes, n, scratch, envelope)).verdict;
}

bool may_convert_stored(const unsigned char* bytes, std::size_t n, std::vector<unsigned char>& scratch) {
    std::size_t envelope = 0;
    return judge_header(read_stored(bytes, header_length(bytes, n), scratch, envelope)) ==
           MailVerdict::convert;
}

namespace {

// The bytes written in `ruled` as stored: with CR LF where the message had them.
void store_as(StoredConversion& result, const unsigned char* bytes, std::size_t n, std::string& ruled) {
    if (stored_with_crlf(bytes, n)) {
        result.bytes.resize(2 * ruled.size());
        auto* wide = reinterpret_cast<unsigned char*>(result.bytes.data());
        result.bytes.resize(
            expand_line_feeds(wide, reinterpret_cast<const unsigned char*>(ruled.data()), ruled.size()));
    } else {
        result.bytes = std::move(ruled);
    }
}

// The way back: every conversion in the message taken back. `convert` when
// anything was, else `not_enriched`: nothing in it to take back.
StoredConversion undo_stored(const unsigned char* bytes, std::size_t n, std::vector<unsigned char>& scratch) {
    StoredConversion result;
    if (!may_hold_conversion(bytes, n)) return result;
    std::size_t envelope = 0;
    const MessageText message = read_stored(bytes, n, scratch, envelope);
    const UndoPlan plan = plan_undo(message);
    if (plan.verdict != UndoVerdict::restore) return result;
    result.verdict = MailVerdict::convert;
    std::string restored;
    if (envelope > 0) {
        restored.assign(reinterpret_cast<const char*>(scratch.data()), envelope);
        if (scratch[envelope - 1] != '\n') restored.push_back('\n');
    }
    OutStream out = memory_stream(restored, stream_buffer_size(n));
    undo_mail(out, message, plan);
    if (!finish_stream(out)) {
        result.failed = true;
        return result;
    }
    store_as(result, bytes, n, restored);
    return result;
}

}  // namespace

StoredConversion convert_stored(const unsigned char* bytes, std::size_t n, const ConvertOptions& options,
                                std::vector<unsigned char>& scratch) {
    StoredConversion result;
    try {
        if (options.undo) return undo_stored(bytes, n, scratch);
        // most messages are left: their header alone tells
        std::size_t envelope = 0;
        result.verdict = judge_header(read_stored(bytes, header_length(bytes, n), scratch, envelope));
        if (result.verdict != MailVerdict::convert) return result;
        const MessageText message = read_stored(bytes, n, scratch, envelope);
        const MailPlan plan = plan_mail(message);
        result.verdict = plan.verdict;
        if (plan.verdict != MailVerdict::convert) return result;

        std::string converted;
        if (envelope > 0) {
            converted.assign(reinterpret_cast<const char*>(scratch.data()), envelope);
            // an envelope alone, without a line end, still gets one
            if (scratch[envelope - 1] != '\n') converted.push_back('\n');
        }
        // a buffer near the message's size: a folder converts many small
        // messages, and a big buffer for each costs more than its bytes
        OutStream out = memory_stream(converted, stream_buffer_size(n));
        convert_mail(out, message, plan, options);
        if (!finish_stream(out)) {
            result.failed = true;
            return result;
        }
        store_as(result, bytes, n, converted);
    } catch (const std::bad_alloc&) {
        result.bytes.clear();
        result.failed = true;
    }
    return result;
}
