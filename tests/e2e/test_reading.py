"""`messages`, `read`, `unread-by-address`, `list_messages` and `read_message` through the
real binary against Dovecot, on a mail corpus the tests append."""
import json
import os
import pathlib
import re
import subprocess

import pytest

from conftest import ROOT, make_home, run_bridge
from dovecot import dovecot, dovecot_factory, test_ca  # noqa: F401  (pytest fixtures)

MAIL = ROOT / "tests" / "fixtures" / "mail"
NO_BUS = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}
SUMMARY_ITEMS = "(UID FLAGS INTERNALDATE RFC822.HEADER)"

NO_DATE = (b"From: Nodate <nodate@example.com>\r\nTo: you@example.com\r\nSubject: no date\r\n\r\n"
           b"Body without a date.\r\n")
ODD_DATE = (b"Date: sometime next week\r\nFrom: odd@example.com\r\nTo: Bob Stone <BOB@example.com>\r\n"
            b"Subject: odd date\r\n\r\nOdd.\r\n")

# uid: (file or bytes, flags, internal date)
CORPUS = {
    1: ("alternative.eml", r"(\Seen)", None),
    2: ("html_only.eml", "", None),
    3: ("inline_cid.eml", r"(\Flagged)", None),
    4: ("nested_attachments.eml", r"(\Seen $Work)", None),
    5: ("text_only.eml", "", None),
    6: ("wrong_charset.eml", "", None),
    7: (NO_DATE, "", "01-Jan-2020 00:00:00 +0000"),
    8: (ODD_DATE, "", "02-Jan-2020 12:00:00 +0100"),
}


class Mailbox:
    """One Dovecot user and a data folder whose account 1 signs in as that user."""

    def __init__(self, d, ca, root, user, extra_sql=""):
        self.d, self.user, self.password = d, user, "pw-" + user
        d.add_user(user, self.password)
        self.home = make_home(root, (
            "INSERT INTO accounts (id, email, imap_host, imap_port, imap_security, imap_username,"
            f" imap_password_enc) VALUES (1, '{user}@example.com', 'localhost', {d.imaps_port}, 'ssl',"
            f" '{user}', '{self.password}');" + extra_sql))
        self.env = dict(NO_BUS, SSL_CERT_FILE=str(ca.ca_file))

    def append(self, folder, message, flags="", internal_date=None):
        self.d.append(self.user, self.password, folder, message, flags, internal_date)

    def run(self, *args):
        return run_bridge(*args, "--home", self.home, env=self.env)

    def ok(self, *args):
        r = self.run(*args)
        assert r.returncode == 0, r.stderr
        return json.loads(r.stdout)

    def tools(self, *calls):
        """Runs each (tool, arguments) in one MCP session: [(isError, text)]."""
        lines = [json.dumps({"jsonrpc": "2.0", "id": i, "method": "tools/call",
                             "params": {"name": name, "arguments": args}})
                 for i, (name, args) in enumerate(calls, 1)]
        r = run_bridge("--home", self.home, "mcp", env=self.env, input="\n".join(lines) + "\n")
        assert r.returncode == 0, r.stderr
        replies = [json.loads(line)["result"] for line in r.stdout.splitlines()]
        return [(x["isError"], x["content"][0]["text"]) for x in replies]

    def commands(self, after):
        """The commands sent by sessions begun since `after`, without their tags."""
        return [line.split(" ", 1)[1] for line in self.d.commands(self.user, after=after)]

    def flags(self, folder):
        """uid -> set of stored flags, read without changing any."""
        c = self.d.client(self.user, self.password)
        try:
            typ, _ = c.select(f'"{folder}"', readonly=True)
            assert typ == "OK"
            typ, data = c.uid("FETCH", "1:*", "(FLAGS)")
            assert typ == "OK"
            out = {}
            for item in data:
                m = re.search(rb"UID (\d+) FLAGS \(([^)]*)\)", item)
                if m:
                    out[int(m.group(1))] = set(m.group(2).decode().split()) - {"\\Recent"}
            return out
        finally:
            c.logout()

    def unseen_count(self, folder):
        c = self.d.client(self.user, self.password)
        try:
            c.select(f'"{folder}"', readonly=True)
            typ, data = c.uid("SEARCH", "UNSEEN")
            assert typ == "OK"
            return len(data[0].split())
        finally:
            c.logout()


@pytest.fixture(scope="module")
def corpus(dovecot, test_ca, tmp_path_factory):
    box = Mailbox(dovecot, test_ca, tmp_path_factory.mktemp("corpus"), "corpus")
    for uid, (message, flags, internal_date) in CORPUS.items():
        raw = (MAIL / message).read_bytes() if isinstance(message, str) else message
        box.append("INBOX", raw, flags, internal_date)
    return box


def listed(uid, date, frm, subject, to=(), cc=(), message_id="", unread=True):
    return {"cc": list(cc), "date": date, "from": frm, "hasAttachments": False,
            "messageId": message_id, "snippet": None, "subject": subject, "to": list(to),
            "uid": uid, "unread": unread}


LISTED = {
    1: listed(1, 1748934300, "Anna Berg <anna@example.org>", "R\u00e9union du lundi",
              ["Bob Stone <bob@example.com>", "carol@example.com"],
              ["dave@example.com", "Eve, Q. <eve@example.com>"], "caf1.x@mail.example.org", unread=False),
    2: listed(2, 1748957700, "news@example.net", "Newsletter", ["reader@example.com"]),
    3: listed(3, 1749027600, "Logo Maker <logo@example.com>", "With logo", ["you@example.com"]),
    4: listed(4, 1748932200, "J\u00f6rg M\u00fcller <jorg@example.de>", "\u65e5\u672c\u8a9e report",
              ["\u041f\u0440\u0438\u0432\u0435\u0442 <ivan@example.ru>"],
              ["\u65e5\u672c\u8a9e <taro@example.jp>"], "nested@example.de", unread=False),
    5: listed(5, 1748941500, "plain@example.com", ""),
    6: listed(6, 1748941500, "Jos\u00e9 <jose@example.es>", "Caf\u00e9 cr\u00e8me", ["x@example.com"]),
    7: listed(7, 1577836800, "Nodate <nodate@example.com>", "no date", ["you@example.com"]),
    8: listed(8, 1577962800, "odd@example.com", "odd date", ["Bob Stone <BOB@example.com>"]),
}


def listing(account, uids, folder="INBOX"):
    return {"account": account, "count": len(uids), "folder": folder,
            "messages": [LISTED[u] for u in uids]}


def test_messages_newest_unread_and_address_filters(corpus):
    me = "corpus@example.com"
    assert corpus.ok("messages", "--account", "1") == listing(me, [3, 2, 5, 6, 1, 4, 8, 7])
    # The newest by sequence number, then ordered by date.
    assert corpus.ok("messages", "--account", "1", "--limit", "3") == listing(me, [6, 8, 7])
    assert corpus.ok("messages", "--account", "1", "--unread") == listing(me, [3, 2, 5, 6, 8, 7])
    assert corpus.ok("messages", "--account", "1", "--unread", "--limit", "2") == listing(me, [8, 7])
    # The server's search is case-insensitive; so is the exact test.
    assert corpus.ok("messages", "--account", "1", "--sent-to", "bob@example.com") == listing(me, [1, 8])
    assert corpus.ok("messages", "--account", "1", "--sent-to", "bob@example.com", "--unread") == \
        listing(me, [8])
    assert corpus.ok("messages", "--account", "1", "--sent-from", "NEWS@example.net") == listing(me, [2])
    # Not searchable: an empty list without a search.
    seen = corpus.d.sessions("corpus")
    assert corpus.ok("messages", "--account", "1", "--sent-to", "b\u00f6b@example.com") == listing(me, [])
    assert corpus.commands(seen) == []


def read_result(uid, **members):
    base = {"account": "corpus@example.com", "attachments": [], "cc": None, "date": None,
            "folder": "INBOX", "from": None, "inReplyTo": None, "messageId": None, "references": None,
            "subject": None, "text": "", "to": None, "truncated": False, "uid": uid}
    base.update(members)
    return base


def attachment(index, content_type, filename, size):
    return {"contentType": content_type, "filename": filename, "index": index, "size": size}


READ = {
    1: read_result(1, cc="dave@example.com, Eve, Q. <eve@example.com>", date="2025-06-03T09:05:00+02:00",
                   **{"from": "Anna Berg <anna@example.org>", "inReplyTo": "parent@example.org",
                      "messageId": "CAF1.x@Mail.Example.org"},
                   references="parent@example.org", subject="R\u00e9union du lundi",
                   text="Bonjour \u00e0 tous,\n\n  Ordre du jour ci-dessous.",
                   to="Bob Stone <bob@example.com>, carol@example.com"),
    2: read_result(2, date="2025-06-03T09:05:00-04:30", subject="Newsletter", to="reader@example.com",
                   text="Caf\u00e9 \u00e9t\u00e9\nLine\ntwo & more end.x{}", **{"from": "news@example.net"}),
    3: read_result(3, attachments=[attachment(0, "image/png", None, 8)], date="2025-06-04T10:00:00+01:00",
                   subject="With logo", to="you@example.com",
                   text="Hello\n\nSee data:image/png;base64,iVBORw0KGgo= here",
                   **{"from": "Logo Maker <logo@example.com>"}),
    4: read_result(4, attachments=[attachment(0, "application/pdf", "\u20ac rates.pdf", 9),
                                   attachment(1, "image/png", "photo.png", 8),
                                   attachment(2, "application/octet-stream", "long name part two.bin", 9),
                                   # The attached message's bytes as served, with CRLF line ends.
                                   attachment(3, "message/rfc822", None, 54)],
                   cc="\u65e5\u672c\u8a9e <taro@example.jp>", date="2025-06-02T23:30:00-07:00",
                   messageId="Nested@Example.DE", subject="\u65e5\u672c\u8a9e report", text="Report attached.",
                   to="\u041f\u0440\u0438\u0432\u0435\u0442 <ivan@example.ru>",
                   **{"from": "J\u00f6rg M\u00fcller <jorg@example.de>, second@example.de"}),
    5: read_result(5, date="2025-06-03T09:05:00Z", text="first\n\n  second", **{"from": "plain@example.com"}),
    6: read_result(6, attachments=[attachment(0, "text/plain", "notes.txt", 6),
                                   attachment(1, "text/plain", "odd.txt", 6)],
                   date="2025-06-03T09:05:00Z", subject="Caf\u00e9 cr\u00e8me", to="x@example.com",
                   text="Caf\ufffd na\ufffdve", **{"from": "Jos\u00e9 <jose@example.es>"}),
    7: read_result(7, subject="no date", to="you@example.com", text="Body without a date.",
                   **{"from": "Nodate <nodate@example.com>"}),
    8: read_result(8, subject="odd date", to="Bob Stone <BOB@example.com>", text="Odd.",
                   **{"from": "odd@example.com"}),
}


def test_read_every_corpus_message(corpus):
    for uid, expected in READ.items():
        assert corpus.ok("read", "--account", "1", "--uid", str(uid)) == expected, uid
    cut = corpus.ok("read", "--account", "corpus@example.com", "--uid", "1", "--max-chars", "10")
    assert (cut["text"], cut["truncated"]) == ("Bonjour \u00e0 ", True)
    assert corpus.ok("read", "--account", "1", "--uid", "5", "--max-chars", "15")["truncated"] is False
    empty = corpus.ok("read", "--account", "1", "--uid", "7", "--max-chars", "0")
    assert (empty["text"], empty["truncated"]) == ("", True)


def test_listing_and_reading_leave_every_flag_as_it_was(corpus):
    before = corpus.flags("INBOX")
    assert before[1] == {"\\Seen"} and before[4] == {"\\Seen", "$Work"} and before[2] == set()
    seen = corpus.d.sessions("corpus")
    corpus.ok("messages", "--account", "1")
    corpus.ok("messages", "--account", "1", "--unread")
    corpus.ok("messages", "--account", "1", "--sent-to", "you@example.com")
    corpus.ok("unread-by-address", "--account", "1", "--address", "you@example.com")
    for uid in CORPUS:
        corpus.ok("read", "--account", "1", "--uid", str(uid))
    assert corpus.flags("INBOX") == before
    sent = corpus.commands(seen)
    assert f"UID FETCH 3 BODY.PEEK[]" in sent
    assert not [c for c in sent if re.search(r"BODY\[|RFC822(?!\.HEADER)|STORE", c)]


def test_unread_by_address_on_the_corpus(corpus):
    out = corpus.ok("unread-by-address", "--account", "1", "--address", " Bob@Example.com ",
                    "--address", "you@example.com", "--address", "dave@example.com",
                    "--address", "you@example.com")
    # Unseen: 2 (reader), 3 (you), 5 (empty group), 6 (x), 7 (you), 8 (BOB); 1 and 4 are seen.
    assert out == {"account": "corpus@example.com", "folder": "INBOX", "rest": 3, "addresses": [
        {"address": " Bob@Example.com ", "unread": 1}, {"address": "you@example.com", "unread": 2},
        {"address": "dave@example.com", "unread": 0}, {"address": "you@example.com", "unread": 2}]}


def test_read_and_listing_errors(corpus):
    r = corpus.run("read", "--account", "1", "--uid", "999")
    assert (r.returncode, r.stdout, r.stderr) == (1, "", "parvel-bridge: imap: no body for UID 999\n")
    for args in (("read", "--uid", "1"), ("messages",)):
        r = corpus.run(*args, "--account", "1", "--folder", "Nope")
        assert r.returncode == 1
        assert r.stderr.startswith("parvel-bridge: imap: select Nope: no response: "), r.stderr
    # An empty folder: SELECT and nothing fetched.
    seen = corpus.d.sessions("corpus")
    assert corpus.ok("messages", "--account", "1", "--folder", "Drafts") == listing(
        "corpus@example.com", [], "Drafts")
    assert corpus.commands(seen) == ['SELECT "Drafts"']


def test_list_messages_fetches_one_range_after_select_in_a_folder_of_1000(dovecot, test_ca, tmp_path):
    box = Mailbox(dovecot, test_ca, tmp_path, "thousand")
    dovecot.write_maildir("thousand", "Big", [
        f"Subject: m{i}\r\nDate: Mon, 2 Jun 2025 10:{i // 60 % 60:02d}:{i % 60:02d} +0000\r\n"
        f"To: x@example.com\r\n\r\nbody {i}\r\n".encode() for i in range(1000)])
    seen = dovecot.sessions("thousand")
    [(is_error, text)] = box.tools(("list_messages", {"account": "thousand", "folder": "Big"}))
    assert not is_error, text
    out = json.loads(text)
    assert [m["uid"] for m in out["messages"]] == list(range(1000, 980, -1))
    assert [m["subject"] for m in out["messages"]] == [f"m{i}" for i in range(999, 979, -1)]
    assert out["count"] == 20 and "sentTo" not in out
    assert box.commands(seen) == ['SELECT "Big"', f"FETCH 981:1000 {SUMMARY_ITEMS}"]


def test_list_messages_address_filters_and_read_message(dovecot, test_ca, tmp_path):
    box = Mailbox(dovecot, test_ca, tmp_path, "filt", extra_sql=(
        "INSERT INTO account_identities (account_id, email, display_name) VALUES (1, 'sales@example.com', 'S');"
        "INSERT INTO folders (account_id, path, special_use) VALUES (1, 'SENT', 'sent');"))
    inbox = [("To: ann@example.com", ""), ("To: joann@example.com", ""),
             ('To: z@example.com\r\nCc: "Ann" <ANN@example.com>', r"(\Seen)"),
             ("To: bob@example.com", ""), ("To: Sales <sales@example.com>", "")]
    for day, (recipients, flags) in enumerate(inbox, 1):
        box.append("INBOX", (f"From: x@example.com\r\n{recipients}\r\nSubject: d{day}\r\n"
                             f"Date: 0{day} Jun 2025 10:00:00 +0000\r\n\r\nDay {day}.\r\n").encode(), flags)
    for day, sender in enumerate(["ann@example.com", "hann@example.com"], 1):
        box.append("Sent", (f"From: {sender}\r\nTo: q@example.com\r\nSubject: s{day}\r\n"
                            f"Date: 0{day} Jun 2025 10:00:00 +0000\r\n\r\nSent {day}.\r\n").encode())
    seen = dovecot.sessions("filt")
    results = box.tools(
        ("list_messages", {"account": "filt", "address": " Ann@Example.com "}),
        ("list_messages", {"account": "filt", "address": "ann@example.com", "unreadOnly": "yes"}),
        ("list_messages", {"account": "SALES@example.com"}),
        ("list_messages", {"account": "filt", "folder": "Sent", "address": "ann@example.com"}),
        ("list_messages", {"account": "filt", "folder": "Sent"}),
        ("list_messages", {"account": "filt", "limit": "0"}),
        ("list_messages", {"account": "filt", "address": "Ann.example.com"}),
        ("list_messages", {"account": "nobody@nowhere.example", "address": "nope"}),
        ("read_message", {"account": "filt", "uid": " 2 ", "maxChars": 3}),
        ("read_message", {"account": "filt", "uid": -2}),
    )
    lists = [json.loads(text) if not err else None for err, text in results[:6]]
    uids = [[m["uid"] for m in x["messages"]] for x in lists]
    assert uids == [[3, 1], [1], [5], [1], [2, 1], [5]]
    assert [(x.get("sentTo"), x.get("sentFrom")) for x in lists] == [
        ("ann@example.com", None), ("ann@example.com", None), ("sales@example.com", None),
        (None, "ann@example.com"), (None, None), (None, None)]
    assert lists[3]["folder"] == "Sent" and lists[3]["messages"][0]["from"] == "ann@example.com"
    assert results[6] == (True, "address Ann.example.com is not an e-mail address")
    assert results[7][0] and results[7][1].startswith("no account matching"), results[7]
    read = json.loads(results[8][1])
    assert (read["text"], read["truncated"], read["to"], read["uid"]) == ("Day", True, "joann@example.com", 2)
    assert results[9] == (True, "uid is required")
    sent = box.commands(seen)
    # The server's substring search also found joann@ (uid 2); the exact test dropped it.
    assert 'UID SEARCH OR TO "ann@example.com" CC "ann@example.com"' in sent
    assert f"UID FETCH 3,2,1 {SUMMARY_ITEMS}" in sent
    assert 'UID SEARCH FROM "ann@example.com"' in sent and f"UID FETCH 2,1 {SUMMARY_ITEMS}" in sent


def flood_message(i):
    if i < 1000:  # below the 3000 greatest uids: never counted
        recipients = "To: b@example.com"
    else:
        recipients = ("To: a@example.com",
                      'To: b@example.com\r\nCc: "A Person" <A@Example.COM>',
                      "To: Friends: ;\r\nBcc: a@example.com",
                      "To: c@example.com, a@example.com\r\nCc: a@example.com",
                      "To: aa@example.com")[i % 5]
    return f"From: f@example.com\r\n{recipients}\r\nSubject: n{i}\r\n\r\nx\r\n".encode()


def test_unread_by_address_over_4000_unseen_messages(dovecot, test_ca, tmp_path):
    box = Mailbox(dovecot, test_ca, tmp_path, "flood")
    dovecot.write_maildir("flood", "Flood", [flood_message(i) for i in range(4000)])
    seen = dovecot.sessions("flood")
    out = box.ok("unread-by-address", "--account", "1", "--folder", "Flood",
                 "--address", "A@example.com ", "--address", "b@example.com")
    assert out == {"account": "flood@example.com", "folder": "Flood", "rest": 1200, "addresses": [
        {"address": "A@example.com ", "unread": 1800}, {"address": "b@example.com", "unread": 600}]}
    sent = box.commands(seen)
    assert sent[:2] == ['SELECT "Flood"', "UID SEARCH UNSEEN"]
    assert sent[2:] == [f"UID FETCH {start}:{start + 499} (UID BODY.PEEK[HEADER.FIELDS (TO CC)])"
                        for start in range(3501, 1000, -500)]
    assert box.unseen_count("Flood") == 4000


MALFORMED = [
    b"Content-Type: multipart/mixed; boundary=zz\r\n\r\n--zz\r\nContent-Type: text/plain\r\n\r\n"
    b"first part, never closed\r\n--z",
    b"From: a@example.com\r\nSubject: cut off\r\nContent-Type: multipart/alternative; bou",
    bytes(range(256)) * 40,
    b"",
    b"Subject: a\x00b\xff\r\nFrom: \x00\r\nTo: <@>\r\n\r\n\x00\x01body",
    b"Content-Type: multipart/mixed\r\n\r\nno boundary here\r\n",
    b"Content-Type: multipart/mixed; boundary=b\r\n\r\n" + b"--b\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n" * 300,
    b"Content-Type: application/pdf; name=x.pdf\r\nContent-Disposition: attachment\r\n"
    b"Content-Transfer-Encoding: base64\r\n\r\n!!!!****\r\n",
    b"Date: Mon, 99 Foo 2025 25:61:61 +9999\r\nFrom: \"unterminated <x@\r\nSubject: =?utf-8?b?////?=\r\n\r\nx",
]
READ_MEMBERS = {"account", "attachments", "cc", "date", "folder", "from", "inReplyTo", "messageId",
                "references", "subject", "text", "to", "truncated", "uid"}


def test_malformed_messages_give_a_result_or_the_parse_error(dovecot, test_ca, tmp_path):
    box = Mailbox(dovecot, test_ca, tmp_path, "broken")
    dovecot.write_maildir("broken", "INBOX", MALFORMED)
    for uid in range(1, len(MALFORMED) + 1):
        r = box.run("read", "--account", "1", "--uid", str(uid))
        if r.returncode == 0:
            assert set(json.loads(r.stdout)) == READ_MEMBERS, uid
        else:
            assert (r.returncode, r.stderr.startswith("parvel-bridge: parse: ")) == (1, True), (uid, r)
    assert box.ok("messages", "--account", "1")["count"] == len(MALFORMED)
    out = box.ok("unread-by-address", "--account", "1", "--address", "a@example.com")
    assert out["rest"] == len(MALFORMED)


def test_demo_serves_the_sample_mail_and_stops_its_server():
    demo = ROOT / "scripts" / "demo"
    env = dict(os.environ, **NO_BUS)
    r = subprocess.run([str(demo), "messages", "--account", "alice@example.com", "--compact"],
                       capture_output=True, text=True, env=env, timeout=120)
    assert r.returncode == 0, r.stderr
    out = json.loads(r.stdout)
    assert (out["account"], out["count"]) == ("alice@example.com", 6)
    # bob signs in with STARTTLS on the other port.
    r = subprocess.run([str(demo), "read", "--account", "bob@example.com", "--uid", "1"],
                       capture_output=True, text=True, env=env, timeout=120)
    assert r.returncode == 0, r.stderr
    assert json.loads(r.stdout)["subject"] == "R\u00e9union du lundi"
    assert not _demo_servers(), "the demo's server is still running"


def _demo_servers():
    """Processes of this checkout's demo server (others may run a demo of their own)."""
    found = []
    for proc in pathlib.Path("/proc").glob("[0-9]*"):
        try:
            cmdline = (proc / "cmdline").read_bytes()
            cwd = os.readlink(proc / "cwd")
        except OSError:
            continue
        if b"dovecot.py" in cmdline and b"demo-password" in cmdline and cwd == str(ROOT):
            found.append(proc.name)
    return found
