"""Account changes through the real binary: edits, send-as addresses, sidebar
entries, pausing and removal, each journalled and each previewable."""
import json
import sqlite3
import time

import pytest

from conftest import make_home, run_bridge
from keyring_service import keyring, secret_service  # noqa: F401  (pytest fixtures)

SEED = """
INSERT INTO accounts (id, email, display_name, color, imap_host, signature_html, sort_order)
  VALUES (1, 'Ada@Example.com', 'Ada', '#112233', 'imap.example.com', '<p>Ada</p>', 1),
         (2, 'bob@example.org', NULL, NULL, 'imap.example.org', NULL, 2);
INSERT INTO account_identities (account_id, email, display_name, signature_html, sort_order)
  VALUES (1, 'Sales@Example.com', 'Sales', '<p>S</p>', 4);
INSERT INTO folders (id, account_id, path, special_use) VALUES (10, 1, 'INBOX', NULL);
INSERT INTO messages (account_id, folder_id, uid, subject) VALUES (1, 10, 1, 'a'), (1, 10, 2, 'b');
"""


@pytest.fixture
def home(tmp_path):
    return make_home(tmp_path, SEED)


def db_path(home):
    return home / "parvel-files" / "parvel.db"


def query(home, sql, *params):
    con = sqlite3.connect(db_path(home))
    try:
        return con.execute(sql, params).fetchall()
    finally:
        con.close()


def journal(home):
    return [row[0] for row in query(home, "SELECT email FROM account_changes ORDER BY id")]


# No test here may reach the Secret Service of the machine it runs on.
NO_KEYRING = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}


def bridge_json(home, *args):
    r = run_bridge(*args, "--home", home, env=NO_KEYRING)
    assert r.returncode == 0, r.stderr
    assert r.stderr == ""
    return json.loads(r.stdout)


def bridge_error(home, *args):
    r = run_bridge(*args, "--home", home, env=NO_KEYRING)
    assert r.returncode == 1, r.stdout
    assert r.stdout == ""
    assert r.stderr.startswith("parvel-bridge: ")
    return r.stderr[len("parvel-bridge: "):].rstrip("\n")


def test_set_account_writes_and_journals(home):
    start = int(time.time())
    out = bridge_json(home, "set-account", "--account", "ada@example.com", "--name", "",
                      "--color", "#abcdef")
    assert out == {
        "account": "Ada@Example.com",
        "after": {"color": "#ABCDEF", "displayName": None, "signatureHtml": "<p>Ada</p>"},
        "before": {"color": "#112233", "displayName": "Ada", "signatureHtml": "<p>Ada</p>"},
        "dryRun": False, "saved": True}
    (name, color, sig, updated), = query(
        home, "SELECT display_name, color, signature_html, updated_at FROM accounts WHERE id = 1")
    assert (name, color, sig) == (None, "#ABCDEF", "<p>Ada</p>")
    assert start <= updated <= int(time.time())
    assert journal(home) == ["Ada@Example.com"]


def test_send_as_add_update_and_remove(home, tmp_path):
    sig = tmp_path / "sig.txt"
    sig.write_text("Kind regards\nNews desk\n")
    out = bridge_json(home, "send-as", "--account", "1", "--email", "News@Example.com",
                      "--name", "News", "--signature-file", sig)
    assert out["added"] is True and out["before"] is None
    assert out["sendAs"] == {"displayName": "News", "email": "News@Example.com",
                             "signatureHtml": "<p>Kind regards<br>News desk</p>"}
    assert query(home, "SELECT sort_order FROM account_identities WHERE email = 'News@Example.com'") == [(5,)]
    out = bridge_json(home, "send-as", "--account", "1", "--email", "sales@example.com", "--name", "Shop")
    assert out["added"] is False and out["sendAs"]["email"] == "Sales@Example.com"
    assert query(home, "SELECT display_name FROM account_identities WHERE sort_order = 4") == [("Shop",)]
    # --remove ignores --name.
    out = bridge_json(home, "send-as", "--remove", "--account", "1", "--email", "news@example.com",
                      "--name", "ignored")
    assert out == {"account": "Ada@Example.com", "dryRun": False, "removed": True,
                   "sendAs": {"displayName": "News", "email": "News@Example.com",
                              "signatureHtml": "<p>Kind regards<br>News desk</p>"}}
    assert query(home, "SELECT email FROM account_identities") == [("Sales@Example.com",)]
    assert journal(home) == ["Ada@Example.com"] * 3


def test_send_as_refuses_a_send_as_selector(home):
    assert bridge_error(home, "send-as", "--account", "sales@example.com", "--email", "x@example.com") == \
        "Sales@Example.com is a send-as address of Ada@Example.com. Give the account itself."


# One real change per command, each touching account 1.
CHANGES = {
    "set-account": ["set-account", "--account", "1", "--signature", "Ada\nEngineer"],
    "send-as": ["send-as", "--account", "1", "--email", "new@example.com"],
    "send-as --remove": ["send-as", "--remove", "--account", "1", "--email", "sales@example.com"],
    "entry-color": ["entry-color", "--account", "1", "--color", "#FF0000"],
    "entry-shown": ["entry-shown", "--account", "1", "--address", "sales@example.com", "--hide"],
    "pause": ["pause", "--account", "1"],
    "remove-account": ["remove-account", "--account", "ada@example.com"],
}


def strip_flags(answer):
    answer = dict(answer)
    answer.pop("dryRun")
    for flag in ("saved", "removed"):
        if flag in answer:
            answer[flag] = "flag"
    return answer


@pytest.mark.parametrize("name", CHANGES)
def test_dry_run_answers_the_same_and_writes_nothing(tmp_path, name):
    real = make_home(tmp_path / "real", SEED)
    preview = make_home(tmp_path / "preview", SEED)
    before = db_path(preview).read_bytes()
    shown = bridge_json(preview, *CHANGES[name], "--dry-run")
    assert db_path(preview).read_bytes() == before
    written = bridge_json(real, *CHANGES[name])
    assert shown["dryRun"] is True and written["dryRun"] is False
    assert strip_flags(shown) == strip_flags(written)
    assert journal(real) == ["Ada@Example.com"]


@pytest.mark.parametrize("name", CHANGES)
def test_old_schema_refuses_real_changes_and_previews_them(tmp_path, name):
    home = make_home(tmp_path, SEED + "DROP TABLE account_changes;")
    before = db_path(home).read_bytes()
    assert bridge_error(home, *CHANGES[name]) == (
        "this Parvel database is from an older version of the app. Open Parvel once so it can "
        "update it, then try again")
    assert db_path(home).read_bytes() == before
    assert bridge_json(home, *CHANGES[name], "--dry-run")["dryRun"] is True


def test_a_change_waits_for_the_client_then_reports_the_lock(home):
    before = db_path(home).read_bytes()
    other = sqlite3.connect(db_path(home), isolation_level=None)
    other.execute("BEGIN IMMEDIATE")
    try:
        start = time.monotonic()
        message = bridge_error(home, "pause", "--account", "1")
        waited = time.monotonic() - start
    finally:
        other.execute("ROLLBACK")
        other.close()
    assert message == "database is locked"
    assert waited >= 14.5
    assert db_path(home).read_bytes() == before


def test_entry_color_and_entry_shown(home):
    out = bridge_json(home, "entry-color", "--address", "SALES@example.com", "--color", "automatic")
    assert out["color"] == "#5B8DEF" and out["saved"] is True
    assert out["accounts"][0]["entries"] == ["sales@example.com"]
    assert query(home, "SELECT value FROM settings WHERE key = 'address_colors'") == \
        [('{"1":{"sales@example.com":"#5B8DEF"}}',)]
    out = bridge_json(home, "entry-shown", "--account", "ada@example.com", "--address",
                      "sales@example.com", "--hide")
    assert out["saved"] is True
    assert out["after"]["hidden"] == ["sales@example.com"]
    assert "Show each address as its own account" in out["note"]  # not a provider host
    assert query(home, "SELECT value FROM settings WHERE key = 'address_views'") == \
        [('{"hidden":{"1":["sales@example.com"]},"waiting":{"1":[]}}',)]
    assert journal(home) == ["Ada@Example.com"] * 2


def test_pause_then_resume(home):
    assert bridge_json(home, "pause", "--account", "bob@example.org")["saved"] is True
    assert bridge_json(home, "pause", "--account", "1")["after"] == {"paused": True}
    assert query(home, "SELECT value FROM settings WHERE key = 'paused_accounts'") == [("[1,2]",)]
    again = bridge_json(home, "pause", "--account", "1")
    assert again["before"] == again["after"] == {"paused": True} and again["saved"] is False
    assert bridge_json(home, "pause", "--account", "2", "--resume")["saved"] is True
    assert query(home, "SELECT value FROM settings WHERE key = 'paused_accounts'") == [("[1]",)]
    assert journal(home) == ["bob@example.org", "Ada@Example.com", "bob@example.org"]


KINDS = ("imap", "smtp", "resend", "oauth")


def seed_keyring(keyring):
    for service in ("parvel", "tolv-mail"):
        for kind in KINDS:
            for account_id in (1, 2):
                keyring.store(service, f"{kind}.{account_id}", f"secret-{kind}-{account_id}")


def test_remove_account_deletes_rows_and_secret_service_entries(home, keyring):
    seed_keyring(keyring)
    preview = run_bridge("remove-account", "--account", "1", "--dry-run", "--home", home,
                         env=keyring.env)
    assert preview.returncode == 0, preview.stderr
    assert json.loads(preview.stdout)["savedMessagesRemoved"] == 2
    assert keyring.lookup("tolv-mail", "oauth.1") == "secret-oauth-1"
    r = run_bridge("remove-account", "--account", " Ada@Example.com ", "--home", home,
                   env=keyring.env)
    assert r.returncode == 0, r.stderr
    assert json.loads(r.stdout) == {
        "account": "Ada@Example.com", "dryRun": False, "id": 1,
        "note": "The mailbox on the server is untouched. Parvel on the other devices removes the "
                "account at its next sync. Adding it again asks for its password or sign-in.",
        "removed": True, "savedMessagesRemoved": 2}
    assert query(home, "SELECT id FROM accounts") == [(2,)]
    for table in ("account_identities", "folders", "messages"):
        assert query(home, f"SELECT COUNT(*) FROM {table}") == [(0,)], table
    assert journal(home) == ["Ada@Example.com"]
    for service in ("parvel", "tolv-mail"):
        for kind in KINDS:
            assert keyring.lookup(service, f"{kind}.1") is None, (service, kind)
            assert keyring.lookup(service, f"{kind}.2") == f"secret-{kind}-2", (service, kind)


def test_remove_account_wants_a_full_address_or_id(home):
    assert bridge_error(home, "remove-account", "--account", " ada ") == \
        'give the account\'s full address or its id, not "ada"'
