// Converting one stored message: the read rule on a copy, the front door's
// verdict, and line feeds widened back to CR LF where the folder has them.
#include "folder/stored_message.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/out_stream.h"
#include "core/text_read.h"

namespace {

constexpr char ENVELOPE_START[] = "From ";
constexpr std::size_t SMALL_STREAM_BUFFER = std::size_t{64} << 10;

// The length of a leading "From " line, its line feed included; 0 without one.
std::size_t envelope_length(const unsigned char* first, std::size_t size) {
    constexpr std::size_t start_size = sizeof ENVELOPE_START - 1;
    if (size < start_size || std::memcmp(first, ENVELOPE_START, start_size) != 0) return 0;
    const void* lf = std::memchr(first, '\n', size);
    if (lf == nullptr) return size;
    return static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - first) + 1;
}

std::string widen_line_feeds(const std::string& lf_text) {
    std::string wide;
    wide.reserve(lf_text.size() + lf_text.size() / 16);
    std::size_t from = 0;
    for (;;) {
        const std::size_t lf = lf_text.find('\n', from);
        if (lf == std::string::npos) break;
        wide.append(lf_text, from, lf - from);
        wide.append("\r\n");
        from = lf + 1;
    }
    wide.append(lf_text, from, std::string::npos);
    return wide;
}

}  // namespace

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

std::size_t header_length(const unsigned char* bytes, std::size_t n) {
    std::size_t at = 0;
    for (;;) {
        const void* lf = std::memchr(bytes + at, '\n', n - at);
        if (lf == nullptr) return n;
        at = static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - bytes) + 1;
        // the next line is empty: LF, or CR LF
        if (at < n && bytes[at] == '\n') return at + 1;
        if (at + 1 < n && bytes[at] == '\r' && bytes[at + 1] == '\n') return at + 2;
    }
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
    return judge_header(read_stored(bytes, header_length(bytes, n), scratch, envelope)) == MailVerdict::convert;
}

StoredConversion convert_stored(const unsigned char* bytes, std::size_t n, const ConvertOptions& options,
                                std::vector<unsigned char>& scratch) {
    StoredConversion result;
    try {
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
        const std::size_t capacity = std::clamp(n * 4, SMALL_STREAM_BUFFER, STREAM_BUFFER_SIZE);
        OutStream out = memory_stream(converted, capacity);
        convert_mail(out, message, plan, options);
        if (!finish_stream(out)) {
            result.failed = true;
            return result;
        }
        result.bytes = stored_with_crlf(bytes, n) ? widen_line_feeds(converted) : std::move(converted);
    } catch (const std::bad_alloc&) {
        result.bytes.clear();
        result.failed = true;
    }
    return result;
}
