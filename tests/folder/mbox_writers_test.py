#!/usr/bin/env python3
"""Writers append to an mbox while tavelmor-folder converts it.

Each writer opens the mbox once the run holds its dot lock, then waits for
the lock it takes (fcntl, flock, or the dot lock and fcntl as delivery
agents take them) and appends one message with O_APPEND. Whatever the
writer, its message must be in the mbox exactly once after the run, with
every message that was there before.

    tests/folder/mbox_writers_test.py TAVELMOR_FOLDER [TRIES]
"""
import fcntl
import mailbox
import os
import shutil
import subprocess
import sys
import tempfile
import time

from folder_checks import check, finish

MESSAGES = 8000


def message(tag, i):
    kind = b"text/enriched" if i % 4 == 0 else b"text/plain"
    return (b"Subject: %s %d\nMessage-ID: <%s-%d@example.org>\nContent-Type: %s\n\n" % (tag, i, tag, i, kind) +
            b"<bold>body</bold> line\n" * 20)


def appended(tag):
    return b"From writer@example.org Mon Jan  5 11:00:00 2026\n" + message(tag, 0) + b"\n"


def fcntl_writer(path, data):
    fd = os.open(path, os.O_WRONLY | os.O_APPEND)
    fcntl.lockf(fd, fcntl.LOCK_EX)
    os.write(fd, data)
    os.close(fd)


def flock_writer(path, data):
    fd = os.open(path, os.O_WRONLY | os.O_APPEND)
    fcntl.flock(fd, fcntl.LOCK_EX)
    os.write(fd, data)
    os.close(fd)


def dot_lock_writer(path, data):
    # opened first, as a delivery agent that has its descriptor already
    fd = os.open(path, os.O_WRONLY | os.O_APPEND)
    lock = path + ".lock"
    while True:
        try:
            os.close(os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))
            break
        except FileExistsError:
            time.sleep(0.01)
    fcntl.lockf(fd, fcntl.LOCK_EX)
    os.write(fd, data)
    os.close(fd)
    os.unlink(lock)


WRITERS = [("fcntl", fcntl_writer), ("flock", flock_writer), ("dot lock and fcntl", dot_lock_writer)]


def main():
    folder_bin = sys.argv[1]
    tries = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    work = tempfile.mkdtemp(prefix="tavelmor-writers-")
    try:
        start = os.path.join(work, "start")
        with open(start, "wb") as f:
            for i in range(MESSAGES):
                f.write(b"From old@example.org Mon Jan  5 10:00:00 2026\n" + message(b"old", i) + b"\n")
        for label, writer in WRITERS:
            for t in range(tries):
                box = os.path.join(work, f"box-{t}")
                os.makedirs(box)
                path = os.path.join(box, "mbox")
                shutil.copy(start, path)
                run = subprocess.Popen([folder_bin, path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                began = time.monotonic()
                while not os.path.exists(path + ".lock") and run.poll() is None and time.monotonic() - began < 20:
                    time.sleep(0.0005)
                tag = b"new-%d" % t
                writer(path, appended(tag))
                err = run.communicate()[1].decode()
                check(f"{label} writer, try {t}: the run exits 0", run.returncode == 0, err)
                ids = {}
                for m in mailbox.mbox(path):
                    ids[m["Message-ID"]] = ids.get(m["Message-ID"], 0) + 1
                mine = f"<{tag.decode()}-0@example.org>"
                check(f"{label} writer, try {t}: the appended message is there once", ids.get(mine) == 1,
                      str(ids.get(mine)))
                check(f"{label} writer, try {t}: every old message is there once",
                      len(ids) == MESSAGES + 1 and all(v == 1 for v in ids.values()))
                shutil.rmtree(box)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return finish("mbox writers during a run")


if __name__ == "__main__":
    sys.exit(main())
