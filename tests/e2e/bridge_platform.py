"""What the end-to-end tests expect that depends on the platform the program runs on.

The tests run against the Linux build, or against the Windows build under Wine when
BRIDGE_PLATFORM=windows (scripts/test-windows sets it, with BRIDGE_EXE the exe, BRIDGE_BIN a
wrapper that runs it under Wine and BRIDGE_WINE the command that runs Wine in the run's session). Texts that differ between the two (path
separators, the executable's folder, the operating system's error texts) come from here.

    WINDOWS                      true for the Windows build
    joined(base, "a", "b")       the path the program makes by joining parts to base
    exe_dir()                    the folder the program reports as its own
    run_copy(folder, *args)      runs a copy of the program placed in folder
    OS_ERROR[...]                "{system's message} (os error {n})" for the failures below
"""
import os
import pathlib
import shutil
import subprocess

WINDOWS = os.environ.get("BRIDGE_PLATFORM") == "windows"
SEP = "\\" if WINDOWS else "/"


def _bridge_bin():
    from conftest import bridge_bin
    return bridge_bin()


def windows_path(path):
    """A Linux path as Wine shows it to Windows programs (drive Z: is the root)."""
    return "Z:" + str(path).replace("/", "\\")


def joined(base, *parts):
    """The program's join: the platform's separator between the parts, base as given."""
    return str(base) + "".join(SEP + part for part in parts)


def exe_dir():
    if WINDOWS:
        return windows_path(pathlib.Path(os.environ["BRIDGE_EXE"]).resolve().parent)
    return str(pathlib.Path(_bridge_bin()).resolve().parent)


def run_copy(folder, *args, env=None):
    """Copies the program into folder and runs the copy there (its own folder is then folder)."""
    folder = pathlib.Path(folder)
    if WINDOWS:
        exe = folder / "parvel-bridge.exe"
        shutil.copy(os.environ["BRIDGE_EXE"], exe)
        command = [os.environ.get("BRIDGE_WINE", "wine"), str(exe)]
    else:
        exe = folder / "parvel-bridge"
        shutil.copy(_bridge_bin(), exe)
        command = [str(exe)]
    return subprocess.run([*command, *map(str, args)], capture_output=True, text=True, env=env, timeout=60)


# The operating system's error texts as the program writes them. Under Wine the
# messages are Wine's own wording of the Windows error codes.
OS_ERROR = {
    # opening a file in a folder that does not exist
    "missing folder": "Path not found. (os error 3)" if WINDOWS
    else "No such file or directory (os error 2)",
    # connecting to a port nobody listens on
    "connection refused": "Connection refused. (os error 10061)" if WINDOWS
    else "Connection refused (os error 111)",
    # reading standard input that is a folder
    "stdin is a folder": "Invalid function. (os error 1)" if WINDOWS else "Is a directory (os error 21)",
    # writing to a pipe whose reader has gone
    "stdout closed": "Pipe not connected. (os error 233)" if WINDOWS else "Broken pipe (os error 32)",
    # writing to a device that has no room left (/dev/full)
    "stdout full": "Disk full. (os error 112)" if WINDOWS else "No space left on device (os error 28)",
}
