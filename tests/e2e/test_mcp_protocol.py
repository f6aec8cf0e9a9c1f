"""`parvel-bridge mcp` at the JSON-RPC line level: raw bytes in, raw lines out."""
import json
import os
import subprocess

import pytest

from bridge_platform import OS_ERROR, joined
from conftest import bridge_bin, make_home

PING = b'{"jsonrpc":"2.0","id":1,"method":"ping"}'


def serve(home, data, **kwargs):
    """Runs the server over the given input bytes; returns (status, reply lines, stderr)."""
    r = subprocess.run([bridge_bin(), "--home", str(home), "mcp"], input=data,
                       capture_output=True, timeout=30, **kwargs)
    assert b"\r" not in r.stdout  # LF line ends only, on every platform
    out = r.stdout.decode()
    assert out == "" or out.endswith("\n")
    return r.returncode, out.splitlines(), r.stderr.decode()


def start_line(home):
    return f"parvel-bridge mcp: serving {joined(home, 'parvel-files', 'parvel.db')} (--home)\n"


def test_ping_and_start_line(home):
    status, lines, err = serve(home, PING + b"\n")
    assert status == 0
    assert lines == ['{"id":1,"jsonrpc":"2.0","result":{}}']
    assert err == start_line(home)


def test_start_line_shows_the_path_escaped(tmp_path):
    home = make_home(tmp_path / "e\u009b2J")
    status, _, err = serve(home, PING + b"\n")
    assert status == 0
    shown = joined(tmp_path / "e\\u{9b}2J" / "Parvel-Mail", "parvel-files", "parvel.db")
    assert err == f"parvel-bridge mcp: serving {shown} (--home)\n"


@pytest.mark.parametrize("id_text", [
    "null", "0", "18446744073709551615", "-9223372036854775808", "-5", "1.5", '"abc"',
    '"\\u00e9"', '{"a":[1,{"b":null}]}', "[]",
])
def test_ids_come_back_as_sent(home, id_text):
    status, lines, _ = serve(home, f'{{"method":"ping","id":{id_text}}}\n'.encode())
    assert status == 0
    written = id_text if id_text != '"\\u00e9"' else '"\u00e9"'
    assert lines == [f'{{"id":{written},"jsonrpc":"2.0","result":{{}}}}']


def test_messages_without_id_get_no_reply(home):
    silent = [
        b'{"method":"tools/call","params":{"name":"list_accounts"}}',
        b'{"jsonrpc":"2.0","method":"notifications/initialized"}',
        b'["a"]', b'[{"id":1,"method":"ping"}]', b'5', b'"ping"', b'null', b'true',
        b'', b'   ', b'\t', b'\r', b'\xc2\xa0',
    ]
    data = b"\n".join(silent) + b"\n" + PING + b"\n"
    status, lines, _ = serve(home, data)
    assert status == 0
    assert lines == ['{"id":1,"jsonrpc":"2.0","result":{}}']


@pytest.mark.parametrize("line,message", [
    (b'{"id":2}', "unknown method: "),
    (b'{"id":2,"method":5}', "unknown method: "),
    (b'{"id":2,"method":""}', "unknown method: "),
    (b'{"id":2,"method":"Ping"}', "unknown method: Ping"),
    (b'{"id":2,"method":"notifications/initialized"}', "unknown method: notifications/initialized"),
    # JSON escapes C0 only; the name's DEL and C1 controls are escaped as tool errors show them.
    (b'{"id":2,"method":"x\\u001b[1m\\u009b2J\\u007f"}', "unknown method: x\\u{1b}[1m\\u{9b}2J\\u{7f}"),
])
def test_unknown_methods(home, line, message):
    _, lines, _ = serve(home, line + b"\n")
    assert lines == [json.dumps({"error": {"code": -32601, "message": message}, "id": 2,
                                 "jsonrpc": "2.0"}, separators=(",", ":"))]


@pytest.mark.parametrize("line,description", [
    (b'{"id":3,"method":"ping"} junk', "trailing characters at line 1 column 26"),
    (b'   [1 2]  ', "expected `,` or `]` at line 1 column 4"),
    (b'{"id":1,}', "trailing comma at line 1 column 9"),
    (b'{"id":1', "EOF while parsing an object at line 1 column 7"),
    (b'{id:1}', "key must be a string at line 1 column 2"),
    (b'{"id":"\\ud800"}', "unexpected end of hex escape at line 1 column 14"),
    (b'{"id":01}', "invalid number at line 1 column 8"),
    (b'{"id":1e999}', "number out of range at line 1 column 11"),
    (b'[' * 128, "recursion limit exceeded at line 1 column 128"),
    (b'hello', "expected value at line 1 column 1"),
])
def test_parse_errors_answer_with_id_null_and_the_loop_goes_on(home, line, description):
    status, lines, _ = serve(home, line + b"\n" + PING + b"\n")
    assert status == 0
    assert lines == [
        json.dumps({"error": {"code": -32700, "message": f"parse error: {description}"},
                    "id": None, "jsonrpc": "2.0"}, separators=(",", ":")),
        '{"id":1,"jsonrpc":"2.0","result":{}}',
    ]


def test_line_endings_and_white_space(home):
    data = (b'{"id":1,"method":"ping"}\r\n'
            b'\n\n'
            b' \xc2\xa0{"id":2,"method":"ping"}\xe2\x80\x83 \r\n'
            b'{"id":3,"method":"ping"}')  # no final line feed
    status, lines, _ = serve(home, data)
    assert status == 0
    assert [json.loads(line)["id"] for line in lines] == [1, 2, 3]


def test_initialize_echoes_any_protocol_version_text(home):
    requests = [
        {"id": 1, "method": "initialize", "params": {"protocolVersion": "not-a-date"}},
        {"id": 2, "method": "initialize", "params": {"protocolVersion": 20250618}},
        {"id": 3, "method": "initialize"},
        {"id": 4, "method": "initialize", "params": ["2024-11-05"]},
        {"id": 5, "method": "resources/list"},
        {"id": 6, "method": "prompts/list", "params": {"cursor": "x"}},
    ]
    data = "".join(json.dumps(r) + "\n" for r in requests).encode()
    status, lines, _ = serve(home, data)
    assert status == 0
    replies = [json.loads(line) for line in lines]
    assert [r["result"].get("protocolVersion") for r in replies[:4]] == [
        "not-a-date", "2025-06-18", "2025-06-18", "2025-06-18"]
    init = replies[0]["result"]
    assert sorted(init) == ["capabilities", "instructions", "protocolVersion", "serverInfo"]
    assert init["serverInfo"] == {"name": "parvel-bridge", "version": "0.5.1"}
    assert len(init["instructions"].encode()) == 1000
    assert replies[4] == {"id": 5, "jsonrpc": "2.0", "result": {"resources": []}}
    assert replies[5] == {"id": 6, "jsonrpc": "2.0", "result": {"prompts": []}}
    # Members are written in ascending byte order of their names.
    assert lines[0].startswith('{"id":1,"jsonrpc":"2.0","result":{"capabilities":'
                               '{"tools":{"listChanged":false}},"instructions":"Read, organise')


def test_tool_calls_answer_with_tool_results(home):
    requests = [
        {"id": 1, "method": "tools/call", "params": {"name": "move_message",
                                                     "arguments": {"account": "1", "uids": [3]}}},
        {"id": 2, "method": "tools/call", "params": {"name": "mark_read"}},
        {"id": 3, "method": "tools/call", "params": "mark_read"},
        {"id": 4, "method": "tools/list"},
        {"id": 5, "method": "tools/call", "params": {"name": "t\u009b2J"}},
    ]
    data = "".join(json.dumps(r) + "\n" for r in requests).encode()
    _, lines, _ = serve(home, data)
    texts = [json.loads(line)["result"] for line in lines[:3]]
    assert texts == [
        {"content": [{"text": "to is required", "type": "text"}], "isError": True},
        {"content": [{"text": "account is required", "type": "text"}], "isError": True},
        {"content": [{"text": "unknown tool: ", "type": "text"}], "isError": True},
    ]
    assert len(json.loads(lines[3])["result"]["tools"]) == 16
    assert '"description":"Delete messages by moving them to the account\'s Trash folder ' \
           '(found by the server\'s \\\\Trash attribute' in lines[3]
    assert json.loads(lines[4])["result"]["content"][0]["text"] == "unknown tool: t\\u{9b}2J"


@pytest.mark.parametrize("bad", [b"\xff", b'{"id":2,"method":"ping","x":"\xc3"}', b"\xed\xa0\x80"])
def test_invalid_utf8_ends_the_process(home, bad):
    status, lines, err = serve(home, PING + b"\n" + bad + b"\n" + PING + b"\n")
    assert status == 1
    assert lines == ['{"id":1,"jsonrpc":"2.0","result":{}}']
    assert err == start_line(home) + "parvel-bridge: stdin: stream did not contain valid UTF-8\n"


def test_ctrl_z_is_data_not_the_end_of_input(home):
    # Input read in text mode would end at the byte 0x1A.
    second = b'{"jsonrpc":"2.0","id":3,"method":"ping"}'
    status, lines, _ = serve(home, PING + b"\n\x1a\n" + second + b"\n")
    assert status == 0
    assert [json.loads(line)["id"] for line in lines] == [1, None, 3]
    assert json.loads(lines[1])["error"]["code"] == -32700


def test_end_of_input_at_once(home):
    status, lines, err = serve(home, b"")
    assert (status, lines, err) == (0, [], start_line(home))


def test_read_error_ends_the_process(home, tmp_path):
    fd = os.open(tmp_path, os.O_RDONLY)  # reading a folder fails
    try:
        r = subprocess.run([bridge_bin(), "--home", str(home), "mcp"], stdin=fd,
                           capture_output=True, timeout=30)
    finally:
        os.close(fd)
    assert r.returncode == 1
    assert r.stdout == b""
    assert r.stderr.decode() == start_line(home) + \
        f"parvel-bridge: stdin: {OS_ERROR['stdin is a folder']}\n"


def test_closed_stdout_ends_the_process(home):
    read_end, write_end = os.pipe()
    os.close(read_end)  # nobody will read the replies
    try:
        r = subprocess.run([bridge_bin(), "--home", str(home), "mcp"], input=PING + b"\n",
                           stdout=write_end, stderr=subprocess.PIPE, timeout=30)
    finally:
        os.close(write_end)
    assert r.returncode == 1
    assert r.stderr.decode() == start_line(home) + \
        f"parvel-bridge: stdout: {OS_ERROR['stdout closed']}\n"
