#!/usr/bin/env python3
"""Enriched text inside a MIME tree, converted and read by Python's email.

Messages with text/enriched parts of a multipart/mixed (beside a binary
attachment), inside a forwarded message (message/rfc822), inside a signed
multipart (left alone), quoting a converted message's boundary line, and a
converted message run again: each converted by the real program and parsed
with Python's email package (default policy). No part may have a defect,
the tree must be the one expected, each original part byte for byte in its
place, and every byte outside the converted parts as it was.

Usage: nested_test.py PATH_TO_TAVELMOR [unittest options]
"""

import base64
import unittest

from conversion import BOUNDARY, convert, parse, run_tests

ATTACHMENT = bytes(range(256)) * 8

ENRICHED = b"Content-Type: text/enriched; charset=us-ascii\n\n<bold>Hello</bold> <italic>nested</italic> world.\n"
QP_ENRICHED = (b"Subject: second part\nContent-Type: text/enriched; charset=iso-8859-1\n"
               b"Content-Transfer-Encoding: quoted-printable\n\n<bold>Gr=FC=DFe</bold> aus K=F6ln\n")
B64_ENRICHED = (b"Content-Type: text/enriched\nContent-Transfer-Encoding: base64\n\n" +
                base64.encodebytes(b"<underline>base64</underline> part\n"))
ATTACHED = (b"Content-Type: application/octet-stream; name=data.bin\nContent-Transfer-Encoding: base64\n"
            b"Content-Disposition: attachment; filename=data.bin\n\n" + base64.encodebytes(ATTACHMENT))
PLAIN = b"Content-Type: text/plain\n\n<bold>stays</bold>\n"


def multipart(subtype: str, boundary: bytes, parts, header=b"Subject: outer\nMIME-Version: 1.0\n") -> bytes:
    body = b"".join(b"--" + boundary + b"\n" + part + b"\n" for part in parts)
    return (header + b"Content-Type: multipart/" + subtype.encode() + b"; boundary=\"" + boundary + b"\"\n\n" +
            b"preamble\n" + body + b"--" + boundary + b"--\nepilogue\n")


def crlf(data: bytes) -> bytes:
    return data.replace(b"\n", b"\r\n")


def tree(message) -> list:
    """The content types of the tree, depth first, each with its depth."""
    found = []

    def visit(part, depth):
        found.append((depth, part.get_content_type()))
        if part.is_multipart():
            for child in part.get_payload():
                visit(child, depth + 1)

    visit(message, 0)
    return found


def converted_tree(source_type: str, no_html: bool, depth: int) -> list:
    rendered = [(depth + 1, "text/plain")] + ([] if no_html else [(depth + 1, "text/html")])
    return [(depth, "multipart/alternative")] + rendered + [(depth + 1, source_type)]


class Nested(unittest.TestCase):
    def check_clean(self, message):
        for part in message.walk():
            self.assertEqual(part.defects, [], part.get_content_type())

    def alternatives(self, message):
        return [part for part in message.walk() if part.get_content_type() == "multipart/alternative"]

    def test_mixed_with_several_enriched_parts_and_an_attachment(self):
        original = multipart("mixed", b"=_outer", [PLAIN, ENRICHED, ATTACHED, QP_ENRICHED, B64_ENRICHED])
        for no_html in (False, True):
            with self.subTest(no_html=no_html):
                converted = convert(original, no_html)
                message = parse(converted)
                self.check_clean(message)
                self.assertEqual(tree(message), [(0, "multipart/mixed"), (1, "text/plain")] +
                                 converted_tree("text/enriched", no_html, 1) + [(1, "application/octet-stream")] +
                                 converted_tree("text/enriched", no_html, 1) +
                                 converted_tree("text/enriched", no_html, 1))
                self.assertEqual(message.preamble, "preamble")
                self.assertEqual(message.epilogue, "epilogue\r\n")
                parts = message.get_payload()
                self.assertEqual(parts[2].get_payload(decode=True), ATTACHMENT)
                self.assertEqual(parts[2].get_filename(), "data.bin")
                # each enriched part is the last part of its alternatives, byte for byte
                for alternative, source in zip(self.alternatives(message), (ENRICHED, QP_ENRICHED, B64_ENRICHED)):
                    self.assertEqual(alternative.get_boundary(), BOUNDARY)
                    self.assertTrue(crlf(source) + b"\r\n--" + BOUNDARY.encode() + b"--\r\n" in converted)
                plains = [a.get_payload()[0].get_content() for a in self.alternatives(message)]
                self.assertIn("HELLO NESTED world.", plains[0])
                self.assertIn("GRüßE aus Köln", plains[1])
                self.assertIn("BASE64 part", plains[2])
                # the part without a subject of its own takes the message's
                if not no_html:
                    htmls = [a.get_payload()[1].get_content() for a in self.alternatives(message)]
                    self.assertIn("<TITLE>outer</TITLE>", htmls[0])
                    self.assertIn("<TITLE>second part</TITLE>", htmls[1])
                # a second run leaves it alone
                self.assertEqual(convert(converted, no_html), converted)

    def test_forwarded_message(self):
        held = b"Subject: forwarded\nFrom: b@example.org\n" + ENRICHED
        original = multipart("mixed", b"fw", [PLAIN, b"Content-Type: message/rfc822\n\n" + held])
        only_held = b"Subject: fwd\nContent-Type: message/rfc822\n\n" + held
        for no_html in (False, True):
            with self.subTest(no_html=no_html, placed="in a multipart"):
                message = parse(convert(original, no_html))
                self.check_clean(message)
                self.assertEqual(tree(message), [(0, "multipart/mixed"), (1, "text/plain"), (1, "message/rfc822")] +
                                 converted_tree("text/enriched", no_html, 2))
                inner = message.get_payload()[1].get_payload()[0]
                self.assertEqual(inner["Subject"], "forwarded")
                self.assertTrue(inner["X-Filtered"].startswith("Converted from text/enriched"))
            with self.subTest(no_html=no_html, placed="the whole message"):
                converted = convert(only_held, no_html)
                message = parse(converted)
                self.check_clean(message)
                self.assertEqual(tree(message), [(0, "message/rfc822")] + converted_tree("text/enriched", no_html, 1))
                # the outer header stays as it was
                self.assertTrue(converted.startswith(crlf(b"Subject: fwd\nContent-Type: message/rfc822\n\n")))

    def test_signed_and_alternative_multiparts_are_left_alone(self):
        signed = multipart("signed", b"sig", [ENRICHED, b"Content-Type: application/pgp-signature\n\nsig\n"])
        alternative = multipart("alternative", b"alt", [PLAIN, ENRICHED])
        attached = multipart("mixed", b"att", [PLAIN, b"Content-Disposition: attachment\n" + ENRICHED])
        for original in (signed, alternative, attached):
            with self.subTest(message=original[:70]):
                self.assertEqual(convert(original, False), original)
                self.check_clean(parse(original))

    def test_a_quoted_boundary_line_does_not_break_the_message(self):
        quoting = (b"Subject: re\nContent-Type: text/enriched\n\nYou wrote:\n--" + BOUNDARY.encode() +
                   b"\nContent-Type: text/plain\n\nold\n--" + BOUNDARY.encode() + b"--\n")
        nested = multipart("mixed", b"q", [PLAIN, quoting])
        for original, depth in ((quoting, 0), (nested, 1)):
            for no_html in (False, True):
                with self.subTest(depth=depth, no_html=no_html):
                    message = parse(convert(original, no_html))
                    self.check_clean(message)
                    alternative = self.alternatives(message)[0]
                    self.assertEqual(alternative.get_boundary(), BOUNDARY[:68] + "00")
                    self.assertEqual(tree(alternative), converted_tree("text/enriched", no_html, 0))
                    self.assertIn("--" + BOUNDARY, alternative.get_payload()[-1].get_content())


if __name__ == "__main__":
    run_tests(__doc__)
