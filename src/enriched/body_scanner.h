// The one walk over an enriched body that every renderer shares: it finds
// each "<" and each run of line feeds, matches each tag once, passes over
// "<<" and unknown tags, and hands the renderer what it found. A renderer
// keeps only what it does with each of them.
//
// A renderer R is a class with
//   bool filling() const;                  line feeds are structure, not text
//   void text(Pos p, Pos stop);            ordinary bytes [p, stop): none is a
//                                          "<", nor a line feed while filling,
//                                          nor one of R::STOPS
//   Pos stop_byte(Pos p);                  the byte at p is one of R::STOPS;
//                                          returns where the walk goes on
//   void line_feeds(Pos n, bool ends_body); a run of n line feeds while filling
//   void escaped_lt();                     "<<", one "<" of the text
//   bool has_effect(EnrichedTag tag) const;
//   Pos tag(EnrichedTag tag, Pos lt, Pos after); a tag it gives an effect;
//                                          returns where the walk goes on
//   void unknown_tag();                    a tag it drops up to its ">"
//   void body_cut();                       the body ends inside a tag: nothing
//                                          more is shown from its "<" on
// and STOPS, up to two bytes that end its runs of text besides "<" and line
// feeds (a byte given twice, or "<", for none). Everything is in line: the
// renderer's state stays in registers across the walk.
#pragma once

#include <bit>

#include "core/byte_kernels.h"
#include "core/message_text.h"
#include "enriched/enriched_tags.h"
#include "enriched/tag_match.h"

// The run of text from p: up to the next "<", line feed while `filling`, or
// one of R's stops. The bytes sought are constants: each search compares
// against blocks loaded whole, not built at each call.
template <class R>
[[gnu::always_inline]] inline Pos text_run_end(const unsigned char* bytes, Pos p, Pos end, bool filling) {
    if constexpr (R::STOPS[0] == '<' && R::STOPS[1] == '<') {
        return filling ? find_first_of3(bytes, p, end, '<', '<', '\n')
                       : find_first_of3(bytes, p, end, '<', '<', '<');
    } else {
        return filling ? find_first_of4(bytes, p, end, '<', '\n', R::STOPS[0], R::STOPS[1])
                       : find_first_of4(bytes, p, end, '<', '<', R::STOPS[0], R::STOPS[1]);
    }
}

#if defined(__SSE2__)
// The bytes of `block` that end a run of text while filling: "<", a line
// feed, and R's stops.
template <class R>
[[gnu::always_inline]] inline unsigned text_stops_in(__m128i block) {
    const auto is = [block](unsigned char c) {
        return _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(c)));
    };
    __m128i stops = _mm_or_si128(is('<'), is('\n'));
    if constexpr (!(R::STOPS[0] == '<' && R::STOPS[1] == '<'))
        stops = _mm_or_si128(stops, _mm_or_si128(is(R::STOPS[0]), is(R::STOPS[1])));
    return static_cast<unsigned>(_mm_movemask_epi8(stops));
}

#endif

// Walks the body of `m` from `from` through its last byte.
template <class R>
[[gnu::always_inline]] inline void scan_body(R& r, const MessageText& m, Pos from) {
    const unsigned char* const bytes = m.bytes;
    const Pos end = m.last + 1;
    Pos p = from;
    while (p < end) {
        const unsigned char c = bytes[p];
        Pos stop;  // the end of a run of text from p
        if (c == '<') {
            if (p + 1 < end && bytes[p + 1] == '<') {
                r.escaped_lt();
                p += 2;
                continue;
            }
            const TagMatch match = find_tag(m, p);
            if (match.kind == TagMatchKind::found && r.has_effect(match.tag)) {
                // prefix match intended: <boldface> counts as bold
                p = r.tag(match.tag, p, past_tag(p, match.tag));
                continue;
            }
            if (match.kind == TagMatchKind::truncated) {
                r.body_cut();
                return;
            }
            // a tag of the vocabulary that has no effect here mostly ends right
            // after its name; no byte of a name is a ">", so that is its first
            Pos after = past_tag(p, match.tag);
            if (match.kind != TagMatchKind::found || after > end || bytes[after - 1] != '>')
                after = skip_unknown_tag(m, p);
            if (after < 0) {
                r.body_cut();
                return;
            }
            // an unknown tag is dropped up to its ">", over any number of lines
            r.unknown_tag();
            p = after;
            continue;
        }
        if (c == '\n' && r.filling()) {
            Pos n = 1;
            // the stops after the run, from its end on, when they are known
            // from the block at p: a word between runs of line feeds then
            // needs no search of its own
            unsigned stops_after = 1;
#if defined(__SSE2__)
            const bool in_block = end - p >= 16;
            if (in_block) {
                const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + p));
                const auto line_feeds =
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('\n'))));
                n = std::countr_one(line_feeds);
                if (n < 16) {
                    stops_after = text_stops_in<R>(block) >> n;
                } else {
                    n = line_feed_run_end(bytes, p + 16, end) - p;
                }
            }
#else
            constexpr bool in_block = false;
#endif
            // (p + 1 lies after `last` at most: one bound tells whether it is in)
            if (!in_block && p + 1 < end && bytes[p + 1] == '\n')
                n = line_feed_run_end(bytes, p + 2, end) - p;
            p += n;
            r.line_feeds(n, p == end);
            // the byte after the run is a stop (or not known): the loop's head
            // takes it
            if ((stops_after & 1) != 0) continue;
            stop = stops_after != 0 ? p + std::countr_zero(stops_after)
                                    : text_run_end<R>(bytes, p - n + 16, end, true);
        } else {
            if (c == R::STOPS[0] || c == R::STOPS[1]) {
                p = r.stop_byte(p);
                continue;
            }
            stop = text_run_end<R>(bytes, p, end, r.filling());
        }
        r.text(p, stop);
        p = stop;
    }
}
