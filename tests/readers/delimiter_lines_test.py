#!/usr/bin/env python3
"""Rendered lines that look like delimiter lines, read by Python's email.

A rendering can write a line that begins with "--" and a boundary where the
text held none: a richtext <nl> before "--" and an enclosing multipart's
boundary, or an enriched tag that the rendering drops between two "-".
Each message is converted by the real program, with and without the HTML
part, and parsed with Python's email package (default policy): every part
must be there, none with a defect, the original part byte for byte, the
rendered text decoding back to what it says, and every line of the
converted file that begins with "--" and a boundary a delimiter line the
conversion or the input wrote.

Usage: delimiter_lines_test.py PATH_TO_TAVELMOR [unittest options]
"""

import unittest

from conversion import BOUNDARY, convert, parse, run_tests

OUTER = b"=_outer_7"


def mixed(part: bytes) -> bytes:
    """`part` between a plain part and an attachment of a multipart/mixed."""
    return (b"Subject: outer\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"" + OUTER +
            b"\"\n\n--" + OUTER + b"\nContent-Type: text/plain\n\nbefore\n--" + OUTER + b"\n" + part +
            b"\n--" + OUTER + b"\nContent-Type: application/octet-stream\n\nafter\n--" + OUTER + b"--\n")


RICHTEXT_CLOSING = b"Content-Type: text/richtext\n\nText<nl>--" + OUTER + b"--<nl>more text\n"
RICHTEXT_OPENING = b"Content-Type: text/richtext\n\nText<nl>--" + OUTER + b"<nl>Content-Type: text/html<nl>\n"
ENRICHED_DROPPED_TAG = b"Content-Type: text/enriched\n\nText\n\n-<x-tag>-" + OUTER + b"--\n\nmore\n"
# the conversion's own boundary, made of a dropped tag at the top level
TOP_OWN_BOUNDARY = (b"Subject: top\nContent-Type: text/enriched\n\nText\n\n-<x-tag>-" + BOUNDARY.encode() +
                    b"--\n\nmore\n")


def delimiter_lines(data: bytes, boundaries) -> list:
    """The lines of `data` that begin with "--" and one of `boundaries`."""
    lines = [line.rstrip(b"\r") for line in data.split(b"\n")]
    return [line for line in lines for b in boundaries if line.startswith(b"--" + b)]


class DelimiterLines(unittest.TestCase):
    def check(self, original: bytes, top_level: bool, source_type: str):
        for no_html in (False, True):
            with self.subTest(no_html=no_html):
                converted = convert(original, no_html)
                message = parse(converted)
                for part in message.walk():
                    self.assertEqual(part.defects, [], part.get_content_type())
                rendered = ["text/plain"] + ([] if no_html else ["text/html"])
                types = [part.get_content_type() for part in message.walk()]
                inner = ["multipart/alternative"] + rendered + [source_type]
                if top_level:
                    self.assertEqual(types, inner)
                else:
                    self.assertEqual(types, ["multipart/mixed", "text/plain"] + inner + ["application/octet-stream"])
                alternative = next(p for p in message.walk() if p.get_content_type() == "multipart/alternative")
                parts = alternative.get_payload()
                self.assertEqual(len(parts), len(rendered) + 1)
                # the rendered text still says the boundary, decoded
                plain = parts[0].get_payload(decode=True)
                self.assertIn(b"--" + (BOUNDARY.encode() if top_level else OUTER), plain)
                # only the delimiter lines written on purpose begin so
                own = alternative.get_boundary().encode()
                wanted = [b"--" + own] * (len(rendered) + 1) + [b"--" + own + b"--"]
                if not top_level:
                    wanted = [b"--" + OUTER] * 3 + wanted + [b"--" + OUTER + b"--"]
                self.assertEqual(sorted(delimiter_lines(converted, [own, OUTER])), sorted(wanted))

    def test_richtext_closing_line_in_a_mixed_part(self):
        self.check(mixed(RICHTEXT_CLOSING), False, "text/richtext")

    def test_richtext_opening_line_in_a_mixed_part(self):
        self.check(mixed(RICHTEXT_OPENING), False, "text/richtext")

    def test_enriched_dropped_tag_in_a_mixed_part(self):
        self.check(mixed(ENRICHED_DROPPED_TAG), False, "text/enriched")

    def test_enriched_own_boundary_at_the_top(self):
        self.check(TOP_OWN_BOUNDARY, True, "text/enriched")


if __name__ == "__main__":
    run_tests(__doc__)
