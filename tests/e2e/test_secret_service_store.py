"""The credential store's Secret Service backend against the real gnome-keyring-daemon:
runs the backend's unit tests inside the keyring fixture's session bus, and shows how
ambiguous entries read."""
import json
import os
import pathlib
import socket
import subprocess
import time

from account_fixture import checked_run
from conftest import bridge_bin, make_home
from keyring_service import keyring, secret_service  # noqa: F401


def test_backend_against_the_real_secret_service(keyring):
    unit_tests = pathlib.Path(bridge_bin()).resolve().parent / "unit_tests"
    env = dict(os.environ, BRIDGE_TEST_SECRET_SERVICE="1", **keyring.env)
    r = subprocess.run([str(unit_tests), "--gtest_filter=SecretServiceStore.*"], env=env,
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    assert "[  PASSED  ] 3 tests." in r.stdout
    assert "SKIPPED" not in r.stdout


def test_two_items_for_one_entry_read_as_missing(keyring, tmp_path):
    # Another client stored a second item with the same service and user name.
    keyring.store("parvel", "imap.1", "dup-S3CRET-one")
    keyring._tool("store", "--label=imap.1.parvel", "service", "parvel", "username", "imap.1",
                  "extra", "x", input="dup-S3CRET-two")
    home = make_home(tmp_path, "INSERT INTO accounts (id, email, imap_password_enc) "
                               "VALUES (1, 'a@example.com', '__keychain__');")
    r = checked_run("--compact", "accounts", "--home", home, env=keyring.env)
    assert r.returncode == 0, r.stderr
    assert json.loads(r.stdout)["accounts"][0]["canRead"] is False
    assert "dup-S3CRET" not in r.stdout + r.stderr


def test_a_bus_that_never_answers_gives_up_in_bounded_time(tmp_path):
    # A socket that accepts connections and never speaks: D-Bus authentication would wait
    # forever without the store's own deadline.
    bus_path = tmp_path / "bus"
    mute = socket.socket(socket.AF_UNIX)
    mute.bind(str(bus_path))
    mute.listen(8)
    try:
        home = make_home(tmp_path, "INSERT INTO accounts (id, email, imap_password_enc) "
                                   "VALUES (1, 'a@example.com', '__keychain__');")
        started = time.monotonic()
        r = checked_run("--compact", "doctor", "--home", home, timeout=60,
                        env={"DBUS_SESSION_BUS_ADDRESS": f"unix:path={bus_path}"})
        elapsed = time.monotonic() - started
    finally:
        mute.close()
    assert r.returncode == 0, r.stderr
    assert json.loads(r.stdout)["accountsWithCredentials"] == 0
    assert elapsed < 20
