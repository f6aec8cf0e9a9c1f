"""A Google sign-in account over IMAP, end to end: refresh token in the real Secret Service, an
access token from the token stand-in, XOAUTH2 against Dovecot."""
import base64
import json

import pytest

from conftest import make_home, run_bridge
from dovecot import dovecot, dovecot_factory, test_ca  # noqa: F401  (pytest fixtures)
from keyring_service import keyring, secret_service  # noqa: F401  (pytest fixtures)
from oauth_standin import token_endpoint  # noqa: F401  (pytest fixture)
from scripted_imap import ScriptedImap


def both_cas(tmp_path, *files):
    """One CA bundle trusting Dovecot's test CA and the token stand-in's."""
    bundle = tmp_path / "cas.pem"
    bundle.write_text("".join(open(f).read() for f in files))
    return str(bundle)


def google_home(tmp_path, user, port, host="localhost"):
    return make_home(tmp_path, (
        "INSERT INTO accounts (id, email, imap_host, imap_port, imap_security, imap_username,"
        f" imap_password_enc) VALUES (9, '{user}@example.com', '{host}', {port}, 'ssl', '{user}',"
        " '__oauth:google__');"))


def test_folders_with_a_refreshed_token_and_a_rotated_refresh_token(tmp_path, dovecot, test_ca,
                                                                     keyring, token_endpoint):
    dovecot.add_user("goog", "access-token-1")  # Dovecot takes the bearer token as the password
    keyring.store("parvel", "oauth.9", "refresh-old")
    token_endpoint.answer({"access_token": "access-token-1", "expires_in": 3600,
                           "refresh_token": "refresh-new"})
    env = dict(token_endpoint.env("GOOGLE"), **keyring.env, PARVEL_BRIDGE_GOOGLE_IMAP_HOST="localhost",
               SSL_CERT_FILE=both_cas(tmp_path, test_ca.ca_file, token_endpoint.ca_file))
    home = google_home(tmp_path, "goog", dovecot.imaps_port)
    r = run_bridge("folders", "--account", "9", "--home", home, env=env)
    assert r.returncode == 0, r.stderr
    assert "INBOX" in [f["path"] for f in json.loads(r.stdout)["folders"]]
    assert [req.form[:2] for req in token_endpoint.requests] == [
        [("grant_type", "refresh_token"), ("refresh_token", "refresh-old")]]
    assert keyring.lookup("parvel", "oauth.9") == "refresh-new"
    assert "access-token-1" not in r.stdout + r.stderr
    assert "XOAUTH2" in dovecot.log_text()


def test_a_provider_account_never_signs_in_elsewhere(tmp_path, dovecot, test_ca, keyring, token_endpoint):
    keyring.store("parvel", "oauth.9", "refresh-old")
    token_endpoint.answer({"access_token": "at", "expires_in": 3600})
    env = dict(token_endpoint.env("GOOGLE"), **keyring.env, SSL_CERT_FILE=str(test_ca.ca_file))
    home = google_home(tmp_path, "goog2", dovecot.imaps_port)
    r = run_bridge("folders", "--account", "9", "--home", home, env=env)
    assert r.returncode == 1
    assert r.stderr == ("parvel-bridge: This account signs in with Google, so it only connects to "
                        "Google's servers.\n")
    assert token_endpoint.requests == []
    assert dovecot.logins("goog2") == 0


def folders_error(home, env, way):
    """The error text of listing the folders of account 9, from the command line or as a tool."""
    if way == "command line":
        r = run_bridge("folders", "--account", "9", "--home", home, env=env)
        assert (r.returncode, r.stdout) == (1, ""), r.stdout
        return r.stderr.removeprefix("parvel-bridge: ").removesuffix("\n")
    call = {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
            "params": {"name": "list_folders", "arguments": {"account": "9"}}}
    r = run_bridge("--home", home, "mcp", env=env, input=json.dumps(call) + "\n")
    result = json.loads(r.stdout)["result"]
    assert result["isError"] is True
    return result["content"][0]["text"]


@pytest.mark.parametrize("way", ["command line", "tool"])
def test_a_refusal_quoting_the_sign_in_shows_a_marker(tmp_path, test_ca, keyring, token_endpoint, way):
    # The answer to AUTHENTICATE carries the access token in base64.
    quoted = []

    def refuse_quoting(conn, tag, line):
        conn.send("+ \r\n")
        quoted.append(conn.readline().decode())
        conn.send(f"{tag} NO [AUTHENTICATIONFAILED] Invalid credentials (you sent {quoted[-1]})\r\n")

    keyring.store("parvel", "oauth.9", "refresh-old")
    token_endpoint.answer({"access_token": "access-token-1", "expires_in": 3600})
    env = dict(token_endpoint.env("GOOGLE"), **keyring.env, PARVEL_BRIDGE_GOOGLE_IMAP_HOST="localhost",
               SSL_CERT_FILE=both_cas(tmp_path, test_ca.ca_file, token_endpoint.ca_file))
    with ScriptedImap(tls=(test_ca.server_cert, test_ca.server_key),
                      rules={"AUTHENTICATE": refuse_quoting}) as server:
        err = folders_error(google_home(tmp_path, "goog", server.port), env, way)
    [sent] = quoted
    assert b"access-token-1" in base64.b64decode(sent)
    assert err == ("imap: login (provider): no response: [AUTHENTICATIONFAILED] "
                   "Invalid credentials (you sent [redacted])")
