// What a rendered part's Content-Transfer-Encoding says, found by measuring
// the rendering as it is written (its longest line, any byte above 127),
// and the quoted-printable encoding of a part with a line too long for mail.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "core/out_stream.h"
#include "mime/header_pass.h"

// The longest line mail may carry, its CR LF not counted.
inline constexpr std::size_t MAX_LINE_LENGTH = 998;

// The delimiter lines a part must not hold, each as "--" and a boundary:
// the boundary of its own multipart and of every multipart around it. A
// line that begins so is a delimiter line to some reader, whatever follows.
using DelimiterStarts = std::span<const std::string>;

// The state of a quoted-printable encoding across the bytes written to it.
struct QuotedPrintable {
    OutStream* out = nullptr;
    std::size_t line = 0;  // bytes on the encoded line so far
    int held = -1;         // a blank or tab not yet written: it may end its line
    // An encoded line that would begin with one of these has its first "-"
    // written "=2D"; `waiting` holds the bytes from such a "-" until the
    // next ones tell.
    DelimiterStarts delimiters{};
    std::string waiting;
};

// A part's bytes as written, measured; the first `keep_limit` of them are
// kept, so that a part of that size is rendered once.
struct PartMeasure {
    std::size_t line = 0;     // the bytes of the line being written so far
    std::size_t longest = 0;  // the longest line's
    bool high = false;        // a byte above 127
    std::size_t size = 0;     // every byte written
    std::size_t keep_limit = 0;
    std::string kept;  // all bytes written while size <= keep_limit
    // Lines that begin with one of these make the part quoted-printable.
    DelimiterStarts delimiters{};
    bool delimiter_line = false;  // a line begins with one
    bool at_line_start = true;    // the next byte begins a line
    std::string head;             // a line's first bytes, still agreeing with one

    // When set: once a line longer than mail may carry, or a delimiter
    // line, shows while every byte is still kept, the part is
    // quoted-printable whatever follows.
    // `header(context)` writes its header into `qp.out`, the kept bytes
    // follow it encoded, and so does every later byte (`streaming`): the
    // part is rendered once. finish_quoted_printable(qp) after finish_stream.
    void (*header)(void* context) = nullptr;
    void* context = nullptr;
    QuotedPrintable qp{};
    bool streaming = false;

    bool all_kept() const { return size <= keep_limit; }
    PartEncoding encoding() const;
};

// Rendered into this stream, a part's bytes are measured into `measure`.
OutStream measuring_stream(PartMeasure& measure);

// A stream that writes its bytes quoted-printable into `qp.out`: lines
// stay at most 76 bytes with soft line breaks, so a reader that joins them
// gets every byte back. finish_quoted_printable after finish_stream.
OutStream quoted_printable_stream(QuotedPrintable& qp);
void finish_quoted_printable(QuotedPrintable& qp);
// The next `size` bytes of a part, encoded on from where `qp` stands: what
// the stream does with each block it holds.
void encode_quoted_printable(QuotedPrintable& qp, const unsigned char* bytes, std::size_t size);

// The `size` bytes at `bytes`, quoted-printable, into `out`: what a
// quoted_printable_stream writes for them.
void write_quoted_printable(OutStream& out, const unsigned char* bytes, std::size_t size,
                            DelimiterStarts delimiters = {});
