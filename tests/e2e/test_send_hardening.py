"""Sending against hostile input and servers: a file name cannot add a header,
secrets go only over https with TLS 1.2 or later, no server text shows a secret,
and a Resend server that stops answering cannot hold a send forever."""
import json
import socket
import ssl
import subprocess
import threading
import time
import warnings

import pytest

from conftest import bridge_bin
from keyring_service import keyring, secret_service  # noqa: F401  (fixtures)
from oauth_standin import token_endpoint  # noqa: F401  (fixture)
from resend_stand_in import ResendStandIn
from send_home import (account, imap_columns, mailbox, send_error, send_home,  # noqa: F401
                       send_json, sent_copies)
from send_probe import run_probe
from smtp_server import smtp, smtp_server  # noqa: F401  (fixtures)

ANN = "ann@example.org"
KEY = "re_SeCrEt_key_42"
BASIC = ["--account", ANN, "--to", "bob@example.org", "--subject", "Hi", "--text", "t"]


class Listener:
    """A TCP port that records what arrives: the connections and their bytes, saying nothing
    (or, with `tls`, completing a handshake with that context first)."""

    def __init__(self, tls=None):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen()
        self.port = self.sock.getsockname()[1]
        self.tls = tls
        self.received = []
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        try:
            while True:
                conn, _ = self.sock.accept()
                threading.Thread(target=self._read, args=(conn,), daemon=True).start()
        except OSError:
            pass

    def _read(self, conn):
        conn.settimeout(10)
        data = b""
        try:
            if self.tls:
                conn = self.tls.wrap_socket(conn, server_side=True)
            while chunk := conn.recv(65536):
                data += chunk
        except (OSError, ssl.SSLError):
            pass
        self.received.append(data)

    def close(self):
        self.sock.close()


@pytest.fixture
def listener():
    lst = Listener()
    yield lst
    lst.close()


def resend_home(tmp_path, key=KEY):
    return send_home(tmp_path, account(7, ANN, smtp_mode="resend", smtp_host=None,
                                       smtp_password_enc=None, resend_api_key_enc=key))


# --- attachments -------------------------------------------------------------

def test_a_file_name_with_line_breaks_adds_no_header_line(smtp, dovecot, mailbox, test_ca, tmp_path):
    evil = tmp_path / "evil\r\nBcc: x@evil.test\r\n.txt"
    evil.write_bytes(b"data")
    row = account(7, ANN, smtp_port=smtp.ports["plain"], smtp_security="none", smtp_username="ann-login",
                  **imap_columns(dovecot, mailbox))
    home = send_home(tmp_path, row, folders=[(7, "Sent")])
    env = {"SSL_CERT_FILE": str(test_ca.ca_file)}
    out = send_json(home, *BASIC, "--attach", str(evil), env=env)
    assert out["savedToSentFolder"] is True

    [got] = smtp.wait_for(1)
    assert got.rcpt_tos == ["bob@example.org"]
    assert b"evil.test\r\n" not in got.data and b"\r\nBcc:" not in got.data
    [_, attachment] = got.message.iter_parts()
    assert [name.lower() for name in attachment.keys()] == ["content-type", "content-disposition",
                                                           "content-transfer-encoding"]
    assert attachment.get_filename() == "evil\ufffd\ufffdBcc: x@evil.test\ufffd\ufffd.txt"
    assert attachment.get_content() == b"data"
    [(_, copy)] = sent_copies(dovecot, mailbox)
    assert copy == got.data


# --- https only, TLS 1.2 at least ---------------------------------------------

def test_a_resend_address_without_https_is_refused_before_connecting(listener, tmp_path):
    url = f"http://127.0.0.1:{listener.port}"
    err = send_error(resend_home(tmp_path), *BASIC, env={"PARVEL_BRIDGE_RESEND_BASE_URL": url})
    assert err == f"config: PARVEL_BRIDGE_RESEND_BASE_URL must be an https address, not {url}"
    time.sleep(0.5)
    assert listener.received == []


def test_a_token_endpoint_without_https_is_refused_before_connecting(smtp, token_endpoint, keyring,
                                                                    listener, tmp_path):
    keyring.store("parvel", "oauth.9", "1//refresh-9")
    url = f"http://127.0.0.1:{listener.port}/token"
    env = dict(token_endpoint.env("GOOGLE"), **keyring.env)
    env.update(PARVEL_BRIDGE_GOOGLE_TOKEN_ENDPOINT=url, PARVEL_BRIDGE_GOOGLE_SMTP_HOST="localhost")
    home = send_home(tmp_path, account(9, "gina@gmail.test", imap_password_enc="__oauth:google__",
                                       smtp_password_enc=None, smtp_host="localhost",
                                       smtp_port=smtp.ports["ssl"], smtp_security="ssl"))
    err = send_error(home, "--account", "gina@gmail.test", "--to", "bob@example.org",
                     "--subject", "s", "--text", "t", env=env)
    assert err == f"config: PARVEL_BRIDGE_GOOGLE_TOKEN_ENDPOINT must be an https address, not {url}"
    time.sleep(0.5)
    assert listener.received == [] and smtp.messages == []


def test_tls_before_1_2_is_refused_even_when_the_system_allows_it(test_ca, tmp_path):
    permissive = tmp_path / "openssl.cnf"
    permissive.write_text("openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = sys\n"
                          "[sys]\nMinProtocol = TLSv1\nCipherString = DEFAULT@SECLEVEL=0\n")
    old_tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # the point: versions deprecated for good
        old_tls.minimum_version = ssl.TLSVersion.TLSv1
        old_tls.maximum_version = ssl.TLSVersion.TLSv1_1
    old_tls.set_ciphers("DEFAULT:@SECLEVEL=0")
    old_tls.load_cert_chain(test_ca.server_cert, test_ca.server_key)
    server = Listener(tls=old_tls)
    try:
        env = {"PARVEL_BRIDGE_RESEND_BASE_URL": f"https://127.0.0.1:{server.port}",
               "SSL_CERT_FILE": str(test_ca.ca_file), "OPENSSL_CONF": str(permissive)}
        err = send_error(resend_home(tmp_path), *BASIC, env=env)
        assert err.startswith(f"http: error sending request for url (https://127.0.0.1:{server.port}/emails): ")
        time.sleep(0.5)
        assert all(KEY.encode() not in data for data in server.received)
    finally:
        server.close()


# --- no secret in what a server says ---------------------------------------------

@pytest.fixture
def resend_api(test_ca):
    api = ResendStandIn(test_ca)
    yield api
    api.close()


def test_a_resend_refusal_repeating_the_key_shows_a_marker(resend_api, test_ca, tmp_path):
    resend_api.reply = (401, "application/json", json.dumps({"message": f"API key {KEY} is invalid"}).encode())
    env = {"PARVEL_BRIDGE_RESEND_BASE_URL": resend_api.base_url, "SSL_CERT_FILE": str(test_ca.ca_file)}
    home = resend_home(tmp_path)
    err = send_error(home, *BASIC, env=env)
    assert err == 'resend: 401 Unauthorized: {"message": "API key [redacted] is invalid"}'

    call = {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
            "params": {"name": "send_email", "arguments": {"account": ANN, "to": "bob@example.org",
                                                          "subject": "Hi", "text": "t"}}}
    r = subprocess.run([bridge_bin(), "--home", str(home), "mcp"], input=json.dumps(call) + "\n",
                       capture_output=True, text=True, timeout=60, env=env)
    [reply] = [json.loads(line) for line in r.stdout.splitlines()]
    assert reply["result"] == {"content": [{"text": err, "type": "text"}], "isError": True}


def test_a_token_endpoint_error_holding_the_refresh_token_shows_a_marker(smtp, token_endpoint, keyring,
                                                                        tmp_path):
    keyring.store("parvel", "oauth.9", "1//refresh-9")
    token_endpoint.answer({"error": "1//refresh-9", "error_description": "refresh token 1//refresh-9 revoked"},
                          status=400)
    env = dict(token_endpoint.env("GOOGLE"), **keyring.env)
    env.update(PARVEL_BRIDGE_GOOGLE_SMTP_HOST="localhost")
    home = send_home(tmp_path, account(9, "gina@gmail.test", imap_password_enc="__oauth:google__",
                                       smtp_password_enc=None, smtp_host="localhost",
                                       smtp_port=smtp.ports["ssl"], smtp_security="ssl"))
    err = send_error(home, "--account", "gina@gmail.test", "--to", "bob@example.org",
                     "--subject", "s", "--text", "t", env=env)
    assert err == "Google sign-in failed ([redacted])."


def test_an_smtp_refusal_repeating_the_password_shows_a_marker(smtp, tmp_path):
    smtp.data_reply = "554 5.7.1 s3cret is a password, not a message"
    home = send_home(tmp_path, account(7, ANN, smtp_port=smtp.ports["plain"], smtp_security="none",
                                       smtp_username="ann-login"))
    err = send_error(home, *BASIC)
    assert err.startswith("smtp: send: ") and "s3cret" not in err
    assert err.endswith("(server replied: 554 5.7.1 [redacted] is a password, not a message)")


# --- Resend waits ----------------------------------------------------------------

def probe_resend(base_url, ca_file, waits):
    document = {"account": {"email": ANN}, "credentials": {"resend": KEY},
                "resend_waits": waits,
                "message": {"from": ANN, "to": ["bob@example.org"], "subject": "Hi", "text": "t"}}
    env = {"PARVEL_BRIDGE_RESEND_BASE_URL": base_url, "SSL_CERT_FILE": str(ca_file)}
    start = time.monotonic()
    out = run_probe(document, env=env, timeout=30)
    return out, time.monotonic() - start


def test_a_resend_server_that_never_answers_ends_the_request(test_ca, resend_api):
    # Accepts the connection and says nothing: not even the TLS handshake completes.
    silent = Listener()
    try:
        out, seconds = probe_resend(f"https://127.0.0.1:{silent.port}", test_ca.ca_file,
                                    {"connect": 2, "stall": 2})
        assert not out["ok"] and out["error"].startswith("http: operation timed out for url "), out
        assert seconds < 10
    finally:
        silent.close()

    # Takes the whole request, then never answers.
    resend_api.reply_delay = 25
    out, seconds = probe_resend(resend_api.base_url, test_ca.ca_file, {"connect": 2, "stall": 2})
    assert not out["ok"] and out["error"].startswith("http: operation timed out for url "), out
    assert seconds < 10 and len(resend_api.requests) == 1


def test_a_slow_answer_that_keeps_moving_is_not_cut_off(test_ca, resend_api):
    resend_api.reply = (200, "application/json", b'{"id":"re_slow"}')
    resend_api.reply_trickle = 0.3  # seconds between the bytes of the body: 5 s in all
    out, seconds = probe_resend(resend_api.base_url, test_ca.ca_file, {"connect": 2, "stall": 2})
    assert out == {"messageId": "re_slow", "ok": True}
    assert seconds > 4
