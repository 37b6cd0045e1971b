"""The service's end-to-end scenarios (test_service.py) once more, with the
wall clock of the tests and of every program they start set to a minute
before midnight, so that the day ends while the services import: the log
closes a day and zips it mid-test, and a test that reads only the open day's
file or takes the date once would fail.

The clock is moved by a small preloaded library (standins/clock_shift.c)
that shifts the wall clock alone; waits are timed by the monotonic clock,
which stays. Sanitizer builds leave this out: their runtime must be the first
library loaded, and they run test_service.py itself."""
import datetime
import os
import pathlib
import subprocess
import sys
import time

import pytest

from conftest import BUILD, SANITIZED, SOURCE

HERE = pathlib.Path(__file__).parent
# Before midnight by this much when the scenarios begin: enough for every
# service to start on the old day, well within the scenarios' minute or two.
BEFORE_MIDNIGHT = 60


@pytest.fixture(scope="module")
def clock_shift(tmp_path_factory):
    out = tmp_path_factory.mktemp("clock") / "clock_shift.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(out), str(HERE / "standins" / "clock_shift.c"),
                    "-ldl"], check=True, capture_output=True)
    return out


def seconds_to_shift(before_midnight):
    """How far to move the clock so that it shows `before_midnight` seconds
    before the next local midnight."""
    now = datetime.datetime.now().astimezone()
    midnight = (now + datetime.timedelta(days=1)).replace(hour=0, minute=0, second=0,
                                                           microsecond=0)
    target = midnight - datetime.timedelta(seconds=before_midnight)
    return (target - now).total_seconds()


def shifted_env(library, shift):
    env = dict(os.environ)
    env["LD_PRELOAD"] = f"{library} {env['LD_PRELOAD']}" if env.get("LD_PRELOAD") else str(library)
    env["LUMEPORT_CLOCK_SHIFT"] = f"{shift:.6f}"
    env["LUMEPORT_BUILD"] = str(BUILD)
    env["LUMEPORT_SOURCE"] = str(SOURCE)
    return env


def test_the_shifted_clock_is_the_programs_and_the_tests(clock_shift, tmp_path):
    env = shifted_env(clock_shift, seconds_to_shift(30))
    shown = subprocess.run(["date", "+%H:%M"], env=env, capture_output=True, text=True, check=True)
    assert shown.stdout.strip() == "23:59"
    told = subprocess.run([sys.executable, "-c", "import datetime; print(datetime.datetime.now())"],
                          env=env, capture_output=True, text=True, check=True)
    assert " 23:59:" in told.stdout


@pytest.mark.skipif(SANITIZED, reason="a sanitizer's runtime must be loaded first; it runs "
                                      "test_service.py at the real time")
def test_the_service_scenarios_pass_across_midnight(clock_shift, tmp_path):
    began = time.monotonic()
    base = tmp_path / "scenarios"
    result = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", f"--basetemp={base}",
         str(HERE / "test_service.py")],
        cwd=HERE, env=shifted_env(clock_shift, seconds_to_shift(BEFORE_MIDNIGHT)),
        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=1800)
    took = time.monotonic() - began
    assert result.returncode == 0, result.stdout[-20000:] + result.stderr[-5000:]
    assert took > BEFORE_MIDNIGHT, f"the scenarios ended before midnight ({took:.0f} s)"
    # The services saw the day end: a day of theirs was closed and zipped.
    zipped = list(base.rglob("log/lumeport-*.log.zip"))
    assert zipped, "no service closed a day"
