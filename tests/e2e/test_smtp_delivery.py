"""SMTP delivery against a real SMTP server (aiosmtpd) in its three security modes."""
import email.utils
import socket
import threading
import time

import pytest

from send_probe import run_probe
from smtp_server import smtp_server  # noqa: F401  (fixture)

ACCOUNT = "ann@example.org"


@pytest.fixture
def server(smtp_server):
    smtp_server.reset()
    smtp_server.add_user("ann-login", "s3cret")
    return smtp_server


@pytest.fixture
def files(tmp_path):
    report = tmp_path / "report.pdf"
    report.write_bytes(b"%PDF-1.4\n\x00\x01\x02binary\r\n.")
    accented = tmp_path / "Résumé déjà vu — 2024.txt"
    accented.write_bytes("contenu é\n".encode())
    return [str(report), str(accented)]


def document(port, security, files=(), **overrides):
    doc = {
        "mode": "smtp",
        "account": {"email": ACCOUNT, "smtp_host": "127.0.0.1", "smtp_port": port,
                    "smtp_security": security, "smtp_username": "ann-login"},
        "credentials": {"smtp": "s3cret"},
        "message": {
            "from": "\"Ann, the Sender\" <ann@example.org>",
            "to": ["Bob Büttner <bob@example.org>", "carol@example.org"],
            "cc": ["dave@example.org"],
            "bcc": ["secret-eve@example.org"],
            "subject": "Quarterly numbers — Grüße",
            "html": "<p>Hello <b>Bob</b></p>",
            "text": "Hello Bob\n.a line starting with a dot\n",
            "attachments": list(files),
        },
    }
    for key, value in overrides.items():
        doc[key] = value
    return doc


@pytest.mark.parametrize("listener,security", [
    ("ssl", "ssl"), ("starttls", "starttls"), ("starttls", None), ("starttls", "STARTTLS"),
    ("plain", "none")])
def test_delivers_in_each_security_mode(server, files, listener, security):
    out = run_probe(document(server.ports[listener], security, files),
                    env={"SSL_CERT_FILE": server.ca_file})
    assert out["ok"], out
    [got] = server.wait_for(1)
    assert got.listener == listener
    assert got.tls == (listener != "plain")
    assert got.ehlo == "[127.0.0.1]"
    assert (got.mechanism, got.login) == ("PLAIN", "ann-login")
    assert got.mail_from == ACCOUNT
    assert got.rcpt_tos == ["bob@example.org", "carol@example.org", "dave@example.org",
                            "secret-eve@example.org"]
    assert out["messageId"] == "2.0.0 Ok: queued as TEST-QUEUE-ID"

    raw = out["bytes"].encode()
    assert b"\n" not in raw.replace(b"\r\n", b"")
    header_block = raw.split(b"\r\n\r\n", 1)[0].lower()
    for absent in (b"\r\nbcc:", b"message-id:", b"secret-eve"):
        assert absent not in b"\r\n" + header_block
    assert got.data.rstrip(b"\r\n") == raw.rstrip(b"\r\n")

    msg = got.message
    assert msg["Subject"] == "Quarterly numbers — Grüße"
    assert msg["From"].addresses[0].display_name == "Ann, the Sender"
    assert [a.addr_spec for a in msg["To"].addresses] == ["bob@example.org", "carol@example.org"]
    assert msg["To"].addresses[0].display_name == "Bob Büttner"
    assert msg["Cc"].addresses[0].addr_spec == "dave@example.org"
    assert msg["MIME-Version"] == "1.0"
    assert msg["Date"].endswith("+0000")
    assert email.utils.parsedate_to_datetime(msg["Date"]).utcoffset().total_seconds() == 0

    assert msg.get_content_type() == "multipart/mixed"
    body, *attachments = msg.iter_parts()
    assert body.get_content_type() == "multipart/alternative"
    plain, html = body.iter_parts()
    assert plain.get_content_type() == "text/plain" and plain.get_param("charset") == "utf-8"
    assert html.get_content_type() == "text/html" and html.get_param("charset") == "utf-8"
    assert plain.get_content().replace("\r\n", "\n") == "Hello Bob\n.a line starting with a dot\n"
    assert html.get_content().rstrip() == "<p>Hello <b>Bob</b></p>"
    assert [a.get_filename() for a in attachments] == ["report.pdf", "Résumé déjà vu — 2024.txt"]
    for part, path in zip(attachments, files):
        assert part.get_content_type() == "application/octet-stream"
        assert part["Content-Transfer-Encoding"] == "base64"
        assert part.get_content_disposition() == "attachment"
        assert part.get_content() == open(path, "rb").read()


def test_single_part_messages(server):
    doc = document(server.ports["plain"], "none")
    del doc["message"]["html"]
    assert run_probe(doc)["ok"]
    doc = document(server.ports["plain"], "none")
    del doc["message"]["text"]
    assert run_probe(doc)["ok"]
    text_only, html_only = (m.message for m in server.wait_for(2))
    assert text_only.get_content_type() == "text/plain"
    assert text_only.get_param("charset") == "utf-8"
    assert html_only.get_content_type() == "text/html"
    assert not text_only.is_multipart() and not html_only.is_multipart()


INJECTED = "Innocent\r\nBcc: victim@evil.example\r\nX-Injected: yes"


@pytest.mark.parametrize("field,value", [
    ("subject", INJECTED),
    ("subject", "Innocent\nX-Injected: yes\rX-Injected: too"),
    ("from", f"\"{INJECTED}\" <ann@example.org>"),
    ("from", "Ann\r\nX-Injected yes <ann@example.org>"),
    ("to", f"\"{INJECTED}\" <bob@example.org>"),
])
def test_line_breaks_in_header_text_never_add_a_header_line(server, field, value):
    doc = document(server.ports["plain"], "none")
    doc["message"][field] = [value] if field == "to" else value
    out = run_probe(doc)
    assert out["ok"], out
    [got] = server.wait_for(1)
    headers = got.data.split(b"\r\n\r\n", 1)[0].split(b"\r\n")
    names = [h.split(b":", 1)[0].lower() for h in headers if not h[:1].isspace()]
    assert b"bcc" not in names and b"x-injected" not in names
    assert sorted(names) == sorted({b"date", b"from", b"to", b"cc", b"subject",
                                    b"mime-version", b"content-type"})
    assert "victim@evil.example" not in got.rcpt_tos


def test_login_used_when_plain_is_not_offered(server):
    out = run_probe(document(server.ports["login_only"], "none"))
    assert out["ok"], out
    assert server.wait_for(1)[0].mechanism == "LOGIN"


def test_xoauth2_with_access_token(server):
    server.add_token("ann-login", "ya29.token")
    doc = document(server.ports["ssl"], "ssl", xoauth2_token="ya29.token")
    doc["credentials"]["smtp"] = "\x01oauth:google:7"
    out = run_probe(doc, env={"SSL_CERT_FILE": server.ca_file})
    assert out["ok"], out
    got = server.wait_for(1)[0]
    assert (got.mechanism, got.login) == ("XOAUTH2", "ann-login")

    bad = run_probe(document(server.ports["ssl"], "ssl", xoauth2_token="stale"),
                    env={"SSL_CERT_FILE": server.ca_file})
    assert not bad["ok"] and bad["error"].startswith("smtp: send: ")
    assert "535" in bad["error"]


def test_provider_message_id_is_first_text_line_of_final_reply(server):
    cases = [("250-2.0.0 first line\r\n250 second line", "2.0.0 first line"), ("250", None)]
    for reply, expected in cases:
        server.data_reply = reply
        out = run_probe(document(server.ports["plain"], "none"))
        assert out["ok"], out
        assert out["messageId"] == expected


@pytest.mark.parametrize("case,expected", [
    ("wrong_password", "smtp: send: "),
    ("refused_rcpt", "smtp: send: "),
    ("starttls_not_offered", "smtp: send: "),
    ("untrusted_certificate", "smtp: send: "),
    ("no_auth_offered", "smtp: send: "),
])
def test_failures_name_the_cause(server, case, expected):
    env = {"SSL_CERT_FILE": server.ca_file}
    doc = document(server.ports["plain"], "none")
    if case == "wrong_password":
        doc["credentials"]["smtp"] = "wrong"
        detail = "535 5.7.8 Authentication credentials invalid"
    elif case == "refused_rcpt":
        server.refuse_rcpt.add("carol@example.org")
        detail = "550 5.1.1 <carol@example.org>: Recipient address rejected"
    elif case == "starttls_not_offered":
        doc = document(server.ports["plain"], "starttls")
        detail = "STARTTLS"
    elif case == "untrusted_certificate":
        doc = document(server.ports["ssl"], "ssl")
        env = {}
        detail = "certificate"
    else:
        doc = document(server.ports["no_auth"], "none")
        detail = "offers none of the authentication mechanisms"
    out = run_probe(doc, env=env)
    assert not out["ok"]
    assert out["error"].startswith(expected), out
    assert detail in out["error"], out
    assert server.messages == []


def test_missing_settings_have_no_prefix(server):
    cases = [("smtp_host", f"SMTP host missing for {ACCOUNT}"),
             ("smtp_port", f"SMTP port missing for {ACCOUNT}"),
             ("credentials", f"no SMTP password stored for {ACCOUNT}")]
    for missing, text in cases:
        doc = document(server.ports["plain"], "none")
        if missing == "credentials":
            doc["credentials"] = {}
        else:
            doc["account"][missing] = None
        assert run_probe(doc) == {"ok": False, "error": text}


def test_message_errors_before_any_connection(server):
    doc = document(server.ports["plain"], "none")
    doc["message"]["to"] = ["bob@@example.org"]
    out = run_probe(doc)
    assert not out["ok"] and out["error"].startswith("smtp: parse to: "), out
    assert server.messages == []


def test_silent_server_times_out():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    accepted = []
    threading.Thread(target=lambda: accepted.append(listener.accept()), daemon=True).start()
    try:
        start = time.monotonic()
        out = run_probe(document(port, "none", step_timeout=2), timeout=30)
        elapsed = time.monotonic() - start
    finally:
        listener.close()
    assert not out["ok"] and out["error"].startswith("smtp: send: "), out
    assert "timed out" in out["error"].lower() or "timeout" in out["error"].lower(), out
    assert elapsed < 10


def test_stalled_final_reply_times_out(server):
    server.data_delay = 6
    start = time.monotonic()
    out = run_probe(document(server.ports["plain"], "none", step_timeout=2), timeout=30)
    assert not out["ok"] and out["error"].startswith("smtp: send: "), out
    assert "timed out" in out["error"].lower() or "timeout" in out["error"].lower(), out
    assert time.monotonic() - start < 5


@pytest.mark.parametrize("host", ["user:pw@127.0.0.1", "127.0.0.1/other", "127.0.0.1 extra"])
def test_host_is_only_ever_a_host(server, host):
    doc = document(server.ports["plain"], "none")
    doc["account"]["smtp_host"] = host
    out = run_probe(doc)
    assert not out["ok"] and out["error"].startswith("smtp: send: "), out
    assert server.messages == []
