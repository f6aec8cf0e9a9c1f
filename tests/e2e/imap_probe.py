"""Drives build/imap_probe (tests/tools/imap_probe.cpp), the test driver of the
IMAP layers, one JSON request and answer per line:

    with ImapProbe(ca_file=test_ca.ca_file) as probe:
        probe.call("connect", settings=settings_for(dovecot, "ann", "secret"))
        probe.call("list")  # {"ok": [...], "elapsed_ms": n} or {"error": "imap: ..."}

One probe process holds one sign-in gate, token-free session pool and current
session; start a new probe for a fresh gate.
"""
import json
import os
import pathlib
import select
import subprocess

from conftest import bridge_bin


def probe_bin():
    return os.environ.get("IMAP_PROBE_BIN", str(pathlib.Path(bridge_bin()).parent / "imap_probe"))


def settings_for(server, username, secret, security="ssl", host="127.0.0.1", port=None):
    if port is None:
        port = server.imaps_port if security == "ssl" else server.imap_port
    return {"host": host, "port": port, "security": security, "username": username, "secret": secret}


class ImapProbe:
    def __init__(self, ca_file, timeout=90, **env_vars):
        """ca_file None: no SSL_CERT_FILE, the system's trust; env_vars are set as given."""
        env = {k: v for k, v in os.environ.items() if k != "SSL_CERT_FILE"}
        if ca_file is not None:
            env["SSL_CERT_FILE"] = str(ca_file)
        env.update(env_vars)
        self.timeout = timeout
        self.proc = subprocess.Popen([probe_bin()], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, env=env)

    def call(self, op, **fields):
        self.proc.stdin.write(json.dumps({"op": op, **fields}) + "\n")
        self.proc.stdin.flush()
        ready, _, _ = select.select([self.proc.stdout], [], [], self.timeout)
        assert ready, f"imap_probe gave no answer to {op} in {self.timeout} s"
        line = self.proc.stdout.readline()
        assert line, "imap_probe ended"
        return json.loads(line)

    def ok(self, op, **fields):
        answer = self.call(op, **fields)
        assert "ok" in answer, answer
        return answer["ok"]

    def error(self, op, **fields):
        answer = self.call(op, **fields)
        assert "error" in answer, answer
        return answer["error"]

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
