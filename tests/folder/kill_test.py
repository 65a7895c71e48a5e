#!/usr/bin/env python3
"""SIGKILL at random moments during tavelmor-folder runs.

A Maildir and an mbox are converted once undisturbed (the reference), then
again from the same start many times, each run killed at a random moment.
Right after a kill every message must be there, each the original or its
conversion (a Maildir may hold both names of one message, the pair that the
next run finishes; an mbox is the old one or the new one whole, or its
journal is there for the next run to finish). Then the real procmail
delivers one more message into the mbox, breaking the dot lock that the
killed run left once it is a second old. After one more run the folder must
equal the reference (the mbox with the delivered message at its end): every
message exactly once, no temporary, journal or lock file left. The mbox
rounds run once more the other way: the converted mbox taken back with
-undo, killed, delivered to, and after one more run equal to the original.

    tests/folder/kill_test.py TAVELMOR_FOLDER [ROUNDS]
"""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from folder_checks import check, finish

ENRICHED = b"Content-Type: text/enriched\n\n" + b"<bold>Hello</bold> <italic>world</italic>\nFrom here\n" * 40
PLAIN = b"Content-Type: text/plain\n\n" + b"plain text\n" * 40


def message(i):
    return b"Subject: message %d\nMessage-ID: <%d@example.org>\n" % (i, i) + (ENRICHED if i % 3 == 0 else PLAIN)


def make_maildir(root, count):
    for d in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(root, d))
    for i in range(count):
        d = "new" if i % 5 == 0 else "cur"
        name = f"{1600000000 + i}.M{i}P1.host" + ("" if d == "new" else f",S={len(message(i))}:2,S")
        with open(os.path.join(root, d, name), "wb") as f:
            f.write(message(i))


def make_mbox(path, count):
    with open(path, "wb") as f:
        for i in range(count):
            f.write(b"From sender@example.org Mon Jan  5 10:00:00 2026\n" + message(i) + b"\n")


def tree(root):
    """Every file under root: relative path -> bytes."""
    files = {}
    for base, _, names in os.walk(root):
        for n in names:
            p = os.path.join(base, n)
            with open(p, "rb") as f:
                files[os.path.relpath(p, root)] = f.read()
    return files


def unique(name):
    base = os.path.basename(name).split(":")[0].split(",")[0]
    return base[: -len(".tavelmor")] if base.endswith(".tavelmor") else base


def run(folder_bin, path, options=()):
    return subprocess.run([folder_bin, "-j", "4", *options, path], capture_output=True)


def killed_run(folder_bin, path, longest, options=()):
    process = subprocess.Popen([folder_bin, "-j", "4", *options, path], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    time.sleep(random.uniform(0, longest))
    process.send_signal(signal.SIGKILL)
    process.wait()


def maildir_rounds(folder_bin, work, rounds):
    start = os.path.join(work, "start")
    make_maildir(start, 600)
    reference = os.path.join(work, "reference")
    shutil.copytree(start, reference)
    began = time.monotonic()
    check("maildir: the reference run exits 0", run(folder_bin, reference).returncode == 0)
    longest = time.monotonic() - began
    want = tree(reference)
    originals = {unique(k): v for k, v in tree(start).items()}
    converted = {unique(k): v for k, v in want.items()}
    for r in range(rounds):
        box = os.path.join(work, f"maildir-{r}")
        shutil.copytree(start, box)
        killed_run(folder_bin, box, longest)
        got = tree(box)
        seen = {}
        for name, data in got.items():
            if name.startswith("tmp/"):
                continue
            u = unique(name)
            seen[u] = seen.get(u, 0) + 1
            check(f"maildir round {r}: {name} is the original or its conversion",
                  data in (originals.get(u), converted.get(u)))
        check(f"maildir round {r}: every message is there after the kill", set(seen) == set(originals),
              f"{len(seen)} of {len(originals)}")
        check(f"maildir round {r}: at most the pair of one message per worker",
              sum(1 for c in seen.values() if c > 1) <= 4)
        again = run(folder_bin, box)
        check(f"maildir round {r}: the next run exits 0", again.returncode == 0, again.stderr.decode())
        got = tree(box)
        check(f"maildir round {r}: after one more run, every message once, as the reference has it", got == want,
              f"{sorted(set(got) ^ set(want))[:4]}")
        shutil.rmtree(box)


def deliver(work, box, r):
    """One text/plain message delivered by procmail; the bytes it appends."""
    rc = os.path.join(work, "procmailrc")
    with open(rc, "w") as f:
        # a dot lock a second old is taken for a leftover and broken
        f.write(f"MAILDIR={work}\nLOCKSLEEP=1\nLOCKTIMEOUT=1\nSUSPEND=0\n:0:\n{box}\n")
    envelope = b"From late@example.org Mon Jan  5 12:00:00 2026\n"
    body = b"Subject: late %d\nMessage-ID: <late-%d@example.org>\nContent-Type: text/plain\n\nlate\n" % (r, r)
    done = subprocess.run(["procmail", "-m", rc], input=envelope + body, capture_output=True)
    check(f"mbox round {r}: procmail delivers", done.returncode == 0, done.stderr.decode())
    return envelope + body + b"\n"


def mbox_rounds(folder_bin, work, rounds, undo=False):
    """Converting rounds, or with `undo` rounds that take the converted
    mbox back to the original."""
    options = ["-undo"] if undo else []
    way = "mbox -undo" if undo else "mbox"
    start = os.path.join(work, "start-mbox")
    if not os.path.exists(start):
        make_mbox(start, 4000)
    converted = os.path.join(work, "converted-mbox")
    if not os.path.exists(converted):
        shutil.copy(start, converted)
        check("mbox: the converting run exits 0", run(folder_bin, converted).returncode == 0)
    if undo:
        start, converted = converted, start
    reference_dir = os.path.join(work, "reference-mbox")
    os.makedirs(reference_dir)
    reference = os.path.join(reference_dir, "mbox")
    shutil.copy(start, reference)
    began = time.monotonic()
    check(f"{way}: the reference run exits 0", run(folder_bin, reference, options).returncode == 0)
    longest = time.monotonic() - began
    with open(start, "rb") as f:
        original = f.read()
    with open(reference, "rb") as f:
        want = f.read()
    with open(converted, "rb") as f:
        check(f"{way}: the reference run gives the other mbox", want == f.read())
    shutil.rmtree(reference_dir)
    journals = 0
    for r in range(rounds):
        box_dir = os.path.join(work, f"mbox-{r}")
        os.makedirs(box_dir)
        box = os.path.join(box_dir, "mbox")
        shutil.copy(start, box)
        killed_run(folder_bin, box, longest, options)
        with open(box, "rb") as f:
            got = f.read()
        journal = os.path.exists(os.path.join(box_dir, ".mbox.tavelmor-journal"))
        journals += journal
        check(f"{way} round {r}: the old mbox or the new one, whole, or a journal, after the kill",
              journal or got in (original, want))
        delivered = deliver(work, box, r)
        again = run(folder_bin, box, options)
        check(f"{way} round {r}: the next run exits 0", again.returncode == 0, again.stderr.decode())
        with open(box, "rb") as f:
            check(f"{way} round {r}: after one more run, as the reference with the delivered message",
                  f.read() == want + delivered)
        check(f"{way} round {r}: no lock or temporary file left", os.listdir(box_dir) == ["mbox"],
              str(os.listdir(box_dir)))
        shutil.rmtree(box_dir)
    print(f"{way}: {journals} of {rounds} kills left a journal that the next run finished")


def main():
    folder_bin = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 12
    seed = int(os.environ.get("KILL_TEST_SEED", time.time_ns() % 100000))
    random.seed(seed)
    work = tempfile.mkdtemp(prefix="tavelmor-kill-")
    try:
        maildir_rounds(folder_bin, work, rounds)
        mbox_rounds(folder_bin, work, rounds)
        mbox_rounds(folder_bin, work, rounds, undo=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return finish(f"kill tests (seed {seed})")


if __name__ == "__main__":
    sys.exit(main())
