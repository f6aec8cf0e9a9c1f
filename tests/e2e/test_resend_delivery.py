"""`send` for a Resend account, against a local HTTPS stand-in of the API."""
import base64
import json

import pytest

from resend_stand_in import ResendStandIn
from send_home import (account, ca_bundle, imap_columns, mailbox, rows, send_error,  # noqa: F401
                       send_home, send_json, sent_copies)
from tls_ca import make_test_ca

ANN = "ann@example.org"


@pytest.fixture(scope="module")
def ca(tmp_path_factory):
    return make_test_ca(tmp_path_factory.mktemp("resend-ca"))


@pytest.fixture
def api(ca):
    stand_in = ResendStandIn(ca)
    yield stand_in
    stand_in.close()


def resend_home(tmp_path, key="re_key_123", folders=(), **columns):
    row = account(7, ANN, display_name="Ann", smtp_mode="resend", smtp_host=None,
                  smtp_password_enc=None, resend_api_key_enc=key)
    row.update(columns)
    return send_home(tmp_path, row, identities=[(7, "info@example.org", "Info Desk", None)],
                     folders=folders)


def send(api, ca, home, *options, ok=True, trust=None):
    env = {"SSL_CERT_FILE": trust or ca.ca_file, "PARVEL_BRIDGE_RESEND_BASE_URL": api.base_url}
    args = ["--account", ANN, "--to", "bob@example.org", "--subject", "Hi", *options]
    return send_json(home, *args, env=env) if ok else send_error(home, *args, env=env)


def test_minimal_request_has_only_the_given_members(api, ca, tmp_path):
    home = resend_home(tmp_path)
    out = send(api, ca, home, "--text", "plain only")
    assert (out["messageId"], out["via"], out["sentLogId"]) == ("re_default", "resend", 1)
    [(method, path, headers, body)] = api.requests
    assert (method, path) == ("POST", "/emails")
    assert headers["Authorization"] == "Bearer re_key_123"
    assert headers["Content-Type"] == "application/json"
    sent = json.loads(body)
    assert sent == {"from": "Ann <ann@example.org>", "subject": "Hi", "text": "plain only",
                    "to": ["bob@example.org"]}
    assert body == json.dumps(sent, sort_keys=True, separators=(",", ":"),
                              ensure_ascii=False).encode()
    [row] = rows(home, "SELECT provider_message_id, imap_appended FROM sent_log")
    assert row == {"provider_message_id": "re_default", "imap_appended": 0}


def test_full_request_with_attachments(api, ca, tmp_path):
    pdf = tmp_path / "Résumé.pdf"
    pdf.write_bytes(b"\x00\xffbinary")
    home = resend_home(tmp_path)
    out = send(api, ca, home, "--html", "<p>x</p>", "--cc", "c@example.org",
               "--bcc", "d@example.org", "--reply-to", "r@example.org", "--attach", str(pdf))
    assert out["sent"] is True
    sent = json.loads(api.requests[0][3])
    # No text was given: the plain-text body is derived from the HTML.
    assert sent == {"attachments": [{"content": base64.b64encode(b"\x00\xffbinary").decode(),
                                     "filename": "Résumé.pdf"}],
                    "bcc": ["d@example.org"], "cc": ["c@example.org"],
                    "from": "Ann <ann@example.org>", "html": "<p>x</p>",
                    "reply_to": "r@example.org", "subject": "Hi", "text": "x",
                    "to": ["bob@example.org"]}


def test_from_address_column_and_send_as_identity(api, ca, tmp_path):
    home = resend_home(tmp_path, resend_from_address="  Ann at Work <ann@work.example> ")
    send(api, ca, home, "--text", "x")
    send(api, ca, home, "--text", "x", "--from", "info@example.org")
    froms = [json.loads(r[3])["from"] for r in api.requests]
    assert froms == ["  Ann at Work <ann@work.example> ", "Info Desk <info@example.org>"]


def test_error_status_text_records_nothing(api, ca, tmp_path):
    body = b'{"statusCode":422,"name":"validation_error","message":"Invalid `to` field."}'
    api.reply = (422, "application/json", body)
    home = resend_home(tmp_path)
    assert send(api, ca, home, "--text", "x", ok=False) == (
        "resend: 422 Unprocessable Entity: " + body.decode())
    assert rows(home, "SELECT * FROM sent_log") == [] and rows(home, "SELECT * FROM contacts") == []


@pytest.mark.parametrize("reply,expected", [
    # The standard phrase, whatever the server wrote (an HTTP/2 reply has none at all).
    ((507, "text/plain", b"full", "Disk Full"), "resend: 507 Insufficient Storage: full"),
    ((423, "text/plain", b"held", ""), "resend: 423 Locked: held"),
    ((599, "text/plain", b"odd", "Odd Thing"), "resend: 599 Odd Thing: odd"),
])
def test_error_status_shows_the_standard_reason_phrase(api, ca, tmp_path, reply, expected):
    api.reply = reply
    assert send(api, ca, resend_home(tmp_path), "--text", "x", ok=False) == expected


@pytest.mark.parametrize("content_type,payload,expected", [
    ("text/plain; charset=ISO-8859-1", b"caf\xe9 ferm\xe9", "café fermé"),
    ('text/plain; format=flowed; charset="windows-1252"', b"\x93quoted\x94", "\u201cquoted\u201d"),
    ("text/plain", "café".encode(), "café"),
])
def test_error_body_read_in_its_declared_charset(api, ca, tmp_path, content_type, payload,
                                                  expected):
    api.reply = (503, content_type, payload)
    assert send(api, ca, resend_home(tmp_path), "--text", "x", ok=False) == (
        "resend: 503 Service Unavailable: " + expected)


@pytest.mark.parametrize("status,payload,expected", [
    (201, b'{"id":"re_42","object":"email"}', "re_42"),
    (200, b"accepted", None),            # not JSON
    (202, b'{"id":17}', None),           # id not a text
    (200, b"", None),
])
def test_accepted_replies_are_deliveries(api, ca, tmp_path, status, payload, expected):
    api.reply = (status, "application/json", payload)
    home = resend_home(tmp_path)
    out = send(api, ca, home, "--text", "x")
    assert (out["sent"], out["messageId"]) == (True, expected)
    assert len(api.requests) == 1
    [row] = rows(home, "SELECT provider_message_id FROM sent_log")
    assert row["provider_message_id"] == expected
    assert rows(home, "SELECT email FROM contacts") == [{"email": "bob@example.org"}]


def test_refused_before_any_request(api, ca, tmp_path):
    assert send(api, ca, resend_home(tmp_path / "a", key=None), "--text", "x", ok=False) == (
        f"no Resend API key stored for {ANN}")
    err = send(api, ca, resend_home(tmp_path / "b", key="re_key\r\nX-Injected: 1"), "--text", "x",
               ok=False)
    assert err.startswith("http: "), err
    assert api.requests == []


def test_sent_copy_is_the_message_built_after_delivery(api, ca, dovecot, test_ca, mailbox,
                                                       tmp_path):
    pdf = tmp_path / "report.pdf"
    pdf.write_bytes(b"%PDF binary \x00\xff")
    home = resend_home(tmp_path, smtp_host="smtp.gmail.com", folders=[(7, "Sent")],
                       **imap_columns(dovecot, mailbox))
    out = send(api, ca, home, "--html", "<p>x</p>", "--bcc", "hidden@example.org",
               "--attach", str(pdf), trust=ca_bundle(tmp_path, ca.ca_file, test_ca.ca_file))
    # The Google host rule concerns SMTP accounts only.
    assert (out["sent"], out["savedToSentFolder"]) == (True, True)
    [(flags, copy)] = sent_copies(dovecot, mailbox)
    assert "\\Seen" in flags
    headers = copy.split(b"\r\n\r\n", 1)[0].lower()
    assert b"\r\nbcc:" not in b"\r\n" + headers and b"hidden@" not in headers
    assert b"subject: hi\r\n" in headers and b"multipart/mixed" in headers
    assert rows(home, "SELECT imap_appended FROM sent_log") == [{"imap_appended": 1}]
