// Enriched messages for the benchmark: a header of twenty fields and a body
// of one of five kinds, from realistic mail (running text, paragraphs,
// emphasis, colour parameters, nofill and excerpt blocks, doubled "<") to
// the extremes a converter must also take at speed; and realistic richtext
// mail, to set beside the enriched text of the same size. The same kind,
// seed and size always give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// What the body holds.
enum class BodyKind : unsigned char {
    text,        // realistic mail: paragraphs, emphasis, colours, nofill, excerpts, "<<"
    prose,       // running text in paragraphs, no markup at all
    tags,        // tag-dense: one "<" per 8 bytes, colours and parameters included
    lines,       // mostly line ends: short words between runs of line feeds
    long_lines,  // lines of about 1 MiB with inline markup and no line feed inside
    richtext,    // text/richtext mail: <nl> breaks, emphasis, <lt>, indents, comments, signatures
};

struct BodyKindName {
    BodyKind kind;
    std::string_view name;
};
inline constexpr BodyKindName BODY_KINDS[] = {
    {BodyKind::text, "text"},   {BodyKind::prose, "prose"},           {BodyKind::tags, "tags"},
    {BodyKind::lines, "lines"}, {BodyKind::long_lines, "long-lines"}, {BodyKind::richtext, "richtext"},
};

// A small fixed-seed generator (xorshift64*): the messages must not depend
// on the standard library's engines or distributions.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed | 1) {}
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }
    // 0 .. n-1
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }

private:
    std::uint64_t state_;
};

inline constexpr std::string_view WORDS[] = {
    "the",      "of",        "and",     "to",       "a",        "in",       "that",      "is",
    "was",      "for",       "on",      "are",      "with",     "as",       "be",        "at",
    "meeting",  "schedule",  "report",  "draft",    "proposal", "budget",   "quarter",   "review",
    "please",   "attached",  "thanks",  "regards",  "tomorrow", "Monday",   "Friday",    "office",
    "network",  "server",    "printer", "release",  "version",  "customer", "invoice",   "shipment",
    "agreed",   "pending",   "urgent",  "minutes",  "agenda",   "figures",  "estimate",  "deadline",
    "question", "answer",    "team",    "project",  "result",   "update",   "change",    "request",
    "we",       "you",       "they",    "will",     "should",   "could",    "not",       "also",
    "Zürich",   "naïve",     "café",    "e-mail",   "x+y=z",    "(see",     "below)",    "50%",
};

inline constexpr std::string_view COLORS[] = {
    "red", "blue", "green", "yellow", "cyan", "magenta", "black", "white", "ff00,8000,0000", "0000,0000,ffff",
};

inline constexpr std::string_view EMPHASIS[] = {"bold", "italic", "underline", "fixed", "bigger", "smaller"};
inline constexpr std::string_view JUSTIFY[] = {"center", "flushleft", "flushright", "flushboth"};

inline void append_header(std::string& out, std::size_t target, std::string_view eol,
                          std::string_view media_type = "text/enriched") {
    const auto line = [&](std::string_view text) {
        out += text;
        out += eol;
    };
    line("Return-Path: <alice.smith@example.com>");
    line("Received: from mail.example.com (mail.example.com [192.0.2.10])");
    line("\tby mx.example.org (8.8.5/8.8.5) with ESMTP id KAA01234");
    line("\tfor <bob@example.org>; Sun, 15 Mar 1998 10:21:07 +0100");
    line("Received: from workstation (ws17.example.com [192.0.2.117])");
    line("\tby mail.example.com (8.8.5/8.8.5) with SMTP id KAA00987;");
    line("\tSun, 15 Mar 1998 10:20:55 +0100");
    line("Date: Sun, 15 Mar 1998 10:20:41 +0100");
    line("From: Alice Smith <alice.smith@example.com>");
    line("Reply-To: Alice Smith <alice.smith@example.com>");
    line("Organization: Example Widgets Ltd.");
    line("To: Bob Jones <bob@example.org>");
    line("Cc: Carol White <carol@example.org>, Dave Brown <dave@example.org>");
    line("Subject: Quarterly figures and the <draft> agenda, " + std::to_string(target) + " bytes");
    line("Message-ID: <199803150920.KAA00987@mail.example.com>");
    line("In-Reply-To: <199803141733.SAA04321@mx.example.org>");
    line("References: <199803141733.SAA04321@mx.example.org>");
    line("MIME-Version: 1.0");
    line("Content-Type: " + std::string(media_type) + "; charset=utf-8");
    line("Content-Transfer-Encoding: 8bit");
    line("X-Mailer: Example Mail 1.5");
    line("X-Priority: 3 (Normal)");
    line("");
}

// One line of running text of about `width` bytes, with inline markup.
inline void append_text_line(std::string& out, Random& r, std::size_t width) {
    const std::size_t start = out.size();
    while (out.size() - start < width) {
        const std::size_t pick = r.below(100);
        if (pick < 6) {
            // a short span of emphasis, sometimes nested
            const auto tag = EMPHASIS[r.below(std::size(EMPHASIS))];
            out += '<';
            out += tag;
            out += '>';
            out += WORDS[r.below(std::size(WORDS))];
            out += ' ';
            if (r.chance(30)) {
                out += "<italic>";
                out += WORDS[r.below(std::size(WORDS))];
                out += "</italic>";
            } else {
                out += WORDS[r.below(std::size(WORDS))];
            }
            out += "</";
            out += tag;
            out += '>';
        } else if (pick < 8) {
            // a colour with its parameter
            out += "<color><param>";
            out += COLORS[r.below(std::size(COLORS))];
            out += "</param>";
            out += WORDS[r.below(std::size(WORDS))];
            out += ' ';
            out += WORDS[r.below(std::size(WORDS))];
            out += "</color>";
        } else if (pick < 9) {
            // a doubled "<" and a ">" of the text
            out += "a <<b> c";
        } else {
            out += WORDS[r.below(std::size(WORDS))];
        }
        out += r.chance(7) ? ", " : " ";
    }
    if (out.back() == ' ') out.pop_back();
}

inline void append_body_block(std::string& out, Random& r, std::string_view eol) {
    const std::size_t pick = r.below(100);
    if (pick < 10) {
        // a nofill block: line feeds stay as they are
        out += "<nofill>";
        out += eol;
        const std::size_t lines = 2 + r.below(5);
        for (std::size_t i = 0; i < lines; ++i) {
            out += "    ";
            append_text_line(out, r, 20 + r.below(40));
            out += eol;
        }
        out += "</nofill>";
        out += eol;
    } else if (pick < 18) {
        // a quoted excerpt of a few lines
        out += "<excerpt>";
        const std::size_t lines = 1 + r.below(4);
        for (std::size_t i = 0; i < lines; ++i) {
            append_text_line(out, r, 50 + r.below(20));
            out += eol;
        }
        out += "</excerpt>";
        out += eol;
    } else if (pick < 22) {
        // a justified paragraph
        const auto tag = JUSTIFY[r.below(std::size(JUSTIFY))];
        out += '<';
        out += tag;
        out += '>';
        append_text_line(out, r, 40 + r.below(30));
        out += "</";
        out += tag;
        out += '>';
        out += eol;
    } else {
        // an ordinary paragraph of filled lines
        const std::size_t lines = 2 + r.below(6);
        for (std::size_t i = 0; i < lines; ++i) {
            append_text_line(out, r, 55 + r.below(17));
            out += eol;
        }
    }
    // paragraphs end with one or two empty lines
    out += eol;
    if (r.chance(20)) out += eol;
}

// A richtext paragraph as the mail tools of the early 1990s wrote it: filled
// source lines (each line end a blank) with emphasis and "<lt>", ended by
// "<nl><nl>" and a blank source line; now and then short lines each ended
// by "<nl>", an indented block, a comment or a signature.
inline void append_richtext_block(std::string& out, Random& r, std::string_view eol) {
    const std::size_t pick = r.below(100);
    const auto line = [&](std::size_t width) {
        const std::size_t start = out.size();
        while (out.size() - start < width) {
            const std::size_t word = r.below(100);
            if (word < 6) {
                const auto tag = EMPHASIS[r.below(std::size(EMPHASIS))];
                out += '<';
                out += tag;
                out += '>';
                out += WORDS[r.below(std::size(WORDS))];
                out += "</";
                out += tag;
                out += '>';
            } else if (word < 8) {
                out += "a <lt>b> c";
            } else {
                out += WORDS[r.below(std::size(WORDS))];
            }
            out += r.chance(7) ? ", " : " ";
        }
        out.pop_back();
    };
    if (pick < 10) {
        // short lines, each a line of its own
        const std::size_t lines = 2 + r.below(5);
        for (std::size_t i = 0; i < lines; ++i) {
            line(15 + r.below(30));
            out += "<nl>";
            out += eol;
        }
    } else if (pick < 16) {
        out += "<indent>";
        line(50 + r.below(20));
        out += eol;
        line(40 + r.below(20));
        out += "</indent><nl>";
        out += eol;
    } else if (pick < 19) {
        out += "<comment>";
        line(30 + r.below(30));
        out += "</comment>";
    } else if (pick < 21) {
        out += "<signature><samepage>-- ";
        line(10 + r.below(10));
        out += "<nl>";
        out += eol;
        line(20 + r.below(20));
        out += "</samepage></signature><nl>";
        out += eol;
    } else {
        const std::size_t lines = 2 + r.below(6);
        for (std::size_t i = 0; i < lines; ++i) {
            if (i > 0) out += eol;
            line(55 + r.below(17));
        }
    }
    out += "<nl><nl>";
    out += eol;
    out += eol;
}

// Running text without markup: words, commas and full stops.
inline void append_prose_line(std::string& out, Random& r, std::size_t width) {
    const std::size_t start = out.size();
    while (out.size() - start < width) {
        out += WORDS[r.below(std::size(WORDS))];
        const std::size_t pick = r.below(100);
        out += pick < 6 ? ", " : (pick < 10 ? ". " : " ");
    }
    out.pop_back();
}

inline void append_prose_block(std::string& out, Random& r, std::string_view eol) {
    const std::size_t lines = 3 + r.below(6);
    for (std::size_t i = 0; i < lines; ++i) {
        append_prose_line(out, r, 58 + r.below(15));
        out += eol;
    }
    out += eol;
}

// Tag-dense text: whenever the body has fallen behind one "<" per
// TAG_DENSITY bytes (`before` body bytes precede the block, with
// `lt_count` "<" among them), the next piece is markup (an emphasis opened or
// closed, a colour or a font family with its parameter, a doubled "<"),
// otherwise a word. Lines of about 70 bytes, paragraphs of a few lines.
inline constexpr std::size_t TAG_DENSITY = 8;

inline void append_tag_block(std::string& out, Random& r, std::string_view eol, std::size_t before,
                             std::size_t& lt_count) {
    static constexpr std::string_view FAMILIES[] = {"Times New Roman", "Courier", "Helvetica"};
    std::vector<std::string_view> open;  // the tags to close, innermost last
    const auto note = [&](std::string_view piece) {
        for (const char c : piece) lt_count += c == '<';
        out += piece;
    };
    const auto close = [&] {
        note("</");
        note(open.back());
        note(">");
        open.pop_back();
    };
    const std::size_t lines = 2 + r.below(5);
    for (std::size_t i = 0; i < lines; ++i) {
        const std::size_t line_start = out.size();
        while (out.size() - line_start < 70) {
            if (before + out.size() < TAG_DENSITY * (lt_count + 1)) {
                note(WORDS[r.below(std::size(WORDS))]);
                note(" ");
                continue;
            }
            // doubled "<" are frequent, as markup alone is longer than
            // TAG_DENSITY bytes per "<"; what is opened gets a short word
            const std::size_t pick = r.below(100);
            if (!open.empty() && (pick < 35 || open.size() >= 4)) {
                close();
                continue;
            }
            if (pick >= 70) {
                note("x<<y ");
                continue;
            }
            if (pick < 55) {
                const auto tag = EMPHASIS[r.below(std::size(EMPHASIS))];
                note("<");
                note(tag);
                note(">");
                open.push_back(tag);
            } else if (pick < 67) {
                note("<color><param>");
                note(COLORS[r.below(std::size(COLORS))]);
                note("</param>");
                open.push_back("color");
            } else {
                note("<fontfamily><param>");
                note(FAMILIES[r.below(std::size(FAMILIES))]);
                note("</param>");
                open.push_back("fontfamily");
            }
            note(WORDS[r.below(16)]);  // a short word
            note(" ");
        }
        out += eol;
    }
    while (!open.empty()) close();
    out += eol;
    out += eol;
}

// Mostly line ends: a short word, then a run of two to eight line feeds;
// now and then a nofill block, where each line feed is a line of its own.
inline void append_lines_block(std::string& out, Random& r, std::string_view eol) {
    const bool nofill = r.chance(10);
    if (nofill) out += "<nofill>";
    const std::size_t words = 4 + r.below(12);
    for (std::size_t i = 0; i < words; ++i) {
        out += WORDS[r.below(16)];  // the short words
        const std::size_t feeds = 2 + r.below(7);
        for (std::size_t k = 0; k < feeds; ++k) out += eol;
    }
    if (nofill) {
        out += "</nofill>";
        out += eol;
    }
}

// A message of about `target` bytes (never more than a short line over).
// `crlf` chooses CR LF line ends, as stored mail files have them; otherwise
// line feeds alone, as the message is after reading.
inline std::string generate_message(std::size_t target, bool crlf, BodyKind kind = BodyKind::text,
                                    std::uint64_t seed = 1998) {
    constexpr std::size_t LONG_LINE = std::size_t{1} << 20;
    const std::string_view eol = crlf ? "\r\n" : "\n";
    std::string out;
    out.reserve(target + 4096);
    append_header(out, target, eol, kind == BodyKind::richtext ? "text/richtext" : "text/enriched");
    const std::size_t header_size = out.size();
    Random r(seed);
    std::size_t lt_count = 0;
    while (out.size() < target) {
        std::string block;
        switch (kind) {
            case BodyKind::text: append_body_block(block, r, eol); break;
            case BodyKind::prose: append_prose_block(block, r, eol); break;
            case BodyKind::tags: append_tag_block(block, r, eol, out.size() - header_size, lt_count); break;
            case BodyKind::lines: append_lines_block(block, r, eol); break;
            case BodyKind::richtext:
                append_richtext_block(block, r, eol);
                break;
            case BodyKind::long_lines: {
                const std::size_t left = target - out.size();
                append_text_line(block, r, left < LONG_LINE ? left : LONG_LINE);
                block += eol;
                break;
            }
        }
        if (out.size() + block.size() > target && kind != BodyKind::long_lines) {
            // the last block: plain words up to the target
            while (out.size() + 8 < target) {
                out += WORDS[r.below(std::size(WORDS))];
                out += ' ';
            }
            out += eol;
            break;
        }
        out += block;
    }
    return out;
}

}  // namespace bench
