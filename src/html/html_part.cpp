// The text/html rendering: the HTML 4.0 document frame titled with the
// subject, and one forward pass over the enriched body that writes each
// decided byte (or run of bytes) at once.
#include "html/html_part.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/byte_kernels.h"
#include "core/version.h"
#include "enriched/body_scanner.h"
#include "enriched/enriched_tags.h"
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
    {EnrichedTag::bigger, SIZE_OR_COLOR},
    {EnrichedTag::bigger_close, SIZE_OR_COLOR},
    {EnrichedTag::bold, EMPHASIS},
    {EnrichedTag::bold_close, EMPHASIS},
    {EnrichedTag::color, SIZE_OR_COLOR},
    {EnrichedTag::color_close, SIZE_OR_COLOR},
    {EnrichedTag::fixed, EMPHASIS},
    {EnrichedTag::fixed_close, EMPHASIS},
    {EnrichedTag::italic, EMPHASIS},
    {EnrichedTag::italic_close, EMPHASIS},
    {EnrichedTag::smaller, SIZE_OR_COLOR},
    {EnrichedTag::smaller_close, SIZE_OR_COLOR},
    {EnrichedTag::underline, EMPHASIS},
    {EnrichedTag::underline_close, EMPHASIS},
    {EnrichedTag::flushboth, JUSTIFY},
    {EnrichedTag::flushboth_close, JUSTIFY},
    {EnrichedTag::flushleft, JUSTIFY},
    {EnrichedTag::flushleft_close, JUSTIFY},
    {EnrichedTag::flushright, JUSTIFY},
    {EnrichedTag::flushright_close, JUSTIFY},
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

// The renderer over a body, for scan_body. It holds the message and the
// counts by value and hands no address of them on: bytes stored to the
// output could alias them otherwise, and the compiler would load them again
// after every store.
struct BodyRenderer {
    OutStream& out;
    const MessageText m;
    FontState& font;
    HtmlState s{};

    // "&" and ">" are written as entities, so the reader sees them as typed
    // ("&lt;" typed stays "&lt;" on the screen)
    static constexpr unsigned char STOPS[2] = {'>', '&'};

    bool filling() const { return s.nofill_count <= 0; }

    // outside nofill an owed break goes out before the byte now handled
    void pay_owed_break() {
        if (s.nofill_count <= 0 && s.pending_breaks > 0) {
            emit_fixed_word<"<BR>">(out);
            s.pending_breaks = 0;
        }
    }

    // a run of ordinary bytes, hidden between param tags
    void text(Pos p, Pos stop) {
        pay_owed_break();
        if (s.param_count <= 0) {
            emit_run(out, m.bytes + p, static_cast<std::size_t>(stop - p),
                     static_cast<std::size_t>(m.last + 1 - p));
        }
    }

    Pos stop_byte(Pos p) {
        pay_owed_break();
        if (s.param_count <= 0) {
            if (m.bytes[p] == '>') {
                emit_fixed_word<"&gt;">(out);
            } else {
                emit_fixed_word<"&amp;">(out);
            }
        }
        return p + 1;
    }

    // outside nofill a line feed is a blank, a break or a new paragraph
    void line_feeds(Pos n, bool ends_body) {
        if (n == 1) {
            // the body's final line feed closes the paragraph
            if (ends_body) {
                emit_fixed_word<"</P>\n">(out);
            } else if (s.pending_breaks > 0) {
                // a single line feed is a blank, or the owed break
                emit_fixed_word<"<BR>">(out);
                s.pending_breaks = 0;
            } else {
                emit_char(out, ' ');
            }
        } else if (n == 2) {
            // exactly two make a line break
            emit_fixed_word<"<BR>\n">(out);
        } else {
            // three or more end the paragraph
            emit_fixed_word<"</P>\n<P>">(out);
        }
    }

    // "<<" is a "<" of the text, also between param tags
    void escaped_lt() {
        pay_owed_break();
        emit_fixed_word<"&lt;">(out);
    }

    bool has_effect(EnrichedTag tag) const { return HTML_EFFECTS[tag] != HtmlEffect::none; }

    Pos tag(EnrichedTag tag, Pos lt, Pos) {
        pay_owed_break();
        return known_tag(lt, tag);
    }

    // an unrecognised tag is dropped through its ">", line feeds included
    void unknown_tag() { pay_owed_break(); }
    void body_cut() { pay_owed_break(); }

    Pos known_tag(Pos lt, EnrichedTag tag);
};

Pos BodyRenderer::known_tag(Pos lt, EnrichedTag tag) {
    const Pos next = past_tag(lt, tag);
    switch (HTML_EFFECTS[tag]) {
        case HtmlEffect::none:
            break;
        case HtmlEffect::emphasis:
            return apply_emphasis_tag(out, font, lt, tag, s.nofill_count > 0);
        case HtmlEffect::size_or_color: {
            if (tag != EnrichedTag::color) {
                apply_size_or_black(out, font, tag, s.nofill_count > 0);
                break;
            }
            // a copy of the message for the color tag, which takes its
            // address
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
                emit_fixed_word<"<BR>\n">(out);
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

void write_html_document(OutStream& out, const MessageText& message, Pos body_start,
                         const unsigned char* title, std::size_t title_size, SourceFormat source) {
    // copies of its own: bytes stored to the output could alias the caller's
    // message, so the compiler would load it again after every store
    const MessageText m = message;
    write_html_head(out, title, title_size, source);
    FontState font;
    BodyRenderer renderer{out, m, font};
    scan_body(renderer, renderer.m, body_start);
    write_html_tail(out, m, body_start);
}
