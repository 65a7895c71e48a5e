// A body rendered in pieces, each from the state that a dropping run left
// where it starts, gives the bytes of the whole body rendered at once: for
// every piece size, both renderers, and with helper threads in any number.
#include "assembly/body_pieces.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "assembly/convert_mail.h"
#include "assembly/convert_message.h"
#include "html/html_part.h"
#include "plain/plain_part.h"
#include "support.h"

namespace {

struct BodyCase {
    const char* name;
    std::string_view body;
};
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

// Every construct whose handling reaches past one byte: tags, "<<", colour
// parameters, hidden parameters, line-feed runs, justification inside a
// line, nofill, and bodies that end inside a tag or a parameter.
constexpr BodyCase BODIES[] = {
    {"emphasis_and_paragraphs", "a<bold>b</bold> c\n\nd\n\n\ne<italic>f<underline>g</underline></italic>"},
    {"colours", "<color><param>red</param>x</color> <color><param>1234,5678,9abc</param>y</color>z"},
    {"colour_parameter_with_blanks", "<color><param> r e d </param>x</color><color><param></param>y</color>"},
    {"justification_in_lines", "a<center>b</center>c\n<flushleft>d\n</flushleft>e<flushright>f</flushright>"},
    {"nofill", "<nofill>x\n\ny<center>z</center>\n</nofill>q\n\nr<nofill><nofill>s</nofill>t</nofill>u"},
    {"nofill_fonts", "<nofill><bold>b<color><param>blue</param>t</color><bigger>g</bigger></bold></nofill>w"},
    {"escapes_and_unknown_tags", "<<a> b < c >> <unknown\nx> y <x-tag>z</x-tag> <bol> <boldface>w</bold>"},
    {"hidden_parameters", "<param>hidden<bold>h</bold>\n\n</param>shown<param><<x></param>"},
    {"excerpts", "<excerpt>quote\n</excerpt>\n\n\n\nend<excerpt><excerpt>x</excerpt></excerpt>"},
    {"sizes", "<bigger><bigger>x</bigger><smaller>y</smaller></bigger><smaller><smaller>z"},
    {"fixed_and_closers", "</bold>a<bold>b</fixed><fixed>c</fixed></italic>d"},
    {"line_feeds_only", "\n\n\n\n"},
    {"line_feed_runs", "a\nb\n\nc\n\n\nd\n\n\n\n\ne\n"},
    {"ends_inside_a_tag", "abc\n<center>d<bol"},
    {"ends_inside_a_colour_parameter", "abc<color><param>red"},
    {"ends_after_a_colour_name", "abc<color>"},
    {"ends_inside_an_unknown_tag", "abc<unknown tag"},
    {"ends_with_a_lone_lt", "abc<"},
    {"empty", ""},
};

// A piece renderer, as the pieced bodies call it.
template <class State>
struct Renderer {
    Pos (*to_stream)(OutStream&, const MessageText&, State&, Pos, Pos);
    Pos (*dropping)(DroppingStream&, const MessageText&, State&, Pos, Pos);
};

constexpr Renderer<PlainState> PLAIN{write_plain_piece<OutStream>, write_plain_piece<DroppingStream>};
constexpr Renderer<HtmlState> HTML{write_html_piece<OutStream>, write_html_piece<DroppingStream>};

// The body rendered at once.
template <class State>
std::string whole(const Renderer<State>& r, const MessageText& m, Pos start) {
    std::string sink;
    OutStream out = memory_stream(sink);
    State s{};
    r.to_stream(out, m, s, start, m.last + 1);
    finish_stream(out);
    return sink;
}

// The body planned on a dropping stream in pieces of `size`, then each piece
// rendered from the state planned for its start, in order.
template <class State>
std::string in_pieces(const Renderer<State>& r, const MessageText& m, Pos start, Pos size) {
    struct Start {
        Pos from;
        Pos limit;
        State state;
    };
    std::vector<Start> starts;
    DroppingStream dropped;
    State s{};
    for (Pos p = start; p <= m.last;) {
        const Pos limit = m.last + 1 - p > size ? p + size : m.last + 1;
        starts.push_back({p, limit, s});
        const Pos next = r.dropping(dropped, m, s, p, limit);
        EXPECT_GE(next, limit) << "a piece stopped short of its limit";
        p = next;
    }
    std::string sink;
    OutStream out = memory_stream(sink);
    for (std::size_t k = 0; k < starts.size(); ++k) {
        State piece_state = starts[k].state;
        const Pos next = r.to_stream(out, m, piece_state, starts[k].from, starts[k].limit);
        // rendering stops where the dropping run did
        if (k + 1 < starts.size()) {
            EXPECT_EQ(next, starts[k + 1].from);
        }
    }
    finish_stream(out);
    return sink;
}

class Pieces : public testing::TestWithParam<BodyCase> {};

TEST_P(Pieces, everyPieceSizeGivesTheWholeRendering) {
    const std::string body(GetParam().body);
    GuardedMessage guarded(body);
    const MessageText& m = guarded.text();
    const std::string plain = whole(PLAIN, m, 0);
    const std::string html = whole(HTML, m, 0);
    for (Pos size = 1; size <= static_cast<Pos>(body.size()) + 1; ++size) {
        EXPECT_EQ(in_pieces(PLAIN, m, 0, size), plain) << "plain, pieces of " << size;
        EXPECT_EQ(in_pieces(HTML, m, 0, size), html) << "html, pieces of " << size;
    }
}

INSTANTIATE_TEST_SUITE_P(bodies, Pieces, testing::ValuesIn(BODIES),
                         [](const auto& info) { return std::string(info.param.name); });

// A long body of random markup and text, the same for every run: spans
// opened and closed in order (so that a point of the body lies inside a few
// of them or none, as in mail), with unknown tags, "<<", a colour and now
// and then a stray closer between them.
std::string random_body(std::size_t tokens, std::uint32_t seed) {
    static constexpr std::string_view SPANS[] = {
        "bold", "italic", "underline", "fixed", "bigger", "smaller", "center", "flushleft",
        "flushright", "flushboth", "nofill", "excerpt", "param", "color",
    };
    static constexpr std::string_view OTHERS[] = {
        "word ", "text", "\n", "\n\n", "\n\n\n", "<<", ">", "caf\xc3\xa9 ", "\t", "<unknown a\nb>", "<x-y>",
        "</color>", "<color><param>ffff,0,8000</param>",
    };
    static constexpr std::string_view STRAY[] = {"</bold>", "</nofill>", "</param>", "</bigger>"};
    std::mt19937 random(seed);
    std::vector<std::string_view> open;
    std::string body;
    for (std::size_t i = 0; i < tokens; ++i) {
        const unsigned pick = random() % 1000;
        if (pick == 0) {
            body += STRAY[random() % std::size(STRAY)];
        } else if (pick < 150 && open.size() < 4) {
            const std::string_view span = SPANS[random() % std::size(SPANS)];
            body += '<';
            body += span;
            body += '>';
            if (span == "color") body += random() % 2 == 0 ? "<param>red</param>" : "<param>0,8000,ffff</param>";
            open.push_back(span);
        } else if (pick < 300 && !open.empty()) {
            body += "</";
            body += open.back();
            body += '>';
            open.pop_back();
        } else {
            body += OTHERS[random() % std::size(OTHERS)];
        }
    }
    return body;
}

TEST(Pieces, aLongRandomBodyInPiecesOfManySizes) {
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        const std::string body = random_body(800, seed);
        GuardedMessage guarded(body);
        const MessageText& m = guarded.text();
        const std::string plain = whole(PLAIN, m, 0);
        const std::string html = whole(HTML, m, 0);
        for (const Pos size : {1, 2, 3, 5, 8, 13, 64, 100, 1000}) {
            EXPECT_EQ(in_pieces(PLAIN, m, 0, size), plain) << "seed " << seed << ", plain, pieces of " << size;
            EXPECT_EQ(in_pieces(HTML, m, 0, size), html) << "seed " << seed << ", html, pieces of " << size;
        }
    }
}

// The threads: planners, helpers and the writer, each part's body written as
// its writer writes it at once.
std::string parts_at_once(const MessageText& m, const HeaderPassResult& header, const BodyText& body) {
    std::string sink;
    OutStream out = memory_stream(sink);
    for (const PartWriter& part : WITH_HTML) part.body(out, m, header, body);
    finish_stream(out);
    return sink;
}

std::string parts_in_pieces(const MessageText& m, const HeaderPassResult& header, const BodyText& body,
                            unsigned helpers, Pos size, long segment_pieces) {
    std::string sink;
    OutStream out = memory_stream(sink);
    const auto pieced = PiecedBodies::start(body, WITH_HTML, helpers, out, m, size, segment_pieces);
    EXPECT_NE(pieced, nullptr);
    if (pieced == nullptr) return "";
    for (std::size_t i = 0; i < std::size(WITH_HTML); ++i) pieced->write_part(out, i, m, header);
    finish_stream(out);
    return sink;
}

TEST(PiecedBodies, helpersInAnyNumberWriteTheSameBytes) {
    const std::string message = "Subject: pieces <&>\n\n" + random_body(3000, 7);
    GuardedMessage guarded(message);
    const MessageText& m = guarded.text();
    std::string header_bytes;
    OutStream header_out = memory_stream(header_bytes);
    const HeaderPassResult header = header_pass(header_out, m, HeaderVariant::html, "", false);
    const BodyText body{m, header.body_start};
    const std::string expected = parts_at_once(m, header, body);
    // segments of one piece are planned again wherever the renderer does not
    // stand in its first state; long ones mostly hold
    for (const unsigned helpers : {0u, 1u, 3u, 6u}) {
        for (const Pos size : {1, 7, 64, 4096}) {
            for (const long segment_pieces : {1, 3, 32}) {
                EXPECT_EQ(parts_in_pieces(m, header, body, helpers, size, segment_pieces), expected)
                    << helpers << " helpers, pieces of " << size << ", segments of " << segment_pieces;
            }
        }
    }
}

// A body large enough to be pieced by the conversion itself, with and
// without the HTML part.
TEST(PiecedBodies, aLargeMessageConvertsToTheSameBytes) {
    std::string message = "Content-Type: text/enriched\nSubject: large\n\n";
    while (message.size() < 2 * PIECED_BODY_MIN) message += random_body(2000, static_cast<std::uint32_t>(message.size()));
    GuardedMessage guarded(message);
    for (const bool no_html : {false, true}) {
        std::string at_once;
        OutStream once = memory_stream(at_once);
        convert_message(once, guarded.text(), no_html);
        finish_stream(once);
        std::string pieced;
        OutStream in_pieces = memory_stream(pieced);
        convert_message(in_pieces, guarded.text(), no_html, nullptr, 4);
        finish_stream(in_pieces);
        EXPECT_TRUE(at_once == pieced) << (no_html ? "-nohtml: " : "") << "the pieced conversion differs ("
                                       << pieced.size() << " bytes against " << at_once.size() << ")";
    }
}

// Into files, as the programs convert: where the stream writes each line
// feed as CR LF, the helpers expand their pieces' line feeds themselves and
// the pieces go out from where they lie, between bytes that the stream
// expands (and writes from a thread of its own, or not).
TEST(PiecedBodies, aLargeMessageConvertsToTheSameFile) {
    std::string message = "Content-Type: text/enriched\nSubject: large\n\n";
    while (message.size() < 3 * PIECED_BODY_MIN) message += random_body(2000, static_cast<std::uint32_t>(message.size()));
    GuardedMessage guarded(message);
    for (const LineEnds line_ends : {LineEnds::crlf, LineEnds::as_emitted}) {
        for (const Behind behind : {Behind::none, Behind::write_and_sync}) {
            std::string files[2];
            for (const unsigned helpers : {0u, 4u}) {
                FILE* file = std::tmpfile();
                ASSERT_NE(file, nullptr);
                OutStream out = file_stream(fileno(file), line_ends, behind, message.size());
                convert_message(out, guarded.text(), false, nullptr, helpers);
                EXPECT_TRUE(finish_stream(out));
                files[helpers == 0 ? 0 : 1] = read_all(fileno(file));
                std::fclose(file);
            }
            EXPECT_GT(files[0].size(), message.size());
            EXPECT_TRUE(files[0] == files[1])
                << (line_ends == LineEnds::crlf ? "CR LF" : "as emitted") << (behind == Behind::none ? "" : ", behind")
                << ": the pieced conversion differs (" << files[1].size() << " bytes against " << files[0].size() << ")";
        }
    }
}

}  // namespace

namespace {

// A body sent quoted-printable is rendered in pieces from its decoded copy,
// through the front door as the programs call it.
TEST(PiecedBodies, aLargeDecodedBodyConvertsToTheSameBytes) {
    std::string message = "Content-Type: text/enriched\nContent-Transfer-Encoding: quoted-printable\n\n";
    std::uint32_t seed = 11;
    while (message.size() < 2 * PIECED_BODY_MIN) {
        // every '=' written as =3D, and a soft line break now and then
        for (const char c : random_body(500, seed++)) {
            message += c == '=' ? std::string("=3D") : std::string(1, c);
        }
        message += "=\n";
    }
    GuardedMessage guarded(message);
    std::string at_once;
    OutStream once = memory_stream(at_once);
    ASSERT_EQ(convert_mail(once, guarded.text(), ConvertOptions{false, 0}), MailVerdict::convert);
    finish_stream(once);
    std::string pieced;
    OutStream in_pieces = memory_stream(pieced);
    ASSERT_EQ(convert_mail(in_pieces, guarded.text(), ConvertOptions{false, 4}), MailVerdict::convert);
    finish_stream(in_pieces);
    EXPECT_TRUE(at_once == pieced) << "the pieced conversion differs (" << pieced.size() << " bytes against "
                                   << at_once.size() << ")";
}

}  // namespace
