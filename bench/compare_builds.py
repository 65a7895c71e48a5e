#!/usr/bin/env python3
"""Runs two builds of the programs over the same inputs and reports every
output that differs: for a change to the renderers that must not change a
byte (a faster loop, code moved).

    bench/compare_builds.py OLD_BUILD_DIR NEW_BUILD_DIR [--count N] [--seed S] [--large]

Inputs: the fixtures (tests/fixtures/*.eml) and the fuzz corpus through
tavelmor-filter with no option, -nohtml and -crlf; N generated bodies (2000
by default) through tavelmor-show -plain, -html and -ansi, and one in eight
of them with -richtext too. The bodies are made of the tags of the
vocabulary in any letter case, cut off anywhere, color parameters of every
shape, "<<", ">", "&", runs of line feeds, zero bytes, CR, bytes from 0x80
and long runs of text, so the renderers' edges at 16 and 64 bytes and at
the body's end all come up. Exit status 0 when every output and exit code
is the same, 1 otherwise.

--large adds whole messages large enough that their parts are not kept in
memory while measured (over 512 KiB of body, renderings over 1 MiB), through
tavelmor-filter with no option and -nohtml, stored with line feeds and with
CR LF: each body kind of tavelmor_bench_gen (from NEW_BUILD_DIR/bench, a
build with TAVELMOR_BENCH=ON) at 700 KB and 2.5 MB, and mixed bodies whose
turn comes late: a long line, a byte above 127 shown or hidden, a line that
reads as a delimiter, a paragraph break hidden in nofill parameter text, a
color, each after more than 1 MiB of short lines.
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


def late_bodies():
    """Bodies of more than 1 MiB of short lines, each with one turn near its
    end, and the same turn at the start."""
    lead = b"".join(b"word <bold>and</bold> more words &amp; text\n" * 5 + b"\n" for _ in range(5200))
    turns = {
        "long line": b"x" * 1500 + b"\n\n",
        "long line of entities": b"&" * 400 + b"\n\n",
        "high byte": b"caf\xe9\n\n",
        "high byte in parameter text": b"<param>\xe9</param>\n\n",
        "delimiter line": b"\n--\n-- x\n------=_\n\n",
        "hidden break": b"<nofill>" + b"y" * 600 + b"<param>\n\n</param>" + b"z" * 600 + b"</nofill>\n\n",
        "color": b"<color><param>red</param>" + b"c" * 900 + b"</color>\n\n",
    }
    for name, turn in turns.items():
        yield f"{name}, late", lead + turn + b"end\n"
        yield f"{name}, early", turn + lead
    # no markup at all
    yield "plain lines, long line late", b"short line\n\n" * 100000 + b"y" * 1200


def large_inputs(new):
    """Whole messages for --large, labelled."""
    header = b"From: a@example.org\nSubject: large\nContent-Type: text/enriched\n\n"
    inputs = [(label, header + body) for label, body in late_bodies()]
    generator = os.path.join(new, "bench", "tavelmor_bench_gen")
    if os.path.exists(generator):
        for kind in ("text", "prose", "tags", "lines", "long-lines", "richtext"):
            for size in (700 << 10, 5 << 19):
                path = os.path.join(new, "compare-large.eml")
                subprocess.run([generator, str(size), path, "--lf", f"--kind={kind}"], check=True)
                with open(path, "rb") as f:
                    inputs.append((f"{kind}, {size} bytes", f.read()))
                os.remove(path)
    else:
        print(f"--large: {generator} is missing (build with TAVELMOR_BENCH=ON); generated kinds left out")
    for label, data in list(inputs):
        inputs.append((label + ", CR LF", data.replace(b"\n", b"\r\n")))
    return inputs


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
    parser.add_argument("--large", action="store_true")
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

    large = large_inputs(options.new) if options.large else []
    for label, data in large:
        for args in ([], ["-nohtml"]):
            jobs.append((options.old, options.new, "tavelmor-filter", args, data, label))

    differ = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        for note in pool.map(compare, jobs):
            if note:
                differ.append(note)
    for note in differ[:40]:
        print(note)
    print(f"{len(jobs)} runs on {len(files)} files, {options.count} bodies and {len(large)} large messages: "
          f"{len(differ)} differ")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
