"""Hostile or broken IMAP servers (the scripted one): what they send never
shows a secret, drives a terminal, stalls a command or adds to a result."""
import json
import subprocess
import time

import pytest

from conftest import bridge_bin, make_home
from scripted_imap import ScriptedImap
from test_move_messages import PW, SCRIPTED_RULES, account_sql, bridge, env_for


def scripted(test_ca, rules):
    return ScriptedImap(tls=(test_ca.server_cert, test_ca.server_key), rules=dict(SCRIPTED_RULES, **rules))


def home_for(tmp_path, server):
    return make_home(tmp_path, account_sql("scripted", server.port))


def mcp_tool_texts(home, test_ca, calls):
    """(isError, text) of each tools/call through `parvel-bridge mcp`."""
    lines = [json.dumps({"jsonrpc": "2.0", "id": i, "method": "tools/call",
                         "params": {"name": name, "arguments": args}})
             for i, (name, args) in enumerate(calls, 1)]
    r = subprocess.run([bridge_bin(), "--home", str(home), "mcp"], input="\n".join(lines) + "\n",
                       capture_output=True, text=True, timeout=120, env=env_for(test_ca))
    assert r.returncode == 0, r.stderr
    results = [json.loads(line)["result"] for line in r.stdout.splitlines()]
    return [(res["isError"], res["content"][0]["text"]) for res in results]


def test_a_refusal_repeating_the_password_shows_a_marker(tmp_path, test_ca):
    refusal = f'{{tag}} NO [AUTHENTICATIONFAILED] LOGIN "scripted" "{PW}" refused for {PW}'
    with scripted(test_ca, {"LOGIN": refusal}) as server:
        home = home_for(tmp_path, server)
        r = bridge(home, test_ca, "folders", "--account", "1")
        assert r.stderr == ("parvel-bridge: imap: login: no response: [AUTHENTICATIONFAILED] "
                            'LOGIN "scripted" "[redacted]" refused for [redacted]\n')
        assert PW not in r.stderr
        [(is_error, text)] = mcp_tool_texts(home, test_ca, [("list_folders", {"account": "1"})])
        assert (is_error, text) == (True, "imap: login: no response: [AUTHENTICATIONFAILED] "
                                          'LOGIN "scripted" "[redacted]" refused for [redacted]')


def test_server_text_cannot_carry_terminal_escapes(tmp_path, test_ca):
    evil = "In\x1b[2J\x1b]0;pwned\x07box"
    listing = (f'* LIST (\\HasNoChildren) "/" INBOX\r\n* LIST (\\HasNoChildren) "/" {{{len(evil)}}}\r\n'
               f'{evil}\r\n{{tag}} OK done')
    with scripted(test_ca, {"LIST": listing, "SELECT": "{tag} NO [NONEXISTENT] no \x1b[31mred\x1b[0m here"}) as server:
        home = home_for(tmp_path, server)
        r = bridge(home, test_ca, "move", "--account", "1", "--to", "Nope", "--uid", "5")
        assert r.stderr == 'parvel-bridge: no folder "Nope". Folders: INBOX, In\\u{1b}[2J\\u{1b}]0;pwned\\u{7}box\n'
        r = bridge(home, test_ca, "read", "--account", "1", "--uid", "5")
        assert r.stderr == ("parvel-bridge: imap: select INBOX: no response: [NONEXISTENT] "
                            "no \\u{1b}[31mred\\u{1b}[0m here\n")


@pytest.mark.parametrize("command,rule,step", [
    ("SELECT", "* BYE [UNAVAILABLE] going down for maintenance", "select INBOX: "),
    ("UID FETCH", '* 1 FETCH (UID 5 BODY[] {3}\r\nabc)\r\n* BYE [UNAVAILABLE] going down for maintenance',
     "uid_fetch: "),
    ("UID FETCH", "* BYE [UNAVAILABLE] going down for maintenance\r\n* 1 FETCH (UID 5 FLAGS ())", "uid_fetch: "),
])
def test_an_untagged_bye_ends_the_command_at_once(tmp_path, test_ca, command, rule, step):
    # The server says BYE and leaves the socket open (it would close it after 10 s).
    with scripted(test_ca, {command: rule}) as server:
        start = time.monotonic()
        r = bridge(home_for(tmp_path, server), test_ca, "read", "--account", "1", "--uid", "5")
        assert r.stderr == f"parvel-bridge: imap: {step}bye response: [UNAVAILABLE] going down for maintenance\n"
        assert time.monotonic() - start < 5


# --- FETCH responses the server sends unasked ------------------------------------------

def header(subject, second=0):
    return (f"From: Ann <ann@example.com>\r\nTo: me@example.com\r\nSubject: {subject}\r\n"
            f"Date: Mon, 01 Jan 2024 10:00:{second:02} +0000\r\n\r\n")


def summary_fetch(seq, uid, subject):
    h = header(subject, seq)
    return (f'* {seq} FETCH (UID {uid} FLAGS () INTERNALDATE "01-Jan-2024 10:00:00 +0000" '
            f"RFC822.HEADER {{{len(h)}}}\r\n{h})\r\n")


# Flag changes another client made while we list: without a uid, for a message out of
# range, a flood for a listed message (after its answer and before it), another uid.
UNASKED = ("* 2 FETCH (FLAGS (\\Seen))\r\n" * 50 + "* 9 FETCH (UID 99 FLAGS ())\r\n"
           "* 3 FETCH (UID 13 FLAGS (\\Seen \\Flagged))\r\n" + "* 1 FETCH (UID 500 FLAGS ())\r\n" * 30)


def test_a_listing_keeps_only_the_answers_to_its_fetch(tmp_path, test_ca):
    fetch = ("* 3 FETCH (UID 13 FLAGS (\\Seen))\r\n" + summary_fetch(1, 11, "m1") + UNASKED +
             summary_fetch(2, 12, "m2") + summary_fetch(3, 13, "m3") + "{tag} OK fetched")
    rules = {"SELECT": "* 3 EXISTS\r\n{tag} OK [READ-WRITE] done", "FETCH": fetch}
    with scripted(test_ca, rules) as server:
        r = bridge(home_for(tmp_path, server), test_ca, "messages", "--account", "1", "--limit", "3")
        assert r.returncode == 0, r.stderr
        out = json.loads(r.stdout)
        assert out["count"] == 3
        assert [(m["uid"], m["subject"], m["unread"]) for m in out["messages"]] == [
            (13, "m3", True), (12, "m2", True), (11, "m1", True)]


def test_reading_keeps_only_the_requested_uid(tmp_path, test_ca):
    mine, other = header("mine") + "my body\r\n", header("other") + "someone else's body\r\n"
    fetch = (f"* 1 FETCH (UID 1 BODY[] {{{len(mine)}}}\r\n{mine})\r\n"
             f"* 2 FETCH (UID 2 BODY[] {{{len(other)}}}\r\n{other})\r\n"
             f"* 3 FETCH (BODY[] {{{len(other)}}}\r\n{other})\r\n{{tag}} OK fetched")
    with scripted(test_ca, {"UID FETCH": fetch}) as server:
        r = bridge(home_for(tmp_path, server), test_ca, "read", "--account", "1", "--uid", "1")
        assert r.returncode == 0, r.stderr
        out = json.loads(r.stdout)
        assert (out["uid"], out["subject"], out["text"]) == (1, "mine", "my body")


def test_the_unread_count_keeps_only_the_answers_to_its_fetch(tmp_path, test_ca):
    fields = "To: a@example.com\r\n\r\n"
    answer = f"* 1 FETCH (UID 3 BODY[HEADER.FIELDS (TO CC)] {{{len(fields)}}}\r\n{fields})\r\n"
    fetch = (answer + "* 1 FETCH (UID 3 FLAGS (\\Seen))\r\n* 7 FETCH (UID 8 FLAGS ())\r\n"
             "{tag} OK fetched")
    with scripted(test_ca, {"UID SEARCH": "* SEARCH 3\r\n{tag} OK done", "UID FETCH": fetch}) as server:
        r = bridge(home_for(tmp_path, server), test_ca, "unread-by-address", "--account", "1",
                   "--address", "a@example.com")
        assert r.returncode == 0, r.stderr
        assert json.loads(r.stdout) == {"account": "scripted@example.com", "folder": "INBOX", "rest": 0,
                                        "addresses": [{"address": "a@example.com", "unread": 1}]}
