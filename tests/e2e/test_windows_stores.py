"""The stores of Windows that the program shares with the desktop client, against the
Windows build under Wine (scripts/test-windows): Credential Manager entries that another
program wrote with CredWriteW, as the client writes them (the keyring fixture), and the
ROOT certificate store, trusted when SSL_CERT_FILE is not set. Entries and certificates
are prepared and inspected with tests/tools/windows_store_tool."""
import base64
import itertools
import json
import os
import subprocess

import pytest

from account_fixture import assert_no_secret
from bridge_platform import WINDOWS
from conftest import bridge_bin, make_home, run_bridge
from imap_probe import settings_for
from keyring_service import keyring, secret_service  # noqa: F401  (fixtures)
from send_home import account, send_home
from smtp_server import SMTP_LOGIN, SMTP_PASSWORD, smtp, smtp_server  # noqa: F401  (fixtures)
from test_trusted_certificates import UNTRUSTED, connect_all, resend_api  # noqa: F401  (a fixture)
from tls_ca import reissued_ca

pytestmark = pytest.mark.skipif(not WINDOWS, reason="the Windows stores exist in the Windows build only")

SECRET = "win-imap-S3CRET-\u00e9"  # not ASCII: the entry holds UTF-16 code units
ENTERPRISE, GENERIC = 3, 1


def keychain_account(dovecot, user):
    return ("INSERT INTO accounts (id, email, imap_host, imap_port, imap_security, imap_username,"
            f" imap_password_enc) VALUES (7, '{user}@example.com', '127.0.0.1', {dovecot.imaps_port},"
            f" 'ssl', '{user}', '__keychain__');")


def checked(*args, env):
    r = run_bridge(*args, env=env)
    assert_no_secret(r.stdout, r.stderr)
    assert SECRET not in r.stdout + r.stderr
    return r


def test_entry_written_by_the_client_signs_in(keyring, dovecot, test_ca, tmp_path):
    dovecot.add_user("wincred", SECRET)
    home = make_home(tmp_path, keychain_account(dovecot, "wincred"))
    keyring.store("parvel", "imap.7", SECRET)
    assert keyring.entry("imap.7.parvel")["blob"] == SECRET.encode("utf-16-le").hex()
    env = {"SSL_CERT_FILE": str(test_ca.ca_file)}
    r = checked("--compact", "folders", "--home", home, "--account", "7", env=env)
    assert r.returncode == 0, r.stderr
    assert "INBOX" in [f["path"] for f in json.loads(r.stdout)["folders"]]
    assert dovecot.logins("wincred") == 1
    r = checked("--compact", "doctor", "--home", home, env=env)
    assert json.loads(r.stdout)["accountsWithCredentials"] == 1


def test_legacy_entry_moves_to_parvel(keyring, dovecot, tmp_path):
    home = make_home(tmp_path, keychain_account(dovecot, "winlegacy"))
    keyring.store("tolv-mail", "imap.7", SECRET)
    r = checked("--compact", "accounts", "--home", home, env={})
    assert r.returncode == 0, r.stderr
    assert json.loads(r.stdout)["accounts"][0]["canRead"] is True
    assert keyring.entry("imap.7.tolv-mail") is None
    moved = keyring.entry("imap.7.parvel")
    assert (moved["blob"], moved["user"], moved["type"], moved["persist"], moved["attributes"]) == \
        (SECRET.encode("utf-16-le").hex(), "imap.7", GENERIC, ENTERPRISE, 0)


def test_bytes_that_are_no_text_count_as_missing(keyring, dovecot, tmp_path):
    home = make_home(tmp_path, keychain_account(dovecot, "winodd"))
    keyring.store_bytes("parvel", "imap.7", b"odd")
    r = checked("--compact", "doctor", "--home", home, env={})
    assert r.returncode == 0, r.stderr
    assert json.loads(r.stdout)["accountsWithCredentials"] == 0


def test_remove_account_deletes_its_entries(keyring, tmp_path):
    home = make_home(tmp_path, "INSERT INTO accounts (id, email, imap_password_enc) VALUES "
                               "(7, 'gone@example.com', '__keychain__'), (8, 'kept@example.com', '__keychain__');")
    for kind in ("imap", "smtp", "resend", "oauth"):
        for service in ("parvel", "tolv-mail"):
            for account_id in (7, 8):
                keyring.store(service, f"{kind}.{account_id}", f"{kind}-{account_id}")
    r = checked("--compact", "remove-account", "--home", home, "--account", "7", env={})
    assert r.returncode == 0, r.stderr
    assert json.loads(r.stdout)["removed"] is True
    for kind in ("imap", "smtp", "resend", "oauth"):
        for service in ("parvel", "tolv-mail"):
            assert keyring.lookup(service, f"{kind}.7") is None
            assert keyring.lookup(service, f"{kind}.8") == f"{kind}-8"


def without_cert_file(*args):
    """Runs the program with no SSL_CERT_FILE (which this machine's environment may set)."""
    env = {k: v for k, v in os.environ.items() if k not in ("SSL_CERT_FILE", "SSL_CERT_DIR", "PARVEL_HOME")}
    return subprocess.run([bridge_bin(), *map(str, args)], capture_output=True, text=True, env=env, timeout=60)


def der_file(pem_path, der):
    pem = open(pem_path).read()
    body = pem.split("-----BEGIN CERTIFICATE-----")[1].split("-----END CERTIFICATE-----")[0]
    der.write_bytes(base64.b64decode(body))
    return str(der)


@pytest.fixture
def trusted_root(keyring, tmp_path):
    """Adds a CA to the current user's ROOT store for one test, as an administrator would,
    and with purposes (a list of OIDs, [] for none) limits what the store lets it be used
    for, as the administrator does in the certificate's properties."""
    added = []

    def add(pem_path, purposes=None):
        der = der_file(pem_path, tmp_path / f"root-{len(added)}.der")
        if purposes is None:
            keyring.run("root-add", der)
        else:
            keyring.run("root-limit", der, *purposes)
        added.append(der)

    yield add
    for der in added:
        keyring.run("root-remove", der)


def test_root_store_is_trusted_without_ssl_cert_file(dovecot, test_ca, trusted_root, tmp_path):
    # IMAP goes through OpenSSL with the store's certificates.
    dovecot.add_user("winroot", "pw-winroot")
    home = make_home(tmp_path, "INSERT INTO accounts (id, email, imap_host, imap_port, imap_security,"
                               f" imap_username, imap_password_enc) VALUES (7, 'winroot@example.com',"
                               f" 'localhost', {dovecot.imaps_port}, 'ssl', 'winroot', 'pw-winroot');")
    before = without_cert_file("folders", "--home", home, "--account", "7")
    assert before.returncode == 1
    assert "certificate verify failed" in before.stderr
    trusted_root(test_ca.ca_file)
    after = without_cert_file("--compact", "folders", "--home", home, "--account", "7")
    assert after.returncode == 0, after.stderr


def test_root_store_is_trusted_by_smtp(smtp, trusted_root, tmp_path):
    # SMTP goes through libcurl, which reads the store itself.
    home = send_home(tmp_path, account(7, "ann@example.org", smtp_port=smtp.ports["ssl"], smtp_security="ssl",
                                       smtp_username=SMTP_LOGIN, smtp_password_enc=SMTP_PASSWORD))
    message = ["send", "--home", home, "--account", "ann@example.org", "--to", "bob@example.org",
               "--subject", "Hi", "--text", "t"]
    before = without_cert_file(*message)
    assert before.returncode == 1
    assert "certificate" in before.stderr.lower()
    trusted_root(smtp.ca_file)
    after = without_cert_file("--compact", *message)
    assert after.returncode == 0, after.stderr
    assert len(smtp.wait_for(1)) == 1


def test_a_named_bundle_or_folder_replaces_the_root_store(dovecot, test_ca, smtp, trusted_root, tmp_path,
                                                         monkeypatch):
    # The servers' CAs are in the ROOT store; SSL_CERT_FILE or SSL_CERT_DIR naming something
    # else is trusted in its place, by IMAP (OpenSSL) and by SMTP (libcurl) alike.
    dovecot.add_user("winnamed", "pw-winnamed")
    imap_home = make_home(tmp_path / "imap", "INSERT INTO accounts (id, email, imap_host, imap_port,"
                          " imap_security, imap_username, imap_password_enc) VALUES (7,"
                          f" 'winnamed@example.com', 'localhost', {dovecot.imaps_port}, 'ssl', 'winnamed',"
                          " 'pw-winnamed');")
    smtp_home = send_home(tmp_path / "smtp", account(7, "ann@example.org", smtp_port=smtp.ports["ssl"],
                                                     smtp_security="ssl", smtp_username=SMTP_LOGIN,
                                                     smtp_password_enc=SMTP_PASSWORD))
    folders = ["--compact", "folders", "--home", imap_home, "--account", "7"]
    message = ["send", "--home", smtp_home, "--account", "ann@example.org", "--to", "bob@example.org",
               "--subject", "Hi", "--text", "t"]
    trusted_root(test_ca.ca_file)
    trusted_root(smtp.ca_file)
    monkeypatch.delenv("SSL_CERT_FILE", raising=False)
    monkeypatch.delenv("SSL_CERT_DIR", raising=False)
    assert run_bridge(*folders).returncode == 0
    stranger = test_ca.ca_file.parent / "stranger-ca.crt"
    other = tmp_path / "other"
    other.mkdir()
    subprocess.run(["openssl", "rehash", str(other)], check=True, capture_output=True)
    for variable, value in (("SSL_CERT_FILE", str(stranger)), ("SSL_CERT_DIR", str(other))):
        env = {variable: value}
        imap = run_bridge(*folders, env=env)
        assert imap.returncode == 1 and "unable to get local issuer certificate" in imap.stderr, variable
        sent = run_bridge(*message, env=env)
        assert sent.returncode == 1 and "unable to get local issuer certificate" in sent.stderr, variable
    assert dovecot.logins("winnamed") == 1
    assert smtp.messages == []


SERVER_AUTH, EMAIL = "1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.4"
_roots = itertools.count()
# The servers' CAs, each issued again with these extensions or dates, added to the ROOT
# store with these purposes (None: the store sets none), and whether they are trusted.
ROOTS = {
    "unlimited": ({}, None, True),
    "server auth among the store's purposes": ({}, [SERVER_AUTH, EMAIL], True),
    "all purposes disabled in the store": ({}, [], False),
    "e-mail only in the store": ({}, [EMAIL], False),
    "e-mail only in the certificate": ({"extended_key_usage": "emailProtection"}, None, False),
    "key usage without certificate signing": ({"key_usage": "critical,digitalSignature,cRLSign"}, None, False),
    "expired": ({"dates": ("20200101000000Z", "20200102000000Z")}, None, False),
    "not yet valid": ({"dates": ("20990101000000Z", "20991231000000Z")}, None, False),
}


@pytest.mark.parametrize("case", ROOTS)
def test_a_root_of_the_store_is_trusted_by_imap_smtp_and_resend_alike(case, dovecot, test_ca, smtp, resend_api,
                                                                      trusted_root, tmp_path, monkeypatch):
    # A root that may not anchor a server's chain is not trusted at all: every connection
    # fails as for a CA nobody trusts, none because the root is of the wrong kind.
    monkeypatch.delenv("SSL_CERT_FILE", raising=False)
    extensions, purposes, trusted = ROOTS[case]
    for i, ca in enumerate((test_ca.ca_file, smtp.ca_file)):
        trusted_root(reissued_ca(ca, tmp_path / f"root-{i}.pem", **extensions), purposes)
    user = f"winroot{next(_roots)}"
    dovecot.add_user(user, "secret")
    imap, smtp_result, resend_result = connect_all({}, settings_for(dovecot, user, "secret"), smtp.ports["ssl"],
                                                   resend_api.base_url, tmp_path)
    if trusted:
        assert (imap.get("ok"), smtp_result[0], resend_result[0]) == ("signed in", "ok", "ok"), \
            (imap, smtp_result, resend_result)
        assert dovecot.logins(user) == 1 and len(smtp.wait_for(1)) == 1 and len(resend_api.requests) == 1
    else:
        assert imap.get("error") == f"imap: tls handshake: certificate verify failed: {UNTRUSTED}", imap
        assert smtp_result[0] == "error" and UNTRUSTED in smtp_result[1], smtp_result
        assert resend_result[0] == "error" and f"SSL certificate problem: {UNTRUSTED}" in resend_result[1], \
            resend_result
        assert dovecot.logins(user) == 0 and smtp.messages == [] and resend_api.requests == []
