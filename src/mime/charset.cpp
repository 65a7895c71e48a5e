// The two lists of charsets and their labels (each name with the aliases
// registered for it), the label read from an entity's header, and the
// decoding into UTF-8 through the system's iconv.
#include "mime/charset.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "core/ascii.h"
#include "mime/content_fields.h"

namespace {

// One row of the label table; several rows share one charset, so every alias of a charset gives
// the same name to write or the same decoder.
struct CharsetLabel {
    std::string_view label;
    KnownCharset charset;
};

// Short names for the two kinds the table's rows use; no row is `left`, which only entity_charset
// produces.
constexpr CharsetKind STANDS = CharsetKind::as_it_stands;
constexpr CharsetKind DECODED = CharsetKind::decoded;

// Rendered as they stand: every byte below 128 is ASCII and none above it
// decodes to markup. The name written is the first label of each group.
// Decoded first: bytes below 128 can be halves of other characters or
// shift into another set, so only the decoded text is rendered.
constexpr CharsetLabel CHARSET_LABELS[] = {
    {"us-ascii", US_ASCII},
    {"ascii", US_ASCII},
    {"iso-ir-6", US_ASCII},
    {"ansi_x3.4-1968", US_ASCII},
    {"ansi_x3.4-1986", US_ASCII},
    {"iso_646.irv:1991", US_ASCII},
    {"iso646-us", US_ASCII},
    {"us", US_ASCII},
    {"ibm367", US_ASCII},
    {"cp367", US_ASCII},
    {"csascii", US_ASCII},
    {"utf-8", UTF_8},
    {"csutf8", UTF_8},
    {"iso-8859-1", {STANDS, "iso-8859-1"}},
    {"iso_8859-1:1987", {STANDS, "iso-8859-1"}},
    {"iso-ir-100", {STANDS, "iso-8859-1"}},
    {"iso_8859-1", {STANDS, "iso-8859-1"}},
    {"latin1", {STANDS, "iso-8859-1"}},
    {"l1", {STANDS, "iso-8859-1"}},
    {"ibm819", {STANDS, "iso-8859-1"}},
    {"cp819", {STANDS, "iso-8859-1"}},
    {"csisolatin1", {STANDS, "iso-8859-1"}},
    {"iso-8859-2", {STANDS, "iso-8859-2"}},
    {"iso_8859-2:1987", {STANDS, "iso-8859-2"}},
    {"iso-ir-101", {STANDS, "iso-8859-2"}},
    {"iso_8859-2", {STANDS, "iso-8859-2"}},
    {"latin2", {STANDS, "iso-8859-2"}},
    {"l2", {STANDS, "iso-8859-2"}},
    {"csisolatin2", {STANDS, "iso-8859-2"}},
    {"iso-8859-3", {STANDS, "iso-8859-3"}},
    {"iso_8859-3:1988", {STANDS, "iso-8859-3"}},
    {"iso-ir-109", {STANDS, "iso-8859-3"}},
    {"iso_8859-3", {STANDS, "iso-8859-3"}},
    {"latin3", {STANDS, "iso-8859-3"}},
    {"l3", {STANDS, "iso-8859-3"}},
    {"csisolatin3", {STANDS, "iso-8859-3"}},
    {"iso-8859-4", {STANDS, "iso-8859-4"}},
    {"iso_8859-4:1988", {STANDS, "iso-8859-4"}},
    {"iso-ir-110", {STANDS, "iso-8859-4"}},
    {"iso_8859-4", {STANDS, "iso-8859-4"}},
    {"latin4", {STANDS, "iso-8859-4"}},
    {"l4", {STANDS, "iso-8859-4"}},
    {"csisolatin4", {STANDS, "iso-8859-4"}},
    {"iso-8859-5", {STANDS, "iso-8859-5"}},
    {"iso_8859-5:1988", {STANDS, "iso-8859-5"}},
    {"iso-ir-144", {STANDS, "iso-8859-5"}},
    {"iso_8859-5", {STANDS, "iso-8859-5"}},
    {"cyrillic", {STANDS, "iso-8859-5"}},
    {"csisolatincyrillic", {STANDS, "iso-8859-5"}},
    {"iso-8859-6", {STANDS, "iso-8859-6"}},
    {"iso_8859-6:1987", {STANDS, "iso-8859-6"}},
    {"iso-ir-127", {STANDS, "iso-8859-6"}},
    {"iso_8859-6", {STANDS, "iso-8859-6"}},
    {"ecma-114", {STANDS, "iso-8859-6"}},
    {"asmo-708", {STANDS, "iso-8859-6"}},
    {"arabic", {STANDS, "iso-8859-6"}},
    {"csisolatinarabic", {STANDS, "iso-8859-6"}},
    {"iso-8859-7", {STANDS, "iso-8859-7"}},
    {"iso_8859-7:1987", {STANDS, "iso-8859-7"}},
    {"iso-ir-126", {STANDS, "iso-8859-7"}},
    {"iso_8859-7", {STANDS, "iso-8859-7"}},
    {"elot_928", {STANDS, "iso-8859-7"}},
    {"ecma-118", {STANDS, "iso-8859-7"}},
    {"greek", {STANDS, "iso-8859-7"}},
    {"greek8", {STANDS, "iso-8859-7"}},
    {"csisolatingreek", {STANDS, "iso-8859-7"}},
    {"iso-8859-8", {STANDS, "iso-8859-8"}},
    {"iso_8859-8:1988", {STANDS, "iso-8859-8"}},
    {"iso-ir-138", {STANDS, "iso-8859-8"}},
    {"iso_8859-8", {STANDS, "iso-8859-8"}},
    {"hebrew", {STANDS, "iso-8859-8"}},
    {"csisolatinhebrew", {STANDS, "iso-8859-8"}},
    {"iso-8859-9", {STANDS, "iso-8859-9"}},
    {"iso_8859-9:1989", {STANDS, "iso-8859-9"}},
    {"iso-ir-148", {STANDS, "iso-8859-9"}},
    {"iso_8859-9", {STANDS, "iso-8859-9"}},
    {"latin5", {STANDS, "iso-8859-9"}},
    {"l5", {STANDS, "iso-8859-9"}},
    {"csisolatin5", {STANDS, "iso-8859-9"}},
    {"iso-8859-10", {STANDS, "iso-8859-10"}},
    {"iso-ir-157", {STANDS, "iso-8859-10"}},
    {"l6", {STANDS, "iso-8859-10"}},
    {"iso_8859-10:1992", {STANDS, "iso-8859-10"}},
    {"csisolatin6", {STANDS, "iso-8859-10"}},
    {"latin6", {STANDS, "iso-8859-10"}},
    {"tis-620", {STANDS, "tis-620"}},
    {"cstis620", {STANDS, "tis-620"}},
    {"iso-8859-11", {STANDS, "tis-620"}},
    {"iso-8859-13", {STANDS, "iso-8859-13"}},
    {"csiso885913", {STANDS, "iso-8859-13"}},
    {"iso-8859-14", {STANDS, "iso-8859-14"}},
    {"iso-ir-199", {STANDS, "iso-8859-14"}},
    {"iso_8859-14:1998", {STANDS, "iso-8859-14"}},
    {"iso_8859-14", {STANDS, "iso-8859-14"}},
    {"latin8", {STANDS, "iso-8859-14"}},
    {"iso-celtic", {STANDS, "iso-8859-14"}},
    {"l8", {STANDS, "iso-8859-14"}},
    {"csiso885914", {STANDS, "iso-8859-14"}},
    {"iso-8859-15", {STANDS, "iso-8859-15"}},
    {"iso_8859-15", {STANDS, "iso-8859-15"}},
    {"latin-9", {STANDS, "iso-8859-15"}},
    {"csiso885915", {STANDS, "iso-8859-15"}},
    {"iso-8859-16", {STANDS, "iso-8859-16"}},
    {"iso-ir-226", {STANDS, "iso-8859-16"}},
    {"iso_8859-16:2001", {STANDS, "iso-8859-16"}},
    {"iso_8859-16", {STANDS, "iso-8859-16"}},
    {"latin10", {STANDS, "iso-8859-16"}},
    {"l10", {STANDS, "iso-8859-16"}},
    {"csiso885916", {STANDS, "iso-8859-16"}},
    {"windows-1250", {STANDS, "windows-1250"}},
    {"cswindows1250", {STANDS, "windows-1250"}},
    {"windows-1251", {STANDS, "windows-1251"}},
    {"cswindows1251", {STANDS, "windows-1251"}},
    {"windows-1252", {STANDS, "windows-1252"}},
    {"cswindows1252", {STANDS, "windows-1252"}},
    {"windows-1253", {STANDS, "windows-1253"}},
    {"cswindows1253", {STANDS, "windows-1253"}},
    {"windows-1254", {STANDS, "windows-1254"}},
    {"cswindows1254", {STANDS, "windows-1254"}},
    {"windows-1255", {STANDS, "windows-1255"}},
    {"cswindows1255", {STANDS, "windows-1255"}},
    {"windows-1256", {STANDS, "windows-1256"}},
    {"cswindows1256", {STANDS, "windows-1256"}},
    {"windows-1257", {STANDS, "windows-1257"}},
    {"cswindows1257", {STANDS, "windows-1257"}},
    {"windows-1258", {STANDS, "windows-1258"}},
    {"cswindows1258", {STANDS, "windows-1258"}},
    {"koi8-r", {STANDS, "koi8-r"}},
    {"cskoi8r", {STANDS, "koi8-r"}},
    {"koi8-u", {STANDS, "koi8-u"}},
    {"cskoi8u", {STANDS, "koi8-u"}},
    {"macintosh", {STANDS, "macintosh"}},
    {"mac", {STANDS, "macintosh"}},
    {"csmacintosh", {STANDS, "macintosh"}},
    {"x-mac-roman", {STANDS, "macintosh"}},
    {"euc-jp", {STANDS, "euc-jp"}},
    {"extended_unix_code_packed_format_for_japanese", {STANDS, "euc-jp"}},
    {"cseucpkdfmtjapanese", {STANDS, "euc-jp"}},
    {"euc-kr", {STANDS, "euc-kr"}},
    {"cseuckr", {STANDS, "euc-kr"}},
    {"gb2312", {STANDS, "gb2312"}},
    {"csgb2312", {STANDS, "gb2312"}},
    {"unknown-8bit", {STANDS, "unknown-8bit"}},
    {"csunknown8bit", {STANDS, "unknown-8bit"}},

    {"utf-7", {DECODED, "UTF-7"}},
    {"csutf7", {DECODED, "UTF-7"}},
    {"unicode-1-1-utf-7", {DECODED, "UTF-7"}},
    {"csunicode11utf7", {DECODED, "UTF-7"}},
    {"iso-2022-jp", {DECODED, "ISO-2022-JP"}},
    {"csiso2022jp", {DECODED, "ISO-2022-JP"}},
    // JIS X 0212, which -1 adds, is in -2 too
    {"iso-2022-jp-1", {DECODED, "ISO-2022-JP-2"}},
    {"iso-2022-jp-2", {DECODED, "ISO-2022-JP-2"}},
    {"csiso2022jp2", {DECODED, "ISO-2022-JP-2"}},
    {"iso-2022-jp-3", {DECODED, "ISO-2022-JP-3"}},
    {"iso-2022-jp-2004", {DECODED, "ISO-2022-JP-2004"}},
    {"iso-2022-kr", {DECODED, "ISO-2022-KR"}},
    {"csiso2022kr", {DECODED, "ISO-2022-KR"}},
    {"iso-2022-cn", {DECODED, "ISO-2022-CN"}},
    {"iso-2022-cn-ext", {DECODED, "ISO-2022-CN-EXT"}},
    {"hz-gb-2312", {DECODED, "HZ-GB-2312"}},
    {"shift_jis", {DECODED, "SHIFT_JIS"}},
    {"ms_kanji", {DECODED, "SHIFT_JIS"}},
    {"csshiftjis", {DECODED, "SHIFT_JIS"}},
    {"windows-31j", {DECODED, "CP932"}},
    {"cswindows31j", {DECODED, "CP932"}},
    {"cp932", {DECODED, "CP932"}},
    {"big5", {DECODED, "BIG5"}},
    {"csbig5", {DECODED, "BIG5"}},
    {"big5-hkscs", {DECODED, "BIG5-HKSCS"}},
    {"gbk", {DECODED, "GBK"}},
    {"cp936", {DECODED, "GBK"}},
    {"ms936", {DECODED, "GBK"}},
    {"windows-936", {DECODED, "GBK"}},
    {"csgbk", {DECODED, "GBK"}},
    {"gb18030", {DECODED, "GB18030"}},
    {"csgb18030", {DECODED, "GB18030"}},
};

// Only the two ends of a label are tested with this, so a quote or blank inside a label stays and
// then matches no row.
bool is_blank_or_quote(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'';
}

// Strips from both ends until another byte is reached, so ` "UTF-8"\r` becomes `UTF-8`; a label
// made of nothing else comes out empty and finds no row, since every row's label has bytes.
std::string_view trimmed(std::string_view label) {
    while (!label.empty() && is_blank_or_quote(label.front())) label.remove_prefix(1);
    while (!label.empty() && is_blank_or_quote(label.back())) label.remove_suffix(1);
    return label;
}

// An iconv descriptor, closed however the decoding ends.
class Decoder {
public:
    // iconv_open gets a NUL-terminated copy because a string_view need not end in one; the target
    // is always UTF-8, and a name iconv does not know leaves the (iconv_t)-1 that ok() tests.
    explicit Decoder(std::string_view name) : cd_(iconv_open("UTF-8", std::string(name).c_str())) {}
    // Not copyable, so exactly one object closes each descriptor.
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    // A failed open has nothing to close, so only a descriptor that ok() accepts reaches
    // iconv_close.
    ~Decoder() {
        if (ok()) iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// HZ (RFC 1843) as EUC-CN: "~{" shifts into GB 2312, whose two-byte
// characters are written with both bytes less 128, "~}" back to ASCII, "~~"
// is a "~" and "~" before a line feed joins the lines. Nothing when the text
// breaks those rules; EUC-CN is never longer than HZ.
std::optional<std::string> hz_as_euc(const unsigned char* in, std::size_t size) {
    // Reserving the input's size is enough, since no step writes more bytes than it consumes.
    std::string euc;
    euc.reserve(size);
    // True between "~{" and "~}" or a line feed; it decides whether printable bytes are read as
    // pairs or as single ASCII bytes.
    bool gb = false;
    std::size_t i = 0;
    while (i < size) {
        const unsigned char c = in[i];
        // A '~' with a byte after it is an escape pair in either mode; a '~' as the very last byte
        // falls through, copied outside GB and refused inside it as half a pair.
        if (c == '~' && i + 1 < size) {
            const unsigned char next = in[i + 1];
            // Outside GB, "~~" writes one '~'; inside GB the same pair reaches the final else and
            // fails.
            if (!gb && next == '~') {
                euc += '~';
            } else if (next == '{' || next == '}') {
                // Either shift may repeat: "~{" inside GB or "~}" outside it only sets the mode
                // again.
                gb = next == '{';
            } else if (!gb && next == '\n') {
                // a line continued
            } else {
                // Any other escape, "~\n" inside GB among them, makes the whole text undecodable.
                return std::nullopt;
            }
            i += 2;
        } else if (gb && c >= 0x21 && c <= 0x7e) {
            // Both bytes of a pair must be printable ASCII; a pair cut off by the text's end, or
            // with a space, tab or line feed as its second byte, fails.
            if (i + 1 >= size || in[i + 1] < 0x21 || in[i + 1] > 0x7e) return std::nullopt;
            // Setting the high bit of each byte gives the EUC-CN pair: "~{<!~}" yields the two
            // bytes 0xBC 0xA1.
            euc += static_cast<char>(c | 0x80);
            euc += static_cast<char>(in[i + 1] | 0x80);
            i += 2;
        } else if (c >= 0x80 || (gb && c != '\n')) {
            // Eight-bit bytes are never valid here, and in GB mode any byte that is neither a
            // printable pair nor a line feed (a space, tab or CR) fails.
            return std::nullopt;
        } else {
            // a line feed ends the GB 2312 run it stands in
            if (c == '\n') gb = false;
            // Outside GB, every byte below 128 that is not an escape, CR and control bytes
            // included, is copied unchanged.
            euc += static_cast<char>(c);
            ++i;
        }
    }
    // The caller decodes this EUC text under the name GB2312.
    return euc;
}

}  // namespace

std::optional<KnownCharset> charset_by_label(std::string_view label) {
    // The table is matched against the trimmed label, while entity_charset keeps the label as the
    // sender wrote it.
    const std::string_view name = trimmed(label);
    // A linear scan in table order; the first row whose label has the same length and the same
    // letters, case folded, is returned.
    for (const CharsetLabel& known : CHARSET_LABELS) {
        // Lengths are compared first, so equal_fold_n reads exactly name.size() bytes of each and
        // "l1" cannot match the row "l10".
        if (known.label.size() == name.size() &&
            equal_fold_n(reinterpret_cast<const unsigned char*>(name.data()), known.label.data(),
                         name.size())) {
            // The name in the result views a string literal of the table, so it stays valid after
            // the call.
            return known.charset;
        }
    }
    return std::nullopt;
}

// Reads the whole header first; a caller that already holds the EntityHeader saves that pass with
// the other overload.
EntityCharset entity_charset(const MessageText& entity) { return entity_charset(read_entity_header(entity)); }

EntityCharset entity_charset(const EntityHeader& header) {
    EntityCharset found;
    // A "charset*" parameter wins over a plain charset: the entity is left with the fixed label
    // "charset*", even when a known charset parameter is also present.
    if (header.extended_charset) {
        found.charset = KnownCharset{CharsetKind::left, ""};
        found.label = "charset*";
        return found;
    }
    const std::optional<std::string>& label = header.charset;
    // Without a charset parameter the defaults stand: US-ASCII, with no label.
    if (!label) return found;
    found.label = *label;
    const std::optional<KnownCharset> known = charset_by_label(*label);
    // A label on neither list gives `left`, and the label is kept so the reason can quote it.
    found.charset = known ? *known : KnownCharset{CharsetKind::left, ""};
    return found;
}

std::optional<Utf8Text> decode_to_utf8(std::string_view name, const unsigned char* in, std::size_t size,
                                       std::size_t reserve) {
    // Declared outside the branch because `in` is pointed into this string and must stay valid
    // until iconv has read it; jis2004 below is kept alive for the same reason.
    std::optional<std::string> euc;
    // HZ is turned into EUC-CN here and then decoded under GB2312; text that breaks HZ's rules
    // gives nothing before any decoder is opened.
    if (name == "HZ-GB-2312") {
        euc = hz_as_euc(in, size);
        if (!euc) return std::nullopt;
        in = reinterpret_cast<const unsigned char*>(euc->data());
        size = euc->size();
        name = "GB2312";
    }
    // JIS X 0213's 2004 edition is shifted into as its 2000 edition is
    std::string jis2004;
    // The text is copied so its escape sequences can be rewritten; `size` stays right because each
    // rewrite changes one byte in place.
    if (name == "ISO-2022-JP-2004") {
        jis2004.assign(reinterpret_cast<const char*>(in), size);
        // Each match gets 'O' as its fourth byte; the search resumes at the same index, which no
        // longer matches, so each occurrence is rewritten once.
        for (std::size_t at = jis2004.find("\x1b$(Q"); at != std::string::npos;
             at = jis2004.find("\x1b$(Q", at)) {
            jis2004[at + 3] = 'O';
        }
        in = reinterpret_cast<const unsigned char*>(jis2004.data());
        name = "ISO-2022-JP-3";
    }
    const Decoder decoder(name);
    // A decoder name iconv does not know gives nothing, as an undecodable byte does.
    if (!decoder.ok()) return std::nullopt;
    // UTF-8 takes at most three bytes for each byte of these charsets
    std::size_t capacity = reserve + size + size / 2 + 16;
    // The first guess is the reserve plus one and a half times the input plus 16: 10 + 100 + 50 +
    // 16 = 176 bytes for 100 input bytes with 10 reserved; longer output grows the buffer in the
    // loop.
    Utf8Text text;
    text.buffer = std::make_unique_for_overwrite<unsigned char[]>(capacity);
    // POSIX iconv takes its input as a non-const char**; the input is only read through it.
    char* from = const_cast<char*>(reinterpret_cast<const char*>(in));
    std::size_t from_left = size;
    // Output starts after the reserved bytes, which this function never writes; the caller fills
    // them.
    std::size_t used = reserve;
    // Two phases: convert all the input, then call iconv with no input so a stateful decoder
    // writes any bytes it still holds and returns to its initial state.
    for (bool flushing = false;;) {
        char* to = reinterpret_cast<char*>(text.buffer.get() + used);
        std::size_t to_left = capacity - used;
        // Each call resumes where the last one stopped, because iconv moves `from` and `from_left`
        // past what it consumed even when it stops for lack of room.
        const std::size_t r = flushing ? iconv(decoder.get(), nullptr, nullptr, &to, &to_left)
                                       : iconv(decoder.get(), &from, &from_left, &to, &to_left);
        // to_left started as capacity - used and iconv lowers it by each byte written, so this is
        // the new end of the output.
        used = capacity - to_left;
        if (r != static_cast<std::size_t>(-1)) {
            if (flushing) break;
            flushing = true;
            continue;
        }
        // a byte that does not decode, or a character cut short at the end
        if (errno != E2BIG) return std::nullopt;
        // Only a full buffer (E2BIG) is retried: it grows by half plus 64, 176 becoming 328, the
        // bytes so far are copied over and the same phase is called again.
        const std::size_t larger = capacity + capacity / 2 + 64;
        auto grown = std::make_unique_for_overwrite<unsigned char[]>(larger);
        std::memcpy(grown.get(), text.buffer.get(), used);
        text.buffer = std::move(grown);
        capacity = larger;
    }
    // The size counts the reserved bytes as well as the decoded text.
    text.size = used;
    return text;
}
