#!/usr/bin/env python3
"""Dovecot reads a Maildir before and after tavelmor-folder converts it.

A Dovecot of its own (configuration, sockets, log and mail under a temporary
directory, no network listener) indexes a Maildir with flags set on some
messages, and again after the conversion. doveadm must then list the same
number of messages, with unchanged flags and received dates (INTERNALDATE),
and a physical size and text equal to each message file; Dovecot's log must
have no size-mismatch or corruption line.

Then one more enriched message is delivered into the Maildir and indexed,
and tavelmor converts that one file (as a find line over a Maildir would):
Dovecot must read it under its new name, with its flags and date, with no
size-mismatch or internal error.

Last, mbox files converted by tavelmor-folder are read by Dovecot: one
that delimits messages by From lines, and one in which every message has
a right Content-Length and bodies hold unquoted "From " lines (mboxcl2).

    tests/folder/dovecot_test.py TAVELMOR_FOLDER TAVELMOR_FILTER [TAVELMOR]
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from folder_checks import check, finish

MAIL_UID = 65534  # the mail belongs to an ordinary user: Dovecot refuses root

ENRICHED = b"Content-Type: text/enriched\n\n<bold>Hello</bold> <italic>there</italic>\n"
ENRICHED_CRLF = b"Content-Type: text/enriched\r\n\r\n<underline>crlf</underline>\r\n"
PLAIN = b"Content-Type: text/plain\n\n<bold>stays</bold>\n"
# enriched text in a part: converted in its place, the rest of the message as it was
MULTIPART = (b"Content-Type: multipart/mixed; boundary=XX\n\n--XX\nContent-Type: text/enriched\n\n"
             b"<bold>inner</bold>\n--XX--\n")
# the same in a signed multipart: left alone
SIGNED = (b"Content-Type: multipart/signed; boundary=XX\n\n--XX\nContent-Type: text/enriched\n\n"
          b"<bold>signed</bold>\n--XX\nContent-Type: application/pgp-signature\n\nsig\n--XX--\n")

# folder (relative to the Maildir), file name, body after Subject and Message-ID, modification time
MESSAGES = [
    ("", "cur/1600000001.M1P1.host,S={size}:2,FS", ENRICHED, 1600000001),
    ("", "cur/1600000002.M2P2.host,S={size},W={wsize}:2,", ENRICHED_CRLF, 1600000002),
    ("", "cur/1600000003.M3P3.host:2,RS", PLAIN, 1600000003),
    ("", "cur/1600000004.M4P4.host,S={size}:2,S", MULTIPART, 1600000004),
    ("", "new/1600000005.M5P5.host", ENRICHED, 1600000005),
    (".Lists", "cur/1600000006.M6P6.host:2,T", ENRICHED, 1600000006),
    (".Lists", "cur/1600000007.M7P7.host,S={size}:2,S", PLAIN, 1600000007),
    (".Lists", "cur/1600000008.M8P8.host,S={size}:2,S", SIGNED, 1600000008),
]
# an mbox beside the Maildir, read by Dovecot as its INBOX after the run
MBOX_MESSAGES = [ENRICHED, PLAIN, MULTIPART, SIGNED]
# the same in an mbox that counts (mboxcl2): From lines of the body unquoted
MBOXCL2_BODIES = [
    b"Content-Type: text/enriched\n\n<bold>one</bold>\nFrom the body\n>From a literal\n",
    b"Content-Type: text/plain\n\nFrom a plain body\n",
    b"Content-Type: text/enriched\n\nFrom the first line\n<italic>two</italic>\n",
]
MAILBOXES = {"": "INBOX", ".Lists": "Lists"}
LOG_TROUBLE = re.compile(r"mismatch|corrupt|broken|Panic|Fatal|smaller than expected|Internal error", re.IGNORECASE)



def config(work):
    return f"""base_dir = {work}/run
state_dir = {work}/state
log_path = {work}/dovecot.log
protocols =
listen = 127.0.0.1
ssl = no
mail_location = maildir:~/Maildir
service anvil {{
  chroot =
}}
userdb {{
  driver = static
  args = uid={MAIL_UID} gid={MAIL_UID} home={work}/home
}}
passdb {{
  driver = static
  args = nopassword=y
}}
"""


def doveadm(conf, *args):
    return subprocess.run(["doveadm", "-c", conf, *args], check=True, capture_output=True).stdout


def fetch(conf, mailbox):
    out = doveadm(conf, "-f", "json", "fetch", "-u", "tester",
                  "guid flags date.received size.physical hdr.message-id text", "mailbox", mailbox, "all")
    messages = json.loads(out)
    for m in messages:
        # \Recent is Dovecot's own, per session
        m["flags"] = " ".join(sorted(f for f in m["flags"].split() if f != "\\Recent"))
    return messages


def message_file(maildir, guid):
    """The file that Dovecot's GUID (the name's base) stands for."""
    found = [os.path.join(maildir, d, n) for d in ("cur", "new") for n in os.listdir(os.path.join(maildir, d))
             if n.split(":")[0] == guid or n.split(":")[0].split(",")[0] == guid]
    return found[0] if len(found) == 1 else None


def one_message_by_tavelmor(conf, maildir, tavelmor_bin):
    """An enriched message with its size in its name, indexed, then converted by tavelmor."""
    data = b"Subject: late\nMessage-ID: <late@example.org>\n" + ENRICHED
    wide = len(data) + data.count(b"\n")
    name = f"1600000009.M9P9.host,S={len(data)},W={wide}:2,S"
    path = os.path.join(maildir, "cur", name)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (1600000009, 1600000009))
    os.chown(path, MAIL_UID, MAIL_UID)
    before = {m["hdr.message-id"]: m for m in fetch(conf, "INBOX")}
    check("dovecot indexed the late message", "<late@example.org>" in before)
    run = subprocess.run([tavelmor_bin, path], capture_output=True)
    check("tavelmor exits 0 on a Maildir message", run.returncode == 0, run.stderr.decode())
    check("tavelmor leaves no file under the old name", not os.path.exists(path))
    try:
        after = {m["hdr.message-id"]: m for m in fetch(conf, "INBOX")}
    except subprocess.CalledProcessError as error:
        check("dovecot reads the Maildir after tavelmor", False, error.stderr.decode())
        return
    late = after.get("<late@example.org>")
    check("the late message is there once after tavelmor", late is not None and len(after) == len(before))
    if late is None:
        return
    converted = message_file(os.path.join(maildir), late["guid"])
    check("the late message has a new name", late["guid"] != before["<late@example.org>"]["guid"] and converted)
    if not converted:
        return
    with open(converted, "rb") as f:
        data = f.read()
    check("the late message is converted", b"multipart/alternative" in data)
    check("the late message's physical size is its file's", int(late["size.physical"]) == len(data))
    check("the late message's text is its file's", late["text"].encode() == data)
    check("the late message keeps its flags", late["flags"] == before["<late@example.org>"]["flags"])
    check("the late message keeps its date", late["date.received"] == before["<late@example.org>"]["date.received"])


def converted_and_fetched(work, conf, folder_bin, mbox, label, converted, messages):
    """The mbox (given to Dovecot's user) converted by tavelmor-folder, with
    `converted` messages converted, then every message as Dovecot reads it
    as the INBOX."""
    os.chown(mbox, MAIL_UID, MAIL_UID)
    run = subprocess.run([folder_bin, "-v", mbox], capture_output=True)
    check(f"{label}: tavelmor-folder exits 0", run.returncode == 0, run.stderr.decode())
    check(f"{label}: {converted} converted", b" %d converted" % converted in run.stderr, run.stderr.decode())
    out = subprocess.run(["doveadm", "-c", conf, "-o", f"mail_location=mbox:{work}/home/mail:INBOX={mbox}",
                          "-f", "json", "fetch", "-u", "tester", "hdr.message-id text", "mailbox", "INBOX", "all"],
                         check=True, capture_output=True).stdout
    fetched = json.loads(out)
    check(f"{label}: dovecot reads every message", len(fetched) == messages, str(len(fetched)))
    return fetched


def check_mbox(work, conf, folder_bin, filter_bin):
    """An mbox converted by tavelmor-folder, then read by Dovecot: the same
    messages, the converted ones as the filter converts them."""
    mbox = os.path.join(work, "home", "mbox")
    with open(mbox, "wb") as f:
        for i, body in enumerate(MBOX_MESSAGES):
            f.write(b"From sender@example.org Mon Jan  5 10:00:0%d 2026\n" % i)
            f.write(b"Subject: mbox %d\nMessage-ID: <m%d@example.org>\n" % (i, i) + body + b"\n")
    # the enriched message and the multipart
    fetched = converted_and_fetched(work, conf, folder_bin, mbox, "mbox", 2, len(MBOX_MESSAGES))
    for i, (m, body) in enumerate(zip(fetched, MBOX_MESSAGES)):
        original = b"Subject: mbox %d\nMessage-ID: <m%d@example.org>\n" % (i, i) + body
        want = subprocess.run([filter_bin], input=original, capture_output=True).stdout
        check(f"mbox message {i}: as the filter makes it", m["text"].encode().rstrip(b"\n") == want.rstrip(b"\n"),
              m["text"][:200])


def check_mboxcl2(work, conf, folder_bin, filter_bin):
    """Every message delimited by its Content-Length, From lines of the
    bodies unquoted: the enriched ones converted whole (the From lines of
    the new message quoted), the others as they were."""
    mbox = os.path.join(work, "home", "mboxcl2")
    originals = []
    with open(mbox, "wb") as f:
        for i, body in enumerate(MBOXCL2_BODIES):
            header, text = body.split(b"\n\n", 1)
            message = b"Subject: cl2 %d\nMessage-ID: <c%d@example.org>\n%s\nContent-Length: %d\n\n%s" % (
                i, i, header, len(text), text)
            originals.append(message)
            f.write(b"From sender@example.org Mon Jan  5 10:00:0%d 2026\n" % i + message + b"\n")
    # the two enriched messages
    fetched = converted_and_fetched(work, conf, folder_bin, mbox, "mboxcl2", 2, len(originals))
    for i, (m, original) in enumerate(zip(fetched, originals)):
        if b"text/enriched" in original:
            converted = subprocess.run([filter_bin], input=original, capture_output=True).stdout
            want = re.sub(rb"^(>*From )", rb">\1", converted, flags=re.MULTILINE)
        else:
            want = original
        # Dovecot shows no Content-Length at the top of a message from an mbox
        end = want.index(b"\n\n")
        want = re.sub(rb"^Content-Length: \d+\n", b"", want[:end + 1], flags=re.MULTILINE) + want[end + 1:]
        check(f"mboxcl2 message {i}: whole, as converted", m["text"].encode() == want, m["text"][:300])


def main():
    folder_bin, filter_bin = sys.argv[1], sys.argv[2]
    tavelmor_bin = sys.argv[3] if len(sys.argv) > 3 else None
    work = tempfile.mkdtemp(prefix="tavelmor-dovecot-")
    os.chmod(work, 0o755)
    conf = os.path.join(work, "dovecot.conf")
    maildir = os.path.join(work, "home", "Maildir")
    started = False
    try:
        for sub in ("run", "state"):
            os.makedirs(os.path.join(work, sub))
        for folder in MAILBOXES:
            for d in ("cur", "new", "tmp"):
                os.makedirs(os.path.join(maildir, folder, d), exist_ok=True)
        for i, (folder, pattern, body, mtime) in enumerate(MESSAGES):
            crlf = body.endswith(b"\r\n")
            end = b"\r\n" if crlf else b"\n"
            data = b"Subject: message %d" % i + end + b"Message-ID: <%d@example.org>" % i + end + body
            name = pattern.format(size=len(data), wsize=len(data) + (0 if crlf else data.count(b"\n")))
            path = os.path.join(maildir, folder, name)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (mtime, mtime))
        for root, dirs, files in os.walk(os.path.join(work, "home")):
            for n in dirs + files:
                os.chown(os.path.join(root, n), MAIL_UID, MAIL_UID)
        os.chown(os.path.join(work, "home"), MAIL_UID, MAIL_UID)
        with open(conf, "w") as f:
            f.write(config(work))

        subprocess.run(["dovecot", "-c", conf], check=True)
        started = True
        before = {mb: fetch(conf, mb) for mb in MAILBOXES.values()}
        check("dovecot indexed every message before", sum(map(len, before.values())) == len(MESSAGES))

        run = subprocess.run([folder_bin, "-v", os.path.join(work, "home", "Maildir")], capture_output=True)
        check("tavelmor-folder exits 0", run.returncode == 0, run.stderr.decode())
        check("tavelmor-folder converts the four enriched messages and the multipart", b" 5 converted" in run.stderr,
              run.stderr.decode())

        for folder, mailbox in MAILBOXES.items():
            after = fetch(conf, mailbox)
            old = {m["hdr.message-id"]: m for m in before[mailbox]}
            check(f"{mailbox}: the same number of messages", len(after) == len(before[mailbox]))
            for m in after:
                mid = m["hdr.message-id"]
                was = old.get(mid)
                check(f"{mailbox} {mid}: still there", was is not None)
                if was is None:
                    continue
                check(f"{mailbox} {mid}: flags unchanged", m["flags"] == was["flags"], f"{was['flags']} -> {m['flags']}")
                check(f"{mailbox} {mid}: received date unchanged", m["date.received"] == was["date.received"],
                      f"{was['date.received']} -> {m['date.received']}")
                path = message_file(os.path.join(maildir, folder), m["guid"])
                check(f"{mailbox} {mid}: one file for guid {m['guid']}", path is not None)
                if path is None:
                    continue
                with open(path, "rb") as f:
                    data = f.read()
                check(f"{mailbox} {mid}: physical size is the file's", int(m["size.physical"]) == len(data),
                      f"{m['size.physical']} != {len(data)}")
                check(f"{mailbox} {mid}: text is the file's", m["text"].encode() == data)
                converted = m["guid"] != was["guid"]
                if converted:
                    with open(path, "rb") as f:
                        lf = f.read().replace(b"\r\n", b"\n")
                    want = subprocess.run([filter_bin], input=was["text"].encode(), capture_output=True).stdout
                    check(f"{mailbox} {mid}: converted as the filter converts", lf == want)
                check(f"{mailbox} {mid}: converted exactly when enriched or holding an enriched part",
                      converted == ("text/enriched" in was["text"] and "multipart/signed" not in was["text"]))
        if tavelmor_bin:
            one_message_by_tavelmor(conf, maildir, tavelmor_bin)
        check_mbox(work, conf, folder_bin, filter_bin)
        check_mboxcl2(work, conf, folder_bin, filter_bin)
        with open(os.path.join(work, "dovecot.log")) as f:
            trouble = [line for line in f if LOG_TROUBLE.search(line)]
        check("dovecot's log has no mismatch or corruption line", not trouble, "".join(trouble))
    finally:
        if started:
            subprocess.run(["doveadm", "-c", conf, "stop"], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)
    return finish("dovecot")


if __name__ == "__main__":
    sys.exit(main())
