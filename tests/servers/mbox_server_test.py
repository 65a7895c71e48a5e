#!/usr/bin/env python3
"""tavelmor-folder and a Dovecot whose INBOX is an mbox file.

A Dovecot of its own (see dovecot_server.py) keeps the INBOX as an mbox,
into which mail is appended over IMAP with flags and INTERNALDATEs: Dovecot
writes its X-IMAPbase, X-UID, Status and Content-Length fields, and leaves
"From " lines of the bodies unquoted.

1. With an IMAP session open on it, tavelmor-folder leaves that mbox byte
   for byte (exit 0) and says why, naming the IMAP round trip; the open
   session and a new one get every message whole, and Dovecot logs no
   error.
2. The README's mbsync round trip (tests/delivery/recipes/mbsyncrc) then
   converts it: every enriched message converted as tavelmor-filter
   converts it (but for mbsync's X-TUID lines), under a new UID, with its
   flags and INTERNALDATE; every other one byte for byte under its UID.
   The same round trip with -undo then takes every conversion back: the
   server holds every message byte for byte as first appended (but for
   mbsync's X-TUID lines), with its flags and INTERNALDATE, the restored
   ones under new UIDs, the rest under their UIDs; a second such round
   changes nothing.
3. With Dovecot stopped and the INBOX's index files removed, as the manual
   page says, -indexed converts the mbox in place: Dovecot then serves
   every message whole with its flags, the converted ones under new UIDs,
   as is every message after the first converted one (an mbox's UIDs
   ascend through the file), the ones before it under their UIDs.

    tests/servers/mbox_server_test.py TAVELMOR_FOLDER TAVELMOR_FILTER
"""
import imaplib
import os
import re
import subprocess
import sys

from dovecot_server import MAIL_UID, Dovecot, check, fetch_all, finish
from mbsync_test import by_message_id, convert_round, kept_once, message_text, without_tuid, write_mbsyncrc

MESSAGES = [
    ("", 1600000002, b"text/plain", b"\nplain\nFrom the body too\n"),
    (r"\Seen \Flagged", 1600000001, b"text/enriched", b"\n<bold>Hello</bold>\nFrom the body, unquoted\n"),
    (r"\Answered", 1600000003, b"text/enriched; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable",
     b"\n<underline>Gr=FC=DFe</underline>\n"),
    (r"\Seen", 1600000004, b"multipart/mixed; boundary=XX",
     b"\n--XX\nContent-Type: text/plain\n\nsee below\n--XX\nContent-Type: text/enriched\n\n<bold>inner</bold>\n--XX--\n"),
    (r"\Draft", 1600000005, b"text/plain", b"\n<bold>stays plain</bold>\n"),
]
INDEX_FILES = ("dovecot.index", "dovecot.index.log", "dovecot.index.log.2", "dovecot.index.cache")


class MboxDovecot(Dovecot):
    """The INBOX is the mbox ~/inbox; other mailboxes and the indexes are
    under ~/mail (the INBOX's index files in ~/mail/.imap/INBOX)."""

    def __init__(self):
        super().__init__()
        self.inbox = self.path("home", "inbox")
        os.makedirs(self.path("home", "mail"))
        open(self.inbox, "w").close()
        for path in (self.path("home", "mail"), self.inbox):
            os.chown(path, MAIL_UID, MAIL_UID)

    def config(self):
        return super().config().replace("mail_location = maildir:~/Maildir",
                                        "mail_location = mbox:~/mail:INBOX=~/inbox")

    def remove_inbox_index(self):
        for name in INDEX_FILES:
            try:
                os.unlink(self.path("home", "mail", ".imap", "INBOX", name))
            except FileNotFoundError:
                pass


def enriched(text):
    return b"text/enriched" in text


def served_whole(client, label):
    """Every message's RFC822.SIZE is the length of the text the server
    gives for it; the texts by Message-ID."""
    client.select("INBOX", readonly=True)
    typ, data = client.uid("FETCH", "1:*", "(RFC822.SIZE BODY.PEEK[])")
    check(f"{label}: the server answers FETCH", typ == "OK", str(data)[:300])
    texts = {}
    for item in data if typ == "OK" else []:
        if not isinstance(item, tuple):
            continue
        size = int(re.search(rb"RFC822.SIZE (\d+)", item[0]).group(1))
        mid = re.search(rb"^Message-ID: (<[^>]*>)", item[1], re.MULTILINE | re.IGNORECASE).group(1)
        check(f"{label} {mid.decode()}: served whole", size == len(item[1]), f"{size} != {len(item[1])}")
        texts[mid] = item[1].replace(b"\r\n", b"\n")
    return texts


def check_log(server, label):
    trouble = [line for line in server.log().splitlines() if re.search(r"Error|Fatal|Panic|corrupt", line)]
    check(f"{label}: dovecot's log has no error", not trouble, "\n".join(trouble))


def check_converted(label, before, after, originals, want_converted, strip, keeps_uid):
    """`after` holds each message once, with the flags and INTERNALDATE it
    had; the enriched ones converted (as `want_converted` gives it for the
    Message-ID) under new UIDs, the rest as they were, under their UIDs
    where `keeps_uid` says so for the Message-ID."""
    check(f"{label}: as many messages as before", len(after) == len(before), f"{len(before)} -> {len(after)}")
    old, new = by_message_id(before), by_message_id(after)
    for mid, (_, text) in originals.items():
        was, now = kept_once(f"{label} {mid.decode()}", old, new, mid)
        if now is None:
            continue
        data = strip(now["data"].replace(b"\r\n", b"\n"))
        if enriched(text):
            want = want_converted(mid)
            check(f"{label} {mid.decode()}: converted as tavelmor-filter converts it", data == want, data[:300])
            check(f"{label} {mid.decode()}: under a new UID", now["uid"] > max(before))
        else:
            check(f"{label} {mid.decode()}: byte for byte", data == text, data[:300])
            if keeps_uid(mid):
                check(f"{label} {mid.decode()}: under its UID", now["uid"] == was["uid"])
            else:
                check(f"{label} {mid.decode()}: under a new UID", now["uid"] > max(before))


def fill(server):
    client = server.imap()
    originals = {}
    for i, (flags, date, content_type, rest) in enumerate(MESSAGES):
        text = message_text(i, content_type, rest)
        originals[b"<%d@example.org>" % i] = (flags, text)
        typ, _ = client.append("INBOX", f"({flags})" if flags else None, imaplib.Time2Internaldate(date),
                               text.replace(b"\n", b"\r\n"))
        check(f"message {i}: appended", typ == "OK")
    return client, originals


def left_alone_while_open(server, folder_bin, originals):
    session = server.imap()
    session.select("INBOX")
    with open(server.inbox, "rb") as f:
        before = f.read()
    check("dovecot marked the mbox", b"X-IMAPbase:" in before and b"X-UID:" in before, before[:300])
    run = subprocess.run([folder_bin, "-v", server.inbox], capture_output=True, text=True)
    check("indexed mbox: tavelmor-folder exits 0", run.returncode == 0, run.stderr)
    check("indexed mbox: the reason names the server's index and the round trip",
          "left alone: an IMAP server indexes it (X-IMAPbase in message 1)" in run.stderr and
          "mbsync round trip" in run.stderr, run.stderr)
    with open(server.inbox, "rb") as f:
        check("indexed mbox: byte for byte as it was", f.read() == before)
    check("indexed mbox: no file left beside it", sorted(os.listdir(os.path.dirname(server.inbox))) == ["inbox", "mail"])
    session.noop()
    for label, client in (("the open session", session), ("a new session", server.imap())):
        texts = served_whole(client, label)
        for mid, (_, text) in originals.items():
            check(f"{label} {mid.decode()}: as appended", texts.get(mid) == text)
        client.logout()
    check_log(server, "indexed mbox")


def round_trip(server, folder_bin, filter_bin, originals):
    client = server.imap()
    before = fetch_all(client, "INBOX")
    client.logout()
    convert_round(server, folder_bin, write_mbsyncrc(server), "round trip")
    client = server.imap()
    after = fetch_all(client, "INBOX")
    served_whole(client, "round trip")
    client.logout()
    check_converted("round trip", before, after, originals, lambda mid: converted(filter_bin, originals[mid][1]),
                    without_tuid, lambda mid: True)
    check_log(server, "round trip")
    undo_round_trip(server, folder_bin, originals, after)


def undo_round_trip(server, folder_bin, originals, converted_ones):
    """The round trip with -undo after the converting one, whose result on
    the server is `converted_ones`."""
    local = server.path("local", "work")
    convert_round(server, folder_bin, local, "undo round trip", ["-undo"])
    client = server.imap()
    after = fetch_all(client, "INBOX")
    texts = served_whole(client, "undo round trip")
    client.logout()
    label = "undo round trip"
    check(f"{label}: as many messages as before", len(after) == len(converted_ones),
          f"{len(converted_ones)} -> {len(after)}")
    old, new = by_message_id(converted_ones), by_message_id(after)
    for mid, (_, text) in originals.items():
        name = f"{label} {mid.decode()}"
        was, now = kept_once(name, old, new, mid)
        if now is None:
            continue
        data = without_tuid(now["data"].replace(b"\r\n", b"\n"))
        check(f"{name}: byte for byte as first appended", data == text, data[:300])
        check(f"{name}: served whole as that", without_tuid(texts.get(mid, b"")) == text)
        if enriched(text):
            check(f"{name}: restored under a new UID", now["uid"] > max(converted_ones))
        else:
            check(f"{name}: under its UID", now["uid"] == was["uid"])
    check_log(server, label)

    convert_round(server, folder_bin, local, "a second undo round trip", ["-undo"])
    client = server.imap()
    again = fetch_all(client, "INBOX")
    client.logout()
    check("a second undo round trip changes nothing on the server", again == after)
    check_log(server, "a second undo round trip")


def converted_with_indexed(server, folder_bin, filter_bin, originals):
    client = server.imap()
    before = fetch_all(client, "INBOX")
    client.logout()
    server.stop_master()
    stored = stored_messages(server.inbox)
    check("-indexed: the mbox holds every message", len(stored) == len(originals), str(list(stored)))
    server.remove_inbox_index()
    run = subprocess.run([folder_bin, "-indexed", "-v", server.inbox], capture_output=True, text=True)
    check("-indexed: tavelmor-folder exits 0", run.returncode == 0, run.stderr)
    check("-indexed: every enriched message converted",
          f" {sum(enriched(t) for _, t in originals.values())} converted" in run.stderr, run.stderr)
    server.start()
    client = server.imap()
    after = fetch_all(client, "INBOX")
    served_whole(client, "-indexed")
    client.logout()
    # the conversion of each message as the mbox held it, Dovecot's own
    # fields in it, stored with mboxrd quoting; Dovecot shows none of those
    # fields at the top and does not take the quoting off
    order = list(stored)
    first = min(order.index(mid) for mid, (_, text) in originals.items() if enriched(text))
    check_converted("-indexed", before, after, originals,
                    lambda mid: without_server_fields(quoted(converted(filter_bin, stored[mid]))),
                    lambda data: data, lambda mid: order.index(mid) < first)
    check_log(server, "-indexed")


def converted(filter_bin, text):
    return subprocess.run([filter_bin], input=text, capture_output=True).stdout


def quoted(text):
    return re.sub(rb"^(>*From )", rb">\1", text, flags=re.MULTILINE)


def stored_messages(path):
    """The messages of an mbox that Dovecot wrote, by Message-ID, each
    delimited by its Content-Length, without its envelope line."""
    with open(path, "rb") as f:
        data = f.read()
    messages = {}
    at = 0
    while at < len(data):
        header_end = data.index(b"\n\n", at) + 2
        envelope_end = data.index(b"\n", at) + 1
        header = data[envelope_end:header_end]
        length = int(re.search(rb"^Content-Length: (\d+)$", header, re.MULTILINE).group(1))
        mid = re.search(rb"^Message-ID: (<[^>]*>)", header, re.MULTILINE | re.IGNORECASE).group(1)
        messages[mid] = data[envelope_end:header_end + length]
        at = header_end + length + 1
    return messages


SERVER_FIELDS = re.compile(rb"^(X-IMAPbase|X-IMAP|X-UID|Status|X-Status|X-Keywords|Content-Length):.*\n",
                           re.MULTILINE | re.IGNORECASE)


def without_server_fields(text):
    """The message as Dovecot serves it from an mbox: its fields of the
    mbox taken out of the top header."""
    end = text.index(b"\n\n") + 1
    return SERVER_FIELDS.sub(b"", text[:end]) + text[end:]


def main():
    folder_bin, filter_bin = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    for scenario in (left_alone_while_open, round_trip, converted_with_indexed):
        server = MboxDovecot()
        try:
            server.start()
            client, originals = fill(server)
            client.logout()
            if scenario is left_alone_while_open:
                scenario(server, folder_bin, originals)
            else:
                scenario(server, folder_bin, filter_bin, originals)
        finally:
            server.stop()
    return finish("dovecot mbox")


if __name__ == "__main__":
    sys.exit(main())
