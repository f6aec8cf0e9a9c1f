"""Connecting and signing in to IMAP servers: Dovecot for real behaviour
(TLS, STARTTLS, LOGIN, XOAUTH2, refusals, the session pool), the scripted server
for faults Dovecot cannot show. Driven through the imap_probe test driver."""
import itertools

import pytest

from bridge_platform import OS_ERROR
from imap_probe import ImapProbe, settings_for
from scripted_imap import CLOSE, SILENT, ScriptedImap

_names = itertools.count()


def new_user(dovecot, password="secret"):
    """A user no other test signs in as, so log counts are this test's own."""
    name = f"user{next(_names)}"
    dovecot.add_user(name, password)
    return name


@pytest.fixture
def probe(test_ca):
    with ImapProbe(test_ca.ca_file) as p:
        yield p


def folder_flags(folders):
    return {f["path"]: f["flags"] for f in folders}


@pytest.mark.parametrize("security", ["ssl", "starttls"])
def test_lists_folders_with_canonical_attributes(dovecot, probe, security):
    user = new_user(dovecot)
    dovecot.create_folder(user, "secret", "Work/Reports")
    probe.ok("connect", settings=settings_for(dovecot, user, "secret", security))
    folders = probe.ok("list")
    flags = folder_flags(folders)
    for special in ("Sent", "Trash", "Drafts", "Junk", "Archive"):
        assert "\\" + special in flags[special]
    assert "INBOX" in flags and "Work/Reports" in flags
    assert all(f["name"] == f["path"] for f in folders)
    assert all(f["delimiter"] == "/" for f in folders)
    assert dovecot.logins(user) == 1
    assert f"user=<{user}>, method=PLAIN" in dovecot.log_text()


def test_noselect_parent_is_listed_in_canonical_spelling(dovecot, probe):
    user = new_user(dovecot)
    dovecot.create_folder(user, "secret", "Projects/2024")
    # Removing the parent of a nested folder leaves it as a \Noselect placeholder.
    c = dovecot.client(user, "secret")
    c.delete("Projects")
    c.logout()
    probe.ok("connect", settings=settings_for(dovecot, user, "secret"))
    flags = folder_flags(probe.ok("list"))
    assert "\\NoSelect" in flags["Projects"]


def test_refused_password_then_the_gate_answers_without_traffic(dovecot, probe):
    user = new_user(dovecot)
    settings = settings_for(dovecot, user, "wrong")
    assert probe.error("connect", settings=settings) == \
        "imap: login: no response: [AUTHENTICATIONFAILED] Authentication failed."
    assert dovecot.refused_logins(user) == 1
    assert probe.error("connect", settings=settings) == "imap: login: password refused; trying again in 30 min"
    assert dovecot.refused_logins(user) == 1
    # A changed password is another login key: tried at once.
    assert probe.ok("connect", settings=settings_for(dovecot, user, "secret")) == "signed in"


def test_two_accounts_refused_block_the_server(dovecot, probe):
    first, second, third = new_user(dovecot), new_user(dovecot), new_user(dovecot)
    for user in (first, second):
        assert probe.error("connect", settings=settings_for(dovecot, user, "wrong")).startswith(
            "imap: login: no response:")
    blocked = "imap: login: 127.0.0.1 turned down several sign-ins; trying again in 30 min"
    assert probe.error("connect", settings=settings_for(dovecot, third, "secret")) == blocked
    assert dovecot.logins(third) == 0


def test_pool_signs_in_once_and_reconnects_once_after_a_drop(dovecot, probe):
    user = new_user(dovecot)
    settings = settings_for(dovecot, user, "secret")
    first = probe.ok("pooled_list", settings=settings)
    assert probe.ok("pooled_list") == first
    assert dovecot.logins(user) == 1
    dovecot.kick(user)
    assert probe.ok("pooled_list") == first
    assert dovecot.logins(user) == 2
    assert probe.ok("pooled_select", folder="INBOX") == {"exists": 0}
    assert dovecot.logins(user) == 2


def test_pool_reports_a_failure_after_one_reconnect(dovecot, probe):
    user = new_user(dovecot)
    probe.ok("pooled_list", settings=settings_for(dovecot, user, "secret"))
    error = probe.error("pooled_select", folder="Nope")
    assert error.startswith("imap: select Nope: no response: ")
    assert dovecot.logins(user) == 2


def test_xoauth2_with_a_token(dovecot, probe):
    token = "ya29.test-token"
    user = new_user(dovecot, password=token)
    assert probe.ok("connect", settings=settings_for(dovecot, user, "xoauth2:" + token)) == "signed in"
    assert "INBOX" in folder_flags(probe.ok("list"))
    assert f"user=<{user}>, method=XOAUTH2" in dovecot.log_text()
    # A refused token is not a refused password: the next attempt reaches the server again.
    bad = settings_for(dovecot, user, "xoauth2:expired", security="starttls")
    for _ in range(2):
        assert probe.error("connect", settings=bad).startswith("imap: login (provider): no response: ")


def test_untrusted_certificate_is_refused(dovecot, test_ca, tmp_path):
    user = new_user(dovecot)
    stranger = test_ca.ca_file.parent / "stranger-ca.crt"
    with ImapProbe(stranger) as probe:
        for security in ("ssl", "starttls"):
            error = probe.error("connect", settings=settings_for(dovecot, user, "secret", security))
            assert error == "imap: tls handshake: certificate verify failed: unable to get local issuer certificate"
    assert dovecot.logins(user) == 0


def test_certificate_for_another_host_is_refused(test_ca, probe):
    with ScriptedImap(tls=(test_ca.other_cert, test_ca.other_key)) as server:
        for host, why in (("localhost", "hostname mismatch"), ("127.0.0.1", "IP address mismatch")):
            settings = {"host": host, "port": server.port, "security": "ssl", "username": "u", "secret": "p"}
            assert probe.error("connect", settings=settings) == \
                f"imap: tls handshake: certificate verify failed: {why}"
        assert server.commands == []


def test_server_name_indication_only_for_host_names(test_ca, probe):
    with ScriptedImap(tls=(test_ca.server_cert, test_ca.server_key)) as server:
        for host in ("localhost", "127.0.0.1"):
            settings = {"host": host, "port": server.port, "security": "ssl", "username": "u", "secret": "p"}
            assert probe.ok("connect", settings=settings) == "signed in"
        assert server.server_names == ["localhost", None]


def test_plain_imap_is_refused_without_connecting(probe):
    with ScriptedImap() as server:
        settings = {"host": "127.0.0.1", "port": server.port, "security": "none", "username": "u", "secret": "p"}
        assert probe.error("connect", settings=settings) == \
            "config: Plain IMAP is not supported — choose SSL or STARTTLS"
        assert server.connections == 0


def test_starttls_is_sent_at_once_and_the_greeting_passed_over(test_ca, probe):
    with ScriptedImap(starttls=(test_ca.server_cert, test_ca.server_key)) as server:
        settings = {"host": "localhost", "port": server.port, "security": "starttls",
                    "username": 'a"b', "secret": 'p\\w'}
        assert probe.ok("connect", settings=settings) == "signed in"
        assert server.commands == ["A1 STARTTLS", 'A2 LOGIN "a\\"b" "p\\\\w"']


def test_sign_in_that_never_ends_is_dropped_at_the_limit(test_ca, probe):
    cases = [
        # TCP accepted, no TLS handshake: the ClientHello may hold a line break, so no line is answered.
        (ScriptedImap(greeting=SILENT, rules={"*": SILENT}), "ssl"),
        (ScriptedImap(tls=(test_ca.server_cert, test_ca.server_key), rules={"LOGIN": SILENT}), "ssl"),
        (ScriptedImap(greeting=SILENT, rules={"STARTTLS": SILENT}), "starttls"),
    ]
    for server, security in cases:
        with server:
            settings = {"host": "localhost", "port": server.port, "security": security,
                        "username": "u", "secret": "p"}
            # Long enough that a loaded machine still finishes the TLS handshake first.
            answer = probe.call("connect", settings=settings, limit_ms=1500)
            assert answer["error"] == "imap: login: no answer from localhost in time"
            assert 1400 <= answer["elapsed_ms"] < 8000


def test_scripted_faults_during_sign_in(test_ca, probe):
    tls = (test_ca.server_cert, test_ca.server_key)
    cases = [
        (dict(tls=tls, rules={"LOGIN": CLOSE}), "p", "imap: login: connection lost"),
        (dict(tls=tls, rules={"LOGIN": "{tag} BAD [CLIENTBUG] what"}), "p", "imap: login: bad response: [CLIENTBUG] what"),
        (dict(tls=tls, rules={"LOGIN": "{tag} MAYBE"}), "p", "imap: login: parse: completion: tagged response without OK, NO or BAD"),
        (dict(tls=tls, greeting=CLOSE), "xoauth2:t", "imap: greeting: connection closed"),
        (dict(tls=tls, rules={"AUTHENTICATE": "{tag} NO [AUTHENTICATIONFAILED] no"}), "xoauth2:t",
         "imap: login (provider): no response: [AUTHENTICATIONFAILED] no"),
        (dict(starttls=tls, rules={"STARTTLS": "{tag} NO not now"}), "p", "imap: starttls: no response: not now"),
        (dict(tls=tls, rules={"LOGIN": "* BYE going away"}), "p", "imap: login: connection lost"),
    ]
    for i, (options, secret, expected) in enumerate(cases):
        with ScriptedImap(**options) as server:
            if options.get("rules", {}).get("LOGIN") == "* BYE going away":
                server.rules["LOGIN"] = lambda conn, tag, line: (conn.send("* BYE going away\r\n"), conn.close())
            security = "starttls" if "starttls" in options else "ssl"
            settings = {"host": "localhost", "port": server.port, "security": security,
                        "username": f"u{i}", "secret": secret}
            assert probe.error("connect", settings=settings) == expected


def test_a_password_with_a_line_break_is_never_sent(test_ca, probe):
    with ScriptedImap(tls=(test_ca.server_cert, test_ca.server_key)) as server:
        settings = {"host": "localhost", "port": server.port, "security": "ssl",
                    "username": "u", "secret": "p\r\nA9 DELETE INBOX"}
        assert probe.error("connect", settings=settings) == \
            "imap: login: validate: password holds a carriage return, line feed or NUL byte, which cannot be sent"
        assert server.commands == []


def test_unreadable_list_response_through_the_pool(test_ca, probe):
    rules = {"LIST": '* LIST (\\HasNoChildren) "/" INBOX\r\n* LIST (\\Sent "/" Sent\r\n{tag} OK done'}
    with ScriptedImap(tls=(test_ca.server_cert, test_ca.server_key), rules=rules) as server:
        settings = {"host": "localhost", "port": server.port, "security": "ssl", "username": "u", "secret": "p"}
        assert probe.error("pooled_list", settings=settings) == "imap: list item: parse: unterminated list"
        # The fresh session was kept, so the next call reuses it, fails, reconnects once.
        assert probe.error("pooled_list") == "imap: list item: parse: unterminated list"
        assert server.connections == 2
        assert [c.split(" ")[1] for c in server.commands] == ["LOGIN", "LIST", "LIST", "LOGIN", "LIST"]


def test_bytes_sent_in_the_clear_after_starttls_are_dropped(test_ca, probe):
    def starttls_with_injection(conn, tag, line):
        # A forged LOGIN success rides along with the STARTTLS answer.
        conn.send(f"{tag} OK begin TLS\r\nA2 OK [CAPABILITY IMAP4rev1] injected\r\n")
        conn.start_tls()

    rules = {"STARTTLS": starttls_with_injection, "LOGIN": "{tag} NO [AUTHENTICATIONFAILED] real answer"}
    with ScriptedImap(starttls=(test_ca.server_cert, test_ca.server_key), rules=rules) as server:
        settings = {"host": "localhost", "port": server.port, "security": "starttls", "username": "u", "secret": "p"}
        assert probe.error("connect", settings=settings) == \
            "imap: login: no response: [AUTHENTICATIONFAILED] real answer"


def test_connection_refused_is_an_io_error(probe):
    with ScriptedImap() as server:
        port = server.port
    settings = {"host": "127.0.0.1", "port": port, "security": "ssl", "username": "u", "secret": "p"}
    assert probe.error("connect", settings=settings) == f"io: {OS_ERROR['connection refused']}"
