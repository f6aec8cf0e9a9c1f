"""One set of trusted certificates for IMAP, SMTP and HTTPS: whatever SSL_CERT_FILE and
SSL_CERT_DIR name (here always in place of OpenSSL's own folder and of the Windows
certificate store), all three connect, or all three refuse in the same way. Every server
sends its certificate with the intermediate that issued it, as public servers do."""
import itertools
import shutil
import subprocess

import pytest

from imap_probe import ImapProbe, settings_for
from resend_stand_in import ResendStandIn
from send_home import accepted_any, account, idle_listener, send, send_home
from smtp_server import smtp, smtp_server  # noqa: F401  (fixtures)

ANN = "ann@example.org"
BASIC = ["--account", ANN, "--to", "bob@example.org", "--subject", "Hi", "--text", "t"]
CONNECTS, UNREADABLE = "connects", "unreadable"
# Refused in the handshake, as OpenSSL words the fault:
NO_ROOT = "unable to get issuer certificate"  # the root above a trusted intermediate
UNTRUSTED = "unable to get local issuer certificate"  # no trusted issuer at all
_names = itertools.count()

# What the variables name (files made by trust_files), and what each connection then does:
# connect, refuse the handshake for that fault, or refuse to start.
CASES = {
    "roots in a hashed folder": ({"SSL_CERT_DIR": "roots"}, CONNECTS),
    "roots in a bundle": ({"SSL_CERT_FILE": "roots.pem"}, CONNECTS),
    "a bundle that is not there, roots in a folder": (
        {"SSL_CERT_FILE": "gone.pem", "SSL_CERT_DIR": "roots"}, CONNECTS),
    # An intermediate is no trust anchor: a chain must end at a trusted root.
    "intermediates in a hashed folder": ({"SSL_CERT_DIR": "intermediates"}, NO_ROOT),
    "intermediates in a bundle": ({"SSL_CERT_FILE": "intermediates.pem"}, NO_ROOT),
    "another root in a hashed folder": ({"SSL_CERT_DIR": "stranger"}, UNTRUSTED),
    # A bundle that is there but gives no certificate is refused, not skipped for the folder.
    "an empty bundle, roots in a folder": ({"SSL_CERT_FILE": "empty.pem", "SSL_CERT_DIR": "roots"},
                                           UNREADABLE),
    "a DER bundle, roots in a folder": ({"SSL_CERT_FILE": "root.der", "SSL_CERT_DIR": "roots"},
                                        UNREADABLE),
}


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


def bundle(path, *cas):
    path.write_text("".join(ca.read_text() for ca in cas))


@pytest.fixture
def trust_files(tmp_path, test_ca, smtp):
    """The folder holding every file CASES names (gone.pem excepted)."""
    d = tmp_path / "trust"
    d.mkdir()
    roots = (test_ca.ca_file, smtp.ca.ca_file)
    intermediates = (test_ca.intermediate_file, smtp.ca.intermediate_file)
    hashed_folder(d / "roots", *roots)
    hashed_folder(d / "intermediates", *intermediates)
    hashed_folder(d / "stranger", test_ca.ca_file.parent / "stranger-ca.crt")
    bundle(d / "roots.pem", *roots)
    bundle(d / "intermediates.pem", *intermediates)
    (d / "empty.pem").write_text("")
    subprocess.run(["openssl", "x509", "-in", str(test_ca.ca_file), "-outform", "DER",
                    "-out", str(d / "root.der")], check=True, capture_output=True)
    return d


def connect_all(trust, imap_settings, smtp_port, resend_url, tmp_path):
    """IMAP sign-in, SMTP send and Resend send with only the variables of trust set:
    (IMAP answer, SMTP result, Resend result), each ("ok", ...) or ("error", text)."""
    trust = {"SSL_CERT_FILE": "", "SSL_CERT_DIR": "", **trust}
    with ImapProbe(None, **trust) as probe:
        imap = probe.call("connect", settings=imap_settings)
    env = {**trust, "PARVEL_BRIDGE_RESEND_BASE_URL": resend_url}

    def sent(row, name):
        r = send(send_home(tmp_path / name, row), *BASIC, env=env)
        return ("ok", r.stdout) if r.returncode == 0 else ("error", r.stderr)

    smtp_result = sent(account(7, ANN, smtp_port=smtp_port, smtp_security="ssl",
                               smtp_username="ann-login"), "smtp")
    resend_result = sent(account(7, ANN, smtp_mode="resend", smtp_host=None, smtp_password_enc=None,
                                 resend_api_key_enc="re_key"), "resend")
    return imap, smtp_result, resend_result


@pytest.mark.parametrize("case", CASES)
def test_imap_smtp_and_resend_trust_the_same_certificates(case, trust_files, dovecot, smtp, resend_api,
                                                          tmp_path):
    named, outcome = CASES[case]
    trust = {variable: str(trust_files / name) for variable, name in named.items()}
    if outcome == UNREADABLE:
        # Refused before anything is sent: aimed at listeners that record any connection.
        listeners = [idle_listener() for _ in range(3)]
        imap_port, smtp_port, resend_port = (s.getsockname()[1] for s in listeners)
        url = f"https://127.0.0.1:{resend_port}"
        imap, smtp_result, resend_result = connect_all(
            trust, settings_for(None, "ann", "secret", port=imap_port), smtp_port, url, tmp_path)
        reason = f"SSL_CERT_FILE ({trust['SSL_CERT_FILE']}) holds no certificate that could be read"
        assert imap.get("error") == f"tls: {reason}", imap
        assert smtp_result == ("error", f"parvel-bridge: smtp: relay: {reason}\n")
        assert resend_result == ("error", "parvel-bridge: http: error building the request for url "
                                 f"({url}/emails): {reason}\n")
        assert [accepted_any(s) for s in listeners] == [False, False, False]
        return
    user = f"trust{next(_names)}"
    dovecot.add_user(user, "secret")
    imap, smtp_result, resend_result = connect_all(
        trust, settings_for(dovecot, user, "secret"), smtp.ports["ssl"], resend_api.base_url, tmp_path)
    if outcome == CONNECTS:
        assert imap.get("ok") == "signed in", imap
        assert smtp_result[0] == "ok", smtp_result
        assert resend_result[0] == "ok", resend_result
        assert dovecot.logins(user) == 1
        assert len(smtp.wait_for(1)) == 1
        assert len(resend_api.requests) == 1
    else:
        assert imap.get("error") == f"imap: tls handshake: certificate verify failed: {outcome}", imap
        assert smtp_result[0] == "error" and smtp_result[1].startswith("parvel-bridge: smtp: send: ")
        assert f"SSL certificate problem: {outcome}" in smtp_result[1], smtp_result
        assert resend_result == ("error", "parvel-bridge: http: error sending request for url "
                                 f"({resend_api.base_url}/emails): SSL certificate problem: {outcome}\n")
        # Refused in the handshake: no sign-in, no message, no request.
        assert dovecot.logins(user) == 0
        assert smtp.messages == [] and resend_api.requests == []
