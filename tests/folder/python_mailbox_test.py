#!/usr/bin/env python3
"""Python's mailbox and email read the folders that tavelmor-folder converted.

A Maildir (with a Maildir++ subfolder) and an mbox, each holding enriched
(LF and CR LF, quoted-printable and base64 where the converter decodes them),
plain and multipart messages and body lines that begin with "From ", are
converted; mailbox must then find the same number of messages in each, every
message that was not enriched must be byte for byte as before, and email
(default policy) must find no defects in the converted ones. Then
tavelmor-folder -undo takes both back: mailbox must read every message
as it was added, and the mbox file must be byte for byte as mailbox wrote
it.

    tests/folder/python_mailbox_test.py TAVELMOR_FOLDER
"""
import email
import email.policy
import mailbox
import os
import shutil
import subprocess
import sys
import tempfile

from folder_checks import check, finish

MESSAGES = [
    b"Subject: enriched\nContent-Type: text/enriched\n\n<bold>Hi</bold>\nFrom the start\n>From quoted\n",
    b"Subject: crlf\r\nContent-Type: text/enriched\r\n\r\n<italic>x</italic>\r\n",
    b"Subject: qp\nContent-Type: text/enriched\nContent-Transfer-Encoding: quoted-printable\n\n"
    b"<bold>soft=\n break</bold> =3D\n",
    b"Subject: b64\nContent-Type: text/enriched\nContent-Transfer-Encoding: base64\n\nPGJvbGQ+SGk8L2JvbGQ+Cg==\n",
    b"Subject: plain\nContent-Type: text/plain\n\n<bold>not</bold>\nFrom a plain body\n",
    b"Subject: mixed\nContent-Type: multipart/mixed; boundary=XX\n\n--XX\nContent-Type: text/enriched\n\nhi\n--XX--\n",
    b"Subject: none\n\nno type\n",
]



def enriched(data):
    """The message is text/enriched, or holds a text/enriched part."""
    message = email.message_from_bytes(data, policy=email.policy.default)
    return any(part.get_content_type() == "text/enriched" for part in message.walk())


def alternative(message):
    """The message, or a part of it, is the multipart/alternative a conversion makes."""
    return any(part.get_content_type() == "multipart/alternative" for part in message.walk())


def defects(data):
    message = email.message_from_bytes(data, policy=email.policy.default)
    found = list(message.defects)
    for part in message.walk():
        found += part.defects
    return found


def check_messages(label, got, converted_count_expected):
    check(f"{label}: every message is still there", len(got) == len(MESSAGES), f"{len(got)} != {len(MESSAGES)}")
    converted = 0
    for data in got:
        if data in MESSAGES:
            check(f"{label}: a message left as it was is not enriched", not enriched(data), repr(data[:60]))
            continue
        converted += 1
        message = email.message_from_bytes(data, policy=email.policy.default)
        check(f"{label}: a converted message is, or holds, multipart/alternative", alternative(message),
              message.get_content_type())
        check(f"{label}: no defects in a converted message", not defects(data), f"{defects(data)} {data[:80]!r}")
    check(f"{label}: the enriched messages were converted", converted == converted_count_expected,
          f"{converted} != {converted_count_expected}")


def maildir_messages(root):
    """Every message of the Maildir and its Lists folder, by key, as stored."""
    md = mailbox.Maildir(root, factory=None, create=False)
    found = {}
    for box in (md, md.get_folder("Lists")):
        for key in box.keys():
            with box.get_file(key) as f:
                found[key] = f.read()
    return found


def mbox_messages(path):
    """Every message of the mbox in order, with its envelope line."""
    mb = mailbox.mbox(path, create=False)
    return [mb.get_bytes(key, from_=True) for key in mb.keys()]


def main():
    folder_bin = sys.argv[1]
    work = tempfile.mkdtemp(prefix="tavelmor-mailbox-")
    try:
        enriched_count = sum(1 for m in MESSAGES if enriched(m))
        root = os.path.join(work, "Maildir")
        md = mailbox.Maildir(root, create=True)
        sub = md.add_folder("Lists")
        for i, data in enumerate(MESSAGES):
            (md if i % 2 == 0 else sub).add(mailbox.MaildirMessage(data))
        mbox_path = os.path.join(work, "mbox")
        mb = mailbox.mbox(mbox_path, create=True)
        for data in MESSAGES:
            mb.add(mailbox.mboxMessage(data))
        mb.close()
        with open(mbox_path, "rb") as f:
            mbox_as_written = f.read()
        # every message as mailbox reads it back, before any conversion
        maildir_as_added, mbox_as_added = maildir_messages(root), mbox_messages(mbox_path)

        for path in (root, mbox_path):
            run = subprocess.run([folder_bin, path], capture_output=True)
            check(f"tavelmor-folder {os.path.basename(path)} exits 0", run.returncode == 0, run.stderr.decode())

        md = mailbox.Maildir(root, factory=None, create=False)
        got = []
        for box in (md, md.get_folder("Lists")):
            for key in box.keys():
                with box.get_file(key) as f:
                    got.append(f.read())
        check_messages("Maildir", got, enriched_count)

        mb = mailbox.mbox(mbox_path, create=False)
        # each message as stored, without its envelope line: mailbox reads
        # mboxo, so a body line "From " comes back quoted
        got = [mb.get_bytes(key) for key in mb.keys()]
        stored = [data.replace(b"\nFrom ", b"\n>From ") for data in MESSAGES]
        converted = 0
        check("mbox: every message is still there", len(got) == len(MESSAGES), f"{len(got)} != {len(MESSAGES)}")
        for data in got:
            if data in stored:
                continue
            converted += 1
            check("mbox: no defects in a converted message", not defects(data), f"{defects(data)}")
            message = email.message_from_bytes(data, policy=email.policy.default)
            check("mbox: a converted message is, or holds, multipart/alternative", alternative(message))
        check("mbox: the enriched messages were converted", converted == enriched_count,
              f"{converted} != {enriched_count}")

        for path in (root, mbox_path):
            run = subprocess.run([folder_bin, "-undo", path], capture_output=True)
            check(f"tavelmor-folder -undo {os.path.basename(path)} exits 0", run.returncode == 0, run.stderr.decode())
        check("Maildir -undo: every message as it was added", maildir_messages(root) == maildir_as_added)
        check("mbox -undo: every message as it was added", mbox_messages(mbox_path) == mbox_as_added)
        with open(mbox_path, "rb") as f:
            check("mbox -undo: the file byte for byte as mailbox wrote it", f.read() == mbox_as_written)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return finish("python mailbox")


if __name__ == "__main__":
    sys.exit(main())
