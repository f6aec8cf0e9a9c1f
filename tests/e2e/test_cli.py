"""The command line: version, usage, data-folder discovery, start-up errors."""
import json
import os
import pathlib
import shutil

import pytest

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
    exe_dir = pathlib.Path(bridge_bin()).resolve().parent
    assert lines[2:] == [
        f"  {tmp_path}/h/parvel-files/parvel.db (--home)",
        f"  {tmp_path}/env/parvel-files/parvel.db (PARVEL_HOME)",
        f"  {exe_dir}/parvel-files/parvel.db (bridge exe directory)",
        f"  {tmp_path}/noprofile/Desktop/Parvel-Mail/parvel-files/parvel.db (default (Desktop\\Parvel-Mail))",
        f"  {tmp_path}/nohome/Parvel-Mail/parvel-files/parvel.db (default (~/Parvel-Mail))",
        "",
    ]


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
    shutil.copy(bridge_bin(), home / "parvel-bridge")
    env = {k: v for k, v in os.environ.items() if k != "PARVEL_HOME"}
    env.update(isolated_env(tmp_path))
    import subprocess
    r = subprocess.run([str(home / "parvel-bridge"), "doctr"], capture_output=True, text=True, env=env)
    assert unknown(r)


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
     "read /nonexistent/sig: No such file or directory (os error 2)"),
    (["entry-shown", "--account", "a"], "--address is required"),
])
def test_option_errors_come_in_table_order(home, tmp_path, args, message):
    r = run_bridge(*args, "--home", home, env=isolated_env(tmp_path))
    assert r.returncode == 1
    assert r.stderr == f"parvel-bridge: {message}\n"
    assert r.stdout == ""
