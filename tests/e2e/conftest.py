"""Shared fixtures: the real binary and client data folders built from the fixture SQL."""
import os
import pathlib
import sqlite3
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCHEMA = ROOT / "tests" / "fixtures" / "schema.sql"


def bridge_bin():
    return os.environ.get("BRIDGE_BIN", str(ROOT / "build" / "parvel-bridge"))


def make_db(path, extra_sql=""):
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    con = sqlite3.connect(path)
    con.executescript(SCHEMA.read_text() + "\n" + extra_sql)
    con.commit()
    con.close()
    return path


def make_home(root, extra_sql=""):
    """A Parvel-Mail folder with parvel-files/parvel.db; returns the folder."""
    home = pathlib.Path(root) / "Parvel-Mail"
    make_db(home / "parvel-files" / "parvel.db", extra_sql)
    return home


def run_bridge(*args, env=None, input=None, timeout=60):
    full_env = {k: v for k, v in os.environ.items() if k not in ("PARVEL_HOME",)}
    if env:
        full_env.update(env)
    return subprocess.run([bridge_bin(), *map(str, args)], capture_output=True, text=True,
                          env=full_env, input=input, timeout=timeout)


@pytest.fixture
def home(tmp_path):
    return make_home(tmp_path)


# The IMAP test servers (see each module's description).
from dovecot import dovecot, dovecot_factory, test_ca  # noqa: E402,F401
