#!/usr/bin/env python3
"""Converted messages' HTML parts in a real browser: headless Chromium.

Messages whose sender tries to run a script (header lines that parsers read
otherwise than the converter, a UTF-7 body and subject) are converted; each
text/html part, as Python's email package finds it, is loaded into Chromium
as a data: URL with the charset its part header declares, and the DOM
Chromium dumps must show that the probe script never ran. A control page
that holds the probe as real markup shows that it runs when it can.

Usage: chromium_test.py PATH_TO_TAVELMOR
"""

import base64
import email
import email.policy
import subprocess
import sys
import tempfile
from pathlib import Path

PROBE = "document.documentElement.setAttribute('data-ran','yes')"
RAN = 'data-ran="yes"'
SCRIPT = f"<script>{PROBE}</script>"
UTF7_SCRIPT = "+ADw-script+AD4-" + PROBE.replace("'", "+ACc-") + "+ADw-/script+AD4-"

MESSAGES = {
    "stray header line": ("Subject: probe\nMIME-Version: 1.0\nContent-Type: text/enriched; charset=us-ascii\n"
                          f"junk\nX-B: {SCRIPT}\n\n<bold>hi</bold>\n").encode(),
    "carriage return before a field": (
        "Subject: probe\nX-A: a\rContent-Transfer-Encoding: quoted-printable\nMIME-Version: 1.0\n"
        "Content-Type: text/enriched; charset=us-ascii\n\n=3Cscript=3E" + PROBE + "=3C/script=3E\n").encode(),
    "utf-7 body and subject": (f"Subject: +ADw-/title+AD4-{UTF7_SCRIPT}\nMIME-Version: 1.0\n"
                               f"Content-Type: text/enriched; charset=utf-7\n\n{UTF7_SCRIPT}\n").encode(),
}


def chromium_dom(html: bytes, charset: str, profile: Path) -> str:
    url = f"data:text/html;charset={charset};base64," + base64.b64encode(html).decode()
    run = subprocess.run(
        ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         f"--user-data-dir={profile}", "--virtual-time-budget=2000", "--dump-dom", url],
        capture_output=True, timeout=120, check=False)
    if run.returncode != 0 or "<html" not in run.stdout.decode("utf-8", "replace"):
        raise AssertionError(f"chromium gave {run.returncode}: {run.stderr.decode(errors='replace')[-2000:]}")
    return run.stdout.decode("utf-8", "replace")


def converted(binary: str, data: bytes) -> bytes:
    with tempfile.TemporaryDirectory() as directory:
        path = Path(directory) / "message.eml"
        path.write_bytes(data)
        subprocess.run([binary, "-q", str(path)], check=True)
        return path.read_bytes()


def main() -> int:
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    failures = 0
    with tempfile.TemporaryDirectory() as directory:
        profile = Path(directory)
        # the control: the probe runs where it is real markup
        control = chromium_dom(f"<html><body>{SCRIPT}</body></html>".encode(), "utf-8", profile / "control")
        if RAN not in control:
            print("FAIL control: the probe did not run in a page that holds it as markup")
            failures += 1
        for name, data in MESSAGES.items():
            message = email.message_from_bytes(converted(sys.argv[1], data), policy=email.policy.default)
            documents = [part for part in message.walk() if part.get_content_type() == "text/html"]
            if not documents:
                print(f"FAIL {name}: no HTML part found")
                failures += 1
            for index, part in enumerate(documents):
                dom = chromium_dom(part.get_payload(decode=True), part.get_content_charset() or "us-ascii",
                                   profile / f"{name.replace(' ', '-')}-{index}")
                ok = RAN not in dom
                print(f"{'ok  ' if ok else 'FAIL'} {name}: the probe did not run")
                failures += not ok
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
