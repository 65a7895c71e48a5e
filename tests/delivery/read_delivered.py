#!/usr/bin/env python3
"""A delivered message as Python's email package (default policy) reads it.

    read_delivered.py FILE converted PLAIN_TEXT   the converted message: three
        parts (text/plain, text/html, the original text/enriched or
        text/richtext, as the X-Filtered field names it), no defects,
        a decoded body's headers saying 8bit, and PLAIN_TEXT in the plain part
    read_delivered.py FILE unchanged TYPE         left alone: no defects, and
        TYPE as the message's own content type
    read_delivered.py FILE nested TYPE PLAIN_TEXT  an entity converted inside:
        no defects, TYPE as the message's own content type, and a part in it
        that is a converted message with PLAIN_TEXT in its plain part

A first line beginning with "From " (an mbox envelope) is not part of the
message. Exits 1 with a line on standard error when the message is not so.
"""

import email
import email.policy
import sys

BOUNDARY = "gqistsuod1rarnirtsm2dazagnwrt3mkdplagni4vsmobarag5irasgohar6gncrxsmod7"


def fail(why):
    sys.exit(f"{sys.argv[1]}: {why}")


def read(path):
    data = open(path, "rb").read()
    if data.startswith(b"From "):
        data = data[data.index(b"\n") + 1:]
    return email.message_from_bytes(data, policy=email.policy.default)


def check_no_defects(message):
    for part in message.walk():
        if part.defects:
            fail(f"{part.get_content_type()} part has defects {part.defects}")


def check_converted(message, plain_text):
    if message.get_content_type() != "multipart/alternative" or message.get_boundary() != BOUNDARY:
        fail(f"not the converted message: {message.get_content_type()}")
    parts = list(message.iter_parts())
    types = [part.get_content_type() for part in parts]
    source = "text/richtext" if "from text/richtext to" in message.get("X-Filtered", "") else "text/enriched"
    if types != ["text/plain", "text/html", source]:
        fail(f"parts are {types}")
    original = parts[-1]
    encoding = original.get("Content-Transfer-Encoding")
    if encoding is not None and encoding.strip().lower() in ("quoted-printable", "base64"):
        if message.get_all("Content-Transfer-Encoding") != ["8bit"]:
            fail(f"the outer header says {message.get_all('Content-Transfer-Encoding')}, not 8bit")
    # each rendering's header is its own and says what its body holds
    for part in parts[:-1]:
        if part.keys() != ["Content-Type", "Content-Transfer-Encoding"]:
            fail(f"the {part.get_content_type()} header holds {part.keys()}")
        want = "8bit" if max(part.get_payload(decode=True), default=0) > 127 else "7bit"
        if part.get_all("Content-Transfer-Encoding") != [want]:
            fail(f"the {part.get_content_type()} header says {part.get_all('Content-Transfer-Encoding')}, not {want}")
    plain = parts[0].get_content()
    if plain_text not in plain:
        fail(f"the plain part lacks {plain_text!r}: {plain!r}")


def main():
    if sys.argv[2:3] == ["nested"] and len(sys.argv) == 5:
        message = read(sys.argv[1])
        check_no_defects(message)
        if message.get_content_type() != sys.argv[3]:
            fail(f"content type {message.get_content_type()}, not {sys.argv[3]}")
        inner = [part for part in message.walk() if part.get_content_type() == "multipart/alternative"]
        if not inner:
            fail("no converted part in it")
        check_converted(inner[0], sys.argv[4])
        return
    if len(sys.argv) != 4 or sys.argv[2] not in ("converted", "unchanged"):
        sys.exit(__doc__)
    message = read(sys.argv[1])
    check_no_defects(message)
    if sys.argv[2] == "converted":
        check_converted(message, sys.argv[3])
    elif message.get_content_type() != sys.argv[3]:
        fail(f"content type {message.get_content_type()}, not {sys.argv[3]}")


if __name__ == "__main__":
    main()
