"""`move`, `trash`, `mark-read` and their tools through the real binary: against
Dovecot in three capability set-ups (checked afterwards with imaplib), and against
the scripted server for the faults Dovecot does not show."""
import itertools
import json
import re
import subprocess

import pytest

from conftest import bridge_bin, make_home, run_bridge
from dovecot import dovecot, dovecot_factory, test_ca  # noqa: F401  (pytest fixtures)
from scripted_imap import ScriptedImap

NO_BUS = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}
PW = "pw-move"
FOLDERS = ("INBOX", "Archive", "Trash")
JAN_1_2024_10H = 1704103200
SUMMARY_ITEMS = "(UID FLAGS INTERNALDATE RFC822.HEADER)"

ALL_CAPS = "IMAP4rev1 LITERAL+ SPECIAL-USE MOVE UIDPLUS"
UIDPLUS_ONLY = "IMAP4rev1 LITERAL+ SPECIAL-USE UIDPLUS"
NEITHER = "IMAP4rev1 LITERAL+ SPECIAL-USE"

_users = itertools.count()


def message(subject):
    return (f"From: Ann <ann@example.com>\r\nTo: bob@example.com\r\nSubject: {subject}\r\n"
            f"Date: Mon, 01 Jan 2024 10:00:00 +0000\r\n\r\nbody of {subject}\r\n").encode()


def new_user(d, subjects=("m1", "m2", "m3")):
    user = f"mv{next(_users)}"
    d.add_user(user, PW)
    for s in subjects:
        d.append(user, PW, "INBOX", message(s))
    return user


def account_sql(user, port, id=1, paused=False, host="localhost"):
    sql = ("INSERT INTO accounts (id, email, imap_host, imap_port, imap_security, imap_username,"
           f" imap_password_enc) VALUES ({id}, '{user}@example.com', '{host}', {port}, 'ssl', '{user}', '{PW}');")
    if paused:
        sql += f"INSERT INTO settings (key, value) VALUES ('paused_accounts', '[{id}]');"
    return sql


def env_for(test_ca):
    return dict(NO_BUS, SSL_CERT_FILE=str(test_ca.ca_file))


def bridge(home, test_ca, *args):
    return run_bridge(*args, "--home", home, env=env_for(test_ca))


def ok_json(r):
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


def folder_state(d, user, folder):
    """subject -> set of flags, read with imaplib (EXAMINE: changes nothing)."""
    c = d.client(user, PW)
    try:
        typ, data = c.select(f'"{folder}"', readonly=True)
        assert typ == "OK", data
        typ, data = c.uid("SEARCH", None, "ALL")
        if not data[0].split():
            return {}
        typ, data = c.uid("FETCH", "1:*", "(UID FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        assert typ == "OK", data
        out = {}
        for item in data:
            if isinstance(item, tuple):
                flags = re.search(r"FLAGS \(([^)]*)\)", item[0].decode()).group(1).split()
                subject = item[1].decode().split(":", 1)[1].strip()
                assert subject not in out, subject
                out[subject] = set(flags) - {"\\Recent"}
        return out
    finally:
        c.logout()


def mailbox_state(d, user):
    return {f: folder_state(d, user, f) for f in FOLDERS}


def assert_nothing_lost(before, after):
    held = lambda state: {s for folder in state.values() for s in folder}
    assert held(before) <= held(after)


def command_names(lines):
    names = []
    for line in lines:
        parts = line.split(" ")
        name = parts[1].upper()
        names.append(f"UID {parts[2].upper()}" if name == "UID" else name)
    return names


class Traffic:
    """What the bridge sent to Dovecot for one user from now on, read from the
    sessions' rawlog files that appear after this point (Dovecot's log file is
    written asynchronously, so it cannot tell sign-ins apart in time)."""

    def __init__(self, d, user):
        self.dir = d.mail_root / user / "rawlog"
        self.old = set(self.dir.glob("*.in"))

    def sessions(self):
        return sorted(set(self.dir.glob("*.in")) - self.old)

    def lines(self):
        return [re.sub(r"^\d+\.\d+ ", "", line) for f in self.sessions()
                for line in f.read_text(errors="replace").splitlines() if line]

    def names(self):
        return command_names(self.lines())


def moved(subject, uid):
    return {"date": JAN_1_2024_10H, "from": "Ann <ann@example.com>", "subject": subject, "uid": uid}


def no_uidplus(uid):
    return {"uid": uid, "reason": "copied to Archive and flagged \\Deleted in INBOX, but the server has no UIDPLUS, "
                                  "so the original was left in INBOX rather than expunging the whole folder"}


SETUPS = {
    "MOVE": (ALL_CAPS, ["UID MOVE"]),
    "COPY+UID EXPUNGE": (UIDPLUS_ONLY, ["UID COPY", "UID STORE", "UID EXPUNGE"]),
    "COPY": (NEITHER, ["UID COPY", "UID STORE"]),
}


@pytest.mark.parametrize("method", list(SETUPS))
def test_move_on_each_capability_set_up(tmp_path, dovecot_factory, test_ca, method):
    capability, move_commands = SETUPS[method]
    d = dovecot_factory(capability=capability)
    user = new_user(d)
    # Already flagged \Deleted before the move: no path may expunge it.
    d.append(user, PW, "INBOX", message("kept"), flags=r"(\Deleted)")
    before = mailbox_state(d, user)
    home = make_home(tmp_path, account_sql(user, d.imaps_port))
    traffic = Traffic(d, user)

    out = ok_json(bridge(home, test_ca, "move", "--account", user, "--to", "archive", "--uid", "3,99", "--uid", "1"))

    names = traffic.names()
    assert names == ["LIST", "SELECT", "UID FETCH", "CAPABILITY", "SELECT", "UID SEARCH", *move_commands,
                     "UID SEARCH"]
    assert "EXPUNGE" not in names
    sent = dict(zip(names, traffic.lines()))
    for name in move_commands:
        assert sent[name].split(" ", 1)[1].startswith(f"{name} 3,1")
    assert sent["UID SEARCH"].endswith("UID SEARCH UID 3,1")
    after = mailbox_state(d, user)
    assert_nothing_lost(before, after)
    assert after["Archive"] == {"m1": set(), "m3": set()}
    not_found = {"reason": "not found in INBOX", "uid": 99}
    if method == "COPY":
        assert out == {"account": f"{user}@example.com", "failed": [not_found, no_uidplus(3), no_uidplus(1)],
                       "from": "INBOX", "method": "COPY", "moved": [], "to": "Archive"}
        assert after["INBOX"] == {"m1": {"\\Deleted"}, "m2": set(), "m3": {"\\Deleted"}, "kept": {"\\Deleted"}}
    else:
        assert out == {"account": f"{user}@example.com", "failed": [not_found], "from": "INBOX",
                       "method": method, "moved": [moved("m3", 3), moved("m1", 1)], "to": "Archive"}
        assert after["INBOX"] == {"m2": set(), "kept": {"\\Deleted"}}


def test_dry_run_only_lists_selects_and_fetches(tmp_path, dovecot, test_ca):
    user = new_user(dovecot, [f"m{n}" for n in range(1, 8)])
    before = mailbox_state(dovecot, user)
    home = make_home(tmp_path, account_sql(user, dovecot.imaps_port))
    for command in (["move", "--to", "Archive"], ["trash"]):
        traffic = Traffic(dovecot, user)
        out = ok_json(bridge(home, test_ca, *command, "--account", user, "--dry-run", "--uid", "0,7,7,3", "--uid", "12"))
        assert out == {"account": f"{user}@example.com", "dryRun": True,
                       "failed": [{"reason": "not found in INBOX", "uid": 12}], "from": "INBOX",
                       "to": "Archive" if command[0] == "move" else "Trash",
                       "wouldMove": [moved("m7", 7), moved("m3", 3)]}
        assert traffic.names() == ["LIST", "SELECT", "UID FETCH"]
        assert traffic.lines()[2].endswith(f"UID FETCH 7,3,12 {SUMMARY_ITEMS}")
    assert mailbox_state(dovecot, user) == before  # flags included: nothing was marked seen


def test_uid_limit_applies_after_dropping_zeros_and_repeats(tmp_path, dovecot, test_ca):
    user = new_user(dovecot, ["m1", "m2"])
    home = make_home(tmp_path, account_sql(user, dovecot.imaps_port))
    before = mailbox_state(dovecot, user)
    five_hundred = ",".join(str(n) for n in range(1, 501))
    commands = (["move", "--to", "Archive", "--dry-run"], ["trash", "--dry-run"], ["mark-read"])
    for command in commands:
        traffic = Traffic(dovecot, user)
        r = bridge(home, test_ca, *command, "--account", user, "--uid", five_hundred + ",501")
        assert (r.returncode, r.stdout) == (1, "")
        assert r.stderr == "parvel-bridge: 501 uids exceeds the limit of 500 per call; split the list\n"
        assert traffic.sessions() == []

        r = bridge(home, test_ca, *command, "--account", user, "--uid", "0," + five_hundred, "--uid", "500,1")
        out = ok_json(r)
        assert len(out["failed"]) == 498
        fetch = next(line for line in traffic.lines() if " UID FETCH " in line)
        assert fetch.endswith(f"UID FETCH {five_hundred} {SUMMARY_ITEMS}")
    assert out["updated"] == [1, 2]
    assert_nothing_lost(before, mailbox_state(dovecot, user))


def test_trash_and_the_refusals(tmp_path, dovecot, test_ca):
    user = new_user(dovecot)
    before = mailbox_state(dovecot, user)
    home = make_home(tmp_path, account_sql(user, dovecot.imaps_port))
    out = ok_json(bridge(home, test_ca, "trash", "--account", user, "--uid", "2"))
    assert (out["to"], out["method"], out["moved"], out["failed"]) == ("Trash", "MOVE", [moved("m2", 2)], [])
    after = mailbox_state(dovecot, user)
    assert after["Trash"] == {"m2": set()} and set(after["INBOX"]) == {"m1", "m3"}
    assert_nothing_lost(before, after)

    traffic = Traffic(dovecot, user)
    refusals = [
        (["trash", "--folder", "trash", "--uid", "1"], "Trash is the Trash already, and nothing is ever deleted from it here"),
        (["move", "--from", "inbox", "--to", "INBOX", "--uid", "1"], "from and to are the same folder (INBOX)"),
        (["move", "--to", "Nowhere", "--uid", "1"],
         'no folder "Nowhere". Folders: ' + ", ".join(f["path"] for f in
                                                        ok_json(bridge(home, test_ca, "folders", "--account", user))["folders"])),
    ]
    for args, text in refusals:
        r = bridge(home, test_ca, *args[:1], "--account", user, *args[1:])
        assert (r.returncode, r.stderr) == (1, f"parvel-bridge: {text}\n"), args
    assert set(traffic.names()) == {"LIST"}  # refused before any message was looked at
    assert mailbox_state(dovecot, user) == after


def test_mark_read_and_unread_touch_exactly_the_found_uids(tmp_path, dovecot, test_ca):
    user = new_user(dovecot)
    dovecot.append(user, PW, "INBOX", message("m4"), flags=r"(\Flagged)")
    home = make_home(tmp_path, account_sql(user, dovecot.imaps_port))

    traffic = Traffic(dovecot, user)
    out = ok_json(bridge(home, test_ca, "mark-read", "--account", user, "--uid", "0,3,9,3,1"))
    assert out == {"account": f"{user}@example.com", "failed": [{"reason": "not found in INBOX", "uid": 9}],
                   "folder": "INBOX", "seen": True, "updated": [3, 1]}
    assert traffic.names() == ["LIST", "SELECT", "UID FETCH", "SELECT", "UID STORE"]
    assert traffic.lines()[-1].endswith("UID STORE 3,1 +FLAGS (\\Seen)")
    assert folder_state(dovecot, user, "INBOX") == {"m1": {"\\Seen"}, "m2": set(), "m3": {"\\Seen"},
                                                   "m4": {"\\Flagged"}}

    out = ok_json(bridge(home, test_ca, "mark-read", "--account", user, "--folder", "inbox", "--unread",
                         "--uid", "3,4"))
    assert (out["folder"], out["seen"], out["updated"], out["failed"]) == ("INBOX", False, [3, 4], [])
    assert folder_state(dovecot, user, "INBOX") == {"m1": {"\\Seen"}, "m2": set(), "m3": set(),
                                                   "m4": {"\\Flagged"}}

    traffic = Traffic(dovecot, user)
    out = ok_json(bridge(home, test_ca, "mark-read", "--account", user, "--folder", "archive", "--uid", "1"))
    assert out == {"account": f"{user}@example.com", "failed": [{"reason": "not found in Archive", "uid": 1}],
                   "folder": "Archive", "seen": True, "updated": []}
    assert traffic.names() == ["LIST", "SELECT", "UID FETCH"]


def mcp_session(home, test_ca, calls):
    lines = "".join(json.dumps({"jsonrpc": "2.0", "id": i, "method": "tools/call",
                                "params": {"name": name, "arguments": args}}) + "\n"
                    for i, (name, args) in enumerate(calls, 1))
    proc = subprocess.run([bridge_bin(), "--home", str(home), "mcp"], input=lines, capture_output=True,
                          text=True, env=env_for(test_ca), timeout=120)
    assert proc.returncode == 0, proc.stderr
    results = [json.loads(line)["result"] for line in proc.stdout.splitlines()]
    assert len(results) == len(calls)
    return [(r["isError"], r["content"][0]["text"]) for r in results]


def test_the_three_tools_over_mcp(tmp_path, dovecot, test_ca):
    user = new_user(dovecot)
    paused = new_user(dovecot, ["p1"])
    before = mailbox_state(dovecot, user)
    home = make_home(tmp_path, account_sql(user, dovecot.imaps_port)
                     + account_sql(paused, dovecot.imaps_port, id=2, paused=True))
    traffic, paused_traffic = Traffic(dovecot, user), Traffic(dovecot, paused)
    results = mcp_session(home, test_ca, [
        ("move_message", {"account": user, "to": "Archive", "uids": "1, 2", "dryRun": True}),
        ("move_message", {"account": user, "from": "inbox", "to": "Archive", "uids": [1]}),
        ("move_to_trash", {"account": user, "uids": [2, 7]}),
        ("mark_read", {"account": user, "uids": "3", "seen": "No"}),
        ("mark_read", {"account": user, "uids": ["3"]}),
        ("mark_read", {"account": paused, "uids": []}),
    ])
    assert [e for e, _ in results] == [False] * 5 + [True]
    dry, move, trash, unread, read, refused = [json.loads(t) if not e else t for e, t in results]
    assert (dry["dryRun"], [m["uid"] for m in dry["wouldMove"]]) == (True, [1, 2])
    assert (move["method"], move["moved"], move["to"]) == ("MOVE", [moved("m1", 1)], "Archive")
    assert (trash["to"], trash["moved"], trash["failed"]) == (
        "Trash", [moved("m2", 2)], [{"reason": "not found in INBOX", "uid": 7}])
    assert (unread["seen"], unread["updated"], read["seen"], read["updated"]) == (False, [3], True, [3])
    assert refused.startswith(f"{paused}@example.com is paused in Parvel")
    assert len(traffic.sessions()) == 1  # one session served every call
    assert paused_traffic.sessions() == []
    after = mailbox_state(dovecot, user)
    assert after == {"INBOX": {"m3": {"\\Seen"}}, "Archive": {"m1": set()}, "Trash": {"m2": set()}}
    assert_nothing_lost(before, after)


# --- the scripted server -------------------------------------------------------

HEADER = "From: Ann <ann@example.com>\r\nSubject: five\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\n\r\n"
FETCH_FIVE = (f'* 1 FETCH (UID 5 FLAGS () INTERNALDATE "01-Jan-2024 10:00:00 +0000" RFC822.HEADER '
              f"{{{len(HEADER)}}}\r\n{HEADER})\r\n{{tag}} OK fetched")
SCRIPTED_RULES = {
    "CAPABILITY": "* CAPABILITY IMAP4rev1 MOVE UIDPLUS\r\n{tag} OK done",
    "LIST": '* LIST (\\HasNoChildren) "/" INBOX\r\n* LIST (\\HasNoChildren) "/" Archive\r\n{tag} OK done',
    "UID FETCH": FETCH_FIVE,
    "UID SEARCH": "* SEARCH 5\r\n{tag} OK done",
}


def scripted_home(tmp_path, server):
    return make_home(tmp_path, account_sql("scripted", server.port))


def scripted_names(server):
    return command_names([c for c in server.commands if " " in c])


def test_a_store_the_server_refuses_is_an_error(tmp_path, test_ca):
    rules = dict(SCRIPTED_RULES, **{"UID STORE": "{tag} NO [CANNOT] flags are read-only here"})
    with ScriptedImap(tls=(test_ca.server_cert, test_ca.server_key), rules=rules) as server:
        r = bridge(scripted_home(tmp_path, server), test_ca, "mark-read", "--account", "1", "--uid", "5")
        assert (r.returncode, r.stdout) == (1, "")
        assert r.stderr == "parvel-bridge: imap: uid_store: no response: [CANNOT] flags are read-only here\n"
        # The STORE ran on the session the listing had used, so the pool tried once more.
        assert scripted_names(server) == ["LOGIN", "LIST", "SELECT", "UID FETCH", "SELECT", "UID STORE",
                                          "LOGIN", "SELECT", "UID STORE"]
        assert server.connections == 2
    rules = dict(SCRIPTED_RULES, **{"UID STORE": "* 1 FETCH (UID 5 FLAGS (\\Seen))\r\n{tag} OK stored"})
    with ScriptedImap(tls=(test_ca.server_cert, test_ca.server_key), rules=rules) as server:
        out = ok_json(bridge(scripted_home(tmp_path / "ok", server), test_ca, "mark-read", "--account", "1",
                             "--uid", "5"))
        assert out["updated"] == [5] and server.connections == 1


def test_a_refused_move_is_an_error(tmp_path, test_ca):
    rules = dict(SCRIPTED_RULES, **{"UID MOVE": "{tag} NO [CANNOT] not today"})
    with ScriptedImap(tls=(test_ca.server_cert, test_ca.server_key), rules=rules) as server:
        r = bridge(scripted_home(tmp_path, server), test_ca, "move", "--account", "1", "--to", "Archive",
                   "--uid", "5")
        assert (r.returncode, r.stdout) == (1, "")
        assert r.stderr == "parvel-bridge: imap: uid_move: no response: [CANNOT] not today\n"
        assert scripted_names(server).count("UID MOVE") == 2  # the first run and the pool's one retry


def test_a_drop_after_the_move_reports_not_found_on_the_second_run(tmp_path, test_ca):
    state = {"moved": False, "dropped": False}

    def move(conn, tag, line):
        state["moved"] = True
        conn.send(f"{tag} OK moved\r\n")

    def search(conn, tag, line):
        if state["moved"] and not state["dropped"]:
            state["dropped"] = True
            conn.close()  # before the check of what is left
        else:
            conn.send(f"* SEARCH{'' if state['moved'] else ' 5'}\r\n{tag} OK done\r\n")

    rules = dict(SCRIPTED_RULES, **{"UID MOVE": move, "UID SEARCH": search})
    with ScriptedImap(tls=(test_ca.server_cert, test_ca.server_key), rules=rules) as server:
        out = ok_json(bridge(scripted_home(tmp_path, server), test_ca, "move", "--account", "1", "--to", "Archive",
                             "--uid", "5"))
        assert out == {"account": "scripted@example.com", "failed": [{"reason": "not found in INBOX", "uid": 5}],
                       "from": "INBOX", "method": "", "moved": [], "to": "Archive"}
        assert scripted_names(server) == ["LOGIN", "LIST", "SELECT", "UID FETCH", "CAPABILITY", "SELECT",
                                          "UID SEARCH", "UID MOVE", "UID SEARCH",
                                          "LOGIN", "CAPABILITY", "SELECT", "UID SEARCH"]


@pytest.mark.parametrize("fetch_rule,left_after_move,moved_entries,failed", [
    # The server kept the message although MOVE succeeded.
    (FETCH_FIVE, " 5", [], [{"reason": "still in INBOX after MOVE", "uid": 5}]),
    # Another client put the message there after the summary fetch.
    ("{tag} OK fetched", "", [{"uid": 5}], []),
])
def test_what_the_check_after_the_move_finds(tmp_path, test_ca, fetch_rule, left_after_move, moved_entries, failed):
    state = {"moved": False}

    def move(conn, tag, line):
        state["moved"] = True
        conn.send(f"{tag} OK moved\r\n")

    def search(conn, tag, line):
        conn.send(f"* SEARCH{left_after_move if state['moved'] else ' 5'}\r\n{tag} OK done\r\n")

    rules = dict(SCRIPTED_RULES, **{"UID FETCH": fetch_rule, "UID MOVE": move, "UID SEARCH": search})
    with ScriptedImap(tls=(test_ca.server_cert, test_ca.server_key), rules=rules) as server:
        out = ok_json(bridge(scripted_home(tmp_path, server), test_ca, "move", "--account", "1", "--to", "Archive",
                             "--uid", "5"))
        assert (out["method"], out["moved"], out["failed"]) == ("MOVE", moved_entries, failed)


def test_no_selectable_trash_folder_is_refused(tmp_path, test_ca):
    rules = dict(SCRIPTED_RULES, LIST='* LIST (\\HasNoChildren) "/" INBOX\r\n'
                                      '* LIST (\\Noselect \\HasChildren) "/" Trash\r\n'
                                      '* LIST (\\HasNoChildren) "/" Trash/2019\r\n{tag} OK done')
    with ScriptedImap(tls=(test_ca.server_cert, test_ca.server_key), rules=rules) as server:
        r = bridge(scripted_home(tmp_path, server), test_ca, "trash", "--account", "1", "--uid", "5")
        assert r.stderr == ("parvel-bridge: no Trash folder found for scripted@example.com. Folders: INBOX, Trash, "
                            "Trash/2019. Use move_message with an explicit destination.\n")
        assert scripted_names(server) == ["LOGIN", "LIST"]
