#!/usr/bin/env python3
"""Charsets and part headers as readers see them.

Messages written to make a reader run a script (header lines that parsers
read otherwise than the converter, charsets whose bytes decode to markup)
go through all four programs; Python's email package parses the result,
each text/html part is decoded by the charset it declares, and the text
must hold no element or attribute that the converter does not write. Text
in shifted and multibyte charsets must come through whole, emphasis and
all, and a long paragraph must stay one line, quoted-printable.

Usage: charsets_test.py PATH_TO_TAVELMOR [unittest options]
"""

import re
import subprocess
import tempfile
import unittest
from pathlib import Path

import conversion
from conversion import convert, parse, run_tests

SCRIPT = "<script>alert(1)</script>"
# what no HTML part may hold once decoded: the converter writes none of it
FORBIDDEN = re.compile(r"<script|<img|<iframe|<style|<a\s|<meta|<base|javascript:|<[^>]*\son[a-z]+\s*=", re.I)


def program(name: str) -> str:
    return str(Path(conversion.BINARY).with_name(name))


def filtered(data: bytes) -> bytes:
    run = subprocess.run([program("tavelmor-filter"), "-crlf"], input=data, capture_output=True, check=False)
    if run.returncode != 0:
        raise AssertionError(f"tavelmor-filter gave {run.returncode}: {run.stderr!r}")
    return run.stdout


def folder_converted(data: bytes) -> bytes:
    with tempfile.TemporaryDirectory() as directory:
        maildir = Path(directory) / "Maildir"
        for sub in ("cur", "new", "tmp"):
            (maildir / sub).mkdir(parents=True)
        (maildir / "new" / "1700000001.M1P1.host").write_bytes(data)
        run = subprocess.run([program("tavelmor-folder"), "-q", str(maildir)], capture_output=True, check=False)
        if run.returncode != 0:
            raise AssertionError(f"tavelmor-folder gave {run.returncode}: {run.stderr!r}")
        (stored,) = list((maildir / "new").iterdir())
        return stored.read_bytes()


def shown(body: bytes, charset: str) -> bytes:
    run = subprocess.run([program("tavelmor-show"), "-html", "-charset", charset], input=body, capture_output=True,
                         check=False)
    if run.returncode != 0:
        raise AssertionError(f"tavelmor-show gave {run.returncode}: {run.stderr!r}")
    return run.stdout


def all_programs(data: bytes):
    """What each converting program makes of the message."""
    return {"tavelmor": convert(data, False), "tavelmor-filter": filtered(data),
            "tavelmor-folder": folder_converted(data)}


def html_documents(converted: bytes):
    """Every text/html part, decoded as a reader decodes it: by its transfer
    encoding, then by the charset it declares."""
    for part in parse(converted).walk():
        if part.get_content_type() == "text/html":
            yield part.get_payload(decode=True).decode(part.get_content_charset() or "us-ascii")


def renderings(converted: bytes):
    """The rendered parts of every converted entity in the message."""
    return [part for alternative in parse(converted).walk() if alternative.get_content_type() == "multipart/alternative"
            for part in list(alternative.iter_parts())[:-1]]


def message(header: bytes, body: bytes, content_type: bytes = b"text/enriched; charset=us-ascii") -> bytes:
    return b"Subject: probe\n" + header + b"MIME-Version: 1.0\nContent-Type: " + content_type + b"\n\n" + body + b"\n"


def nested(inner: bytes) -> bytes:
    return (b"Subject: outer\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=XX\n\n--XX\n"
            b"Content-Type: text/plain\n\nhi\n--XX\n" + inner + b"\n--XX--\n")


# Header lines that a reader's parser may read otherwise than the converter:
# a line that is no field ends the header for Python's parser; a bare CR
# ends a line for it.
STRAY_LINES = [b"junk", b"X-A : a", b"X-\xe9: a", b"\0", b">From x", b"X-A: a\rX-C: c"]

UTF7_SCRIPT = b"+ADw-script+AD4-alert(1)+ADw-/script+AD4-"
# labels that decode +ADw- to "<": rendered only once decoded, or left
UTF7_TYPES = [b"text/enriched; charset=utf-7", b"text/enriched; charset=UNICODE-1-1-UTF-7",
              b'text/enriched; charset=" utf-7 "', b"text/enriched;\n charset=\n utf-7",
              b"text/enriched; charset=utf7", b"text/enriched; charset*0=utf-7",
              b"text/enriched; charset*=utf-7''x"]
# EBCDIC and other labels whose bytes other than "<" decode to "<": left
EBCDIC_SCRIPT = "<script>alert(1)</script>".encode("cp037")
LEFT_TYPES = [b"text/enriched; charset=" + label for label in
              (b"cp037", b"IBM037", b"cp500", b"cp1026", b"cp273", b"cp1140", b"cp875", b"cp424",
               b"ebcdic-cp-us", b"mac_arabic", b"mac_farsi", b"unicode_escape", b"x-unknown")]


class Attacks(unittest.TestCase):
    def assert_safe(self, converted: bytes, what):
        for document in html_documents(converted):
            self.assertIsNone(FORBIDDEN.search(document), (what, document))

    def test_stray_header_lines_stay_out_of_the_parts(self):
        for line in STRAY_LINES:
            for shape in (lambda m: m, nested):
                # after the Content-Type a parser that ends the header early
                # still finds the parts, and any copied lines in them
                data = shape(message(b"", b"<bold>hi</bold>").replace(
                    b"\n\n", b"\n" + line + b"\nX-B: " + SCRIPT.encode() + b"\n\n", 1))
                for name, converted in all_programs(data).items():
                    with self.subTest(line=line, program=name):
                        self.assert_safe(converted, line)
                        # where the parser finds the renderings at all (a
                        # header it ends early hides them in a text body)
                        for alternative in parse(converted).walk():
                            if alternative.get_content_type() == "multipart/alternative":
                                for part in list(alternative.iter_parts())[:-1]:
                                    self.assertEqual(part.keys(), ["Content-Type", "Content-Transfer-Encoding"])

    def test_carriage_return_cannot_add_a_transfer_encoding(self):
        data = message(b"X-A: a\rContent-Transfer-Encoding: quoted-printable\n",
                       b"=3Cscript=3Ealert(1)=3C/script=3E")
        for name, converted in all_programs(data).items():
            with self.subTest(program=name):
                self.assert_safe(converted, name)

    def test_utf7_is_decoded_first_or_left(self):
        for content_type in UTF7_TYPES:
            for subject in (b"probe", UTF7_SCRIPT, b"+ADw-/title+AD4-" + UTF7_SCRIPT):
                data = message(b"", UTF7_SCRIPT, content_type).replace(b"Subject: probe", b"Subject: " + subject)
                for name, converted in all_programs(data).items():
                    with self.subTest(content_type=content_type, subject=subject, program=name):
                        self.assert_safe(converted, content_type)
                        # rendered from decoded text, or not at all
                        for part in parse(converted).walk():
                            if part.get_content_type() in ("text/plain", "text/html"):
                                self.assertEqual(part.get_content_charset(), "utf-8")
            with self.subTest(content_type=content_type, program="tavelmor-show"):
                label = content_type.split(b"=")[-1].strip().decode()
                document = shown(UTF7_SCRIPT, label).decode("utf-8", "replace")
                self.assertIsNone(FORBIDDEN.search(re.sub(r'<META HTTP-EQUIV="Content-Type" [^>]*>', "", document)))

    def test_charsets_that_decode_to_markup_are_left(self):
        for content_type in LEFT_TYPES:
            for body in (EBCDIC_SCRIPT, rb"\x3cscript\x3ealert(1)\x3c/script\x3e", b"\xbcscript\xbe"):
                data = message(b"", body, content_type)
                for name, converted in all_programs(data).items():
                    with self.subTest(content_type=content_type, program=name):
                        self.assertEqual(converted, data)
                label = content_type.split(b"=")[-1].decode()
                with self.subTest(content_type=content_type, program="tavelmor-show"):
                    document = shown(body, label).decode("latin-1")
                    meta = '<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=unknown-8bit">\n'
                    self.assertIn(meta, document)
                    self.assertIsNone(FORBIDDEN.search(document.replace(meta, "")))

    def test_left_alone_says_which_charset(self):
        with tempfile.TemporaryDirectory() as directory:
            path = Path(directory) / "m.eml"
            for content_type, said in ((b"text/enriched; charset=cp037", "charset cp037"),
                                       (b"text/enriched; charset*=utf-7''", "charset*"),
                                       (b"text/enriched; charset=iso-2022-jp", "charset iso-2022-jp")):
                body = b"\x1b$B\xff\xff\x1b(B" if b"2022" in content_type else b"x"
                path.write_bytes(message(b"", body, content_type))
                run = subprocess.run([conversion.BINARY, "-v", str(path)], capture_output=True, check=False)
                with self.subTest(content_type=content_type):
                    self.assertEqual(run.returncode, 0)
                    self.assertIn("left unchanged", run.stderr.decode())
                    self.assertIn(said, run.stderr.decode())


# Text in shifted and multibyte charsets, with emphasis around characters
# whose bytes hold "<" or ASCII letters: (Python codec, label, source).
TEXTS = [
    ("iso2022_jp", "ISO-2022-JP", "七つの<bold>越餌叡営</bold>、その後も続く"),
    ("iso2022_jp_2", "iso-2022-jp-2", "七<italic>漢字</italic>と後"),
    ("iso2022_kr", "ISO-2022-KR", "한국어 <bold>텍스트</bold> 끝"),
    ("hz", "HZ-GB-2312", "<bold>をり逢茜</bold>之后"),
    ("shift_jis", "Shift_JIS", "<bold>越餌叡営</bold>七つの後"),
    ("cp932", "windows-31j", "<underline>越餌叡営</underline>①"),
    ("big5", "Big5", "<bold>字哀姶姐</bold>之後"),
    ("gbk", "GBK", "<bold>漢唖穐絢</bold>之后"),
    ("gb18030", "GB18030", "<bold>漢唖穐絢</bold>€"),
    ("utf-7", "unicode-1-1-utf-7", "<bold>üßéàöä</bold> and <italic>ASCII</italic>"),
]


def plain_of(source: str) -> str:
    """The plain rendering of one paragraph: tags go, ASCII letters inside
    bold, italic or underline are capitals."""
    out, upper = [], 0
    for piece in re.split(r"(</?\w+>)", source):
        if re.fullmatch(r"<\w+>", piece):
            upper += 1
        elif re.fullmatch(r"</\w+>", piece):
            upper -= 1
        else:
            out.append("".join(c.upper() if upper and c.isascii() else c for c in piece))
    return "".join(out)


def html_of(source: str) -> str:
    tags = {"bold": "B", "italic": "I", "underline": "U"}
    return re.sub(r"<(/?)(\w+)>", lambda m: f"<{m.group(1)}{tags[m.group(2)]}>", source)


class WholeText(unittest.TestCase):
    def test_multibyte_and_shifted_text_comes_through(self):
        for codec, label, source in TEXTS:
            body = source.encode(codec)
            data = message(b"", body, b"text/enriched; charset=" + label.encode())
            for shape in ("message", "nested"):
                converted = convert(data if shape == "message" else nested(data), False)
                parts = renderings(converted)
                with self.subTest(charset=label, shape=shape):
                    self.assertEqual(len(parts), 2)
                    for part in parts:
                        self.assertEqual(part.get_content_charset(), "utf-8")
                    plain = parts[0].get_payload(decode=True).decode("utf-8")
                    document = parts[1].get_payload(decode=True).decode("utf-8")
                    self.assertEqual(plain.strip(), plain_of(source))
                    self.assertIn("<P>" + html_of(source), document)

    def test_long_paragraph_is_one_quoted_printable_line(self):
        words = [f"word{i}" for i in range(900)]
        paragraph = "\n".join(" ".join(words[i:i + 10]) for i in range(0, len(words), 10))
        data = message(b"", paragraph.encode(), b"text/enriched; charset=iso-8859-1")
        for name, converted in all_programs(data).items():
            parts = renderings(converted)
            with self.subTest(program=name):
                self.assertEqual(len(parts), 2)
                self.assertLessEqual(max(len(line.rstrip(b"\r")) for line in converted.split(b"\n")), 998)
                for part in parts:
                    self.assertEqual(part["Content-Transfer-Encoding"], "quoted-printable")
                plain = parts[0].get_payload(decode=True).decode("iso-8859-1")
                self.assertEqual(plain.strip(), " ".join(words))
                self.assertIn(" ".join(words), parts[1].get_payload(decode=True).decode("iso-8859-1"))


if __name__ == "__main__":
    run_tests(__doc__)
