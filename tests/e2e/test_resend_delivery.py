"""Resend delivery against a local HTTPS stand-in of the API."""
import base64
import json

import pytest

from resend_stand_in import ResendStandIn
from send_probe import run_probe
from tls_ca import make_test_ca

ACCOUNT = "ann@example.org"


@pytest.fixture(scope="module")
def ca(tmp_path_factory):
    return make_test_ca(tmp_path_factory.mktemp("resend-ca"))


@pytest.fixture
def api(ca):
    stand_in = ResendStandIn(ca)
    yield stand_in
    stand_in.close()


def send(api, ca, message, key="re_key_123"):
    doc = {"mode": "resend",
           "account": {"email": ACCOUNT, "smtp_mode": "resend"},
           "credentials": {"resend": key} if key is not None else {},
           "message": {"from": "Ann <ann@example.org>", "to": ["bob@example.org"],
                       "subject": "Hi", **message}}
    return run_probe(doc, env={"SSL_CERT_FILE": ca.ca_file,
                               "PARVEL_BRIDGE_RESEND_BASE_URL": api.base_url})


def test_minimal_request_has_only_the_given_members(api, ca):
    out = send(api, ca, {"html": "<p>x</p>", "cc": [], "bcc": []})
    assert out == {"ok": True, "messageId": "re_default"}
    [(method, path, headers, body)] = api.requests
    assert (method, path) == ("POST", "/emails")
    assert headers["Authorization"] == "Bearer re_key_123"
    assert headers["Content-Type"] == "application/json"
    sent = json.loads(body)
    assert sent == {"from": "Ann <ann@example.org>", "html": "<p>x</p>", "subject": "Hi",
                    "to": ["bob@example.org"]}
    assert body == json.dumps(sent, sort_keys=True, separators=(",", ":"),
                              ensure_ascii=False).encode()


def test_full_request_with_attachments(api, ca, tmp_path):
    pdf = tmp_path / "Résumé.pdf"
    pdf.write_bytes(b"\x00\xffbinary")
    out = send(api, ca, {"html": "<p>x</p>", "text": "x", "cc": ["c@example.org"],
                         "bcc": ["d@example.org"], "reply_to": "r@example.org",
                         "attachments": [str(pdf)]})
    assert out["ok"], out
    sent = json.loads(api.requests[0][3])
    assert sorted(sent) == ["attachments", "bcc", "cc", "from", "html", "reply_to", "subject",
                            "text", "to"]
    assert sent["attachments"] == [{"content": base64.b64encode(b"\x00\xffbinary").decode(),
                                    "filename": "Résumé.pdf"}]
    assert (sent["cc"], sent["bcc"], sent["reply_to"]) == (["c@example.org"], ["d@example.org"],
                                                           "r@example.org")


def test_error_status_text(api, ca):
    body = b'{"statusCode":422,"name":"validation_error","message":"Invalid `to` field."}'
    api.reply = (422, "application/json", body)
    out = send(api, ca, {"text": "x"})
    assert out == {"ok": False, "error": "resend: 422 Unprocessable Entity: " + body.decode()}


@pytest.mark.parametrize("status,payload,expected", [
    (201, b'{"id":"re_42","object":"email"}', "re_42"),
    (200, b"accepted", None),            # not JSON
    (202, b'{"id":17}', None),           # id not a text
    (200, b"", None),
])
def test_accepted_replies_are_deliveries(api, ca, status, payload, expected):
    api.reply = (status, "application/json", payload)
    assert send(api, ca, {"text": "x"}) == {"ok": True, "messageId": expected}
    assert len(api.requests) == 1


def test_refused_before_any_request(api, ca):
    assert send(api, ca, {"text": "x"}, key=None) == {
        "ok": False, "error": f"no Resend API key stored for {ACCOUNT}"}
    out = send(api, ca, {"text": "x"}, key="re_key\r\nX-Injected: 1")
    assert not out["ok"] and out["error"].startswith("http: "), out
    assert api.requests == []
