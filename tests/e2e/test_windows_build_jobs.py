"""scripts/windows/build-deps shares JOBS compile jobs through a jobserver pipe: a value it
cannot run with is refused at once, before anything is made, rather than left to hang."""
import os
import pathlib
import signal
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


# 0 leaves the jobserver without a token, 100000 overfills its pipe: both used to wait for
# ever. The others are not whole numbers.
@pytest.mark.parametrize("jobs", ["0", "100000", "abc", "1.5", "-1"])
def test_build_deps_refuses_a_number_of_jobs_it_cannot_run_with(tmp_path, jobs):
    prefix, work = tmp_path / "prefix", tmp_path / "work"
    proc = subprocess.Popen([ROOT / "scripts" / "windows" / "build-deps", prefix, work],
                            env={**os.environ, "JOBS": jobs}, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        _, err = proc.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)  # the script and its waiting build steps
        proc.communicate()
        pytest.fail(f"JOBS={jobs}: build-deps still runs after 60 s")
    assert proc.returncode == 2, err
    assert f"JOBS={jobs} cannot be used" in err
    assert not prefix.exists() and not work.exists()
