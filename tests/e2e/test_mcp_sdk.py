"""`parvel-bridge mcp` driven by the official MCP TypeScript SDK client (tests/mcp)."""
import json
import os
import shutil
import subprocess

import pytest

from bridge_platform import joined
from conftest import ROOT, bridge_bin, make_home

CLIENT_DIR = ROOT / "tests" / "mcp"
CATALOGUE = ROOT / "tests" / "fixtures" / "tools_list.json"
DEMO_ACCOUNTS = (ROOT / "tests" / "fixtures" / "demo_accounts.sql").read_text()


# The demo account alice@example.com, its IMAP server Dovecot.
SUBJECTS = ["first from the SDK test", "second from the SDK test"]
LIST_MESSAGES = {"name": "list_messages", "arguments": {"account": "alice@example.com", "limit": 5}}


@pytest.fixture(scope="module")
def session(tmp_path_factory, dovecot, test_ca):
    node = shutil.which("node")
    assert node, "node is needed for the MCP client test"
    assert (CLIENT_DIR / "node_modules" / "@modelcontextprotocol" / "sdk").is_dir(), \
        "run `npm ci` in tests/mcp (scripts/test does)"
    dovecot.add_user("alice@example.com", "demo-password")
    for subject in SUBJECTS:
        dovecot.append("alice@example.com", "demo-password", "INBOX",
                       f"From: ann@example.org\r\nSubject: {subject}\r\n\r\nHello.\r\n".encode())
    home = make_home(tmp_path_factory.mktemp("sdk"), DEMO_ACCOUNTS +
                     f"UPDATE accounts SET imap_port = {dovecot.imaps_port} WHERE id = 1;")
    env = dict(os.environ, SSL_CERT_FILE=str(test_ca.ca_file))
    r = subprocess.run([node, "client.mjs", bridge_bin(), str(home), json.dumps([LIST_MESSAGES])],
                       cwd=CLIENT_DIR, env=env, capture_output=True, text=True, timeout=90)
    assert r.returncode == 0, r.stderr
    return {"home": home, **json.loads(r.stdout)}


def test_handshake_echoes_the_clients_protocol_version(session):
    assert session["requestedProtocolVersion"] == session["clientProtocolVersion"]
    result = session["initializeResult"]
    assert result["protocolVersion"] == session["clientProtocolVersion"]
    assert result["capabilities"] == {"tools": {"listChanged": False}}
    assert session["serverVersion"] == {"name": "parvel-bridge", "version": "0.5.1"}
    assert len(session["instructions"].encode()) == 1000
    assert session["stderr"] == (
        f"parvel-bridge mcp: serving {joined(session['home'], 'parvel-files', 'parvel.db')} (--home)\n")


def test_sixteen_tools_exactly_as_catalogued(session):
    tools = session["tools"]
    assert len(tools) == 16
    assert tools == json.loads(CATALOGUE.read_text())


def test_every_input_schema_is_a_valid_json_schema(session):
    for check in session["schemaChecks"]:
        assert check["metaValid"], check
        assert check["acceptsRequired"], check
        assert check["rejectsMissing"] in (True, None), check
        assert check["rejectsUnknown"], check


def tool_text(result, is_error):
    assert set(result) == {"content", "isError"}
    assert result["isError"] is is_error
    assert len(result["content"]) == 1 and result["content"][0]["type"] == "text"
    return result["content"][0]["text"]


def test_list_accounts_comes_back_as_a_tool_result(session):
    text = tool_text(session["listAccounts"], False)
    # The tool text is the action's JSON indented by two spaces, as the command prints it.
    cli = subprocess.run([bridge_bin(), "--home", str(session["home"]), "accounts"],
                         capture_output=True, text=True, timeout=60)
    assert cli.returncode == 0, cli.stderr
    assert text + "\n" == cli.stdout
    emails = [a["email"] for a in json.loads(text)["accounts"]]
    assert emails == ["alice@example.com", "bob@example.com", "news@example.org"]


def test_list_messages_reads_dovecot(session):
    listed = json.loads(tool_text(session["extraResults"][0], False))
    assert [m["subject"] for m in listed["messages"]] == SUBJECTS


def test_tool_failures_are_tool_results(session):
    assert tool_text(session["unknownTool"], True) == "unknown tool: no_such_tool"
    assert tool_text(session["badUids"], True) == "uids:  x is not a uid"
