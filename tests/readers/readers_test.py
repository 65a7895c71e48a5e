#!/usr/bin/env python3
"""Converted messages as real mail software reads them.

Each fixture is converted by the real program, with and without -nohtml, and
the result is parsed with Python's email package (default policy) and the
HTML part with html.parser: the structure, the part types, the charset, the
visible text and the original as the last part must come out as intended.

Usage: readers_test.py PATH_TO_TAVELMOR [unittest options]
"""

import html.parser
import re
import unittest
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

from conversion import BOUNDARY, convert, parse, run_tests

FIXTURES = Path(__file__).resolve().parent / "fixtures"
# the byte-for-byte fixtures of the end-to-end tests, read here as well
E2E_FIXTURES = Path(__file__).resolve().parent.parent / "fixtures"
BOUNDARY_LINE = b"\r\n--" + BOUNDARY.encode() + b"\r\n"
CLOSING_LINE = b"\r\n--" + BOUNDARY.encode() + b"--\r\n"


def x_filtered(source_type: str) -> re.Pattern:
    return re.compile(
        rb"X-Filtered: Converted from " + re.escape(source_type.encode()) + rb" to multipart/alternative by Tavelmor "
        rb"\(V1\.2, 1998-03-15, [^\r\n<>]+ <[^\r\n<>@]+@[^\r\n<>]+>\)\r\n"
    )


HTML_COMMENT = re.compile(r"<!-- Converted from (\S+) to text/html by Tavelmor ")
# What the HTML document may hold: the frame and the renderer's elements.
HTML_ELEMENTS = {"html", "head", "title", "body", "font", "p", "br", "b", "i", "u", "tt", "center",
                 "blockquote", "pre"}


@dataclass
class Expect:
    title: str  # the subject as it stands, undecoded
    html_text: str  # what a browser shows, blanks folded
    plain_text: str  # the text/plain part decoded, blanks folded
    charset: Optional[str]  # the original's charset parameter; the renderings say it by its registered name
    source: Path = FIXTURES  # where NAME.eml stands
    source_type: str = "text/enriched"  # the media type converted


EXPECTED = {
    "worked-example": Expect("Greetings", "Hello, enriched world", "Hello, enriched world", "us-ascii"),
    "empty-body": Expect("Nothing to say", "", "", None),
    "charset": Expect("=?iso-8859-1?q?Gr=FC=DFe?=", "Schöne Grüße aus Köln", "Schöne GRüßE aus Köln",
                      "iso-8859-1"),
    "every-tag": Expect(
        "Every tag & more",
        "Bold italic under fixed big small red numeric centred left right both quoted text "
        "pre formatted unknown tag a <less & > greater",
        'BOLD ITALIC UNDER fixed big small red numeric centred left right both "...quoted text..." '
        "pre formatted unknown tag a <less & > greater",
        "us-ascii",
    ),
    # decoded before rendering; the outer header says 8bit
    "quoted-printable": Expect(
        "=?iso-8859-1?q?Gr=FC=DFe?= & <more>",
        "Grüße aus Köln, this line is long enough that it needs a soft break. a = b and <not a tag>, "
        "a stray = and =G1 stay trailing blanks go ends with a soft break",
        "GRüßE aus Köln, this line is long enough that it needs a soft break. A = B and <not a tag>, "
        "a stray = and =G1 stay trailing blanks go ends with a soft break",
        "iso-8859-1",
        E2E_FIXTURES,
    ),
    "base64": Expect("Base64 enriched", "Hello from base64. quoted text red and <",
                     'HELLO from base64. "...quoted text..." red and <', "us-ascii", E2E_FIXTURES),
    # richtext, translated into enriched text before rendering
    "richtext": Expect(
        "Re: Room <b> for the review",
        "Design review moved Hello all, The review is now in room B-204, not A-110 as announced. Bring the "
        "printed draft.ps; the projector there is (still) broken. Agenda: 1. Timing: is 3 < 4? 2. Anything else "
        "you bring up. Will there be coffee? Yes. -- Ada Lab for Applied Widgets",
        "DESIGN REVIEW MOVED Hello all, The review is now in room B-204, not A-110 as announced. Bring the "
        "printed draft.ps; the projector there is (still) broken. Agenda: 1. Timing: is 3 < 4? 2. Anything else "
        'you bring up. "...Will there be coffee?..." Yes. -- Ada Lab for Applied Widgets',
        "US-ASCII",
        E2E_FIXTURES,
        "text/richtext",
    ),
    "richtext-quoted-printable": Expect("=?iso-8859-1?q?M=F6te?= <today>", "Möte i dag kl. 14 Rum Källaren, a < b /Nils",
                                        "MöTE i dag kl. 14 Rum KäLLAREN, a < b /Nils", "iso-8859-1",
                                        source_type="text/richtext"),
}
DECODED = ("quoted-printable", "base64")


def as_written(data: bytes) -> bytes:
    """The file as the converted message's last part holds it: a final
    Ctrl-Z gone, every line feed with a carriage return before it."""
    if data.endswith(b"\x1a"):
        data = data[:-1]
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def folded(text: str) -> str:
    return " ".join(text.split())


def raw_last_part(converted: bytes) -> bytes:
    """What stands between the last boundary line and the closing one."""
    if not converted.endswith(CLOSING_LINE):
        raise AssertionError("the message does not end with the closing boundary line")
    body = converted[: -len(CLOSING_LINE)]
    return body[body.rindex(BOUNDARY_LINE) + len(BOUNDARY_LINE):]


class HtmlText(html.parser.HTMLParser):
    """The elements, the title and the visible text of an HTML document."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.elements = set()
        self.title = ""
        self.text = ""
        self._in_title = False
        self._in_body = False

    def handle_starttag(self, tag, attrs):
        self.elements.add(tag)
        self._in_title = self._in_title or tag == "title"
        self._in_body = self._in_body or tag == "body"

    def handle_endtag(self, tag):
        self.elements.add(tag)
        if tag == "title":
            self._in_title = False

    def handle_data(self, data):
        if self._in_title:
            self.title += data
        elif self._in_body:
            self.text += data


class Readers(unittest.TestCase):
    def test_fixtures_read_as_intended(self):
        for name, expect in EXPECTED.items():
            original = (expect.source / f"{name}.eml").read_bytes()
            for no_html in (False, True):
                with self.subTest(fixture=name, no_html=no_html):
                    self.check_converted(original, convert(original, no_html), no_html, expect)

    def check_converted(self, original, converted, no_html, expect):
        message = parse(converted)
        source = parse(as_written(original))
        self.assertEqual(message.get_content_type(), "multipart/alternative")
        self.assertEqual(message.get_boundary(), BOUNDARY)
        for part in message.walk():
            self.assertEqual(part.defects, [], part.get_content_type())

        # the outer header: the input's fields in their order, then X-Filtered
        self.assertEqual(message.keys(), source.keys() + ["X-Filtered"])
        decoded = source.get("Content-Transfer-Encoding", "").lower() in DECODED
        for (key, value), (source_key, source_value) in zip(message.items(), source.items()):
            if key.lower() == "content-transfer-encoding" and decoded:
                self.assertEqual(str(value), "8bit")
            elif key.lower() != "content-type":
                self.assertEqual(str(value), str(source_value), key)
        self.assertIsNotNone(x_filtered(expect.source_type).search(converted[: converted.index(b"\r\n\r\n") + 2]))
        self.assertEqual(message.get_param("charset"), expect.charset)

        parts = list(message.iter_parts())
        want = ["text/plain"] + ([] if no_html else ["text/html"]) + [expect.source_type]
        self.assertEqual([part.get_content_type() for part in parts], want)
        self.assertEqual(parts[-1].get_param("charset"), expect.charset)
        # each rendering's header is its own: its type, the charset by its
        # registered name, and the encoding its body needs
        for part in parts[:-1]:
            self.assertEqual(part.keys(), ["Content-Type", "Content-Transfer-Encoding"])
            self.assertEqual(part.get_param("charset"), (expect.charset or "us-ascii").lower())
            body = part.get_payload(decode=True)
            self.assertEqual(part.get("Content-Transfer-Encoding"), "8bit" if max(body, default=0) > 127 else "7bit")

        self.assertEqual(folded(parts[0].get_content()), expect.plain_text)
        if not no_html:
            document = HtmlText()
            self.assertEqual(HTML_COMMENT.findall(parts[1].get_content()), [expect.source_type])
            document.feed(parts[1].get_content())
            document.close()
            self.assertLessEqual(document.elements, HTML_ELEMENTS)
            self.assertEqual(document.title, expect.title)
            self.assertEqual(folded(document.text), expect.html_text)

        # the original: byte for byte, and to the reader the same message
        self.assertEqual(raw_last_part(converted), as_written(original))
        last = parts[-1]
        self.assertEqual(last.items(), source.items())
        self.assertEqual(last.get_payload(decode=True), source.get_payload(decode=True))

    def test_richtext_inside_a_mixed_message(self):
        # the richtext part becomes an alternative of its own; the parts
        # around it and the richtext itself, as its last part, stay
        original = (E2E_FIXTURES / "richtext-mixed.eml").read_bytes()
        source = parse(as_written(original))
        for no_html in (False, True):
            with self.subTest(no_html=no_html):
                message = parse(convert(original, no_html))
                for part in message.walk():
                    self.assertEqual(part.defects, [], part.get_content_type())
                self.assertEqual(message.get_content_type(), "multipart/mixed")
                parts = list(message.iter_parts())
                before = list(source.iter_parts())
                self.assertEqual([p.get_content_type() for p in parts],
                                 ["text/plain", "multipart/alternative", "text/plain"])
                self.assertEqual(parts[0].get_content(), before[0].get_content())
                self.assertEqual(parts[2].get_content(), before[2].get_content())
                self.assertEqual(parts[2].get_filename(), "minutes.txt")
                alternative = list(parts[1].iter_parts())
                self.assertEqual([p.get_content_type() for p in alternative],
                                 ["text/plain"] + ([] if no_html else ["text/html"]) + ["text/richtext"])
                self.assertTrue(str(parts[1]["X-Filtered"]).startswith(
                    "Converted from text/richtext to multipart/alternative by Tavelmor"))
                self.assertEqual(alternative[-1].get_content(), before[1].get_content())
                self.assertIn("DESIGN REVIEW MOVED Hello all,", folded(alternative[0].get_content()))
                if not no_html:
                    self.assertEqual(HTML_COMMENT.findall(alternative[1].get_content()), ["text/richtext"])

    def test_messages_not_enriched_are_left_alone(self):
        # the file keeps its bytes: a reader shows it as it always did
        messages = {
            "no Content-Type": (FIXTURES / "no-content-type.eml").read_bytes(),
            "text/plain": b"Subject: plain\nContent-Type: text/plain\n\n<brackets> stay\n",
            "multipart with no enriched part": b"MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=XX\n"
                                               b"\n--XX\nContent-Type: text/plain\n\n<bold>hi</bold>\n--XX--\n",
            "media type on a continuation line": b"Content-Type:\n\ttext/enriched\n\n<bold>x</bold>\n",
            "unknown transfer encoding": b"Content-Type: text/enriched\nContent-Transfer-Encoding: x-uue\n\nx\n",
        }
        for name, original in messages.items():
            for no_html in (False, True):
                with self.subTest(message=name, no_html=no_html):
                    self.assertEqual(convert(original, no_html), original)

    def test_converted_message_is_left_alone(self):
        # a second run changes nothing, and the first result reads cleanly
        original = (FIXTURES / "worked-example.eml").read_bytes()
        for no_html in (False, True):
            with self.subTest(no_html=no_html):
                once = convert(original, no_html)
                self.assertEqual(convert(once, no_html), once)
                message = parse(once)
                self.assertEqual(message.get_content_type(), "multipart/alternative")
                for part in message.walk():
                    self.assertEqual(part.defects, [], part.get_content_type())
                self.assertEqual(len(list(message.iter_parts())), 2 if no_html else 3)


if __name__ == "__main__":
    run_tests(__doc__)
