// The walk that the renderers share, seen through a renderer that writes
// down what it is handed: runs of text and their ends (a "<", a line feed
// while filling, a stop byte of the renderer), runs of line feeds and
// whether they end the body, "<<", tags once each, unknown tags, and a body
// that ends inside a tag. Every body lies flush against an unreadable page,
// so a read past its end faults.
#include "enriched/body_scanner.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "support.h"

namespace {

// `text` between the two marks of an event, built by appending (GCC's
// warning on "literal" + string misfires here).
std::string marked(char open, std::string_view text, char close) {
    std::string event(1, open);
    event.append(text);
    event += close;
    return event;
}

// Hands nofill to the walk through a tag of its own: <nofill> turns line
// feeds into text, as the renderers' nofill does. Gives an effect to bold
// and nofill; every other tag is unknown to it. Its stops are "&" and ">".
struct Recorder {
    const MessageText m;
    std::string events;
    int nofill = 0;

    static constexpr unsigned char STOPS[2] = {'&', '>'};

    bool filling() const { return nofill <= 0; }
    void text(Pos p, Pos stop) {
        events += marked(
            '[', {reinterpret_cast<const char*>(m.bytes + p), static_cast<std::size_t>(stop - p)}, ']');
    }
    Pos stop_byte(Pos p) {
        events += marked('{', {reinterpret_cast<const char*>(m.bytes + p), 1}, '}');
        return p + 1;
    }
    void line_feeds(Pos n, bool ends_body) {
        events += "LF";
        events += std::to_string(n);
        if (ends_body) events += '$';
    }
    void escaped_lt() { events += "<<"; }
    bool has_effect(EnrichedTag tag) const {
        return tag == EnrichedTag::bold || tag == EnrichedTag::nofill || tag == EnrichedTag::nofill_close;
    }
    Pos tag(EnrichedTag tag, Pos lt, Pos after) {
        if (tag == EnrichedTag::nofill) ++nofill;
        if (tag == EnrichedTag::nofill_close) --nofill;
        events += "T";
        events += marked('(', std::string(tag_name(tag)) + "@" + std::to_string(lt), ')');
        return after;
    }
    void unknown_tag() { events += "U"; }
    void body_cut() { events += "CUT"; }
};

std::string walk(std::string_view body) {
    GuardedMessage guarded(body);
    Recorder r{guarded.text(), {}, 0};
    scan_body(r, r.m, 0);
    return r.events;
}

struct WalkCase {
    std::string_view body;
    std::string_view events;
};

std::ostream& operator<<(std::ostream& os, const WalkCase& c) { return os << '"' << escaped(c.body) << '"'; }

class BodyScanner : public testing::TestWithParam<WalkCase> {};

TEST_P(BodyScanner, handsTheRendererWhatItFinds) { EXPECT_EQ(walk(GetParam().body), GetParam().events); }

constexpr WalkCase WALK_CASES[] = {
    {"", ""},
    {"abc", "[abc]"},
    // runs of line feeds, and whether they end the body
    {"a\nb", "[a]LF1[b]"},
    {"a\n\n\nb\n", "[a]LF3[b]LF1$"},
    {"\n\n", "LF2$"},
    {"a\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n", "[a]LF19$"},
    // stop bytes end runs of text and are handed on one at a time
    {"AT&T > b&&", "[AT]{&}[T ]{>}[ b]{&}{&}"},
    // "<<", known tags once each, a prefix match, unknown tags over lines
    {"a<<b", "[a]<<[b]"},
    {"<bold>x</bold>", "T(bold@0)[x]U"},
    {"<boldface>x", "T(bold@0)[ace]{>}[x]"},
    {"<x-y\nz>w", "U[w]"},
    {"<italic>i", "U[i]"},
    // inside nofill a line feed is text
    {"<nofill>a\n\nb</nofill>\n", "T(nofill@0)[a\n\nb]T(/nofill@12)LF1$"},
    // the body ends inside a tag, or on its "<"
    {"a<", "[a]CUT"},
    {"a<bo", "[a]CUT"},
    {"a</nofil", "[a]CUT"},
    {"a<unknown", "[a]CUT"},
    {"a<bold", "[a]T(bold@1)"},
};

INSTANTIATE_TEST_SUITE_P(bodies, BodyScanner, testing::ValuesIn(WALK_CASES), NameBy<&WalkCase::body>());

// A mark at every place of a longer run, up to its last byte: the runs
// around it and the mark are found wherever they stand, and nothing past the
// body is read (it faults).
TEST(BodyScanner, findsAMarkWhereverItStands) {
    for (std::size_t n = 1; n <= 80; ++n) {
        for (std::size_t at = 0; at < n; ++at) {
            for (const char mark : {'\n', '&', '<'}) {
                std::string body(n, 'x');
                body[at] = mark;
                const std::string before = at > 0 ? marked('[', std::string(at, 'x'), ']') : "";
                const std::string after = at + 1 < n ? marked('[', std::string(n - at - 1, 'x'), ']') : "";
                std::string want = before;
                if (mark == '\n') want += at + 1 == n ? std::string("LF1$") : std::string("LF1") + after;
                if (mark == '&') want += marked('{', "&", '}') + after;
                // "<x..." is an unknown tag with no ">": the body ends inside it
                if (mark == '<') want += "CUT";
                EXPECT_EQ(walk(body), want) << "length " << n << ", mark " << int(mark) << " at " << at;
            }
        }
    }
}

// A run of line feeds and the text after it, both found from one block of
// sixteen bytes when they fit: runs of every length before text of every
// length, ended by a stop byte, a tag or the body's end, at every offset
// from the body's start, so that the run, the text or both cross the block's
// edge and the body's end; and the same in nofill, where they are one run.
TEST(BodyScanner, findsARunOfLineFeedsAndTheTextAfterIt) {
    for (std::size_t lead = 0; lead <= 2; ++lead) {
        for (std::size_t run = 1; run <= 18; ++run) {
            for (std::size_t text = 0; text <= 18; ++text) {
                for (const std::string_view end : {"", "&", "<bold>", "<<"}) {
                    const std::string before(lead, 'a');
                    std::string body = before + std::string(run, '\n') + std::string(text, 'x');
                    body += end;
                    std::string want = lead > 0 ? marked('[', before, ']') : "";
                    want += "LF" + std::to_string(run);
                    if (text == 0 && end.empty()) want += '$';
                    if (text > 0) want += marked('[', std::string(text, 'x'), ']');
                    if (end == "&") want += marked('{', "&", '}');
                    if (end == "<bold>") want += "T(bold@" + std::to_string(lead + run + text) + ")";
                    if (end == "<<") want += "<<";
                    EXPECT_EQ(walk(body), want) << "lead " << lead << ", run " << run << ", text " << text
                                                << ", then \"" << end << '"';
                    // in nofill the line feeds are text: one run with the rest
                    std::string in_nofill =
                        "T(nofill@0)" + marked('[', before + body.substr(lead, run + text), ']');
                    if (end == "&") in_nofill += marked('{', "&", '}');
                    if (end == "<bold>") in_nofill += "T(bold@" + std::to_string(8 + lead + run + text) + ")";
                    if (end == "<<") in_nofill += "<<";
                    EXPECT_EQ(walk("<nofill>" + body), in_nofill)
                        << "in nofill: lead " << lead << ", run " << run << ", text " << text;
                }
            }
        }
    }
}

}  // namespace
