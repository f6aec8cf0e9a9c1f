"""Runs tests/tools/send_probe (built beside the bridge binary): SMTP delivery with a short
step time-out, on one JSON document."""
import json
import os
import pathlib
import subprocess

from conftest import bridge_bin


def probe_bin():
    return str(pathlib.Path(bridge_bin()).parent / "send_probe")


def run_probe(document, env=None, timeout=60):
    full_env = {k: v for k, v in os.environ.items() if k != "SSL_CERT_FILE"}
    full_env.update(env or {})
    proc = subprocess.run([probe_bin()], input=json.dumps(document), capture_output=True,
                          text=True, env=full_env, timeout=timeout)
    return json.loads(proc.stdout)
