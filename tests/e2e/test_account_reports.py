"""The account reports (accounts, settings, doctor) on a database with every kind of
account, against a real Secret Service and without one."""
import json
import time

import pytest

from account_fixture import ACCOUNTS_SQL, SECRETS, checked_run, seed_keyring
from bridge_platform import joined
from conftest import make_home
from keyring_service import NO_SECRET_SERVICE_ENVS, keyring, secret_service  # noqa: F401


def list_element(id, email, display_name, can_read, can_send, **extra):
    element = {"canRead": can_read, "canSend": can_send, "displayName": display_name,
               "email": email, "fromAddress": email, "hasSignature": False, "id": id,
               "paused": False, "sendAs": [], "sendingMode": "smtp", "sentFolder": None}
    element.update(extra)
    return element


def expected_accounts(keychain_readable):
    return {"accounts": [
        list_element(1, "pw@example.com", "Pat Password", True, True,
                     fromAddress="left@over.example.com", hasSignature=True,
                     sendAs=["sales@example.com", "help@example.com"], sentFolder="Sent"),
        list_element(2, "kc@example.com", None, keychain_readable, keychain_readable),
        list_element(3, "g@gmail.com", "Gina Google", True, True, sendAs=["alias@gmail.com"],
                     sentFolder="[Gmail]/Sent Mail"),
        list_element(4, "m@outlook.com", "Max Microsoft", True, True),
        list_element(5, "news@example.org", "Example News", True, True,
                     fromAddress="hello@example.org", hasSignature=True, sendingMode="resend"),
        list_element(6, "paused@example.net", "Paused", False, False, paused=True,
                     sendingMode="weird"),
    ]}


def password(available):
    return {"authentication": "password", "hasPassword": available}


def provider(name, signed_in):
    return {"authentication": name, "signedIn": signed_in}


def imap(host, port, security, username, auth):
    return dict(auth, host=host, port=port, protocol="imap", security=security, username=username)


def smtp(host, port, security, username, auth):
    return dict(auth, host=host, mode="smtp", port=port, security=security, username=username)


def settings_element(id, email, display_name, incoming, outgoing, color=None, send_as=(),
                     sent=None, signature=None, paused=False):
    return {"color": color, "displayName": display_name, "email": email, "id": id,
            "incoming": incoming, "outgoing": outgoing, "paused": paused,
            "sendAs": list(send_as), "sentFolder": sent, "signatureHtml": signature}


def expected_settings(keychain_readable, google_signed_in):
    return {"accounts": [
        settings_element(
            1, "pw@example.com", "Pat Password",
            imap("imap.example.com", 993, "ssl", "pat", password(True)),
            smtp("smtp.example.com", 465, "ssl", "pw@example.com", password(True)),
            color="#5B8DEF", sent="Sent", signature="<p>Pat</p>",
            send_as=[{"displayName": "Sales", "email": "sales@example.com",
                      "signatureHtml": "<p>Sales</p>"},
                     {"displayName": None, "email": "help@example.com", "signatureHtml": None}]),
        settings_element(
            2, "kc@example.com", None,
            imap("mail.example.com", 143, "starttls", "kc@example.com",
                 password(keychain_readable)),
            smtp("smtp.example.com", 587, "starttls", "kc-smtp-user", password(keychain_readable)),
            signature="   "),
        settings_element(
            3, "g@gmail.com", "Gina Google",
            imap("imap.gmail.com", 993, "ssl", "g@gmail.com", provider("google", google_signed_in)),
            smtp("smtp.gmail.com", 465, "ssl", "g@gmail.com", provider("google", google_signed_in)),
            color="#E67E22", sent="[Gmail]/Sent Mail",
            send_as=[{"displayName": "Alias", "email": "alias@gmail.com", "signatureHtml": None}]),
        settings_element(
            4, "m@outlook.com", "Max Microsoft",
            imap("outlook.office365.com", 993, "ssl", "m@outlook.com", provider("microsoft", False)),
            smtp("smtp.office365.com", 587, "starttls", "m@outlook.com",
                 provider("microsoft", False))),
        settings_element(
            5, "news@example.org", "Example News",
            imap("imap.example.org", 993, "ssl", "news@example.org", password(True)),
            {"fromAddress": "hello@example.org", "hasApiKey": True, "mode": "resend"},
            signature="<p>News</p>"),
        settings_element(
            6, "paused@example.net", "Paused",
            imap("imap.example.net", 993, "ssl", "paused@example.net", password(False)),
            smtp(None, None, None, "paused@example.net", password(True)), paused=True),
    ]}


def expected_doctor(home, with_credentials):
    return {"accounts": 6, "accountsWithCredentials": with_credentials, "bridgeVersion": "0.5.1",
            "database": joined(home, "parvel-files", "parvel.db"), "maxRecipients": 25,
            "ok": with_credentials >= 1, "parvelHome": str(home), "resolvedVia": "--home"}


def output(value):
    """The exact indented output: members sorted, two spaces, one newline."""
    return json.dumps(value, indent=2, sort_keys=True, ensure_ascii=False) + "\n"


@pytest.fixture
def home(tmp_path):
    return make_home(tmp_path, ACCOUNTS_SQL)


def test_reports_with_the_secret_service(home, keyring):
    seed_keyring(keyring)
    r = checked_run("accounts", "--home", home, env=keyring.env)
    assert r.returncode == 0, r.stderr
    assert r.stdout == output(expected_accounts(keychain_readable=True))
    assert r.stderr == ""

    r = checked_run("settings", "--home", home, env=keyring.env)
    assert r.returncode == 0, r.stderr
    assert r.stdout == output(expected_settings(keychain_readable=True, google_signed_in=True))

    r = checked_run("doctor", "--home", home, "--max-recipients", "40", env=keyring.env)
    assert r.returncode == 0, r.stderr
    assert json.loads(r.stdout) == dict(expected_doctor(home, 5), maxRecipients=40)


def test_legacy_entry_moves_to_the_current_service(home, keyring):
    seed_keyring(keyring)
    assert keyring.lookup("parvel", "imap.2") is None
    r = checked_run("--compact", "doctor", "--home", home, env=keyring.env)
    assert r.returncode == 0, r.stderr
    assert json.loads(r.stdout)["accountsWithCredentials"] == 5
    assert keyring.lookup("parvel", "imap.2") == SECRETS["kc_imap"]
    assert keyring.labels("parvel", "imap.2") == ["imap.2.parvel"]
    assert keyring.lookup("tolv-mail", "imap.2") is None
    # Found under the current service from now on.
    r = checked_run("--compact", "accounts", "--home", home, env=keyring.env)
    assert json.loads(r.stdout)["accounts"][1]["canRead"] is True
    assert keyring.lookup("parvel", "imap.2") == SECRETS["kc_imap"]
    assert keyring.lookup("parvel", "smtp.2") == SECRETS["kc_smtp"]


def test_empty_store_entries_count_as_missing(home, keyring):
    keyring.store("parvel", "imap.2", "")
    keyring.store("parvel", "oauth.3", "")
    r = checked_run("--compact", "settings", "--home", home, "--account", "2", env=keyring.env)
    incoming = json.loads(r.stdout)["accounts"][0]["incoming"]
    assert incoming["hasPassword"] is False
    r = checked_run("--compact", "settings", "--home", home, "--account", "g@gmail.com",
                    env=keyring.env)
    assert json.loads(r.stdout)["accounts"][0]["incoming"]["signedIn"] is False


@pytest.mark.parametrize("env", NO_SECRET_SERVICE_ENVS.values(), ids=NO_SECRET_SERVICE_ENVS.keys())
def test_reports_without_a_secret_service(home, env):
    started = time.monotonic()
    r = checked_run("accounts", "--home", home, env=env, timeout=20)
    assert r.returncode == 0, r.stderr
    assert r.stdout == output(expected_accounts(keychain_readable=False))
    r = checked_run("settings", "--home", home, env=env, timeout=20)
    assert r.returncode == 0, r.stderr
    assert r.stdout == output(expected_settings(keychain_readable=False, google_signed_in=False))
    r = checked_run("doctor", "--home", home, env=env, timeout=20)
    assert r.returncode == 0, r.stderr
    assert r.stdout == output(expected_doctor(home, 4))
    assert time.monotonic() - started < 10


def test_doctor_without_any_readable_secret(tmp_path):
    home = make_home(tmp_path, "INSERT INTO accounts (id, email, imap_password_enc) VALUES "
                               "(1, 'a@example.com', '__keychain__'), (2, 'b@example.com', '');")
    r = checked_run("--compact", "doctor", "--home", home,
                    env=NO_SECRET_SERVICE_ENVS["no bus configured"])
    assert r.returncode == 0, r.stderr
    report = json.loads(r.stdout)
    assert (report["accounts"], report["accountsWithCredentials"], report["ok"]) == (2, 0, False)


def test_settings_of_one_account(home):
    env = NO_SECRET_SERVICE_ENVS["no bus configured"]
    r = checked_run("--compact", "settings", "--home", home, "--account", "ALIAS@gmail.com", env=env)
    assert r.returncode == 0, r.stderr
    assert [a["id"] for a in json.loads(r.stdout)["accounts"]] == [3]

    r = checked_run("settings", "--home", home, "--account", "nobody", env=env)
    assert r.returncode == 1
    assert r.stdout == ""
    assert r.stderr == (
        'parvel-bridge: no account matching "nobody". Known: pw@example.com, kc@example.com, '
        "g@gmail.com, m@outlook.com, news@example.org, paused@example.net, sales@example.com, "
        "help@example.com, alias@gmail.com\n")


def test_empty_database(tmp_path):
    home = make_home(tmp_path)
    env = NO_SECRET_SERVICE_ENVS["no bus configured"]
    assert checked_run("--compact", "accounts", "--home", home, env=env).stdout == '{"accounts":[]}\n'
    assert checked_run("--compact", "settings", "--home", home, env=env).stdout == '{"accounts":[]}\n'
    doctor = json.loads(checked_run("doctor", "--home", home, env=env).stdout)
    assert (doctor["accounts"], doctor["ok"]) == (0, False)


def test_resend_accounts_without_key_or_from_address(tmp_path):
    # Only the exact mode "resend" sends through Resend; its report never borrows the
    # SMTP columns, and a missing key or From address shows as false and null.
    home = make_home(tmp_path, """
INSERT INTO accounts (id, email, imap_host, imap_password_enc, smtp_mode, smtp_host,
                      smtp_password_enc, resend_api_key_enc, resend_from_address) VALUES
  (1, 'a@example.com', 'imap.example.com', 'pw', 'resend', 'smtp.example.com', 'pw', NULL, NULL),
  (2, 'b@example.com', 'imap.example.com', NULL, 'resend', NULL, NULL, 'key', ''),
  (3, 'c@example.com', 'imap.example.com', NULL, 'Resend', 'smtp.example.com', 'pw', 'key', NULL);
""")
    env = NO_SECRET_SERVICE_ENVS["no bus configured"]
    r = checked_run("--compact", "accounts", "--home", home, env=env)
    assert r.returncode == 0, r.stderr
    listed = [(a["canRead"], a["canSend"], a["fromAddress"], a["sendingMode"])
              for a in json.loads(r.stdout)["accounts"]]
    assert listed == [(True, False, "a@example.com", "resend"), (False, True, "", "resend"),
                      (False, True, "c@example.com", "Resend")]

    r = checked_run("--compact", "settings", "--home", home, env=env)
    assert r.returncode == 0, r.stderr
    outgoing = [a["outgoing"] for a in json.loads(r.stdout)["accounts"]]
    assert outgoing == [
        {"fromAddress": None, "hasApiKey": False, "mode": "resend"},
        {"fromAddress": "", "hasApiKey": True, "mode": "resend"},
        smtp("smtp.example.com", None, None, "c@example.com", password(True)),
    ]
