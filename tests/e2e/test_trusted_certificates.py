"""One set of trusted certificates for IMAP, SMTP and HTTPS: SSL_CERT_DIR alone, naming
a hashed folder (openssl rehash), is what all three trust, on Linux in place of OpenSSL's
own folder and on Windows in place of the certificate store."""
import itertools
import shutil
import subprocess

import pytest

from imap_probe import ImapProbe, settings_for
from resend_stand_in import ResendStandIn
from send_home import account, send, send_home
from smtp_server import smtp, smtp_server  # noqa: F401  (fixtures)

ANN = "ann@example.org"
BASIC = ["--account", ANN, "--to", "bob@example.org", "--subject", "Hi", "--text", "t"]
UNTRUSTED = "unable to get local issuer certificate"
_names = itertools.count()


@pytest.fixture
def resend_api(test_ca):
    api = ResendStandIn(test_ca)
    yield api
    api.close()


def hashed_folder(path, *cas):
    path.mkdir()
    for i, ca in enumerate(cas):
        shutil.copy(ca, path / f"ca-{i}.pem")
    subprocess.run(["openssl", "rehash", str(path)], check=True, capture_output=True)
    return str(path)


def connect_all(folder, dovecot, smtp, resend_api, tmp_path):
    """IMAP sign-in, SMTP send and Resend send with SSL_CERT_DIR=folder and no SSL_CERT_FILE:
    (IMAP answer, SMTP result, Resend result), each ("ok", ...) or ("error", text)."""
    user = f"trust{next(_names)}"
    dovecot.add_user(user, "secret")
    with ImapProbe(None, SSL_CERT_DIR=folder) as probe:
        imap = probe.call("connect", settings=settings_for(dovecot, user, "secret"))
    env = {"SSL_CERT_DIR": folder, "PARVEL_BRIDGE_RESEND_BASE_URL": resend_api.base_url}

    def sent(row, name):
        r = send(send_home(tmp_path / name, row), *BASIC, env=env)
        return ("ok", r.stdout) if r.returncode == 0 else ("error", r.stderr)

    smtp_result = sent(account(7, ANN, smtp_port=smtp.ports["ssl"], smtp_security="ssl",
                               smtp_username="ann-login"), "smtp")
    resend_result = sent(account(7, ANN, smtp_mode="resend", smtp_host=None, smtp_password_enc=None,
                                 resend_api_key_enc="re_key"), "resend")
    return user, imap, smtp_result, resend_result


def test_a_hashed_folder_alone_is_trusted_by_imap_smtp_and_resend(dovecot, test_ca, smtp, resend_api,
                                                                 tmp_path, monkeypatch):
    monkeypatch.delenv("SSL_CERT_FILE", raising=False)
    folder = hashed_folder(tmp_path / "trusted", test_ca.ca_file, smtp.ca_file)
    user, imap, smtp_result, resend_result = connect_all(folder, dovecot, smtp, resend_api, tmp_path)
    assert imap.get("ok") == "signed in", imap
    assert smtp_result[0] == "ok", smtp_result
    assert resend_result[0] == "ok", resend_result
    assert dovecot.logins(user) == 1
    assert len(smtp.wait_for(1)) == 1
    assert len(resend_api.requests) == 1


def test_a_hashed_folder_without_the_ca_is_refused_by_all_three(dovecot, test_ca, smtp, resend_api,
                                                               tmp_path, monkeypatch):
    monkeypatch.delenv("SSL_CERT_FILE", raising=False)
    # A real hashed folder, holding only a CA that signed none of the servers.
    folder = hashed_folder(tmp_path / "other", test_ca.ca_file.parent / "stranger-ca.crt")
    user, imap, smtp_result, resend_result = connect_all(folder, dovecot, smtp, resend_api, tmp_path)
    assert imap.get("error") == f"imap: tls handshake: certificate verify failed: {UNTRUSTED}", imap
    assert smtp_result[0] == "error" and smtp_result[1].startswith("parvel-bridge: smtp: send: ")
    assert UNTRUSTED in smtp_result[1]
    assert resend_result == ("error", "parvel-bridge: http: error sending request for url "
                             f"({resend_api.base_url}/emails): SSL certificate problem: {UNTRUSTED}\n")
    # Refused in the handshake: no sign-in, no message, no request.
    assert dovecot.logins(user) == 0
    assert smtp.messages == [] and resend_api.requests == []
