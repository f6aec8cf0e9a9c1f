"""Text on a Windows console, against the Windows build under Wine (scripts/test-windows).

A console takes text, not bytes: written as bytes, UTF-8 would be read in the console's
own code page. Wine shows a console on a pseudo-terminal, which `script` provides; with a
UTF-8 locale whatever the console draws arrives there as UTF-8, so the text the program
meant is what the terminal must show. Pipes keep the exact bytes (the other e2e files
read the program's output through pipes)."""
import os
import shlex
import subprocess

import pytest

from bridge_platform import WINDOWS
from conftest import make_home

pytestmark = pytest.mark.skipif(not WINDOWS, reason="a console is a Windows device")

NAME = "Zo\u00eb \u00c5nn \u65e5\u672c"


def on_console(tmp_path, *args):
    """Runs the exe with a console as its standard output and error; the exit status and
    what the terminal received."""
    command = shlex.join([os.environ.get("BRIDGE_WINE", "wine"), os.environ["BRIDGE_EXE"], *map(str, args)])
    typescript = tmp_path / "typescript"
    env = {k: v for k, v in os.environ.items() if k != "PARVEL_HOME"}
    env["LANG"] = "C.UTF-8"
    r = subprocess.run(["script", "--quiet", "--return", "--command", command, str(typescript)],
                       stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=120)
    return r.returncode, typescript.read_bytes().decode("utf-8")


def test_usage_on_a_console(tmp_path):
    status, shown = on_console(tmp_path, "--help")
    assert status == 0, shown
    assert "parvel-bridge \u2014 read and send mail through your Parvel accounts" in shown


def test_results_and_errors_on_a_console(tmp_path):
    home = make_home(tmp_path, f"INSERT INTO accounts (id, email, display_name) VALUES (1, 'zoe@example.com', '{NAME}');")
    status, shown = on_console(tmp_path, "accounts", "--home", home)
    assert status == 0, shown
    assert f'"displayName": "{NAME}",' in shown
    status, shown = on_console(tmp_path, f"{NAME}", "--home", home)
    assert status == 1, shown
    assert f'parvel-bridge: unknown command "{NAME}".' in shown
