#!/usr/bin/env python3
"""Delivery through Dovecot's LMTP with the README's Sieve recipe.

A Dovecot of its own (see dovecot_server.py) takes the README's settings
(tests/delivery/recipes/90-tavelmor.conf, with the test's paths) and the
README's Sieve script (tests/delivery/recipes/tavelmor.sieve, compiled with
sievec as the README says), and the Pigeonhole filter extension runs
tavelmor-filter from a directory of its own. The test speaks LMTP to it on
127.0.0.1, delivering a table of messages into the user's Maildir (one
through dovecot-lda, the local delivery agent, instead), and reads them
back over IMAP. An enriched message must come out as the
converted multipart/alternative (three parts, the original as delivered
last, byte for byte but for the line ends), exactly as tavelmor-filter
makes it of that original; every other message must come out as it went
in; Dovecot's log must hold no error.

    tests/servers/lmtp_sieve_test.py TAVELMOR_FILTER
"""
import email
import email.policy
import os
import re
import shutil
import smtplib
import subprocess
import sys

from dovecot_server import RECIPES, Dovecot, check, finish, recipe, fetch_all

LDA = "/usr/lib/dovecot/dovecot-lda"
BOUNDARY = b"gqistsuod1rarnirtsm2dazagnwrt3mkdplagni4vsmobarag5irasgohar6gncrxsmod7"

# Header lines Dovecot's LMTP adds to a message before Sieve sees it.
TRACE = re.compile(rb"^(Return-Path|Received|Delivered-To):|^[ \t]")


def message(n, subject, rest):
    return b"Subject: %s\nMessage-ID: <%d@example.org>\nMIME-Version: 1.0\n%s" % (subject, n, rest)


def big_body():
    # above 1 MiB, so the filter renders it in pieces, and well past a pipe's buffer
    line = b"<bold>Many</bold> lines of <italic>enriched</italic> text, <<one> after another.\n"
    return line * (1_300_000 // len(line))


def cases(filter_bin):
    """name, message (LF line ends), what the user's mailbox holds then, and
    a text the plain part must hold."""
    enriched = message(1, b"enriched", b"Content-Type: text/enriched; charset=us-ascii\n\n"
                       b"<bold>Hello</bold>, <italic>enriched</italic> world.\n\n<excerpt>quoted</excerpt>\n"
                       b".a line that LMTP dot-stuffs\n")
    converted = subprocess.run([filter_bin], input=message(4, b"converted before", b"Content-Type: text/enriched\n\n"
                                                           b"<underline>once</underline>\n"),
                               capture_output=True, check=True).stdout
    return [
        ("enriched", enriched, "converted", "HELLO, ENRICHED world."),
        ("enriched by the LDA", message(8, b"by the LDA", b"Content-Type: text/enriched\n\n<bold>local</bold>\n"),
         "converted", "LOCAL"),
        ("quoted-printable", message(2, b"qp", b"Content-Type: text/enriched; charset=iso-8859-1\n"
                                     b"Content-Transfer-Encoding: quoted-printable\n\n<bold>Gr=FC=DFe</bold> =3D x\n"),
         "converted", "GR\u00fc\u00dfE = x"),
        ("large", message(3, b"large", b"Content-Type: text/enriched\n\n" + big_body()), "converted", "MANY lines"),
        ("converted before", converted, "unchanged", None),
        ("plain", message(5, b"plain", b"Content-Type: text/plain\n\n<bold>not enriched</bold>\n"), "unchanged", None),
        ("no content type", b"Subject: none\nMessage-ID: <6@example.org>\n\n<bold>no type</bold>\n", "unchanged", None),
        ("enriched part of a multipart/mixed",
         message(9, b"nested", b"Content-Type: multipart/mixed; boundary=XX\n\n--XX\n"
                 b"Content-Type: text/plain\n\nsee below\n--XX\nContent-Type: text/enriched\n\n"
                 b"<bold>inner</bold> part\n--XX--\n"), "nested", "INNER part"),
        ("mixed", message(7, b"mixed", b"Content-Type: multipart/mixed; boundary=XX\n\n--XX\n"
                          b"Content-Type: text/plain\n\nplain part\n--XX--\n"), "unchanged", None),
    ]


def original_part(data):
    """The last part of a converted message: the bytes after its third
    delimiter line, up to the line end before the closing delimiter."""
    start = data.rfind(b"\n--" + BOUNDARY + b"\n")
    end = data.rfind(b"\n--" + BOUNDARY + b"--")
    return data[start + len(BOUNDARY) + 4:end] if 0 <= start < end else None


def delivered(stored, sent):
    """The message as Dovecot handed it to the filter: the trace lines it
    put before the message, then the message as sent."""
    start = stored.find(sent[:sent.index(b"\n") + 1])
    trace = stored[:max(start, 0)]
    return trace, trace + sent


def alternatives(name, entity, plain_text):
    """Checks a converted entity's three parts; its media type first."""
    check(f"{name}: multipart/alternative", entity.get_content_type() == "multipart/alternative",
          entity.get_content_type())
    parts = list(entity.iter_parts()) if entity.is_multipart() else []
    check(f"{name}: text/plain, text/html, text/enriched", [p.get_content_type() for p in parts] ==
          ["text/plain", "text/html", "text/enriched"], str([p.get_content_type() for p in parts]))
    if parts:
        check(f"{name}: the plain part holds {plain_text!r}", plain_text in parts[0].get_content())


def check_delivered(name, stored, sent, outcome, plain_text, filter_bin):
    trace, as_delivered = delivered(stored, sent)
    check(f"{name}: before the message only Dovecot's trace lines",
          all(TRACE.match(line) for line in trace.splitlines()), trace.decode(errors="replace"))
    again = subprocess.run([filter_bin], input=as_delivered, capture_output=True).stdout
    check(f"{name}: the message is what tavelmor-filter makes of it as delivered", stored == again)
    if outcome == "unchanged":
        check(f"{name}: delivered as it was sent", stored == as_delivered)
        return
    parsed = email.message_from_bytes(stored, policy=email.policy.default)
    check(f"{name}: no defects", not any(p.defects for p in parsed.walk()),
          str([p.defects for p in parsed.walk()]))
    if outcome == "converted":
        alternatives(name, parsed, plain_text)
        original = as_delivered
    else:  # the enriched second part of a multipart/mixed
        parts = list(parsed.iter_parts()) if parsed.is_multipart() else []
        check(f"{name}: multipart/mixed of two parts", parsed.get_content_type() == "multipart/mixed" and
              len(parts) == 2, parsed.get_content_type())
        if len(parts) == 2:
            check(f"{name}: the first part as it was", parts[0].get_content_type() == "text/plain")
            alternatives(f"{name}, second part", parts[1], plain_text)
        original = sent[sent.rindex(b"\n--XX\n") + 6:sent.rindex(b"\n--XX--")]
    check(f"{name}: the original last, byte for byte", original_part(stored) == original)


def main():
    filter_bin = os.path.abspath(sys.argv[1])
    server = None
    try:
        server = Dovecot(lmtp=True)
        bin_dir = server.path("sieve-filter")
        sieve_dir = server.path("sieve")
        os.makedirs(bin_dir)
        os.makedirs(sieve_dir)
        # installed where the mail user may run it, and linked into the
        # filter directory as the README does
        os.makedirs(server.path("bin"))
        installed = shutil.copy(filter_bin, server.path("bin", "tavelmor-filter"))
        os.symlink(installed, os.path.join(bin_dir, "tavelmor-filter"))
        script = os.path.join(sieve_dir, "tavelmor.sieve")
        shutil.copy(os.path.join(RECIPES, "tavelmor.sieve"), script)
        server.extra = recipe("90-tavelmor.conf", {
            "/usr/local/lib/dovecot/sieve-filter": bin_dir,
            "/etc/dovecot/sieve/tavelmor.sieve": script,
        })
        server.start()
        compiled = subprocess.run(["sievec", "-c", server.conf, script], capture_output=True, text=True)
        check("sievec compiles the README's script", compiled.returncode == 0, compiled.stderr)

        table = cases(filter_bin)
        with smtplib.LMTP("127.0.0.1", server.lmtp_port, timeout=60) as lmtp:
            for name, sent, _, _ in table:
                if name.endswith("by the LDA"):
                    lda = subprocess.run([LDA, "-c", server.conf, "-d", "tester", "-f", "sender@example.org"],
                                         input=sent, capture_output=True)
                    check(f"{name}: delivered", lda.returncode == 0, lda.stderr.decode(errors="replace"))
                    continue
                # on the wire with CR LF, as an MTA hands it on
                refused = lmtp.sendmail("sender@example.org", ["tester@example.org"],
                                        sent.replace(b"\n", b"\r\n"))
                check(f"{name}: LMTP accepts it", not refused, str(refused))

        client = server.imap()
        stored = fetch_all(client, "INBOX")
        client.logout()
        check("every message delivered once", len(stored) == len(table), f"{len(stored)} of {len(table)}")
        by_id = {}
        for m in stored.values():
            found = re.search(rb"^Message-ID: (<[^>]*>)", m["data"], re.MULTILINE)
            if found:
                by_id.setdefault(found.group(1), []).append(m["data"].replace(b"\r\n", b"\n"))
        for name, sent, outcome, plain_text in table:
            mid = re.search(rb"^Message-ID: (<[^>]*>)", sent, re.MULTILINE).group(1)
            got = by_id.get(mid, [])
            check(f"{name}: in the mailbox once", len(got) == 1, f"{len(got)} times")
            if len(got) != 1:
                continue
            check_delivered(name, got[0], sent, outcome, plain_text, filter_bin)
        errors = [line for line in server.log().splitlines() if re.search(r"Error|Warning|Fatal|Panic", line)]
        check("dovecot's log has no error or warning", not errors, "\n".join(errors))
    finally:
        if server is not None:
            server.stop()
    return finish("lmtp and sieve")


if __name__ == "__main__":
    sys.exit(main())
