"""`folders` and `list_folders` through the real binary against Dovecot."""
import json
import subprocess

from conftest import bridge_bin, make_home, run_bridge
from dovecot import dovecot, dovecot_factory, test_ca  # noqa: F401  (pytest fixtures)

NO_BUS = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}


def home_with(tmp_path, d, user, password, port, security, paused=False):
    sql = ("INSERT INTO accounts (id, email, imap_host, imap_port, imap_security, imap_username,"
           f" imap_password_enc) VALUES (1, '{user}@example.com', 'localhost', {port}, '{security}',"
           f" '{user}', '{password}');")
    if paused:
        sql += "INSERT INTO settings (key, value) VALUES ('paused_accounts', '[1]');"
    return make_home(tmp_path, sql)



def test_folders_over_tls_and_starttls(tmp_path, dovecot, test_ca):
    dovecot.add_user("fold1", "pw1")
    env = dict(NO_BUS, SSL_CERT_FILE=str(test_ca.ca_file))
    for security, port in (("ssl", dovecot.imaps_port), ("starttls", dovecot.imap_port)):
        home = home_with(tmp_path / security, dovecot, "fold1", "pw1", port, security)
        r = run_bridge("folders", "--account", "fold1", "--home", home, env=env)
        assert r.returncode == 0, r.stderr
        out = json.loads(r.stdout)
        assert out["account"] == "fold1@example.com"
        by_path = {f["path"]: f for f in out["folders"]}
        assert all(f["name"] == f["path"] for f in out["folders"])
        assert "\\Sent" in by_path["Sent"]["flags"]
        assert "\\Trash" in by_path["Trash"]["flags"]
        assert "INBOX" in by_path


def test_paused_and_missing_secret_refused_without_connecting(tmp_path, dovecot, test_ca):
    env = dict(NO_BUS, SSL_CERT_FILE=str(test_ca.ca_file))
    home = home_with(tmp_path / "p", dovecot, "fold2", "pw", dovecot.imaps_port, "ssl", paused=True)
    r = run_bridge("folders", "--account", "1", "--home", home, env=env)
    assert r.stderr == ("parvel-bridge: fold2@example.com is paused in Parvel, so it makes no connection. "
                        "Resume it in Parvel, or with pause_account and paused: false\n")
    home = home_with(tmp_path / "m", dovecot, "fold2", "", dovecot.imaps_port, "ssl")
    r = run_bridge("folders", "--account", "1", "--home", home, env=env)
    assert r.stderr == ("parvel-bridge: no IMAP password stored for fold2@example.com \u2014 open the "
                        "account in Parvel and save it once\n")
    home = home_with(tmp_path / "n", dovecot, "fold2", "pw", dovecot.imap_port, "none")
    r = run_bridge("folders", "--account", "1", "--home", home, env=env)
    assert r.stderr == "parvel-bridge: config: Plain IMAP is not supported \u2014 choose SSL or STARTTLS\n"
    assert dovecot.logins("fold2") == 0


def test_mcp_signs_in_once_for_two_listings_and_reconnects_after_a_drop(tmp_path, dovecot, test_ca):
    dovecot.add_user("fold3", "pw3")
    home = home_with(tmp_path, dovecot, "fold3", "pw3", dovecot.imaps_port, "ssl")
    call = lambda i: json.dumps({"jsonrpc": "2.0", "id": i, "method": "tools/call",
                                 "params": {"name": "list_folders", "arguments": {"account": "fold3"}}})
    env = dict(NO_BUS, SSL_CERT_FILE=str(test_ca.ca_file))
    proc = subprocess.Popen([bridge_bin(), "--home", str(home), "mcp"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    try:
        results = []
        for i in (1, 2):
            proc.stdin.write(call(i) + "\n")
            proc.stdin.flush()
            results.append(json.loads(proc.stdout.readline())["result"])
        assert dovecot.logins("fold3") == 1
        dovecot.kick("fold3")
        proc.stdin.write(call(3) + "\n")
        proc.stdin.flush()
        results.append(json.loads(proc.stdout.readline())["result"])
        assert [r["isError"] for r in results] == [False, False, False]
        assert dovecot.logins("fold3") == 2
        assert json.loads(results[2]["content"][0]["text"])["account"] == "fold3@example.com"
    finally:
        proc.stdin.close()
        assert proc.wait(timeout=30) == 0
