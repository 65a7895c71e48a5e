"""What the reader tests share: the program under test run on one message
file, the boundary it gives the parts it makes, and the parse that real
mail software makes of the result.

Each test ends with `run_tests(__doc__)`, which takes the program's path
from the command line and runs that test's cases.
"""

import email
import email.message
import email.policy
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

BOUNDARY = "gqistsuod1rarnirtsm2dazagnwrt3mkdplagni4vsmobarag5irasgohar6gncrxsmod7"
BINARY = ""  # the program under test, from the command line


def convert(data: bytes, no_html: bool) -> bytes:
    """The message file after the program ran on it; it must say nothing
    and exit 0."""
    with tempfile.TemporaryDirectory() as directory:
        path = Path(directory) / "message.eml"
        path.write_bytes(data)
        args = [BINARY] + (["-nohtml"] if no_html else []) + [str(path)]
        run = subprocess.run(args, capture_output=True, check=False)
        if run.returncode != 0 or run.stdout or run.stderr:
            raise AssertionError(f"{args} gave {run.returncode}, printed {run.stdout!r} {run.stderr!r}")
        return path.read_bytes()


def parse(data: bytes) -> email.message.EmailMessage:
    return email.message_from_bytes(data, policy=email.policy.default)


def run_tests(usage: str) -> None:
    """Runs the cases of the script run as the main program: its first
    argument is the program under test, the rest go to unittest."""
    global BINARY
    if len(sys.argv) < 2:
        sys.exit(usage)
    BINARY = sys.argv[1]
    unittest.main(module="__main__", argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
