"""A Dovecot of its own for a test: configuration, sockets, state, log and
mail under a temporary directory, IMAP (and LMTP when asked) on 127.0.0.1
at ports free when it starts, one mail user "tester" whose mail belongs to
an ordinary uid (Dovecot refuses to deliver as root), a password made up
for the run. It needs root to start, and stops when the test is done.
"""
import ctypes
import imaplib
import os
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "folder"))
from folder_checks import check, finish  # noqa: E402,F401  (shared by the server tests)

MAIL_UID = 65534
PR_SET_PDEATHSIG = 1
USER = "tester"
LOG_TROUBLE = re.compile(r"mismatch|corrupt|broken|Panic|Fatal", re.IGNORECASE)
RECIPES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "delivery", "recipes")


def recipe(name, replacements):
    """A recipe from tests/delivery/recipes/ (the README shows each), with
    the paths and names it gives for a real system replaced by the test's
    own; each one replaced must stand in it exactly once."""
    with open(os.path.join(RECIPES, name)) as f:
        text = f.read()
    for old, new in replacements.items():
        if text.count(old) != 1:
            raise SystemExit(f"recipe {name}: {old!r} stands in it {text.count(old)} times, not once")
        text = text.replace(old, new)
    return text


def stop_with_parent():
    """In the child before it runs Dovecot: a test that is killed takes its
    server with it (the master stops its processes on SIGTERM)."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Dovecot:
    def __init__(self, lmtp=False, extra=""):
        # a test stopped by SIGTERM stops its server and removes its files too
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
        self.work = tempfile.mkdtemp(prefix="tavelmor-server-")
        os.chmod(self.work, 0o755)
        self.conf = os.path.join(self.work, "dovecot.conf")
        self.home = os.path.join(self.work, "home")
        self.maildir = os.path.join(self.home, "Maildir")
        self.password = secrets.token_hex(12)
        self.lmtp = lmtp
        self.extra = extra
        self.started = False
        for sub in ("run", "state", "home"):
            os.makedirs(os.path.join(self.work, sub))
        os.chown(self.home, MAIL_UID, MAIL_UID)

    def path(self, *names):
        return os.path.join(self.work, *names)

    def config(self):
        lmtp = f"""service lmtp {{
  inet_listener lmtp {{
    address = 127.0.0.1
    port = {self.lmtp_port}
  }}
}}
""" if self.lmtp else ""
        return f"""base_dir = {self.work}/run
state_dir = {self.work}/state
log_path = {self.work}/dovecot.log
protocols = imap{" lmtp" if self.lmtp else ""}
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_username_format = %Ln
mail_location = maildir:~/Maildir
service anvil {{
  chroot =
}}
service imap-login {{
  chroot =
  inet_listener imap {{
    address = 127.0.0.1
    port = {self.imap_port}
  }}
  inet_listener imaps {{
    port = 0
  }}
}}
{lmtp}userdb {{
  driver = static
  args = uid={MAIL_UID} gid={MAIL_UID} home={self.home}
}}
passdb {{
  driver = static
  args = password={self.password}
}}
{self.extra}"""

    def start(self):
        """Starts on ports that were free a moment before; a port taken in
        that moment by another program makes it try again on others. The
        master runs in the foreground as this process's child."""
        for _ in range(5):
            self.imap_port, self.lmtp_port = free_port(), free_port()
            with open(self.conf, "w") as f:
                f.write(self.config())
            with open(self.path("master.out"), "w") as out:
                self.master = subprocess.Popen(["dovecot", "-F", "-c", self.conf], stdout=out, stderr=out,
                                               preexec_fn=stop_with_parent)
            self.started = True
            if self.wait_listening():
                return
            self.stop_master()
            time.sleep(0.2)
        with open(self.path("master.out")) as f:
            raise SystemExit(f"dovecot did not start: {f.read()}{self.log()}")

    def wait_listening(self):
        ports = [self.imap_port] + ([self.lmtp_port] if self.lmtp else [])
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.master.poll() is None:
            try:
                for port in ports:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return True
            except OSError:
                time.sleep(0.05)
        return False

    def imap(self):
        client = imaplib.IMAP4("127.0.0.1", self.imap_port, timeout=30)
        client.login(USER, self.password)
        return client

    def log(self):
        try:
            with open(self.path("dovecot.log")) as f:
                return f.read()
        except OSError:
            return ""

    def log_trouble(self):
        return [line for line in self.log().splitlines(keepends=True) if LOG_TROUBLE.search(line)]

    def stop_master(self):
        if not self.started:
            return
        subprocess.run(["doveadm", "-c", self.conf, "stop"], capture_output=True)
        try:
            self.master.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.master.kill()
            self.master.wait()
        self.started = False

    def stop(self):
        self.stop_master()
        shutil.rmtree(self.work, ignore_errors=True)


def fetch_all(client, mailbox):
    """Every message of the mailbox as the server gives it: by UID, its
    flags (without \\Recent, which is per session), INTERNALDATE and bytes."""
    typ, _ = client.select(f'"{mailbox}"', readonly=True)
    if typ != "OK":
        raise SystemExit(f"cannot select {mailbox}")
    typ, data = client.uid("FETCH", "1:*", "(FLAGS INTERNALDATE BODY.PEEK[])")
    messages = {}
    if typ != "OK":
        return messages
    for item in data:
        if not isinstance(item, tuple):
            continue
        meta = item[0].decode()
        uid = int(re.search(r"UID (\d+)", meta).group(1))
        flags = re.search(r"FLAGS \(([^)]*)\)", meta).group(1).split()
        date = re.search(r'INTERNALDATE "([^"]*)"', meta).group(1)
        messages[uid] = {
            "flags": " ".join(sorted(f for f in flags if f != "\\Recent")),
            "date": date,
            "data": item[1],
        }
    return messages
