// Measuring a rendered part, and writing one quoted-printable. The encoding
// keeps every byte: "=", control bytes, bytes above 126 and a blank or tab
// that ends a line are written as "=" and two hex digits, every other byte
// as it is; a line feed is a line break.
#include "assembly/part_encoding.h"

#include <cstdint>
#include <cstring>

namespace {

// A measuring or encoding stream hands its bytes on in blocks of this size.
constexpr std::size_t BLOCK_SIZE = std::size_t{16} << 10;
// The longest encoded line, its soft break's "=" included.
constexpr std::size_t QP_LINE = 76;

// True when a byte of the n at `bytes` is above 127, read eight at a time.
bool any_high(const unsigned char* bytes, std::size_t n) {
    std::uint64_t bits = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + i, 8);
        bits |= word;
    }
    for (; i < n; ++i) bits |= bytes[i];
    return (bits & 0x8080808080808080u) != 0;
}

bool take_measured(const unsigned char* bytes, std::size_t size, void* context) {
    PartMeasure& m = *static_cast<PartMeasure*>(context);
    if (m.size + size <= m.keep_limit) {
        m.kept.append(reinterpret_cast<const char*>(bytes), size);
    } else if (m.all_kept()) {
        // too large to keep: it is rendered again once measured
        std::string().swap(m.kept);
    }
    m.size += size;
    for (std::size_t i = 0; i < size;) {
        const void* lf = std::memchr(bytes + i, '\n', size - i);
        const std::size_t end =
            lf == nullptr ? size : static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - bytes);
        if (!m.high) m.high = any_high(bytes + i, end - i);
        m.line += end - i;
        if (m.line > m.longest) m.longest = m.line;
        if (lf == nullptr) break;
        m.line = 0;
        i = end + 1;
    }
    return true;
}

bool literal(unsigned char c) { return c >= 33 && c <= 126 && c != '='; }

// `n` encoded bytes go on the line: a soft break first if they would not fit.
void make_room(QuotedPrintable& qp, std::size_t n) {
    if (qp.line + n > QP_LINE - 1) {
        emit_text(*qp.out, "=\n");
        qp.line = 0;
    }
    qp.line += n;
}

void write_escaped(QuotedPrintable& qp, unsigned char c) {
    constexpr char HEX[] = "0123456789ABCDEF";
    make_room(qp, 3);
    const unsigned char escaped[3] = {'=', static_cast<unsigned char>(HEX[c >> 4]),
                                      static_cast<unsigned char>(HEX[c & 15])};
    emit_bytes(*qp.out, escaped, 3);
}

void release_held(QuotedPrintable& qp, bool line_ends) {
    if (qp.held < 0) return;
    const auto c = static_cast<unsigned char>(qp.held);
    qp.held = -1;
    if (line_ends) {
        write_escaped(qp, c);
    } else {
        make_room(qp, 1);
        emit_char(*qp.out, c);
    }
}

void encode(QuotedPrintable& qp, const unsigned char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = bytes[i];
        if (c == '\n') {
            release_held(qp, true);
            emit_char(*qp.out, '\n');
            qp.line = 0;
            continue;
        }
        release_held(qp, false);
        if (c == ' ' || c == '\t') {
            qp.held = c;
        } else if (literal(c)) {
            make_room(qp, 1);
            emit_char(*qp.out, c);
        } else {
            write_escaped(qp, c);
        }
    }
}

bool take_encoded(const unsigned char* bytes, std::size_t size, void* context) {
    encode(*static_cast<QuotedPrintable*>(context), bytes, size);
    return true;
}

}  // namespace

PartEncoding PartMeasure::encoding() const {
    if (longest > MAX_LINE_LENGTH) return PartEncoding::quoted_printable;
    return high ? PartEncoding::eight_bit : PartEncoding::seven_bit;
}

OutStream measuring_stream(PartMeasure& measure) {
    return function_stream(take_measured, &measure, BLOCK_SIZE);
}

OutStream quoted_printable_stream(QuotedPrintable& qp) {
    return function_stream(take_encoded, &qp, BLOCK_SIZE);
}

void finish_quoted_printable(QuotedPrintable& qp) {
    // the part's last line ends with the boundary line's line feed
    release_held(qp, true);
}

void write_quoted_printable(OutStream& out, const unsigned char* bytes, std::size_t size) {
    QuotedPrintable qp{&out};
    encode(qp, bytes, size);
    finish_quoted_printable(qp);
}
