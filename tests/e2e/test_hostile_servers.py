"""Hostile or broken IMAP servers (the scripted one): what they send never
shows a secret, drives a terminal, stalls a command or adds to a result."""
import json
import subprocess
import time

import pytest

from conftest import bridge_bin, make_home
from dovecot import test_ca  # noqa: F401  (pytest fixture)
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
])
def test_an_untagged_bye_ends_the_command_at_once(tmp_path, test_ca, command, rule, step):
    # The server says BYE and leaves the socket open (it would close it after 10 s).
    with scripted(test_ca, {command: rule}) as server:
        start = time.monotonic()
        r = bridge(home_for(tmp_path, server), test_ca, "read", "--account", "1", "--uid", "5")
        assert r.stderr == f"parvel-bridge: imap: {step}bye response: [UNAVAILABLE] going down for maintenance\n"
        assert time.monotonic() - start < 5
