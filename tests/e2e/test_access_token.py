"""Access tokens from the refresh-token grant: the request on the wire at a local HTTPS
token endpoint, the refresh token in a real Secret Service, and the sign-in sentences.

No command uses tokens on its own yet, so tests/tools/access_token_tool drives
provider_access_token: one line per key, "token {t}" or "error {text}".
"""
import os
import pathlib
import socket
import subprocess

import pytest

from conftest import bridge_bin
from keyring_service import keyring, secret_service  # noqa: F401  (fixtures)
from oauth_standin import (CLIENT_ID_GOOGLE, CLIENT_ID_MICROSOFT, CLIENT_SECRET_GOOGLE,
                           token_endpoint)  # noqa: F401  (fixture)

SIGNED_OUT = "{} signed this account out. Sign in again in Settings > Accounts."


def tool_path():
    return str(pathlib.Path(bridge_bin()).parent / "access_token_tool")


def run_tool(provider, *keys, env):
    full = {k: v for k, v in os.environ.items() if not k.startswith("PARVEL_BRIDGE_")}
    full.update(env)
    r = subprocess.run([tool_path(), provider, *keys], capture_output=True, text=True, env=full,
                       timeout=60)
    assert r.stderr == ""
    return r.returncode, r.stdout.splitlines()


def env_for(endpoint, keyring, provider="GOOGLE"):
    return dict(endpoint.env(provider), **keyring.env)


def test_google_refresh_on_the_wire_and_reuse(token_endpoint, keyring):
    keyring.store("parvel", "oauth.7", "1//refresh+token/7")
    token_endpoint.answer({"access_token": "ya29.first", "expires_in": 3599,
                           "token_type": "Bearer", "scope": "https://mail.google.com/"})
    status, lines = run_tool("google", "7", "7", env=env_for(token_endpoint, keyring))
    assert (status, lines) == (0, ["token ya29.first", "token ya29.first"])
    [req] = token_endpoint.requests  # the second use came from the cache
    assert req.method == "POST" and req.path == "/token"
    assert req.form == [("grant_type", "refresh_token"), ("refresh_token", "1//refresh+token/7"),
                        ("client_id", CLIENT_ID_GOOGLE), ("client_secret", CLIENT_SECRET_GOOGLE)]
    assert req.header("User-Agent") == "Parvel/0.5.1"
    assert req.header("Content-Type") == "application/x-www-form-urlencoded"
    # Nothing rotated, so the entry is as the client left it.
    assert keyring.lookup("parvel", "oauth.7") == "1//refresh+token/7"


def test_microsoft_sends_no_secret_and_due_token_refreshes(token_endpoint, keyring):
    keyring.store("parvel", "oauth.12", "M.R3_refresh")
    token_endpoint.answer({"access_token": "eyJ0.ms", "expires_in": 120})
    status, lines = run_tool("microsoft", "12", "12", env=env_for(token_endpoint, keyring,
                                                                   "MICROSOFT"))
    # 120 s of life is not more than 120 s: the second use refreshes again.
    assert (status, lines) == (0, ["token eyJ0.ms", "token eyJ0.ms"])
    assert len(token_endpoint.requests) == 2
    assert token_endpoint.requests[0].form == [
        ("grant_type", "refresh_token"), ("refresh_token", "M.R3_refresh"),
        ("client_id", CLIENT_ID_MICROSOFT)]


def test_rotated_refresh_token_lands_in_the_secret_service(token_endpoint, keyring):
    keyring.store("tolv-mail", "oauth.7", "r-old")  # an entry under the older service name
    token_endpoint.answer({"access_token": "a1", "refresh_token": "r-new"})
    env = env_for(token_endpoint, keyring)
    assert run_tool("google", "7", env=env) == (0, ["token a1"])
    assert keyring.lookup("parvel", "oauth.7") == "r-new"
    assert keyring.lookup("tolv-mail", "oauth.7") is None
    # A later process sends the new one.
    token_endpoint.clear()
    assert run_tool("google", "7", env=env) == (0, ["token a1"])
    assert token_endpoint.requests[0].form[1] == ("refresh_token", "r-new")


@pytest.mark.parametrize("provider,status,body,content_type,sentence", [
    ("google", 400, {"error": "invalid_grant", "error_description": "Token has been expired"},
     "application/json", SIGNED_OUT.format("Google")),
    ("google", 200, {"token_type": "Bearer"}, "application/json", SIGNED_OUT.format("Google")),
    ("google", 401, {"error": "unauthorized_client", "access_token": "leak"},
     "application/json", "Google sign-in failed (unauthorized_client)."),
    ("microsoft", 400, {"error": "invalid_grant2",
                        "error_description": "AADSTS700082: The refresh token has expired"},
     "application/json", "Microsoft sign-in failed (AADSTS700082)."),
    ("microsoft", 400, {"error": "invalid_request",
                        "error_description": "AADSTS50173x: not a code"},
     "application/json", "Microsoft sign-in failed (invalid_request)."),
])
def test_reply_sentences(token_endpoint, keyring, provider, status, body, content_type,
                         sentence):
    keyring.store("parvel", "oauth.7", "r1")
    token_endpoint.answer(body, status=status, content_type=content_type)
    env = env_for(token_endpoint, keyring, provider.upper())
    assert run_tool(provider, "7", env=env) == (1, [f"error {sentence}"])
    assert keyring.lookup("parvel", "oauth.7") == "r1"


def test_undecodable_replies_are_http_errors(token_endpoint, keyring):
    keyring.store("parvel", "oauth.7", "r1")
    env = env_for(token_endpoint, keyring)
    prefix = f"error http: error decoding response body for url ({token_endpoint.url}): "
    token_endpoint.answer("<html><body>502 Bad Gateway</body></html>", status=502,
                          content_type="text/html")
    assert run_tool("google", "7", env=env) == (1, [prefix + "invalid JSON at byte 1"])
    token_endpoint.answer('{"access_token":"a","expires_in":"3600"}')
    assert run_tool("google", "7", env=env) == (
        1, [prefix + "invalid type: string, expected u64 for `expires_in`"])
    token_endpoint.answer('{"access_token":"a","access_token":"b"}')
    assert run_tool("google", "7", env=env) == (1, [prefix + "duplicate field `access_token`"])


def test_signed_out_without_a_request(token_endpoint, keyring):
    keyring.store("parvel", "oauth.pending-7", "r1")
    keyring.store("parvel", "oauth.9", "")
    token_endpoint.answer({"access_token": "a1"})
    status, lines = run_tool("google", "pending-7", "8", "9", env=env_for(token_endpoint, keyring))
    assert status == 1
    assert lines == [f"error {SIGNED_OUT.format('Google')}"] * 3
    assert token_endpoint.requests == []


def test_transport_failures(token_endpoint, keyring, tmp_path):
    keyring.store("parvel", "oauth.7", "r1")
    token_endpoint.answer({"access_token": "a1"})
    # A CA the process does not trust: the system store knows no test CA.
    env = env_for(token_endpoint, keyring)
    del env["SSL_CERT_FILE"]
    status, [line] = run_tool("google", "7", env=env)
    assert status == 1
    assert line.startswith(f"error http: error sending request for url ({token_endpoint.url}): ")
    # Nothing listens on the port.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        closed = f"https://127.0.0.1:{s.getsockname()[1]}/token"
    env = dict(env_for(token_endpoint, keyring), PARVEL_BRIDGE_GOOGLE_TOKEN_ENDPOINT=closed)
    status, [line] = run_tool("google", "7", env=env)
    assert status == 1
    assert line.startswith(f"error http: error sending request for url ({closed}): ")


def test_missing_client_registration_is_a_config_error(token_endpoint, keyring):
    keyring.store("parvel", "oauth.7", "r1")
    token_endpoint.answer({"access_token": "a1"})
    env = env_for(token_endpoint, keyring)
    del env["PARVEL_BRIDGE_GOOGLE_CLIENT_SECRET"]
    assert run_tool("google", "7", env=env) == (1, [
        "error config: oauth client: the Google client secret is not configured: set "
        "PARVEL_BRIDGE_GOOGLE_CLIENT_SECRET"])
    assert token_endpoint.requests == []
