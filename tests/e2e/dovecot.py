"""A real Dovecot IMAP server for the end-to-end tests.

Fixtures (session scope; import them in conftest.py):

    dovecot            the default server: implicit TLS on .imaps_port, STARTTLS on
                       .imap_port, both on 127.0.0.1 ports chosen free at start-up
    dovecot_factory    dovecot_factory(capability="IMAP4rev1 UIDPLUS") starts (once per
                       distinct argument) a second server whose capability list is
                       replaced; note Dovecot still runs MOVE / UID EXPUNGE when they are
                       not announced, so a fallback test must check what the client sent
    test_ca            the CA files of tls_ca.make_test_ca; every server certificate chains
                       to its root: run clients with SSL_CERT_FILE=test_ca.ca_file

A Dovecot object:

    d.add_user("ann", "secret")        passwd-file user (the password may be an XOAUTH2
                                       token: Dovecot accepts it as the bearer token)
    d.append("ann", "secret", "INBOX", b"Subject: hi\\r\\n\\r\\nbody", flags=r"(\\Seen)")
    d.write_maildir("ann", "Big", [b"Subject: 1\r\n\r\nx", ...], seen=False)
                                       files the messages straight into the Maildir
                                       (fast for thousands; any bytes, NULs too); the
                                       server gives them uids in list order at its next
                                       sync of the folder
    d.logins("ann")                    successful sign-ins so far (from the log), not
                                       counting those of the helpers here
    d.refused_logins("ann")            refused passwords so far, from the log
    d.commands("ann")                  every line the user's sessions sent after login (rawlog)
    d.commands("ann", after=seen)      the same for the sessions begun since seen = d.sessions("ann")
    d.kick("ann")                      ends the user's sessions (the server drops them)
    d.log_text()

Mail lives in Maildir folders with "/" as separator; special-use folders Sent,
Trash, Drafts, Junk and Archive are created on first login. Failed logins are not
delayed (auth_failure_delay = 0 and the anvil penalty listener made unusable).

Run as a script, it serves until its standard input ends (or it is terminated):

    python3 tests/e2e/dovecot.py --password demo-password --mail tests/fixtures/mail \
        alice@example.com bob@example.com

adds those users, appends the .eml files of --mail to each user's INBOX and prints one
JSON line {"imap_port", "imaps_port", "ca_file"} once the server is ready.
"""
import imaplib
import os
import pathlib
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import time

import pytest

from tls_ca import make_test_ca

SPECIAL_FOLDERS = ("Sent", "Trash", "Drafts", "Junk", "Archive")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _wait_for_port(port, proc, log, timeout=15):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise RuntimeError(f"dovecot exited: {log.read_text() if log.exists() else ''}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"dovecot did not listen on {port}")


class Dovecot:
    def __init__(self, root, ca, capability=None):
        self.root = pathlib.Path(root)
        self.root.chmod(0o755)
        self.ca = ca
        self.imap_port = free_port()
        self.imaps_port = free_port()
        # One passwd-file per user: Dovecot re-reads a changed file at most once a
        # second, but opens a new one at once.
        self.passwd_dir = self.root / "passwd"
        self.passwd_dir.mkdir()
        self.log = self.root / "dovecot.log"
        self.mail_root = self.root / "mail"
        self.mail_root.mkdir()
        self.mail_root.chmod(0o755)
        self._helper_logins = {}  # sign-ins of the helpers here, not counted by logins()
        self.conf = self.root / "dovecot.conf"
        self.conf.write_text(self._config(capability))
        self.proc = subprocess.Popen(["dovecot", "-F", "-c", str(self.conf)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _wait_for_port(self.imaps_port, self.proc, self.log)
        _wait_for_port(self.imap_port, self.proc, self.log)

    def _config(self, capability):
        folders = "\n".join(
            f"  mailbox {name} {{\n    special_use = \\{name}\n    auto = create\n  }}"
            for name in SPECIAL_FOLDERS)
        cap = f"  imap_capability = {capability}\n" if capability else ""
        r = self.root
        return f"""
base_dir = {r}/run
state_dir = {r}/state
log_path = {self.log}
protocols = imap
listen = 127.0.0.1
ssl = yes
ssl_cert = <{self.ca.server_cert}
ssl_key = <{self.ca.server_key}
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = no
auth_mechanisms = plain login xoauth2
auth_failure_delay = 0
auth_verbose = yes
login_trusted_networks =
mail_location = maildir:~/Maildir:LAYOUT=fs
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {self.passwd_dir}/%u
}}
userdb {{
  driver = static
  args = uid=nobody gid=nogroup home={self.mail_root}/%u
}}
namespace inbox {{
  inbox = yes
  separator = /
{folders}
}}
service imap-login {{
  inet_listener imap {{
    address = 127.0.0.1
    port = {self.imap_port}
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {self.imaps_port}
    ssl = yes
  }}
}}
service anvil {{
  unix_listener anvil-auth-penalty {{
    mode = 0
  }}
}}
protocol imap {{
  rawlog_dir = {self.mail_root}/%u/rawlog
{cap}}}
"""

    # --- users and mail ------------------------------------------------------

    def add_user(self, user, password):
        assert re.fullmatch(r"[a-z0-9_.@-]+", user), user
        (self.passwd_dir / user).write_text(f"{user}:{{PLAIN}}{password}\n")
        home = self.mail_root / user
        (home / "rawlog").mkdir(parents=True, exist_ok=True)
        shutil.chown(home, "nobody", "nogroup")
        shutil.chown(home / "rawlog", "nobody", "nogroup")

    def tls_context(self):
        return ssl.create_default_context(cafile=str(self.ca.ca_file))

    def client(self, user, password):
        c = imaplib.IMAP4_SSL("127.0.0.1", self.imaps_port, ssl_context=self.tls_context(), timeout=30)
        c.login(user, password)
        self._helper_logins[user] = self._helper_logins.get(user, 0) + 1
        return c

    def append(self, user, password, folder, message, flags="", internal_date=None):
        """internal_date as IMAP writes it, such as "01-Jan-2020 00:00:00 +0000"."""
        c = self.client(user, password)
        try:
            when = f'"{internal_date}"' if internal_date else None
            typ, data = c.append(_quote(folder), flags or None, when, message)
            assert typ == "OK", data
        finally:
            c.logout()

    def write_maildir(self, user, folder, messages, seen=False):
        home = self.mail_root / user
        box = home / "Maildir" if folder == "INBOX" else home / "Maildir" / folder
        for sub in ("cur", "new", "tmp"):
            (box / sub).mkdir(parents=True, exist_ok=True)
        # Seen messages go to cur/ with the S flag; unseen ones to new/. The names
        # sort in list order, which is the order the server numbers them in.
        stamp = int(time.time())
        for i, message in enumerate(messages):
            name = f"{stamp}.M{i:07d}P{os.getpid()}.bridge-test"
            path = box / "cur" / f"{name}:2,S" if seen else box / "new" / name
            path.write_bytes(message)
        subprocess.run(["chown", "-R", "nobody:nogroup", str(home / "Maildir")], check=True)

    def create_folder(self, user, password, folder):
        c = self.client(user, password)
        try:
            typ, data = c.create(_quote(folder))
            assert typ == "OK", data
        finally:
            c.logout()

    def kick(self, user):
        subprocess.run(["doveadm", "-c", str(self.conf), "kick", user], check=True, capture_output=True)

    # --- what the server saw ------------------------------------------------------

    def log_text(self):
        return self.log.read_text(errors="replace") if self.log.exists() else ""

    def logins(self, user):
        """Successful sign-ins of the user so far, the helpers' own (append...) not counted."""
        return -self._helper_logins.get(user, 0) + len(re.findall(rf"imap-login: (?:Info: )?Login: user=<{re.escape(user)}>", self.log_text()))

    def refused_logins(self, user):
        return len(re.findall(rf"passwd-file\({re.escape(user)},[^)]*\): (Password mismatch|unknown user)",
                              self.log_text()))

    def sessions(self, user):
        """The rawlog files of the user's sessions so far."""
        return set((self.mail_root / user / "rawlog").glob("*.in"))

    def commands(self, user, after=()):
        """Every line the user's sessions sent after login (literal data included), in order;
        with after (a sessions() snapshot), only those of sessions begun since."""
        out = []
        for f in sorted(self.sessions(user) - set(after)):
            for line in f.read_text(errors="replace").splitlines():
                line = re.sub(r"^\d+\.\d+ ", "", line)
                if line:
                    out.append(line)
        return out

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def _quote(name):
    return '"' + name.replace("\\", "\\\\").replace('"', '\\"') + '"'


@pytest.fixture(scope="session")
def test_ca(tmp_path_factory):
    return make_test_ca(tmp_path_factory.mktemp("ca"))


@pytest.fixture(scope="session")
def dovecot_factory(test_ca):
    started = {}
    roots = []

    def start(capability=None):
        if capability not in started:
            root = tempfile.mkdtemp(prefix="dovecot-")
            roots.append(root)
            started[capability] = Dovecot(root, test_ca, capability)
        return started[capability]

    yield start
    for d in started.values():
        d.stop()
    for root in roots:
        shutil.rmtree(root, ignore_errors=True)


@pytest.fixture(scope="session")
def dovecot(dovecot_factory):
    return dovecot_factory()


def main(argv=None):
    import argparse
    import json
    import signal
    import sys

    parser = argparse.ArgumentParser(description="Serve a throw-away Dovecot on 127.0.0.1.")
    parser.add_argument("users", nargs="+")
    parser.add_argument("--password", required=True)
    parser.add_argument("--mail", help="folder of .eml files appended to every INBOX")
    args = parser.parse_args(argv)
    root = pathlib.Path(tempfile.mkdtemp(prefix="dovecot-"))
    root.chmod(0o755)  # the mail processes run as nobody
    (root / "ca").mkdir()
    (root / "server").mkdir()
    d = None
    try:
        ca = make_test_ca(root / "ca")
        d = Dovecot(root / "server", ca)
        for user in args.users:
            d.add_user(user, args.password)
            for eml in sorted(pathlib.Path(args.mail).glob("*.eml")) if args.mail else ():
                d.append(user, args.password, "INBOX", eml.read_bytes())
        print(json.dumps({"imap_port": d.imap_port, "imaps_port": d.imaps_port,
                          "ca_file": str(ca.ca_file)}), flush=True)
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
        sys.stdin.read()
    finally:
        if d:
            d.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
