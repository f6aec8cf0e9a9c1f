"""The command line: version, usage, data-folder discovery, start-up errors."""
import json
import os
import re
import subprocess

import pytest

from bridge_platform import OS_ERROR, exe_dir, joined, run_copy
from conftest import bridge_bin, make_db, make_home, run_bridge


def isolated_env(tmp_path, **extra):
    # No candidate but those the test names: HOME and USERPROFILE point at empty folders.
    env = {"HOME": str(tmp_path / "nohome"), "USERPROFILE": str(tmp_path / "noprofile")}
    env.update(extra)
    return env


def test_version_wins_over_help():
    r = run_bridge("--version", "--help")
    assert r.returncode == 0
    assert r.stdout == "parvel-bridge 0.5.1\n"


@pytest.mark.parametrize("args,expected_lines", [(["--version"], 1), (["--help"], 62)])
def test_output_bytes_end_lines_with_lf_only(args, expected_lines):
    r = subprocess.run([bridge_bin(), *args], capture_output=True, timeout=60)
    assert r.returncode == 0
    assert b"\r" not in r.stdout
    assert r.stdout.count(b"\n") >= expected_lines
    if args == ["--version"]:
        assert r.stdout == b"parvel-bridge 0.5.1\n"


def unwritable_stdout(kind):
    """A standard output that takes nothing: a full device, or a pipe nobody reads."""
    if kind == "stdout full":
        return os.open("/dev/full", os.O_WRONLY)
    read_end, write_end = os.pipe()
    os.close(read_end)
    return write_end


@pytest.mark.parametrize("sink", ["stdout full", "stdout closed"])
@pytest.mark.parametrize("args", [["accounts"], ["settings"], ["--version"], ["--help"]])
def test_result_that_could_not_be_written_fails(home, args, sink):
    fd = unwritable_stdout(sink)
    try:
        r = subprocess.run([bridge_bin(), *args, "--home", str(home)], stdout=fd,
                           stderr=subprocess.PIPE, timeout=60)
    finally:
        os.close(fd)
    assert (r.returncode, r.stderr.decode()) == (1, f"parvel-bridge: stdout: {OS_ERROR[sink]}\n")


def test_non_ascii_paths(tmp_path):
    folder = tmp_path / "B\u00fcr\u00f6 \u2709 \u6570\u636e"
    home = make_home(folder, "INSERT INTO accounts (id, email) VALUES (1, 'a@example.com');")
    r = run_bridge("--compact", "doctor", "--home", home, env=isolated_env(tmp_path))
    assert r.returncode == 0, r.stderr
    out = json.loads(r.stdout)
    assert (out["parvelHome"], out["database"]) == (str(home), joined(home, "parvel-files", "parvel.db"))
    signature = folder / "sign\u00e9 \u2709.html"
    signature.write_text("<p>Gr\u00fc\u00dfe \u2709</p>", encoding="utf-8")
    r = run_bridge("--compact", "set-account", "--home", home, "--account", "1", "--dry-run",
                   "--signature-file", signature, env=isolated_env(tmp_path))
    assert r.returncode == 0, r.stderr
    assert "<p>Gr\u00fc\u00dfe \u2709</p>" in json.loads(r.stdout)["after"]["signatureHtml"]


@pytest.mark.parametrize("args", [[], ["--help"], ["-h"], ["--compact"], ["-h", "doctor"]])
def test_usage_without_data_folder(tmp_path, args):
    r = run_bridge(*args, env=isolated_env(tmp_path))
    assert r.returncode == 0, r.stderr
    out = r.stdout
    assert out.startswith("parvel-bridge \u2014 read and send mail through your Parvel accounts\n\nUSAGE\n")
    assert out.endswith("--name \"Sales\"\n\n")
    lines = out.split("\n")
    assert all(line == line.rstrip() for line in lines)
    assert "  doctor                     Show which Parvel folder was found and whether" in lines
    assert "                             credentials are readable." in lines
    assert '  --name <text>              set-account, send-as: display name. "" clears it.' in lines
    assert '      --subject "Hello" --html "<p>Hi there</p>" --dry-run' in lines
    assert r.stderr == ""


def test_parse_error_before_version():
    r = run_bridge("--version", "a", "b")
    assert r.returncode == 1
    assert r.stderr == 'parvel-bridge: unexpected argument "b"\n'
    assert r.stdout == ""


def test_nothing_found_lists_every_candidate(tmp_path):
    env = isolated_env(tmp_path, PARVEL_HOME=str(tmp_path / "env"))
    r = run_bridge("doctor", "--home", tmp_path / "h", env=env)
    assert r.returncode == 1
    lines = r.stderr.split("\n")
    assert lines[0] == ("parvel-bridge: could not find a Parvel database. Point the bridge at the folder "
                        "holding Parvel.exe with --home <path> or the PARVEL_HOME environment variable.")
    assert lines[1] == "tried:"
    db = ("parvel-files", "parvel.db")
    assert lines[2:] == [
        f"  {joined(tmp_path / 'h', *db)} (--home)",
        f"  {joined(tmp_path / 'env', *db)} (PARVEL_HOME)",
        f"  {joined(exe_dir(), *db)} (bridge exe directory)",
        f"  {joined(tmp_path / 'noprofile', 'Desktop', 'Parvel-Mail', *db)} (default (Desktop\\Parvel-Mail))",
        f"  {joined(tmp_path / 'nohome', 'Parvel-Mail', *db)} (default (~/Parvel-Mail))",
        "",
    ]


CONTROL = re.compile("[\x00-\x09\x0b-\x1f\x7f-\x9f]")
DB = ("parvel-files", "parvel.db")


def candidate(folder, label):
    return f"  {joined(folder, *DB)} ({label})"


# Outside text in a start-up error shows its control characters escaped, its line
# feeds among them; the message's own line breaks stay.
@pytest.mark.parametrize("args,env,shown", [
    (["--home", "/x\x1b]0;title\x07"], {}, candidate("/x\\u{1b}]0;title\\u{7}", "--home")),
    (["--home", "/x\n  /forged"], {}, candidate("/x\\n  /forged", "--home")),
    ([], {"PARVEL_HOME": "/p\x1b[31m\rq"}, candidate("/p\\u{1b}[31m\\rq", "PARVEL_HOME")),
    (["--li\x1b[31mmit"], {}, "parvel-bridge: --li\\u{1b}[31mmit expects a value"),
    (["--li\nmit"], {}, "parvel-bridge: --li\\nmit expects a value"),
])
def test_outside_text_in_start_up_errors_is_escaped(tmp_path, args, env, shown):
    r = run_bridge("accounts", *args, env=isolated_env(tmp_path, **env))
    assert r.returncode == 1
    assert not CONTROL.search(r.stderr), repr(r.stderr)
    lines = r.stderr.split("\n")
    if shown.startswith("  "):
        # The first candidate of the data folder's error; four candidates in all.
        assert lines[1:3] == ["tried:", shown] and len(lines) == 7, repr(r.stderr)
    else:
        assert lines == [shown, ""]


def test_blank_parvel_home_is_not_a_candidate(tmp_path):
    r = run_bridge("doctor", env=isolated_env(tmp_path, PARVEL_HOME="  \t "))
    assert "(PARVEL_HOME)" not in r.stderr
    assert "(bridge exe directory)" in r.stderr


def unknown(r):
    return r.returncode == 1 and r.stderr == 'parvel-bridge: unknown command "doctr". Run `parvel-bridge --help`.\n'


def test_each_candidate_kind_is_found(tmp_path):
    home = make_home(tmp_path / "a")
    db = home / "parvel-files" / "parvel.db"
    (home / "Parvel.exe").write_text("")
    dotted = tmp_path / "Mail.old"
    make_db(dotted / "parvel-files" / "parvel.db")
    env = isolated_env(tmp_path)
    for target in [home, home / "Parvel.exe", home / "parvel-files", db, dotted]:
        assert unknown(run_bridge("doctr", "--home", target, env=env)), target
    # --home wrong, PARVEL_HOME right: the search goes on.
    assert unknown(run_bridge("doctr", "--home", tmp_path / "wrong",
                              env=isolated_env(tmp_path, PARVEL_HOME=f" {home} ")))
    # HOME/Parvel-Mail and USERPROFILE/Desktop/Parvel-Mail.
    assert unknown(run_bridge("doctr", env={"HOME": str(tmp_path / "a"), "USERPROFILE": str(tmp_path / "x")}))
    make_home(tmp_path / "p" / "Desktop")
    assert unknown(run_bridge("doctr", env={"HOME": str(tmp_path / "x"), "USERPROFILE": str(tmp_path / "p")}))


def test_executable_folder_is_a_candidate(tmp_path):
    home = make_home(tmp_path)
    env = {k: v for k, v in os.environ.items() if k != "PARVEL_HOME"}
    env.update(isolated_env(tmp_path))
    assert unknown(run_copy(home, "doctr", env=env))


def test_database_path_that_is_a_folder_is_not_a_match(tmp_path):
    home = tmp_path / "Parvel-Mail"
    (home / "parvel-files" / "parvel.db").mkdir(parents=True)
    r = run_bridge("doctor", "--home", home, env=isolated_env(tmp_path))
    assert r.returncode == 1
    assert "could not find a Parvel database" in r.stderr


def test_max_recipients_is_read_for_every_command(home, tmp_path):
    r = run_bridge("doctr", "--home", home, "--max-recipients", "-1", env=isolated_env(tmp_path))
    assert r.stderr == 'parvel-bridge: --max-recipients expects a number, got "-1"\n'


@pytest.mark.parametrize("args,message", [
    (["messages", "--sent-to", "a", "--sent-from", "b"], "use --sent-to or --sent-from, not both"),
    (["messages", "--limit", "-1", "--account", "a"], '--limit expects a number, got "-1"'),
    (["read", "--account", "a"], "--uid is required"),
    (["read", "--uid", "3"], "--account is required"),
    (["unread-by-address", "--account", "a"], "--address is required"),
    (["move", "--account", "a", "--uid", "1"], "--to is required"),
    (["trash", "--account", "a", "--uid", "3,x"], '--uid expects numbers, got "x"'),
    (["send", "--account", "a", "--to", "b"], "--subject is required"),
    (["set-account", "--account", "a", "--signature-file", "/nonexistent/sig"],
     f"read /nonexistent/sig: {OS_ERROR['missing folder']}"),
    (["entry-shown", "--account", "a"], "--address is required"),
])
def test_option_errors_come_in_table_order(home, tmp_path, args, message):
    r = run_bridge(*args, "--home", home, env=isolated_env(tmp_path))
    assert r.returncode == 1
    assert r.stderr == f"parvel-bridge: {message}\n"
    assert r.stdout == ""
