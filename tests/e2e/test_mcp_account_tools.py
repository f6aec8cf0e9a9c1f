"""The account tools through `parvel-bridge mcp`: same actions as the commands, errors as tool results."""
import json
import sqlite3
import subprocess

from conftest import bridge_bin, make_home, ROOT

DEMO_ACCOUNTS = (ROOT / "tests" / "fixtures" / "demo_accounts.sql").read_text()
NO_BUS = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}


def call_tools(home, calls):
    lines = [json.dumps({"jsonrpc": "2.0", "id": i, "method": "tools/call",
                         "params": {"name": name, "arguments": args}})
             for i, (name, args) in enumerate(calls, 1)]
    r = subprocess.run([bridge_bin(), "--home", str(home), "mcp"], input="\n".join(lines) + "\n",
                       capture_output=True, text=True, timeout=60, env=NO_BUS)
    assert r.returncode == 0, r.stderr
    results = [json.loads(line)["result"] for line in r.stdout.splitlines()]
    return [(res["isError"], res["content"][0]["text"]) for res in results]


def test_edit_tools_change_the_database_and_report_errors(tmp_path):
    home = make_home(tmp_path, DEMO_ACCOUNTS)
    db = home / "parvel-files" / "parvel.db"
    out = call_tools(home, [
        ("update_account", {"account": "alice@example.com", "displayName": "Alice A.", "dryRun": True}),
        ("update_account", {"account": "bob", "displayName": "Bobby"}),
        ("pause_account", {"account": "3", "paused": "yes"}),
        ("set_send_as", {"account": "sales@example.com", "email": "x@example.com"}),
        ("get_account_settings", {"account": "nobody"}),
    ])
    dry, real, pause, refused, unknown = out
    assert not dry[0] and json.loads(dry[1])["dryRun"] is True
    assert not real[0] and json.loads(real[1])["saved"] is True
    assert not pause[0]
    assert refused == (True, "sales@example.com is a send-as address of alice@example.com. Give the account itself.")
    assert unknown[0] and unknown[1].startswith('no account matching "nobody". Known: alice@example.com')
    con = sqlite3.connect(db)
    names = dict(con.execute("SELECT email, display_name FROM accounts"))
    assert names["alice@example.com"] == "Alice Example"
    assert names["bob@example.com"] == "Bobby"
    assert json.loads(con.execute("SELECT value FROM settings WHERE key = 'paused_accounts'").fetchone()[0]) == [3]
    journal = [row[0] for row in con.execute("SELECT email FROM account_changes ORDER BY id")]
    assert journal == ["bob@example.com", "news@example.org"]


def test_send_email_dry_run_previews_through_the_tool(tmp_path):
    home = make_home(tmp_path, DEMO_ACCOUNTS)
    (preview, missing) = call_tools(home, [
        ("send_email", {"account": "alice", "to": ["bob@example.com", 7], "cc": "c@example.org, d@example.org",
                        "subject": "Hi", "text": "Hello", "dryRun": True}),
        ("send_email", {"account": "alice", "to": "bob@example.com", "subject": "Hi"}),
    ])
    assert not preview[0], preview[1]
    body = json.loads(preview[1])
    assert body["dryRun"] is True and body["sent"] is False
    assert (body["to"], body["cc"], body["via"]) == (["bob@example.com"], ["c@example.org", "d@example.org"], "smtp")
    assert missing == (True, "nothing to send \u2014 provide html or text")
