"""The check's answers through a real plugin runner: Debian's
monitoring-plugins-basic `negate`, which runs a plugin with the plugin
library's own conventions (its timeout, its reading of the exit code and of
the output) and, without options, swaps OK and CRITICAL. Every state of the
table in test_status_contract.py, through it."""
import pathlib
import subprocess

import pytest

from conftest import PROGRAM, clean_env
from test_status_contract import CASES, open_folder, snapshot  # noqa: F401 (fixture)

NEGATE = pathlib.Path("/usr/lib/nagios/plugins/negate")

pytestmark = pytest.mark.skipif(not NEGATE.exists(),
                                reason="monitoring-plugins-basic is not installed (negate)")

# What negate makes of each answer without options.
SWAPPED = {0: 2, 1: 1, 2: 0, 3: 3}


@pytest.mark.parametrize("name, prepare, options, nobody, code, begins",
                         [c for c in CASES if not c[3]], ids=[c[0] for c in CASES if not c[3]])
def test_the_plugin_runner_reads_each_answer_as_the_check_gives_it(open_folder, name, prepare,
                                                                    options, nobody, code, begins):
    prepare(open_folder)
    before = snapshot(open_folder)
    direct = subprocess.run([str(PROGRAM), "status", "-check", *options], cwd=open_folder,
                            env=clean_env(), stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=30)
    assert direct.returncode == code, direct.stdout
    ran = subprocess.run([str(NEGATE), "-t", "20", str(PROGRAM), "status", "-check", *options],
                         cwd=open_folder, env=clean_env(), stdin=subprocess.DEVNULL,
                         capture_output=True, timeout=60)
    # The runner passes the line on as it came and maps the code it read.
    assert ran.returncode == SWAPPED[code], (ran.stdout, ran.stderr)
    line = ran.stdout.decode("utf-8").rstrip("\n")
    assert line.startswith(begins.format(folder=open_folder)), line
    assert line.count("\n") == 0 and (" | " in line) == (code != 3), line
    assert snapshot(open_folder) == before
