#!/usr/bin/env python3
"""Mail on an IMAP server converted through isync's mbsync.

A Dovecot of its own (see dovecot_server.py) holds two mailboxes of mail
appended over IMAP with flags and INTERNALDATEs. The README's mbsyncrc
(tests/delivery/recipes/mbsyncrc, with the test's server, user, password
file and local Maildir) takes it to a local Maildir, tavelmor-folder
converts that, and mbsync takes it back, as the README's three commands
do. Afterwards the server must hold as many messages in each mailbox as
before, each with its flags and INTERNALDATE; every message that holds
enriched text (on its own or as a part of a multipart/mixed) converted as
tavelmor-filter converts it (but for mbsync's X-TUID header lines) and
under a new UID, the old one expunged; every other one byte for byte and
under its UID. A second round changes nothing on the server. Dovecot's
log must hold no error.

    tests/servers/mbsync_test.py TAVELMOR_FOLDER TAVELMOR_FILTER
"""
import imaplib
import os
import re
import subprocess
import sys

from dovecot_server import Dovecot, check, finish, recipe, fetch_all

# mailbox, flags, INTERNALDATE (seconds), Content-Type and the rest of the message
MESSAGES = [
    ("INBOX", r"\Seen \Flagged", 1600000001, b"text/enriched; charset=us-ascii",
     b"\n<bold>Hello</bold> from the <italic>server</italic>.\n"),
    ("INBOX", "", 1600000002, b"text/enriched; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable",
     b"\n<underline>Gr=FC=DFe</underline>\n"),
    ("INBOX", r"\Seen", 1600000003, b"text/plain", b"\n<bold>stays plain</bold>\n"),
    ("INBOX", r"\Draft", 1600000004, b"multipart/mixed; boundary=XX",
     b"\n--XX\nContent-Type: text/plain\n\nplain part\n--XX--\n"),
    ("INBOX", r"\Seen", 1600000007, b"multipart/mixed; boundary=XX",
     b"\n--XX\nContent-Type: text/plain\n\nsee below\n--XX\nContent-Type: text/enriched\n\n<bold>inner</bold>\n--XX--\n"),
    ("Lists", r"\Answered \Seen", 1600000005, b"text/enriched", b"\n<excerpt>quoted</excerpt> reply\n"),
    ("Lists", r"\Flagged", 1600000006, b"text/plain", b"\n<italic>plain</italic> too\n"),
]
MAILBOXES = ("INBOX", "Lists")


def message_text(i, content_type, rest):
    return b"Subject: message %d\nMessage-ID: <%d@example.org>\nMIME-Version: 1.0\nContent-Type: %s\n%s" % (
        i, i, content_type, rest)


def by_message_id(messages):
    found = {}
    for uid, m in messages.items():
        mid = re.search(rb"^Message-ID: (<[^>]*>)", m["data"], re.MULTILINE | re.IGNORECASE)
        found.setdefault(mid.group(1) if mid else None, []).append(dict(m, uid=uid))
    return found


def kept_once(name, old, new, mid):
    """The message before and after, by Message-ID in `old` and `new` (as
    by_message_id gives them), checked to be on the server once with the
    flags and INTERNALDATE it had; (None, None) when it is not there once."""
    got = new.get(mid, [])
    check(f"{name}: on the server once", len(got) == 1, f"{len(got)} times")
    if len(got) != 1:
        return None, None
    was, now = old[mid][0], got[0]
    check(f"{name}: flags kept", now["flags"] == was["flags"], f"{was['flags']} -> {now['flags']}")
    check(f"{name}: INTERNALDATE kept", now["date"] == was["date"], f"{was['date']} -> {now['date']}")
    return was, now


def without_tuid(data):
    """The message without the X-TUID lines of mbsync: it adds one to the
    header of each message it copies, and the converted message's part
    headers and original part carry the one the local copy had."""
    return re.sub(rb"^X-TUID: [A-Za-z0-9+/]{12}\n", b"", data, flags=re.MULTILINE)


def write_mbsyncrc(server):
    """The README's mbsyncrc for the server, with a password file of the
    test's own; gives the local Maildir it names."""
    password_file = server.path("password")
    with open(os.open(password_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
        f.write(server.password)
    local = server.path("local", "work")
    with open(server.path("mbsyncrc"), "w") as f:
        f.write(recipe("mbsyncrc", {
            "Host imap.example.org": f"Host 127.0.0.1\nPort {server.imap_port}",
            "User me": "User tester",
            "~/.config/mbsync/work-password": password_file,
            # loopback: the password in the clear is the test's own
            "SSLType IMAPS": "SSLType None\nAuthMechs LOGIN",
            "Inbox ~/Mail/work": f"Inbox {local}",
        }))
    return local


def mbsync(server, label):
    run = subprocess.run(["mbsync", "-c", server.path("mbsyncrc"), "work"], capture_output=True, text=True,
                         timeout=120)
    check(f"{label}: mbsync exits 0", run.returncode == 0, run.stderr)


def convert_round(server, folder_bin, local, label, options=()):
    """The README's three commands: take the mail, convert it (with
    `options`: ["-undo"] takes the conversions back), put it back."""
    mbsync(server, f"{label}, taking the mail")
    run = subprocess.run([folder_bin, *options, local], capture_output=True, text=True)
    check(f"{label}: tavelmor-folder exits 0", run.returncode == 0, run.stderr)
    mbsync(server, f"{label}, putting it back")


def main():
    folder_bin, filter_bin = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    server = None
    try:
        server = Dovecot()
        server.start()
        client = server.imap()
        client.create("Lists")
        originals = {}
        for i, (mailbox, flags, date, content_type, rest) in enumerate(MESSAGES):
            text = message_text(i, content_type, rest)
            originals[b"<%d@example.org>" % i] = (mailbox, flags, date, text)
            typ, _ = client.append(mailbox, f"({flags})" if flags else None, imaplib.Time2Internaldate(date),
                                   text.replace(b"\n", b"\r\n"))
            check(f"message {i}: appended", typ == "OK")
        before = {mb: fetch_all(client, mb) for mb in MAILBOXES}
        client.logout()

        local = write_mbsyncrc(server)
        convert_round(server, folder_bin, local, "the first round")

        client = server.imap()
        after = {mb: fetch_all(client, mb) for mb in MAILBOXES}
        for mailbox in MAILBOXES:
            check(f"{mailbox}: as many messages as before", len(after[mailbox]) == len(before[mailbox]),
                  f"{len(before[mailbox])} -> {len(after[mailbox])}")
        for mailbox in MAILBOXES:
            old = by_message_id(before[mailbox])
            new = by_message_id(after[mailbox])
            for mid, (_, flags, date, text) in ((k, v) for k, v in originals.items() if v[0] == mailbox):
                name = f"{mailbox} {mid.decode()}"
                was, now = kept_once(name, old, new, mid)
                if now is None:
                    continue
                data = now["data"].replace(b"\r\n", b"\n")
                want = subprocess.run([filter_bin], input=text, capture_output=True).stdout
                if b"text/enriched" in text:
                    check(f"{name}: converted as tavelmor-filter converts it", want != text and
                          without_tuid(data) == want)
                    check(f"{name}: under a new UID", now["uid"] != was["uid"])
                else:
                    check(f"{name}: byte for byte as it was", data == text)
                    check(f"{name}: under its UID", now["uid"] == was["uid"])

        # a second round finds nothing to do
        convert_round(server, folder_bin, local, "the second round")
        again = {mb: fetch_all(client, mb) for mb in MAILBOXES}
        client.logout()
        check("the second round changes nothing on the server", again == after)
        trouble = [line for line in server.log().splitlines() if re.search(r"Error|Fatal|Panic", line)]
        check("dovecot's log has no error", not trouble, "\n".join(trouble))
    finally:
        if server is not None:
            server.stop()
    return finish("mbsync")


if __name__ == "__main__":
    sys.exit(main())
