#!/usr/bin/env python3
"""procmail delivers into an mbox while tavelmor-folder converts it.

Deliveries through the real procmail (its own rc file under a temporary
directory, the mbox recipe with a local lock file) start before a run and
go on until after it ends. Afterwards every delivered message must be in
the mbox exactly once, and every message that was there before too.

    tests/folder/procmail_parallel_test.py TAVELMOR_FOLDER
"""
import mailbox
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from folder_checks import check, finish



def message(tag, i):
    kind = b"text/enriched" if i % 4 == 0 else b"text/plain"
    return (b"Subject: %s %d\nMessage-ID: <%s-%d@example.org>\nContent-Type: %s\n\n" % (tag, i, tag, i, kind) +
            b"<bold>body</bold> line\n" * 30)


def main():
    folder_bin = sys.argv[1]
    work = tempfile.mkdtemp(prefix="tavelmor-procmail-")
    try:
        mbox_path = os.path.join(work, "mbox")
        with open(mbox_path, "wb") as f:
            for i in range(20000):
                f.write(b"From old@example.org Mon Jan  5 10:00:00 2026\n" + message(b"old", i) + b"\n")
        rc = os.path.join(work, "procmailrc")
        with open(rc, "w") as f:
            # LOCKSLEEP: a waiting delivery retries the lock file every second
            f.write(f"MAILDIR={work}\nLOGFILE={work}/procmail.log\nLOCKSLEEP=1\n:0:\n{mbox_path}\n")

        delivered = []
        errors = []
        running = threading.Event()
        running.set()

        def deliver(worker):
            i = 0
            # deliveries go on for a moment after the run has ended
            while running.is_set() or i < 5:
                tag = b"new%d" % worker
                envelope = b"From %s@example.org Mon Jan  5 11:00:00 2026\n" % tag
                done = subprocess.run(["procmail", "-m", rc], input=envelope + message(tag, i), capture_output=True)
                if done.returncode != 0:
                    errors.append(done.stderr.decode())
                delivered.append(b"<%s-%d@example.org>" % (tag, i))
                i += 1

        threads = [threading.Thread(target=deliver, args=(w,)) for w in range(4)]
        for t in threads:
            t.start()
        time.sleep(0.3)
        run = subprocess.run([folder_bin, mbox_path], capture_output=True)
        running.clear()
        for t in threads:
            t.join()
        check("tavelmor-folder exits 0", run.returncode == 0, run.stderr.decode())
        check("procmail delivered without trouble", not errors, "".join(errors[:3]))
        check("deliveries happened", len(delivered) >= 20, str(len(delivered)))

        ids = {}
        for m in mailbox.mbox(mbox_path):
            mid = m["Message-ID"]
            ids[mid] = ids.get(mid, 0) + 1
        for mid in delivered:
            check(f"delivered {mid.decode()} is there once", ids.get(mid.decode()) == 1, str(ids.get(mid.decode())))
        old = [f"<old-{i}@example.org>" for i in range(20000)]
        check("every old message is there once", all(ids.get(mid) == 1 for mid in old))
        check("nothing else is there", len(ids) == len(delivered) + len(old))
        # a second run converts what was delivered meanwhile, and loses nothing either
        again = subprocess.run([folder_bin, mbox_path], capture_output=True)
        check("a second run exits 0", again.returncode == 0, again.stderr.decode())
        check("the mbox holds the same messages after it", len(mailbox.mbox(mbox_path)) == len(ids))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return finish("procmail in parallel")


if __name__ == "__main__":
    sys.exit(main())
