"""Shared by the folder tests written in Python: a tally of checks that
names each failure, and the summary line that ends a script."""
import sys

failures = []


def check(name, ok, detail=""):
    if not ok:
        failures.append(name)
        print(f"FAIL: {name} {detail}", file=sys.stderr)


def finish(label):
    """Prints the tally; the exit status is that of "no check failed"."""
    print(f"{label}: {'failed' if failures else 'passed'} ({len(failures)} failed checks)")
    return 1 if failures else 0
