#!/usr/bin/env python3
"""Runs two builds of the programs over the same inputs and reports every
output that differs: for a change to the renderers that must not change a
byte (a faster loop, code moved).

    bench/compare_builds.py OLD_BUILD_DIR NEW_BUILD_DIR [--count N] [--seed S]

Inputs: the fixtures (tests/fixtures/*.eml) and the fuzz corpus through
tavelmor-filter with no option, -nohtml and -crlf; N generated bodies (2000
by default) through tavelmor-show -plain, -html and -ansi, and one in eight
of them with -richtext too. The bodies are made of the tags of the
vocabulary in any letter case, cut off anywhere, color parameters of every
shape, "<<", ">", "&", runs of line feeds, zero bytes, CR, bytes from 0x80
and long runs of text, so the renderers' edges at 16 and 64 bytes and at
the body's end all come up. Exit status 0 when every output and exit code
is the same, 1 otherwise.
"""
import argparse
import concurrent.futures
import os
import random
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

NAMES = ["bold", "italic", "underline", "fixed", "bigger", "smaller", "color", "param", "nofill",
         "excerpt", "center", "flushleft", "flushright", "flushboth", "x-unknown", "boldface", "lt", "nl"]
COLORS = ["red", "Blue", "0000,8000,ffff", "ffff,,0", "1,2", "  green ", "magentaX", "fffff,1,2,3",
          "0000,0000,ffff", ""]


def piece(rng):
    """One piece of a body."""
    k = rng.randrange(16)
    if k < 5:
        name = rng.choice(NAMES)
        name = "".join(c.upper() if rng.random() < 0.2 else c for c in name)
        tag = "<" + ("/" if rng.random() < 0.4 else "") + name + rng.choice([">", ">", ">", " x>", ""])
        return tag
    if k == 5:
        return "<color><param>" + rng.choice(COLORS) + "</param>"
    if k == 6:
        return rng.choice(["<<", ">", "&", "&amp;", "AT&T", "&&", "<<<", "<>"])
    if k == 7:
        return "\n" * rng.choice([1, 1, 2, 3, 4, 7, 9, 17, 40])
    if k == 8:
        return rng.choice(["\0", "\r", "\r\n", "\t", "\x1b[31m", "\x7f"])
    if k == 9:
        return bytes(rng.randrange(0x80, 0x100) for _ in range(rng.randrange(1, 5))).decode("latin-1")
    if k == 10:
        return "x" * rng.choice([15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 300])
    if k == 11:
        return rng.choice(["<param>", "</param>", "<nofill>", "</nofill>"])
    return rng.choice(["word ", "a", "The quick brown fox ", "jumps", " over", "Tom & Jerry "])


def body(rng):
    text = "".join(piece(rng) for _ in range(rng.randrange(0, 60)))
    # cut off anywhere, often inside a tag
    if text and rng.random() < 0.5:
        text = text[: rng.randrange(len(text) + 1)]
    return text.encode("latin-1")


def run(build, program, args, data):
    try:
        result = subprocess.run([os.path.join(build, program)] + args, input=data, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, timeout=60)
    except subprocess.TimeoutExpired:
        return "did not end in 60 s", b""
    return result.returncode, result.stdout


def compare(job):
    old, new, program, args, data, label = job
    a = run(old, program, args, data)
    b = run(new, program, args, data)
    return None if a == b else f"{label}: {program} {' '.join(args)} differs (exit {a[0]} and {b[0]})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--count", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()

    jobs = []
    files = []
    for directory in (os.path.join(ROOT, "tests", "fixtures"), os.path.join(ROOT, "fuzz", "corpus")):
        for name in sorted(os.listdir(directory)):
            path = os.path.join(directory, name)
            if os.path.isfile(path) and not name.endswith(".expected"):
                files.append(path)
    for path in files:
        with open(path, "rb") as f:
            data = f.read()
        for args in ([], ["-nohtml"], ["-crlf"]):
            jobs.append((options.old, options.new, "tavelmor-filter", args, data, os.path.relpath(path, ROOT)))
    rng = random.Random(options.seed)
    for i in range(options.count):
        data = body(rng)
        modes = [["-plain"], ["-html"], ["-ansi"]]
        if i % 8 == 0:
            modes += [["-richtext", "-plain"], ["-richtext", "-html"]]
        for args in modes:
            jobs.append((options.old, options.new, "tavelmor-show", args, data, f"body {i} (seed {options.seed})"))

    differ = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        for note in pool.map(compare, jobs):
            if note:
                differ.append(note)
    for note in differ[:40]:
        print(note)
    print(f"{len(jobs)} runs on {len(files)} files and {options.count} bodies: {len(differ)} differ")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
