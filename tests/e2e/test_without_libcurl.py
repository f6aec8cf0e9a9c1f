"""A Linux system without libcurl: the program loads it only to send and to refresh a
sign-in, and each of those names the reason before anything reaches a server.
build/librefuse_libcurl.so (tests/tools/refuse_libcurl.cpp), preloaded, makes the
loader refuse libcurl as it would on such a system."""
import pathlib

import pytest

from bridge_platform import WINDOWS
from conftest import bridge_bin
from keyring_service import keyring, secret_service  # noqa: F401  (fixtures)
from oauth_standin import token_endpoint  # noqa: F401  (fixture)
from send_home import accepted_any, account, idle_listener, rows, send_error, send_home

pytestmark = pytest.mark.skipif(WINDOWS, reason="libcurl is linked into the Windows program")

# The loader's message for the file the preloaded library asks for instead.
MISSING = ("libcurl (libcurl.so.4) could not be loaded: /nonexistent/libcurl.so.4: "
           "cannot open shared object file: No such file or directory")
BASIC = ["--to", "bob@example.org", "--subject", "Hi", "--text", "t"]


@pytest.fixture
def without_libcurl():
    library = pathlib.Path(bridge_bin()).parent / "librefuse_libcurl.so"
    assert library.exists(), f"{library} is built with the tests"
    return {"LD_PRELOAD": str(library)}


@pytest.fixture
def listener():
    """A port that would accept a connection; none may come."""
    return idle_listener(timeout=0.5)


@pytest.mark.parametrize("security,step", [("ssl", "relay"), ("starttls", "starttls relay"),
                                           ("none", "send")])
def test_smtp_send_names_the_missing_library(without_libcurl, listener, tmp_path, security, step):
    home = send_home(tmp_path, account(7, "ann@example.org", smtp_port=listener.getsockname()[1],
                                       smtp_security=security))
    err = send_error(home, "--account", "ann@example.org", *BASIC, env=without_libcurl)
    assert err == f"smtp: {step}: {MISSING}"
    assert not accepted_any(listener)
    assert rows(home, "SELECT * FROM sent_log") == []


def test_resend_send_names_the_missing_library(without_libcurl, listener, tmp_path):
    base_url = f"https://127.0.0.1:{listener.getsockname()[1]}"
    home = send_home(tmp_path, account(7, "ann@example.org", smtp_mode="resend", smtp_host=None,
                                       smtp_password_enc=None, resend_api_key_enc="re_key"))
    env = dict(without_libcurl, PARVEL_BRIDGE_RESEND_BASE_URL=base_url)
    err = send_error(home, "--account", "ann@example.org", *BASIC, env=env)
    assert err == f"http: error building the request for url ({base_url}/emails): {MISSING}"
    assert not accepted_any(listener)


def test_sign_in_refresh_names_the_missing_library(without_libcurl, listener, token_endpoint,
                                                   keyring, tmp_path):
    # The refresh token comes from the Secret Service: libsecret still loads.
    keyring.store("parvel", "oauth.9", "1//refresh-9")
    env = dict(token_endpoint.env("GOOGLE"), **keyring.env, **without_libcurl)
    env.update(PARVEL_BRIDGE_GOOGLE_SMTP_HOST="localhost")
    home = send_home(tmp_path, account(9, "gina@gmail.test", imap_password_enc="__oauth:google__",
                                       smtp_password_enc=None, smtp_host="localhost",
                                       smtp_port=listener.getsockname()[1], smtp_security="ssl"))
    err = send_error(home, "--account", "gina@gmail.test", *BASIC, env=env)
    assert err == f"http: error building the request for url ({token_endpoint.url}): {MISSING}"
    assert token_endpoint.requests == []
    assert not accepted_any(listener)
