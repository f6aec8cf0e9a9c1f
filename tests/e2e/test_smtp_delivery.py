"""SMTP delivery details against a real SMTP server (aiosmtpd), through `send`."""
import socket
import threading
import time

import pytest

from send_home import account, rows, send_error, send_home, send_json
from send_probe import run_probe
from smtp_server import SMTP_LOGIN, SMTP_PASSWORD, smtp, smtp_server  # noqa: F401  (fixtures)

ANN = "ann@example.org"
MESSAGE = ["--to", "bob@example.org,carol@example.org", "--subject", "Hi", "--text", "t"]


def home_for(tmp_path, port, security="none", **columns):
    row = account(7, ANN, smtp_port=port, smtp_security=security, smtp_username=SMTP_LOGIN,
                  smtp_password_enc=SMTP_PASSWORD)
    row.update(columns)
    return send_home(tmp_path, row)


def home_path(tmp_path):
    return tmp_path / "Parvel-Mail"


def deliver(smtp, tmp_path, listener="plain", security="none", *options, **columns):
    home = home_for(tmp_path, smtp.ports[listener], security, **columns)
    return send_json(home, "--account", ANN, *(options or MESSAGE),
                     env={"SSL_CERT_FILE": smtp.ca_file})


def refusal(smtp, tmp_path, listener="plain", security="none", env=None, **columns):
    home = home_for(tmp_path, smtp.ports[listener], security, **columns)
    env = {"SSL_CERT_FILE": smtp.ca_file} if env is None else env
    return send_error(home, "--account", ANN, *MESSAGE, env=env)


@pytest.mark.parametrize("security,listener", [
    (None, "starttls"), ("STARTTLS", "starttls"), ("tls", "starttls"), ("SSL", "starttls"),
    ("", "starttls"), ("ssl", "ssl"), ("none", "plain")])
def test_security_keyword_picks_the_mode(smtp, tmp_path, security, listener):
    deliver(smtp, tmp_path, listener, security)
    [got] = smtp.wait_for(1)
    assert (got.listener, got.tls) == (listener, listener != "plain")


def test_login_name_defaults_to_the_address(smtp, tmp_path):
    smtp.add_user(ANN, "pw2")
    deliver(smtp, tmp_path, "plain", "none", smtp_username=None, smtp_password_enc="pw2")
    assert smtp.wait_for(1)[0].login == ANN


def test_login_used_when_plain_is_not_offered(smtp, tmp_path):
    deliver(smtp, tmp_path, "login_only")
    assert smtp.wait_for(1)[0].mechanism == "LOGIN"


def test_text_only_is_one_part(smtp, tmp_path):
    deliver(smtp, tmp_path)
    msg = smtp.wait_for(1)[0].message
    assert not msg.is_multipart()
    assert (msg.get_content_type(), msg.get_param("charset")) == ("text/plain", "utf-8")


def test_html_only_gets_derived_plain_text_first(smtp, tmp_path):
    out = deliver(smtp, tmp_path, "plain", "none", "--to", "bob@example.org", "--subject", "Hi",
                  "--html", "<p>One &amp; two</p><p>three</p>",
                  signature_html="Ann\nSales")
    assert out["sent"] is True
    msg = smtp.wait_for(1)[0].message
    plain, html = msg.iter_parts()
    assert msg.get_content_type() == "multipart/alternative"
    assert html.get_content().rstrip() == "<p>One &amp; two</p><p>three</p><p></p><p>Ann<br>Sales</p>"
    # The derived text carries the signature, as the HTML does.
    assert plain.get_content().replace("\r\n", "\n").split() == ["One", "&", "two", "three",
                                                                  "Ann", "Sales"]
    [row] = rows(home_path(tmp_path), "SELECT text_body FROM sent_log")
    assert row["text_body"].split() == ["One", "&", "two", "three", "Ann", "Sales"]


def test_provider_message_id_is_first_text_line_of_final_reply(smtp, tmp_path):
    for n, (reply, expected) in enumerate([("250-2.0.0 first line\r\n250 second line",
                                            "2.0.0 first line"), ("250", None)]):
        smtp.data_reply = reply
        out = deliver(smtp, tmp_path / str(n))
        assert out["messageId"] == expected
        [row] = rows(home_path(tmp_path / str(n)), "SELECT provider_message_id FROM sent_log")
        assert row["provider_message_id"] == expected


@pytest.mark.parametrize("case,detail", [
    ("wrong_password", "535 5.7.8 Authentication credentials invalid"),
    ("refused_rcpt", "550 5.1.1 <carol@example.org>: Recipient address rejected"),
    ("starttls_not_offered", "STARTTLS"),
    ("untrusted_certificate", "certificate"),
    ("no_auth_offered", "offers none of the authentication mechanisms"),
])
def test_failures_name_the_cause(smtp, tmp_path, case, detail):
    if case == "wrong_password":
        err = refusal(smtp, tmp_path, smtp_password_enc="wrong")
    elif case == "refused_rcpt":
        smtp.refuse_rcpt.add("carol@example.org")
        err = refusal(smtp, tmp_path)
    elif case == "starttls_not_offered":
        err = refusal(smtp, tmp_path, "plain", "starttls")
    elif case == "untrusted_certificate":
        err = refusal(smtp, tmp_path, "ssl", "ssl", env={})
    else:
        err = refusal(smtp, tmp_path, "no_auth")
    assert err.startswith("smtp: send: ") and detail in err, err
    assert smtp.messages == []
    assert rows(home_path(tmp_path), "SELECT * FROM sent_log") == []


def test_message_errors_before_any_connection(smtp, tmp_path):
    home = home_for(tmp_path, smtp.ports["plain"])
    err = send_error(home, "--account", ANN, "--to", "bob@@example.org", "--subject", "s",
                     "--text", "t")
    assert err.startswith("smtp: parse to: "), err
    assert smtp.messages == []


@pytest.mark.parametrize("host", ["user:pw@127.0.0.1", "127.0.0.1/other", "127.0.0.1 extra"])
def test_host_is_only_ever_a_host(smtp, tmp_path, host):
    err = refusal(smtp, tmp_path, smtp_host=host)
    assert err.startswith("smtp: send: "), err
    assert smtp.messages == []


# The 60 s step limit is too long for a test: the probe runs the same delivery code
# with a shorter one.
def probe_document(port, step_timeout):
    return {"mode": "smtp",
            "account": {"email": ANN, "smtp_host": "127.0.0.1", "smtp_port": port,
                        "smtp_security": "none", "smtp_username": SMTP_LOGIN},
            "credentials": {"smtp": SMTP_PASSWORD}, "step_timeout": step_timeout,
            "message": {"from": ANN, "to": ["bob@example.org"], "subject": "s", "text": "t"}}


def assert_timed_out(out):
    assert not out["ok"] and out["error"].startswith("smtp: send: "), out
    assert "timed out" in out["error"].lower() or "timeout" in out["error"].lower(), out


def test_silent_server_times_out():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    accepted = []
    threading.Thread(target=lambda: accepted.append(listener.accept()), daemon=True).start()
    try:
        start = time.monotonic()
        out = run_probe(probe_document(port, 2), timeout=30)
        elapsed = time.monotonic() - start
    finally:
        listener.close()
    assert_timed_out(out)
    assert elapsed < 10


def test_stalled_final_reply_times_out(smtp):
    smtp.data_delay = 6
    start = time.monotonic()
    out = run_probe(probe_document(smtp.ports["plain"], 2), timeout=30)
    assert_timed_out(out)
    assert time.monotonic() - start < 5
