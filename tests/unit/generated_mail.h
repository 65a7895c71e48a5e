// Messages made from a seed: enriched and richtext entities at the top and
// nested in multiparts, digests and forwarded messages, in every transfer
// encoding the conversion reads, with the text that its rules turn on
// (tags, "<<", lines that look like delimiters, the part boundary itself,
// subjects with markup, folded fields, 8-bit bytes, no final line feed).
// Lines end in LF; no byte is CR and none is Ctrl-Z.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace generated {

// Builds test messages from random picks. message() calls entity(), which recurses through leaf(),
// header_fields() and body_text(). Every call draws from the one engine, so the order of calls
// decides the output.
class MailMaker {
public:
    // With the same seed and the same standard library, the picks repeat and so does every
    // message. The distribution's algorithm is left to each library by the standard.
    explicit MailMaker(std::uint32_t seed) : random_(seed) {}

    // One whole message.
    std::string message() {
        std::string m = entity(0);
        // One message in four loses its final line feed, so readers meet a body without one. A
        // message that is empty or already lacks the line feed is left alone.
        if (pick(4) == 0 && !m.empty() && m.back() == '\n') m.pop_back();
        return m;
    }

private:
    // The engine state is shared by all members, so adding or moving a pick changes every message
    // that follows it.
    std::mt19937 random_;

    // Returns a uniform value from 0 to n - 1, so n must be positive. For example, pick(4) gives
    // 0, 1, 2 or 3.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

    // The array size N is deduced from the argument, so each choice in the array is equally
    // likely.
    template <std::size_t N>
    std::string_view one_of(const std::string_view (&choices)[N]) {
        return choices[pick(N)];
    }

    std::string header_fields() {
        static constexpr std::string_view FIELDS[] = {
            "Subject: Hello <there> & you\n",
            "Subject: Content-Type: text/plain\n",
            "Received: from a.example.org\n\tby b.example.org; Tue, 1 Jun 1993 10:00:00 +0000\n",
            "From: Ada <ada@example.org>\n",
            "X-Note: --gqistsuod1rarnirtsm2dazagnwrt3mkdplagni4vsmobarag5irasgohar6gncrxsmod7\n",
            "X-Content-Type: text/plain\n",
            "Status: O\n",
            "MIME-Version: 1.0\n",
            "Subject:    spaced   \n",
            "X-Eight: caf\xe9\n",
        };
        std::string fields;
        // pick(4) gives zero to three fields, picked with repeats and in any order, so a header
        // may carry no fields at all.
        for (std::size_t n = pick(4); n > 0; --n) fields += one_of(FIELDS);
        return fields;
    }

    std::string body_text() {
        static constexpr std::string_view PIECES[] = {
            "<bold>", "</bold>", "<italic>", "</italic>", "<<", "text ", "more text", "\n", "\n\n", "--", "-- \n",
            "<param>red</param>", "<color><param>red</param>", "</color>", "<nofill>", "</nofill>", "\t", "<nl>",
            "<lt>", "<np>", "\xe9\xff", "From here\n", "<excerpt>", "</excerpt>", "<center>", "</center>",
            "--gqistsuod1rarnirtsm2dazagnwrt3mkdplagni4vsmobarag5irasgohar6gncrxsmod7", "=3D", "<comment>", "</comment>",
            "<x-unknown>", ">", " ", "&amp;",
        };
        std::string text;
        // Zero to 23 pieces are joined with no separator, so neighbours can form new runs: "<<"
        // followed by "<bold>" gives "<<<bold>".
        for (std::size_t n = pick(24); n > 0; --n) text += one_of(PIECES);
        return text;
    }

    // Writes standard base64, padding a short last group with '='. For example, "ab" packs to
    // 0x616200 and comes out as "YWI=". The result always ends in a line feed, so empty text
    // yields "\n".
    static std::string base64(std::string_view text) {
        static constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        std::size_t line = 0;
        for (std::size_t i = 0; i < text.size(); i += 3) {
            std::uint32_t group = static_cast<unsigned char>(text[i]) << 16;
            if (i + 1 < text.size()) group |= static_cast<unsigned char>(text[i + 1]) << 8;
            if (i + 2 < text.size()) group |= static_cast<unsigned char>(text[i + 2]);
            out += DIGITS[(group >> 18) & 63];
            out += DIGITS[(group >> 12) & 63];
            out += i + 1 < text.size() ? DIGITS[(group >> 6) & 63] : '=';
            out += i + 2 < text.size() ? DIGITS[group & 63] : '=';
            // A line break follows every 19 groups, which is 76 characters.
            if (++line == 19) {
                out += '\n';
                line = 0;
            }
        }
        return out + "\n";
    }

    // Escapes each '=', each byte from 0x80 up, and each '<' as '=' plus two uppercase hex digits,
    // so '<' becomes "=3C". Line feeds pass through unchanged, and no line length limit is kept.
    static std::string quoted_printable(std::string_view text) {
        static constexpr char HEX[] = "0123456789ABCDEF";
        std::string out;
        for (const char c : text) {
            const auto b = static_cast<unsigned char>(c);
            if (b == '=' || b >= 0x80 || b == '<') {
                out += '=';
                out += HEX[b >> 4];
                out += HEX[b & 15];
            } else {
                out += c;
            }
        }
        // The closing "=\n" is a soft line break, so decoding adds no line feed of its own after
        // the text.
        return out + "=\n";
    }

    // An entity that the conversion reads, or plain text beside it.
    std::string leaf() {
        static constexpr std::string_view TYPES[] = {
            "Content-Type: text/enriched\n", "Content-Type: text/enriched; charset=us-ascii\n",
            "Content-Type: TEXT/RICHTEXT\n", "content-type: text/enriched;\n\tcharset=\"iso-8859-1\"\n",
            "Content-Type: text/plain\n",
        };
        std::string header = header_fields();
        header += one_of(TYPES);
        std::string body = body_text();
        // Case 0 encodes the body as base64, case 1 as quoted-printable, and case 2 only labels it
        // 8bit. Cases 3 and 4 write no encoding field, and the body stays raw.
        switch (pick(5)) {
            case 0:
                header += "Content-Transfer-Encoding: base64\n";
                body = base64(body);
                break;
            case 1:
                // The field value is folded onto a continuation line, so readers must take the
                // value only up to the comment.
                header += "Content-Transfer-Encoding: Quoted-Printable\n (as sent)\n";
                body = quoted_printable(body);
                break;
            case 2:
                header += "Content-Transfer-Encoding: 8bit\n";
                break;
            default:
                break;
        }
        if (pick(8) == 0) header += "Content-Disposition: attachment\n";
        // Every field string ends in a line feed, so this one extra line feed makes the empty line
        // that ends the header.
        return header + "\n" + body;
    }

    std::string entity(int depth) {
        // From depth 3 on, only leaves are made, which bounds the nesting. Below that, kinds 0 and
        // 1 give a leaf, 2 a forwarded message, 3 a mixed multipart and 4 a digest.
        const std::size_t kind = depth >= 3 ? 0 : pick(5);
        if (kind <= 1) return leaf();
        if (kind == 2) return header_fields() + "Content-Type: message/rfc822\n\n" + entity(depth + 1);
        const bool digest = kind == 4;
        std::string boundary(1, 'b');
        // The boundary carries the depth, such as "b1" or "b1=_x". A multipart nested inside
        // another is always one level deeper, so its boundary never equals an enclosing one.
        boundary += std::to_string(depth);
        if (pick(2) == 0) boundary += "=_x";
        std::string m = header_fields();
        m += digest ? "Content-Type: multipart/digest; boundary=\"" : "Content-Type: multipart/mixed; boundary=\"";
        m += boundary;
        m += "\"\n\n";
        if (pick(2) == 0) m += "A preamble.\n";
        // Each multipart gets one to three parts.
        for (std::size_t n = 1 + pick(3); n > 0; --n) {
            m += "--" + boundary + "\n";
            // a digest's part without a header holds a message
            if (digest && pick(2) == 0) m += "\n";
            m += entity(depth + 1);
            // A leaf's raw body may end without a line feed, so one is added to keep the next
            // delimiter at the start of a line.
            if (m.back() != '\n') m += '\n';
        }
        // One multipart in four lacks its closing delimiter, and one in three gets an epilogue
        // after it.
        if (pick(4) != 0) m += "--" + boundary + "--\n";
        if (pick(3) == 0) m += "epilogue\n";
        return m;
    }
};

}  // namespace generated
