"""Time and peak memory of `read` of a large message end to end, run by hand (not a test):

    BRIDGE_BIN=build/parvel-bridge /usr/bin/python3 tests/bench/read_e2e.py [megabytes] [runs]

Starts a throw-away Dovecot (tests/e2e/dovecot.py), files one message whose base64
attachment is that many megabytes (10 by default) and one small message, then runs the
command `read` of each several times (5 by default), each in its own process, and
prints the wall time and the peak RSS of that process (from /usr/bin/time). The small message
gives the baseline of a process that signs in and reads almost nothing.
"""
import os
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))

from conftest import bridge_bin, make_home  # noqa: E402
from dovecot import Dovecot  # noqa: E402
from tls_ca import make_test_ca  # noqa: E402


def large_message(megabytes):
    rng = random.Random(7)
    alphabet = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    line_count = megabytes * (1 << 20) // 78 + 1
    lines = b"".join(bytes(rng.choices(alphabet, k=76)) + b"\r\n" for _ in range(line_count))
    return (b"From: Big Sender <big@example.com>\r\nTo: you@example.com\r\nSubject: large\r\n"
            b"Date: Tue, 3 Jun 2025 09:05:00 +0200\r\nMIME-Version: 1.0\r\n"
            b"Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
            b"--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee the attachment.\r\n"
            b"--b\r\nContent-Type: application/octet-stream; name=\"big.bin\"\r\n"
            b"Content-Disposition: attachment; filename=\"big.bin\"\r\n"
            b"Content-Transfer-Encoding: base64\r\n\r\n" + lines + b"--b--\r\n")


def main():
    megabytes = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    root = pathlib.Path(tempfile.mkdtemp(prefix="read-bench-"))
    root.chmod(0o755)
    (root / "ca").mkdir()
    (root / "server").mkdir()
    d = Dovecot(root / "server", make_test_ca(root / "ca"))
    try:
        d.add_user("bench", "pw")
        raw = large_message(megabytes)
        d.write_maildir("bench", "INBOX", [raw, b"From: a@example.com\r\nSubject: small\r\n\r\nhi\r\n"])
        size = len(raw)
        del raw
        home = make_home(root / "home", (
            "INSERT INTO accounts (id, email, imap_host, imap_port, imap_security, imap_username,"
            f" imap_password_enc) VALUES (1, 'bench@example.com', 'localhost', {d.imaps_port}, 'ssl',"
            " 'bench', 'pw');"))
        env = dict(os.environ, SSL_CERT_FILE=str(d.ca.ca_file),
                   DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
        print(f"message: {size / (1 << 20):.1f} MiB; binary: {bridge_bin()}")
        for uid, label in ((2, "small message"), (1, f"{megabytes} MB attachment")):
            times, peaks = [], []
            for _ in range(runs):
                elapsed, peak_kib, out = run_once(
                    [bridge_bin(), "--home", str(home), "read", "--account", "1", "--uid", str(uid)], env, root)
                times.append(elapsed)
                peaks.append(peak_kib)
            print(f"{label:>20}: wall min {min(times) * 1000:.0f} ms, median "
                  f"{sorted(times)[len(times) // 2] * 1000:.0f} ms; peak RSS max {max(peaks) / 1024:.1f} MiB "
                  f"({len(out)} bytes of output)")
    finally:
        d.stop()
        shutil.rmtree(root, ignore_errors=True)


def run_once(args, env, scratch):
    """Wall time, peak RSS in KiB and output of one process run to its end.

    Measured by /usr/bin/time: a process forked from this one would report this
    interpreter's peak too (Linux keeps the high-water mark across exec)."""
    report = scratch / "time.txt"
    start = time.monotonic()
    r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(report), *args], capture_output=True, env=env)
    elapsed = time.monotonic() - start
    if r.returncode != 0:
        raise RuntimeError(r.stderr.decode(errors="replace"))
    return elapsed, int(report.read_text().split()[-1]), r.stdout


if __name__ == "__main__":
    main()
