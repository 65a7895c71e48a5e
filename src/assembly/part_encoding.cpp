// Measuring a rendered part, and writing one quoted-printable. The encoding
// keeps every byte: "=", control bytes, bytes above 126 and a blank or tab
// that ends a line are written as "=" and two hex digits, every other byte
// as it is; a line feed is a line break. A "-" that begins an encoded line
// that would read as a delimiter line is written "=2D" too.
#include "assembly/part_encoding.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A measuring or encoding stream hands its bytes on in blocks of this size.
constexpr std::size_t BLOCK_SIZE = std::size_t{16} << 10;
// The longest encoded line, its soft break's "=" included.
constexpr std::size_t QP_LINE = 76;

// The lines of `size` bytes measured on from where the measure stands: the
// bytes since the last line feed, the longest line so far (the one being
// written counted too), a byte above 127. Only a block's first line can be
// longer than the block.
void measure_lines(PartMeasure& m, const unsigned char* bytes, std::size_t size) {
    std::size_t i = 0;
    unsigned high = 0;
#if defined(__SSE2__)
    for (; size - i >= 16; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        if (_mm_movemask_epi8(x) != 0) high = 0x80u;
        const auto lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))));
        if (lf == 0) {
            m.line += 16;
            continue;
        }
        const std::size_t first = m.line + static_cast<std::size_t>(std::countr_zero(lf));
        if (first > m.longest) m.longest = first;
        m.line = static_cast<std::size_t>(std::countl_zero(lf) - 16);  // after the block's last line feed
    }
#endif
    for (; i < size; ++i) {
        const unsigned char c = bytes[i];
        high |= c;
        if (c != '\n') {
            ++m.line;
            continue;
        }
        if (m.line > m.longest) m.longest = m.line;
        m.line = 0;
    }
    if (m.line > m.longest) m.longest = m.line;
    if ((high & 0x80u) != 0) m.high = true;
}

// How the first `n` bytes of a line stand to the delimiter lines.
enum class HeadMatch : std::uint8_t { none, delimiter, open };

HeadMatch match_head(DelimiterStarts delimiters, const unsigned char* head, std::size_t n) {
    bool open = false;
    for (const std::string& d : delimiters) {
        if (n >= d.size()) {
            if (std::memcmp(head, d.data(), d.size()) == 0) return HeadMatch::delimiter;
        } else if (std::memcmp(head, d.data(), n) == 0) {
            open = true;
        }
    }
    return open ? HeadMatch::open : HeadMatch::none;
}

// Looks at the line that begins at `k` of the `size` bytes: a delimiter
// line, or one whose first bytes run past them still agreeing with one.
void look_at_line(PartMeasure& m, const unsigned char* bytes, std::size_t k, std::size_t size) {
    switch (match_head(m.delimiters, bytes + k, size - k)) {
        case HeadMatch::delimiter:
            m.delimiter_line = true;
            break;
        case HeadMatch::open:
            m.head.assign(reinterpret_cast<const char*>(bytes + k), size - k);
            break;
        case HeadMatch::none:
            break;
    }
}

// The lines that begin in the `size` bytes, and the one whose first bytes
// the bytes before left open: each that begins with "-" is held to the
// delimiter lines.
void check_line_starts(PartMeasure& m, const unsigned char* bytes, std::size_t size) {
    if (m.delimiters.empty() || m.delimiter_line || size == 0) return;
    if (!m.head.empty()) {
        std::string head = std::move(m.head);
        m.head.clear();
        head.append(reinterpret_cast<const char*>(bytes), size < 80 ? size : 80);
        look_at_line(m, reinterpret_cast<const unsigned char*>(head.data()), 0, head.size());
    }
    if (m.at_line_start && bytes[0] == '-') look_at_line(m, bytes, 0, size);
    // each "-" that follows a line feed: dashes are rarer than line feeds
    const unsigned char* p = bytes;
    const unsigned char* const end = bytes + size;
    while (!m.delimiter_line && p < end) {
        const void* hit = std::memchr(p, '-', static_cast<std::size_t>(end - p));
        if (hit == nullptr) break;
        const auto k = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - bytes);
        if (k > 0 && bytes[k - 1] == '\n') look_at_line(m, bytes, k, size);
        p = bytes + k + 1;
    }
    m.at_line_start = bytes[size - 1] == '\n';
}

bool literal(unsigned char c) { return c >= 33 && c <= 126 && c != '='; }

// The end of the run from `i` of bytes written as they are, blanks inside
// it included: printable ASCII and the blank, but "=".
std::size_t literal_run_end(const unsigned char* bytes, std::size_t i, std::size_t size) {
#if defined(__SSE2__)
    for (; size - i >= 16; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        // bytes from 0x80 on are below 32 as signed bytes
        const __m128i in = _mm_andnot_si128(
            _mm_cmpeq_epi8(x, _mm_set1_epi8('=')),
            _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(31)), _mm_cmplt_epi8(x, _mm_set1_epi8(127))));
        const unsigned out = ~static_cast<unsigned>(_mm_movemask_epi8(in)) & 0xFFFFu;
        if (out != 0) return i + static_cast<std::size_t>(std::countr_zero(out));
    }
#endif
    while (i < size && bytes[i] >= 32 && bytes[i] <= 126 && bytes[i] != '=') ++i;
    return i;
}

// How a "-" that begins an encoded line is written: as it is, as "=2D"
// (the line would read as a delimiter line), or not yet known (the bytes
// after it still agree with one, and more may come).
enum class LeadingDash : std::uint8_t { as_it_is, escaped, unknown };

LeadingDash leading_dash(const QuotedPrintable& qp, const unsigned char* bytes, std::size_t n, bool last) {
    switch (match_head(qp.delimiters, bytes, n)) {
        case HeadMatch::delimiter:
            return LeadingDash::escaped;
        case HeadMatch::open:
            return last ? LeadingDash::as_it_is : LeadingDash::unknown;
        case HeadMatch::none:
            break;
    }
    return LeadingDash::as_it_is;
}

// The encoder's place while it writes a stretch of bytes: the stream's
// place, the line and the held blank in locals, put back when it ends.
class Encoder {
public:
    explicit Encoder(QuotedPrintable& qp) : qp_(qp), out_(*qp.out), line_(qp.line), held_(qp.held) {}
    ~Encoder() {
        qp_.line = line_;
        qp_.held = held_;
    }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // `last`: no byte follows these.
    void encode(const unsigned char* bytes, std::size_t size, bool last);
    // The part's last line ends here.
    void end_part() { release(true); }

private:
    QuotedPrintable& qp_;
    ShortWrites out_;
    std::size_t line_;
    int held_;

    // `n` encoded bytes go on the line: a soft break first if they would not fit.
    void make_room(std::size_t n) {
        if (line_ + n > QP_LINE - 1) soft_break();
        line_ += n;
    }
    void soft_break() {
        unsigned char* const to = out_.room();
        to[0] = '=';
        to[1] = '\n';
        out_.advance(2);
        line_ = 0;
    }
    void put(unsigned char c) {
        make_room(1);
        out_.put(c);
    }
    void escape(unsigned char c) {
        static constexpr char HEX[] = "0123456789ABCDEF";
        make_room(3);
        unsigned char* const to = out_.room();
        to[0] = '=';
        to[1] = static_cast<unsigned char>(HEX[c >> 4]);
        to[2] = static_cast<unsigned char>(HEX[c & 15]);
        out_.advance(3);
    }
    void release(bool line_ends) {
        if (held_ < 0) return;
        const auto c = static_cast<unsigned char>(held_);
        held_ = -1;
        if (line_ends) {
            escape(c);
        } else {
            put(c);
        }
    }
    std::size_t literal_run(const unsigned char* bytes, std::size_t i, std::size_t end, std::size_t size);
};

// Writes the run [i, end) of bytes written as they are, none of them a
// blank that could end a line, in as few pieces as the soft breaks allow:
// what writing them one at a time would write; `size` bytes may be read.
// Stops where a "-" would begin an encoded line and the delimiter lines
// are to be looked for; returns where it stopped.
std::size_t Encoder::literal_run(const unsigned char* bytes, std::size_t i, std::size_t end,
                                 std::size_t size) {
    release(false);
    while (i < end) {
        if (line_ + 1 > QP_LINE - 1) soft_break();
        if (line_ == 0 && bytes[i] == '-' && !qp_.delimiters.empty()) return i;
        const std::size_t room = QP_LINE - 1 - line_;
        const std::size_t k = end - i < room ? end - i : room;
        if (k > SHORT_WRITE_ROOM) {
            // a whole encoded line: at most 75 bytes
            out_.write(bytes + i, SHORT_WRITE_ROOM);
            out_.write(bytes + i + SHORT_WRITE_ROOM, k - SHORT_WRITE_ROOM, size - i - SHORT_WRITE_ROOM);
        } else {
            out_.write(bytes + i, k, size - i);
        }
        line_ += k;
        i += k;
    }
    return i;
}

void Encoder::encode(const unsigned char* bytes, std::size_t size, bool last) {
    for (std::size_t i = 0; i < size;) {
        const unsigned char c = bytes[i];
        if (c == '\n') {
            release(true);
            out_.put('\n');
            line_ = 0;
            ++i;
            continue;
        }
        if (c == '-' && !qp_.delimiters.empty() && held_ < 0 && (line_ == 0 || line_ + 1 > QP_LINE - 1)) {
            const LeadingDash dash = leading_dash(qp_, bytes + i, size - i, last);
            if (dash == LeadingDash::unknown) {
                qp_.waiting.assign(reinterpret_cast<const char*>(bytes + i), size - i);
                return;
            }
            if (dash == LeadingDash::escaped) {
                escape(c);
            } else {
                put(c);
            }
            ++i;
            continue;
        }
        if (c == '=') {
            // frequent in HTML: written as an escape at once
            release(false);
            escape(c);
            ++i;
            continue;
        }
        // a run's last blank may end its line: it is held as any blank is
        std::size_t end = literal_run_end(bytes, i, size);
        if (end > i && bytes[end - 1] == ' ') --end;
        if (end > i) {
            i = literal_run(bytes, i, end, size);
            continue;
        }
        release(false);
        if (c == ' ' || c == '\t') {
            held_ = c;
        } else if (literal(c)) {
            put(c);
        } else {
            escape(c);
        }
        ++i;
    }
}

// `last`: no byte follows these.
void encode(QuotedPrintable& qp, const unsigned char* bytes, std::size_t size, bool last = false) {
    if (!qp.waiting.empty()) {
        // the bytes from a leading "-" that were not enough to tell
        std::string waiting = std::move(qp.waiting);
        qp.waiting.clear();
        if (size > 0) waiting.append(reinterpret_cast<const char*>(bytes), size);
        encode(qp, reinterpret_cast<const unsigned char*>(waiting.data()), waiting.size(), last);
        return;
    }
    Encoder(qp).encode(bytes, size, last);
}

bool take_encoded(const unsigned char* bytes, std::size_t size, void* context) {
    encode(*static_cast<QuotedPrintable*>(context), bytes, size);
    return true;
}

// Measures, and keeps what may be kept; once the part is known to be
// quoted-printable with every byte kept, writes it from there on.
bool take_measured(const unsigned char* bytes, std::size_t size, void* context) {
    PartMeasure& m = *static_cast<PartMeasure*>(context);
    if (m.streaming) {
        encode(m.qp, bytes, size);
        return true;
    }
    if (m.size + size <= m.keep_limit) {
        m.kept.append(reinterpret_cast<const char*>(bytes), size);
    } else if (m.all_kept()) {
        // too large to keep: it is rendered again once measured
        std::string().swap(m.kept);
    }
    m.size += size;
    measure_lines(m, bytes, size);
    check_line_starts(m, bytes, size);
    if (m.header != nullptr && m.encoding() == PartEncoding::quoted_printable && m.all_kept()) {
        m.header(m.context);
        encode(m.qp, reinterpret_cast<const unsigned char*>(m.kept.data()), m.kept.size());
        std::string().swap(m.kept);
        m.streaming = true;
    }
    return true;
}

}  // namespace

PartEncoding PartMeasure::encoding() const {
    if (longest > MAX_LINE_LENGTH || delimiter_line) return PartEncoding::quoted_printable;
    return high ? PartEncoding::eight_bit : PartEncoding::seven_bit;
}

OutStream measuring_stream(PartMeasure& measure) {
    return function_stream(take_measured, &measure, BLOCK_SIZE);
}

OutStream quoted_printable_stream(QuotedPrintable& qp) {
    return function_stream(take_encoded, &qp, BLOCK_SIZE);
}

void encode_quoted_printable(QuotedPrintable& qp, const unsigned char* bytes, std::size_t size) {
    encode(qp, bytes, size);
}

void finish_quoted_printable(QuotedPrintable& qp) {
    encode(qp, nullptr, 0, true);
    // the part's last line ends with the boundary line's line feed
    Encoder(qp).end_part();
}

void write_quoted_printable(OutStream& out, const unsigned char* bytes, std::size_t size,
                            DelimiterStarts delimiters) {
    QuotedPrintable qp;
    qp.out = &out;
    qp.delimiters = delimiters;
    encode(qp, bytes, size);
    finish_quoted_printable(qp);
}
