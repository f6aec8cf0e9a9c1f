"""A real Secret Service for end-to-end tests: a private D-Bus session bus with
gnome-keyring-daemon, started once per test session and torn down at the end.

Use it from any test module:

    from keyring_service import keyring, secret_service  # noqa: F401  (pytest fixtures)

    def test_something(keyring, tmp_path):
        keyring.store("tolv-mail", "imap.7", "s3cret")        # seed through secret-tool
        r = run_bridge("accounts", "--home", home, env=keyring.env)
        assert keyring.lookup("parvel", "imap.7") == "s3cret"

`keyring.env` holds the variables that point a process at this bus; pass it to the
binary. Every entry under the services "parvel" and "tolv-mail" is cleared after each
test. `NO_SECRET_SERVICE_ENVS` lists environments in which no session bus can be
reached, for the tests of a missing store.

For the Windows build (bridge_platform.WINDOWS) the same fixtures stand for the
Windows Credential Manager of the Wine prefix, seeded and read with
tests/tools/windows_store_tool as the desktop client writes its entries (generic
credentials, target "{user}.{service}", the secret as UTF-16LE); `env` is empty.
"""
import json
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import time

import pytest

from bridge_platform import WINDOWS

SERVICES = ("parvel", "tolv-mail")


class SecretService:
    def __init__(self, root):
        root = pathlib.Path(root)
        self.home = root / "home"
        self.runtime = root / "run"
        self.home.mkdir()
        self.runtime.mkdir(mode=0o700)
        self.procs = []
        self.env = {}

    def start(self):
        base = {"HOME": str(self.home), "XDG_RUNTIME_DIR": str(self.runtime),
                "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=base,
                               text=True, start_new_session=True)
        self.procs.append(bus)
        address = bus.stdout.readline().strip()
        if not address:
            raise RuntimeError("dbus-daemon printed no address")
        self.env = {"DBUS_SESSION_BUS_ADDRESS": address, "XDG_RUNTIME_DIR": str(self.runtime)}
        daemon_env = dict(base, **self.env)
        # --login creates and unlocks the login keyring with the password on stdin.
        keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--login",
                                    "--components=secrets"],
                                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, env=daemon_env,
                                   start_new_session=True)
        keyring.stdin.write(b"test")
        keyring.stdin.close()
        self.procs.append(keyring)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            probe = self._tool("search", "--all", "service", "probe", check=False)
            if probe.returncode in (0, 1) and "not provided" not in probe.stderr:
                return self
            time.sleep(0.1)
        raise RuntimeError("gnome-keyring-daemon did not come up")

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGTERM)
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()

    def _tool(self, *args, input=None, check=True):
        env = dict(os.environ, HOME=str(self.home), **self.env)
        r = subprocess.run(["secret-tool", *args], input=input, capture_output=True, text=True,
                           env=env, timeout=20)
        if check and r.returncode != 0:
            raise RuntimeError(f"secret-tool {args[0]} failed: {r.stderr}")
        return r

    def store(self, service, user, secret):
        """Seeds an entry the way another Secret Service client would (no schema name)."""
        self._tool("store", f"--label={user}.{service}", "service", service, "username", user,
                   input=secret)

    def lookup(self, service, user):
        """The entry's secret, or None when there is none."""
        r = self._tool("lookup", "service", service, "username", user, check=False)
        return r.stdout if r.returncode == 0 else None

    def labels(self, service, user):
        r = self._tool("search", "--all", "service", service, "username", user, check=False)
        return [line.split(" = ", 1)[1] for line in r.stdout.splitlines()
                if line.startswith("label = ")]

    def clear(self):
        for service in SERVICES:
            self._tool("clear", "service", service, check=False)


class CredentialManager:
    """The Windows Credential Manager, through windows_store_tool."""

    env = {}

    def __init__(self):
        self.tool = os.environ.get("WINDOWS_STORE_TOOL", "windows_store_tool")

    def run(self, *args, check=True):
        r = subprocess.run([self.tool, *args], capture_output=True, text=True, timeout=60)
        if check and r.returncode != 0:
            raise RuntimeError(f"windows_store_tool {args[0]} failed: {r.stderr}")
        return r

    def entry(self, target):
        """The entry as the system keeps it (blob as hex, user, type, persist...), or None."""
        r = self.run("cred-read", target, check=False)
        if r.returncode == 1 and r.stderr.strip() == "not found":
            return None
        if r.returncode != 0:
            raise RuntimeError(f"windows_store_tool cred-read failed: {r.stderr}")
        return json.loads(r.stdout)

    def store_bytes(self, service, user, blob):
        self.run("cred-write", f"{user}.{service}", user, blob.hex())

    def store(self, service, user, secret):
        self.store_bytes(service, user, secret.encode("utf-16-le"))

    def lookup(self, service, user):
        e = self.entry(f"{user}.{service}")
        return None if e is None else bytes.fromhex(e["blob"]).decode("utf-16-le")

    def labels(self, service, user):
        return [] if self.entry(f"{user}.{service}") is None else [f"{user}.{service}"]

    def clear(self):
        for target in self.run("cred-list", "*").stdout.splitlines():
            if target.endswith(tuple("." + service for service in SERVICES)):
                self.run("cred-delete", target, check=False)


# One daemon for the whole run, however many test modules import the fixtures.
_shared = {"service": None, "root": None, "users": 0}


@pytest.fixture(scope="session")
def secret_service():
    if WINDOWS:
        yield CredentialManager()
        return
    if not (shutil.which("dbus-daemon") and shutil.which("gnome-keyring-daemon")
            and shutil.which("secret-tool")):
        pytest.skip("dbus, gnome-keyring and libsecret-tools are needed (scripts/install-deps)")
    if _shared["service"] is None:
        root = tempfile.mkdtemp(prefix="bridge-keyring-")
        service = SecretService(root)
        try:
            service.start()
        except Exception:
            service.stop()
            shutil.rmtree(root, ignore_errors=True)
            raise
        _shared.update(service=service, root=root)
    _shared["users"] += 1
    try:
        yield _shared["service"]
    finally:
        _shared["users"] -= 1
        if _shared["users"] == 0:
            _shared["service"].stop()
            shutil.rmtree(_shared["root"], ignore_errors=True)
            _shared.update(service=None, root=None)


@pytest.fixture
def keyring(secret_service):
    """The session's Secret Service, emptied of this program's entries after the test."""
    yield secret_service
    secret_service.clear()


# Environments in which no Secret Service can be reached.
NO_SECRET_SERVICE_ENVS = {
    "no bus configured": {"DBUS_SESSION_BUS_ADDRESS": "", "XDG_RUNTIME_DIR": "/nonexistent"},
    "bus address unreachable": {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"},
}
