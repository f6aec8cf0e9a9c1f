"""The program against the floor of what the IMAP server allows, run by hand (not a test):

    BRIDGE_BIN=build/parvel-bridge /usr/bin/python3 tests/bench/floor_bench.py [--rounds 7] [--tries 3]
        [--only list,read,unread,startup]

Starts a throw-away Dovecot (tests/e2e/dovecot.py) and files, for one user:
  List    5000 messages with realistic header blocks (Received, DKIM, lists...)
  Unread  5000 messages, 4000 of them unseen, 3000 and more of those to team@example.com
  Big     uid 1: 10 MiB and uid 2: 50 MiB, each a text part and a base64 attachment;
          uid 3: a small message
Then, round after round (at least 7), it measures each piece of work done by the
program and by the floor, Python's imaplib doing the same IMAP work, in turns: a few
tries of each side per round (--tries, 3), the fastest of each counting:
  list_messages   MCP tools/call on a warm session (the server process stays up) against
                  SELECT + FETCH of the 200 newest on a signed-in imaplib session
  read_message    MCP tools/call of the 10 MiB and the 50 MiB message against SELECT +
                  UID FETCH BODY.PEEK[] on a signed-in imaplib session
  unread          the command unread-by-address (a whole process: start, sign-in, work)
                  against imaplib connecting, signing in and doing the same commands
                  (the six UID FETCH batches pipelined), in this process: the cold floor
  startup         parvel-bridge --version against sqlite3 -version (medians of 20 runs)
Each figure is printed as median [min-max] over the rounds, and as the ratio to the
floor of the same round (median [min-max]). Round trips after sign-in are counted
from Dovecot's rawlog (see Rawlog): commands sent together count once. Peak memory
of a read is the growth of the peak RSS over the process's base, as a multiple of the
message's size, each in a fresh process (a long-lived one keeps freed heap): for an
MCP server and an imaplib process, signed in and having read the small message, the
peak reset through /proc/PID/clear_refs before the read; for the command `read`, its
peak (from /usr/bin/time) less that of reading the small message.
"""
import argparse
import imaplib
import json
import os
import pathlib
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))

from conftest import bridge_bin, make_home  # noqa: E402
from dovecot import Dovecot  # noqa: E402
from tls_ca import make_test_ca  # noqa: E402

USER, PASSWORD = "bench", "bench-pw"
TEAM = "team@example.com"
LIST_LIMIT = 200
BIG = {1: 10, 2: 50}  # uid: MiB
SMALL_UID = 3
UNREAD_ITEMS = "(UID BODY.PEEK[HEADER.FIELDS (TO CC)])"
SUMMARY_ITEMS = "(UID FLAGS INTERNALDATE RFC822.HEADER)"

# --- mail -------------------------------------------------------------------------

NAMES = ["Ada Lovelace", "Grace Hopper", "Alan Turing", "Edsger Dijkstra", "Barbara Liskov",
         "Donald Knuth", "Frances Allen", "Ken Thompson", "Radia Perlman", "John McCarthy"]
WORDS = ("quarterly report meeting notes invoice release plan review budget draft schedule "
         "update question travel summary agenda minutes proposal contract feedback").split()


def header_message(rng, i, to, cc):
    name = rng.choice(NAMES)
    user = f"{name.split()[0].lower()}{rng.randrange(30)}"  # some 300 senders
    day = 1 + i % 28
    stamp = f"{['Mon', 'Tue', 'Wed', 'Thu', 'Fri'][i % 5]}, {day} Jun 2025 {i % 24:02d}:{i % 60:02d}:07 +0200"
    subject = " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 8)))
    if i % 7 == 0:
        subject = "=?utf-8?q?R=C3=BCckfrage_zu?= " + subject
    b = rng.getrandbits(256).to_bytes(32, "big").hex()
    lines = [
        f"Return-Path: <{user}@lists.example.org>",
        f"Delivered-To: {USER}@example.com",
        f"Received: from mx{i % 4}.example.net (mx{i % 4}.example.net [192.0.2.{i % 250}])",
        f"\tby mail.example.com (Postfix) with ESMTPS id 4X{b[:10].upper()}",
        f"\tfor <{USER}@example.com>; {stamp} (CEST)",
        "Received: from relay.example.org (relay.example.org [198.51.100.7])",
        f"\tby mx{i % 4}.example.net with ESMTP id {b[10:22]}; {stamp}",
        "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.org; s=s2025;",
        f"\th=from:to:cc:subject:date:message-id; bh={b[:43]}=;",
        f"\tb={b}{b[::-1]}",
        f"\t {b[5:60]}{b[:40]}==",
        f"From: \"{name}\" <{user}@example.org>",
        f"To: {', '.join(to)}",
    ]
    if cc:
        lines.append(f"Cc: {', '.join(cc)}")
    lines += [f"Subject: {subject}", f"Date: {stamp}",
              f"Message-ID: <{b[:16]}.{i}@example.org>"]
    if i % 3 == 0:
        lines += [f"In-Reply-To: <{b[16:32]}@example.org>",
                  f"References: <{b[32:48]}@example.org> <{b[16:32]}@example.org>"]
    if i % 4 == 0:
        lines += ["List-Id: Team discussion <team.lists.example.org>",
                  "List-Unsubscribe: <mailto:leave-team@lists.example.org>"]
    lines += ["MIME-Version: 1.0", "Content-Type: text/plain; charset=utf-8",
              "Content-Transfer-Encoding: quoted-printable"]
    body = f"Hello,\r\n\r\nmessage {i}: {subject}.\r\n\r\n-- \r\n{name}\r\n"
    return ("\r\n".join(lines) + "\r\n\r\n" + body).encode()


def list_folder(rng):
    return [(header_message(rng, i, [f"Bench User <{USER}@example.com>"], []), True) for i in range(5000)]


def unread_folder(rng):
    out = []
    for i in range(5000):
        unseen = i % 5 != 0  # 4000 unseen
        to, cc = [f"Bench User <{USER}@example.com>"], []
        if unseen and i % 4 != 0:  # 3000 of the unseen ones to the team address
            (to if i % 2 else cc).append(f"Team <{TEAM}>")
        if i % 3 == 0:
            cc.append("other@example.net")
        out.append((header_message(rng, i, to, cc), not unseen))
    return out


def large_message(megabytes):
    rng = random.Random(megabytes)
    alphabet = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    line = bytes(rng.choices(alphabet, k=76 * 64))
    line_count = megabytes * (1 << 20) // 78 + 1
    # Pseudo-random lines, cheap to make: slices of one long random text.
    lines = b"".join(line[(k * 37) % (len(line) - 76):][:76] + b"\r\n" for k in range(line_count))
    return (b"From: Big Sender <big@example.com>\r\nTo: bench@example.com\r\nSubject: large\r\n"
            b"Date: Tue, 3 Jun 2025 09:05:00 +0200\r\nMessage-ID: <big@example.com>\r\nMIME-Version: 1.0\r\n"
            b"Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
            b"--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee the attachment.\r\n"
            b"--b\r\nContent-Type: application/octet-stream; name=\"big.bin\"\r\n"
            b"Content-Disposition: attachment; filename=\"big.bin\"\r\n"
            b"Content-Transfer-Encoding: base64\r\n\r\n" + lines + b"--b--\r\n")


def write_folder(d, folder, messages):
    """Files (bytes, seen) pairs into the user's Maildir folder, in order."""
    box = d.mail_root / USER / "Maildir" if folder == "INBOX" else d.mail_root / USER / "Maildir" / folder
    for sub in ("cur", "new", "tmp"):
        (box / sub).mkdir(parents=True, exist_ok=True)
    for i, (raw, seen) in enumerate(messages):
        name = f"1700000000.M{i:07d}P1.bench"
        (box / "cur" / f"{name}:2,S" if seen else box / "new" / name).write_bytes(raw)
    subprocess.run(["chown", "-R", "nobody:nogroup", str(d.mail_root / USER / "Maildir")], check=True)


# --- what the server saw ------------------------------------------------------------

class Rawlog:
    """Follows one session's rawlog files and counts round trips: the commands that the
    server read while it had answered every earlier one, so that the client may have waited
    for it. The server reads pipelined commands only as it gets to them, so a command read
    together with the one before it (one read, one timestamp) counts with it."""

    def __init__(self, client_file):
        self.files = (client_file, client_file.with_name(client_file.name[:-3] + ".out"))
        self.offsets = [0, 0]

    def take(self):
        """The lines written since the last call: (timestamp, 0 for server / 1 for client, tag, word)."""
        lines = []
        for k, f in enumerate(self.files):
            with open(f, "rb") as fh:
                fh.seek(self.offsets[k])
                data = fh.read()
            cut = data.rfind(b"\n") + 1
            self.offsets[k] += cut
            for line in data[:cut].splitlines():
                words = line.decode(errors="replace").split(" ", 3)
                if len(words) >= 3 and words[0].replace(".", "").isdigit():
                    lines.append((float(words[0]), 1 - k, words[1], words[2].upper()))
        return sorted(lines)

    def round_trips(self):
        trips, waiting, last_read = 0, set(), None
        for stamp, side, tag, word in self.take():
            if side == 1 and tag not in ("*", "+") and word.isalpha():
                trips += not waiting and stamp != last_read
                waiting.add(tag)
                last_read = stamp
            elif side == 0 and word in ("OK", "NO", "BAD"):
                waiting.discard(tag)
        return trips


def new_session(d, before):
    for _ in range(200):
        found = set((d.mail_root / USER / "rawlog").glob("*.in")) - before
        if found:
            return Rawlog(max(found))
        time.sleep(0.01)
    raise RuntimeError("no rawlog for the new session")


def sessions(d):
    return set((d.mail_root / USER / "rawlog").glob("*.in"))


# --- memory -------------------------------------------------------------------------

def status_kib(pid, field):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise RuntimeError(field)


def reset_peak(pid):
    """Sets the peak RSS to the current RSS; returns the current RSS in KiB."""
    pathlib.Path(f"/proc/{pid}/clear_refs").write_text("5")
    return status_kib(pid, "VmRSS")


def peak_growth(pid, base_kib):
    return (status_kib(pid, "VmHWM") - base_kib) * 1024


# --- the program --------------------------------------------------------------------

class McpServer:
    def __init__(self, home, env):
        self.proc = subprocess.Popen([bridge_bin(), "--home", str(home), "mcp"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        self.next_id = 1
        self.request("initialize", {"protocolVersion": "2025-03-26", "capabilities": {},
                                    "clientInfo": {"name": "floor-bench", "version": "1"}})

    def request(self, method, params):
        """(seconds from sending the request to reading the whole reply line, the reply parsed)."""
        line = json.dumps({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params}).encode()
        self.next_id += 1
        start = time.perf_counter()
        self.proc.stdin.write(line + b"\n")
        self.proc.stdin.flush()
        reply = self.proc.stdout.readline()
        elapsed = time.perf_counter() - start
        if not reply:
            raise RuntimeError("the MCP server ended")
        return elapsed, json.loads(reply)

    def call(self, tool, arguments):
        """(seconds, the tool's result parsed)."""
        elapsed, reply = self.request("tools/call", {"name": tool, "arguments": arguments})
        result = reply["result"]
        if result.get("isError"):
            raise RuntimeError(f"{tool}: {result['content'][0]['text']}")
        return elapsed, json.loads(result["content"][0]["text"])

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def mcp_read_growth(home, env, uid):
    """Peak RSS growth of a fresh MCP server reading the message, once signed in."""
    server = McpServer(home, env)
    try:
        server.call("read_message", {"account": "1", "folder": "Big", "uid": SMALL_UID})
        base = reset_peak(server.proc.pid)
        server.call("read_message", {"account": "1", "folder": "Big", "uid": uid})
        return peak_growth(server.proc.pid, base)
    finally:
        server.close()


def run_timed(args, env, scratch):
    """(seconds, peak RSS in bytes, stdout) of one process run to its end, peak from /usr/bin/time."""
    report = scratch / "time.txt"
    start = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(report), *args], capture_output=True, env=env)
    elapsed = time.perf_counter() - start
    if r.returncode != 0:
        raise RuntimeError(f"{args}: {r.stderr.decode(errors='replace')}")
    return elapsed, int(report.read_text().split()[-1]) * 1024, r.stdout


# --- the floor ----------------------------------------------------------------------

class Floor:
    """imaplib on a signed-in session of its own."""

    def __init__(self, d):
        self.d = d
        before = sessions(d)
        self.c = self.connect()
        self.rawlog = new_session(d, before)

    def connect(self):
        c = imaplib.IMAP4_SSL("127.0.0.1", self.d.imaps_port, ssl_context=self.d.tls_context(), timeout=60)
        c.login(USER, PASSWORD)
        return c

    def list_newest(self):
        start = time.perf_counter()
        typ, data = self.c.select("List")
        count = int(data[0])
        typ, data = self.c.fetch(f"{count - LIST_LIMIT + 1}:{count}", SUMMARY_ITEMS)
        elapsed = time.perf_counter() - start
        assert typ == "OK" and sum(isinstance(x, tuple) for x in data) == LIST_LIMIT
        return elapsed

    def read(self, uid):
        start = time.perf_counter()
        self.c.select("Big")
        typ, data = self.c.uid("FETCH", str(uid), "(BODY.PEEK[])")
        elapsed = time.perf_counter() - start
        assert typ == "OK" and isinstance(data[0], tuple)
        return elapsed

    def unread_cold(self):
        """Connect, sign in, SELECT, UID SEARCH UNSEEN, the six UID FETCH batches pipelined."""
        before = sessions(self.d)
        start = time.perf_counter()
        c = self.connect()
        c.select("Unread", readonly=False)
        typ, data = c.uid("SEARCH", "UNSEEN")
        uids = sorted(map(int, data[0].split()), reverse=True)[:3000]
        # Pipelined in one write, as imaplib has no way of its own.
        tags, lines = [], b""
        for k in range(0, len(uids), 500):
            tag = c._new_tag()
            c.tagged_commands[tag] = None
            tags.append(tag)
            lines += tag + f" UID FETCH {compact_set(uids[k:k + 500])} {UNREAD_ITEMS}\r\n".encode()
        c.send(lines)
        for tag in tags:
            c._command_complete("FETCH", tag)
        fetched = c.untagged_responses.pop("FETCH", [])
        elapsed = time.perf_counter() - start
        c.shutdown()
        assert sum(isinstance(x, tuple) for x in fetched) == 3000
        return elapsed, new_session(self.d, before).round_trips()


def floor_read_growth(port, ca_file, uid):
    """Peak RSS growth of this process as imaplib reads the message, as a multiple of its size."""
    import ssl
    c = imaplib.IMAP4_SSL("127.0.0.1", port, ssl_context=ssl.create_default_context(cafile=ca_file), timeout=60)
    c.login(USER, PASSWORD)
    c.select("Big")
    c.uid("FETCH", str(SMALL_UID), "(BODY.PEEK[])")
    base = reset_peak(os.getpid())
    typ, data = c.uid("FETCH", str(uid), "(BODY.PEEK[])")
    growth = peak_growth(os.getpid(), base)
    return growth / len(data[0][1])


def compact_set(uids):
    uids = sorted(set(uids))
    out, i = [], 0
    while i < len(uids):
        j = i
        while j + 1 < len(uids) and uids[j + 1] == uids[j] + 1:
            j += 1
        out.append(str(uids[i]) if i == j else f"{uids[i]}:{uids[j]}")
        i = j + 1
    return ",".join(out)


# --- the rounds ---------------------------------------------------------------------

class Figure:
    def __init__(self, label, target, unit="ms"):
        self.label, self.target, self.unit = label, target, unit
        self.floor, self.program, self.trips = [], [], set()

    def add(self, floor, program):
        self.floor.append(floor)
        self.program.append(program)

    def line(self):
        def spread(xs, scale):
            return f"{statistics.median(xs) * scale:8.1f} [{min(xs) * scale:.1f}-{max(xs) * scale:.1f}]"
        ratios = [p / f for f, p in zip(self.floor, self.program)]
        trips = " ".join(sorted(self.trips)) or "-"
        return (f"{self.label:<34}{spread(self.floor, 1000):>24}{spread(self.program, 1000):>24}"
                f"  {statistics.median(ratios):5.2f}x [{min(ratios):.2f}-{max(ratios):.2f}]"
                f"  {trips:<12}{self.target}")


def median_of_runs(args, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(args, stdout=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--tries", type=int, default=3, help="tries of each side per round; the fastest counts")
    parser.add_argument("--only", default="list,read,unread,startup")
    parser.add_argument("--floor-read-growth", nargs=3, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.floor_read_growth:
        port, ca_file, uid = args.floor_read_growth
        print(floor_read_growth(int(port), ca_file, int(uid)))
        return
    only = set(args.only.split(","))
    root = pathlib.Path(tempfile.mkdtemp(prefix="floor-bench-"))
    root.chmod(0o755)
    (root / "ca").mkdir()
    (root / "server").mkdir()
    d = Dovecot(root / "server", make_test_ca(root / "ca"))
    mcp = None
    try:
        d.add_user(USER, PASSWORD)
        rng = random.Random(15)
        setup_start = time.monotonic()
        sizes = {}
        if "list" in only:
            write_folder(d, "List", list_folder(rng))
        if "unread" in only:
            write_folder(d, "Unread", unread_folder(rng))
        if "read" in only:
            big = []
            for uid, mib in BIG.items():
                raw = large_message(mib)
                sizes[uid] = len(raw)
                big.append((raw, True))
            big.append((b"From: a@example.com\r\nSubject: small\r\n\r\nhi\r\n", True))
            write_folder(d, "Big", big)
            del big, raw
        home = make_home(root / "home", (
            "INSERT INTO accounts (id, email, imap_host, imap_port, imap_security, imap_username,"
            f" imap_password_enc) VALUES (1, '{USER}@example.com', 'localhost', {d.imaps_port}, 'ssl',"
            f" '{USER}', '{PASSWORD}');"))
        env = dict(os.environ, SSL_CERT_FILE=str(d.ca.ca_file), DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
        env.pop("PARVEL_HOME", None)
        cli = [bridge_bin(), "--home", str(home)]

        floor = Floor(d)
        mcp = McpServer(home, env)
        figures = {}
        if "list" in only:
            figures["list"] = Figure(f"list_messages {LIST_LIMIT} of 5000, warm", "<=1.3x, 2 trips")
        if "read" in only:
            for uid, mib in BIG.items():
                figures[f"read{uid}"] = Figure(f"read_message {mib} MiB, warm", "<=1.15x" if mib == 10 else "<=1.2x")
        if "unread" in only:
            figures["unread"] = Figure("unread-by-address, cold CLI", "<=1.5x, 3 trips")
        if "startup" in only:
            figures["startup"] = Figure("--version vs sqlite3 -version", "<=3x")
        memory = {}  # label: list of growth / message size

        # Warm-up: the server's caches and the pooled session, before anything counts.
        before = sessions(d)
        mcp.call("list_folders", {"account": "1"})
        program_log = new_session(d, before)
        if "list" in only:
            floor.list_newest()
            mcp.call("list_messages", {"account": "1", "folder": "List", "limit": LIST_LIMIT})
        if "read" in only:
            floor.read(SMALL_UID)
            mcp.call("read_message", {"account": "1", "folder": "Big", "uid": SMALL_UID})
        if "unread" in only:
            floor.unread_cold()
        program_log.take()
        floor.rawlog.take()
        print(f"binary: {bridge_bin()}; setup {time.monotonic() - setup_start:.0f} s; "
              f"{args.rounds} rounds of {args.tries} tries; {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}")

        for r in range(args.rounds):
            program_first = r % 2 == 1

            def pair(run_floor, run_program):
                # The fastest of a few tries each, taken in turns: other work on the
                # machine only ever makes a try slower.
                floors, programs = [], []
                for t in range(args.tries):
                    if (t + program_first) % 2:
                        programs.append(run_program())
                        floors.append(run_floor())
                    else:
                        floors.append(run_floor())
                        programs.append(run_program())
                return min(floors), min(programs)

            if "list" in only:
                def program_list():
                    elapsed, result = mcp.call("list_messages", {"account": "1", "folder": "List", "limit": LIST_LIMIT})
                    assert result["count"] == LIST_LIMIT, result["count"]
                    figures["list"].trips.add(f"{program_log.round_trips()}")
                    return elapsed

                def floor_list():
                    elapsed = floor.list_newest()
                    figures["list"].trips.add(f"floor {floor.rawlog.round_trips()}")
                    return elapsed
                figures["list"].add(*pair(floor_list, program_list))
            if "read" in only:
                for uid, mib in BIG.items():
                    def program_read():
                        elapsed, result = mcp.call("read_message", {"account": "1", "folder": "Big", "uid": uid})
                        figures[f"read{uid}"].trips.add(f"{program_log.round_trips()}")
                        size = result["attachments"][0]["size"]
                        assert size > mib * (1 << 20) * 0.7, size
                        return elapsed

                    def floor_read():
                        elapsed = floor.read(uid)
                        figures[f"read{uid}"].trips.add(f"floor {floor.rawlog.round_trips()}")
                        return elapsed
                    figures[f"read{uid}"].add(*pair(floor_read, program_read))
                    # Memory in fresh processes: a long-lived one keeps freed heap, which
                    # would hide the growth.
                    memory.setdefault(f"imaplib read {mib} MiB", []).append(float(subprocess.run(
                        [sys.executable, __file__, "--floor-read-growth", str(d.imaps_port), str(d.ca.ca_file), str(uid)],
                        capture_output=True, check=True, text=True).stdout))
                    memory.setdefault(f"MCP read_message {mib} MiB", []).append(mcp_read_growth(home, env, uid) / sizes[uid])
                    _, small_peak, _ = run_timed(cli + ["read", "--account", "1", "--folder", "Big", "--uid",
                                                       str(SMALL_UID)], env, root)
                    _, big_peak, _ = run_timed(cli + ["read", "--account", "1", "--folder", "Big", "--uid",
                                                     str(uid)], env, root)
                    memory.setdefault(f"CLI read {mib} MiB", []).append((big_peak - small_peak) / sizes[uid])
            if "unread" in only:
                def program_unread():
                    before_run = sessions(d)
                    elapsed, _, out = run_timed(cli + ["unread-by-address", "--account", "1", "--folder", "Unread",
                                                       "--address", TEAM, "--address", "other@example.net"], env, root)
                    result = json.loads(out)
                    assert result["addresses"][0]["unread"] >= 2250, result
                    figures["unread"].trips.add(f"{new_session(d, before_run).round_trips()}")
                    return elapsed

                def floor_unread():
                    elapsed, trips = floor.unread_cold()
                    figures["unread"].trips.add(f"floor {trips}")
                    return elapsed
                figures["unread"].add(*pair(floor_unread, program_unread))
            if "startup" in only:
                figures["startup"].add(*pair(lambda: median_of_runs(["sqlite3", "-version"], 20),
                                             lambda: median_of_runs([bridge_bin(), "--version"], 20)))
            print(f"round {r + 1} done", file=sys.stderr)

        print(f"\n{'work':<34}{'floor ms':>24}{'parvel-bridge ms':>24}  {'ratio':<20}  {'round trips':<12}target")
        for f in figures.values():
            print(f.line())
        if memory:
            print("\npeak memory of a read, growth over the base as a multiple of the message (target <=1.5x):")
            for label, xs in memory.items():
                print(f"  {label:<28}{statistics.median(xs):5.2f}x [{min(xs):.2f}-{max(xs):.2f}]")
    finally:
        if mcp:
            mcp.close()
        d.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
