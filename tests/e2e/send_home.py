"""Client data folders for the send tests, and reading back what a send recorded.

    home = send_home(tmp_path, account(7, "ann@example.org", smtp_port=2525), folders=[(7, "Sent")])
    out = send_json(home, "--account", "ann@example.org", "--to", "bob@example.org", ...)
    rows(home, "SELECT * FROM sent_log")
"""
import hashlib
import itertools
import json
import socket
import sqlite3

import pytest

from conftest import make_home, run_bridge

ACCOUNT_COLUMNS = ("id", "email", "display_name", "imap_host", "imap_port", "imap_security",
                   "imap_username", "imap_password_enc", "smtp_mode", "smtp_host", "smtp_port",
                   "smtp_security", "smtp_username", "smtp_password_enc", "resend_api_key_enc",
                   "resend_from_address", "signature_html")


def account(account_id, email, **columns):
    """An accounts row: an SMTP password account on 127.0.0.1 unless columns say otherwise."""
    row = {"id": account_id, "email": email, "display_name": None, "imap_host": "127.0.0.1",
           "imap_port": 1, "imap_security": "ssl", "imap_username": None,
           "imap_password_enc": None, "smtp_mode": "smtp", "smtp_host": "127.0.0.1",
           "smtp_port": None, "smtp_security": "none", "smtp_username": None,
           "smtp_password_enc": "s3cret", "resend_api_key_enc": None,
           "resend_from_address": None, "signature_html": None}
    row.update(columns)
    return row


def _literal(value):
    if value is None:
        return "NULL"
    if isinstance(value, int):
        return str(value)
    return "'" + str(value).replace("'", "''") + "'"


def _insert(table, row):
    names = ", ".join(row)
    values = ", ".join(_literal(v) for v in row.values())
    return f"INSERT INTO {table} ({names}) VALUES ({values});\n"


def send_home(tmp_path, *accounts, identities=(), folders=(), paused=(), extra_sql=""):
    """identities: (account_id, email, display_name, signature_html); folders: (account_id, path)
    of Sent folders; paused: account ids."""
    sql = "".join(_insert("accounts", a) for a in accounts)
    for order, (account_id, email, name, signature) in enumerate(identities):
        sql += _insert("account_identities", {"account_id": account_id, "email": email,
                                              "display_name": name, "signature_html": signature,
                                              "sort_order": order})
    for account_id, path in folders:
        sql += _insert("folders", {"account_id": account_id, "path": path, "special_use": "sent"})
    if paused:
        sql += _insert("settings", {"key": "paused_accounts", "value": json.dumps(list(paused))})
    return make_home(tmp_path, sql + extra_sql)


def attachment_files(directory):
    """Two files to attach: a binary one and one whose name is not ASCII."""
    report = directory / "report.pdf"
    report.write_bytes(b"%PDF-1.4\n\x00\x01\x02binary\r\n.")
    accented = directory / "Résumé déjà vu.txt"
    accented.write_bytes("contenu é\n".encode())
    return [str(report), str(accented)]


def ca_bundle(directory, *ca_files):
    """One PEM file trusting every given CA (for SSL_CERT_FILE); returns its path."""
    bundle = directory / "cas.pem"
    bundle.write_text("".join(open(f).read() for f in ca_files))
    return str(bundle)


_users = itertools.count()


@pytest.fixture
def mailbox(dovecot):
    """A fresh Dovecot user (its Sent folder empty) as (user, password)."""
    user = f"sender{next(_users)}"
    dovecot.add_user(user, "imap-pw")
    return user, "imap-pw"


def imap_columns(dovecot, mailbox):
    """The accounts columns that point an account at the Dovecot user, implicit TLS."""
    user, password = mailbox
    return {"imap_port": dovecot.imaps_port, "imap_security": "ssl", "imap_username": user,
            "imap_password_enc": password}


def sent_copies(dovecot, mailbox, folder="Sent"):
    """(flags text, bytes) of every message in the user's folder."""
    c = dovecot.client(*mailbox)
    try:
        typ, data = c.select(f'"{folder}"', readonly=True)
        assert typ == "OK", data
        if int(data[0]) == 0:
            return []
        typ, data = c.fetch("1:*", "(FLAGS BODY.PEEK[])")
        return [(item[0].decode(), item[1]) for item in data if isinstance(item, tuple)]
    finally:
        c.logout()


def db_path(home):
    return home / "parvel-files" / "parvel.db"


def rows(home, query, *params):
    con = sqlite3.connect(db_path(home))
    con.row_factory = sqlite3.Row
    try:
        return [dict(r) for r in con.execute(query, params)]
    finally:
        con.close()


def db_digest(home):
    return hashlib.sha256(db_path(home).read_bytes()).hexdigest()


def send(home, *args, env=None):
    return run_bridge("send", "--home", home, *args, env=env)


def send_json(home, *args, env=None):
    """The command's JSON result; fails the test when the command fails."""
    r = send(home, *args, env=env)
    assert r.returncode == 0, r.stderr
    assert r.stderr == ""
    return json.loads(r.stdout)


def send_error(home, *args, env=None):
    """The error text of a failing command (without the program prefix)."""
    r = send(home, *args, env=env)
    assert r.returncode == 1, r.stdout
    assert r.stdout == ""
    assert r.stderr.startswith("parvel-bridge: ") and r.stderr.endswith("\n")
    return r.stderr[len("parvel-bridge: "):-1]


def idle_listener(timeout=0.2):
    """A port that accepts connections and records them, saying nothing."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    listener.settimeout(timeout)
    return listener


def accepted_any(listener):
    """Whether anything connected to the listener; closes it."""
    try:
        listener.accept()[0].close()
        return True
    except socket.timeout:
        return False
    finally:
        listener.close()
