// The text/html rendering: the HTML 4.0 document frame titled with the
// subject, and one forward pass over the enriched body that writes each
// decided byte (or run of bytes) at once.
#include "html/html_part.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/byte_kernels.h"
#include "core/version.h"
#include "enriched/enriched_tags.h"
#include "enriched/tag_match.h"
#include "html/emit_fixed.h"
#include "html/font_state.h"
#include "html/title_escape.h"

namespace {

enum class HtmlEffect : std::uint8_t {
    none,           // an unknown tag here
    emphasis,       // handed to apply_emphasis_tag
    size_or_color,  // handed to apply_size_or_color_tag
    center_open,
    center_close,
    excerpt_open,
    excerpt_close,
    justify,
    nofill_open,
    nofill_close,
    param_open,
    param_close,
};

// Every tag of the vocabulary has an effect here; the font tags' own effects
// stand in FONT_EFFECTS, whose kinds the two font effects follow (checked
// below).
constexpr HtmlEffect EMPHASIS = HtmlEffect::emphasis;
constexpr HtmlEffect SIZE_OR_COLOR = HtmlEffect::size_or_color;
constexpr HtmlEffect JUSTIFY = HtmlEffect::justify;
constexpr auto HTML_EFFECTS = tag_effects<HtmlEffect>({
    {EnrichedTag::bigger, SIZE_OR_COLOR},  {EnrichedTag::bigger_close, SIZE_OR_COLOR},
    {EnrichedTag::bold, EMPHASIS},         {EnrichedTag::bold_close, EMPHASIS},
    {EnrichedTag::color, SIZE_OR_COLOR},   {EnrichedTag::color_close, SIZE_OR_COLOR},
    {EnrichedTag::fixed, EMPHASIS},        {EnrichedTag::fixed_close, EMPHASIS},
    {EnrichedTag::italic, EMPHASIS},       {EnrichedTag::italic_close, EMPHASIS},
    {EnrichedTag::smaller, SIZE_OR_COLOR}, {EnrichedTag::smaller_close, SIZE_OR_COLOR},
    {EnrichedTag::underline, EMPHASIS},    {EnrichedTag::underline_close, EMPHASIS},
    {EnrichedTag::flushboth, JUSTIFY}, {EnrichedTag::flushboth_close, JUSTIFY},
    {EnrichedTag::flushleft, JUSTIFY}, {EnrichedTag::flushleft_close, JUSTIFY},
    {EnrichedTag::flushright, JUSTIFY}, {EnrichedTag::flushright_close, JUSTIFY},
    {EnrichedTag::center, HtmlEffect::center_open},
    {EnrichedTag::center_close, HtmlEffect::center_close},
    {EnrichedTag::excerpt, HtmlEffect::excerpt_open},
    {EnrichedTag::excerpt_close, HtmlEffect::excerpt_close},
    {EnrichedTag::nofill, HtmlEffect::nofill_open},
    {EnrichedTag::nofill_close, HtmlEffect::nofill_close},
    {EnrichedTag::param, HtmlEffect::param_open},
    {EnrichedTag::param_close, HtmlEffect::param_close},
});

// The font effects follow FONT_EFFECTS: every tag with a font effect here
// is an emphasis tag there exactly when it is one here.
constexpr bool font_effects_agree() {
    for (std::size_t i = 0; i < ENRICHED_TAG_COUNT; ++i) {
        const auto tag = static_cast<EnrichedTag>(i);
        const FontKind kind = FONT_EFFECTS[tag].kind;
        const HtmlEffect effect = HTML_EFFECTS[tag];
        if ((effect == HtmlEffect::emphasis) != (kind == FontKind::emphasis)) return false;
        const bool sized = kind == FontKind::size || kind == FontKind::color || kind == FontKind::color_close;
        if ((effect == HtmlEffect::size_or_color) != sized) return false;
    }
    return true;
}
static_assert(font_effects_agree());

constexpr char DOCTYPE_LINE[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/PR-html40/strict.dtd\">\n";
constexpr char HEAD_OPEN[] = "<HTML>\n<HEAD>\n<TITLE>";
constexpr char BODY_OPEN[] = "</TITLE>\n</HEAD>\n<BODY>\n<FONT SIZE=\"3\" COLOR=\"#000000\">\n<P>";
constexpr char DOCUMENT_CLOSE[] = "\n</FONT>\n</BODY>\n</HTML>\n";

// The renderer over a body. It holds the message and the counts by value and
// hands no address of them on: bytes stored to the output could alias them
// otherwise, and the compiler would load them again after every store.
struct BodyRenderer {
    OutStream& out;
    const MessageText m;
    FontState& font;
    HtmlState s{};

    void render(Pos from);
    Pos line_feeds(Pos p);
    Pos tag(Pos lt);
    Pos known_tag(Pos lt, EnrichedTag tag);
};

void BodyRenderer::render(Pos from) {
    const unsigned char* bytes = m.bytes;
    const Pos end = m.last + 1;
    Pos p = from;
    while (p < end) {
        const unsigned char c = bytes[p];
        if (s.nofill_count <= 0) {
            // outside nofill a line feed is a blank, a break or a new paragraph
            if (c == '\n') {
                p = line_feeds(p);
                continue;
            }
            // an owed break goes out before this byte
            if (s.pending_breaks > 0) {
                emit_fixed(out, "<BR>");
                s.pending_breaks = 0;
            }
        }
        if (c == '<') {
            p = tag(p);
            continue;
        }
        // a run of ordinary bytes, hidden between param tags
        // outside nofill a line feed means something; inside it is text
        // the bytes sought are constants: each search then compares against
        // blocks loaded whole, not built at each call
        // "&" and ">" are written as entities, so the reader sees them as
        // typed ("&lt;" typed stays "&lt;" on the screen)
        const Pos stop = s.nofill_count <= 0 ? find_first_of4(bytes, p, end, '<', '>', '&', '\n')
                                             : find_first_of4(bytes, p, end, '<', '>', '&', '&');
        if (s.param_count <= 0) emit_run(out, bytes + p, static_cast<std::size_t>(stop - p), static_cast<std::size_t>(end - p));
        p = stop;
        if (p < end && (bytes[p] == '>' || bytes[p] == '&')) {
            if (s.param_count <= 0) emit_fixed(out, bytes[p] == '>' ? std::string_view("&gt;") : std::string_view("&amp;"));
            ++p;
        }
    }
}

// The line feed at p, outside nofill; returns the position after what it
// consumed.
Pos BodyRenderer::line_feeds(Pos p) {
    const unsigned char* bytes = m.bytes;
    // the body's final line feed closes the paragraph
    if (p == m.last) {
        emit_fixed(out, "</P>\n");
        return p + 1;
    }
    // a single line feed is a blank, or the owed break
    if (bytes[p + 1] != '\n') {
        if (s.pending_breaks > 0) {
            emit_fixed(out, "<BR>");
            s.pending_breaks = 0;
        } else {
            emit_char(out, ' ');
        }
        return p + 1;
    }
    // exactly two make a line break
    if (p + 1 == m.last || bytes[p + 2] != '\n') {
        emit_fixed(out, "<BR>\n");
        return p + 2;
    }
    // three or more end the paragraph
    emit_fixed(out, "</P>\n<P>");
    return line_feed_run_end(bytes, p + 3, m.last + 1);
}

// The "<" at lt; returns where the loop goes on. A body that ends inside a
// tag shows nothing from its "<" on: the result is then `last` + 1.
Pos BodyRenderer::tag(Pos lt) {
    const Pos body_end = m.last + 1;
    // "<<" is a "<" of the text, also between param tags
    if (next_byte_is(m, lt, '<')) {
        emit_fixed(out, "&lt;");
        return lt + 2;
    }
    const TagMatch match = find_tag(m, lt);
    switch (match.kind) {
        case TagMatchKind::found:
            if (HTML_EFFECTS[match.tag] != HtmlEffect::none) return known_tag(lt, match.tag);
            break;
        case TagMatchKind::truncated:
            return body_end;
        case TagMatchKind::none:
            break;
    }
    // an unrecognised tag is dropped through its ">", line feeds included
    const Pos after = skip_unknown_tag(m, lt);
    return after < 0 ? body_end : after;
}

Pos BodyRenderer::known_tag(Pos lt, EnrichedTag tag) {
    const Pos next = past_tag(lt, tag);
    switch (HTML_EFFECTS[tag]) {
        case HtmlEffect::none:
            break;
        case HtmlEffect::emphasis:
            return apply_emphasis_tag(out, font, lt, tag, s.nofill_count > 0);
        case HtmlEffect::size_or_color: {
            // a copy of the message for the size and color tags, which take
            // its address
            const MessageText message = m;
            return apply_size_or_color_tag(out, font, message, lt, tag, s.nofill_count > 0);
        }
        case HtmlEffect::center_open:
            emit_fixed(out, "<CENTER>");
            break;
        case HtmlEffect::center_close:
            emit_fixed(out, "</CENTER>");
            break;
        case HtmlEffect::excerpt_open:
            emit_fixed(out, "<BLOCKQUOTE>");
            break;
        case HtmlEffect::excerpt_close:
            emit_fixed(out, "</BLOCKQUOTE>");
            break;
        case HtmlEffect::justify:
            if (justification_owes_break(m, lt, next)) ++s.pending_breaks;
            break;
        case HtmlEffect::nofill_open:
            // one PRE element for the outermost level only
            if (++s.nofill_count == 1) emit_fixed(out, "\n<PRE>");
            break;
        case HtmlEffect::nofill_close:
            --s.nofill_count;
            if (s.nofill_count == 0) {
                emit_fixed(out, "</PRE>\n");
            } else if (s.nofill_count > 0) {
                emit_fixed(out, "<BR>\n");
            }
            break;
        case HtmlEffect::param_open:
            ++s.param_count;
            break;
        case HtmlEffect::param_close:
            --s.param_count;
            break;
    }
    return next;
}

void write_html_head(OutStream& out, const unsigned char* title, std::size_t title_size,
                     SourceFormat source) {
    emit_text(out, DOCTYPE_LINE);
    emit_text(out, "<!-- Converted from ");
    emit_text(out, source_media_type(source));
    emit_text(out, " to text/html by Tavelmor (");
    emit_text(out, VERSION_TEXT);
    emit_text(out, ", ");
    emit_text(out, AUTHOR_CREDIT_HTML);
    emit_text(out, ") -->\n");
    emit_text(out, HEAD_OPEN);
    emit_escaped_title(out, title, title_size);
    emit_text(out, BODY_OPEN);
}

void write_html_tail(OutStream& out, const MessageText& m, Pos body_start) {
    // a body that ends in a line feed has closed its paragraph itself; an
    // empty body writes nothing here, whether or not the header had its
    // empty line
    if (body_start <= m.last && m.bytes[m.last] != '\n') emit_text(out, "</P>\n");
    emit_text(out, DOCUMENT_CLOSE);
}

}  // namespace

void write_html_document(OutStream& out, const MessageText& message, Pos body_start, const unsigned char* title,
                         std::size_t title_size, SourceFormat source) {
    // copies of its own: bytes stored to the output could alias the caller's
    // message, so the compiler would load it again after every store
    const MessageText m = message;
    write_html_head(out, title, title_size, source);
    FontState font;
    BodyRenderer{out, m, font}.render(body_start);
    write_html_tail(out, m, body_start);
}
