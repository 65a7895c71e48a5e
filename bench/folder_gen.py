#!/usr/bin/env python3
"""Generates the folder benchmark's mail: a Maildir or an mbox of a mix of
messages, 10% text/enriched, the rest text/plain and multipart/mixed, of
about 1 to 12 KB each, the same for the same seed.

    bench/folder_gen.py maildir DIR COUNT
    bench/folder_gen.py mbox FILE BYTES
"""
import os
import random
import sys

WORDS = b"the quick brown fox jumps over lazy dogs while mail servers index folders of old archives".split()


def text(rng, size):
    out = []
    n = 0
    while n < size:
        line = b" ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 12)))
        if rng.random() < 0.02:
            line = b"From " + line  # a body line an mbox must quote
        out.append(line)
        n += len(line) + 1
    return b"\n".join(out) + b"\n"


def enriched(rng, size):
    out = []
    n = 0
    while n < size:
        words = [rng.choice(WORDS) for _ in range(rng.randint(6, 12))]
        i = rng.randrange(len(words))
        tag = rng.choice([b"bold", b"italic", b"underline", b"fixed"])
        words[i] = b"<" + tag + b">" + words[i] + b"</" + tag + b">"
        line = b" ".join(words)
        out.append(line)
        n += len(line) + 1
        if rng.random() < 0.1:
            out.append(b"")
    return b"\n".join(out) + b"\n"


def message(rng, i):
    size = rng.randint(1000, 12000)
    header = (b"Return-Path: <sender%d@example.org>\nFrom: Sender <sender%d@example.org>\n"
              b"To: list@example.org\nSubject: message %d about things\n"
              b"Date: Mon, 5 Jan 2026 10:00:00 +0000\nMessage-ID: <%d@bench.example.org>\nMIME-Version: 1.0\n"
              % (i % 97, i % 97, i, i))
    kind = rng.random()
    if kind < 0.10:
        return header + b"Content-Type: text/enriched; charset=us-ascii\n\n" + enriched(rng, size)
    if kind < 0.55:
        return header + b"Content-Type: text/plain; charset=us-ascii\n\n" + text(rng, size)
    return (header + b"Content-Type: multipart/mixed; boundary=\"b%d\"\n\n--b%d\nContent-Type: text/plain\n\n" % (i, i)
            + text(rng, size // 2) + b"--b%d\nContent-Type: text/enriched\n\n" % i + enriched(rng, size // 2)
            + b"--b%d--\n" % i)


def main():
    kind, path, amount = sys.argv[1], sys.argv[2], int(sys.argv[3])
    rng = random.Random(1998)
    if kind == "maildir":
        for d in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(path, d), exist_ok=True)
        for i in range(amount):
            data = message(rng, i)
            name = b"%d.M%dP%d.bench,S=%d:2,S" % (1600000000 + i, i, i % 1000, len(data))
            with open(os.path.join(path.encode(), b"cur", name), "wb") as f:
                f.write(data)
            os.utime(os.path.join(path.encode(), b"cur", name), (1600000000 + i, 1600000000 + i))
    else:
        written = 0
        i = 0
        with open(path, "wb") as f:
            while written < amount:
                data = b"From sender@example.org Mon Jan  5 10:00:00 2026\n"
                body = message(rng, i).replace(b"\nFrom ", b"\n>From ")
                data += body + b"\n"
                f.write(data)
                written += len(data)
                i += 1


if __name__ == "__main__":
    main()
