"""A watched folder named by an absolute path, and a file in it that cannot
be taken yet (its rights are not set yet, or on Windows its writer still
holds it): it stays where it is, neither claimed, archived nor set aside, and
a later pass imports it. The failure is real: strace makes the program's move
of that one file into the work area fail (by its absolute path, which is why
the two go together)."""
import pathlib
import re
import shutil
import signal
import subprocess
import time

import pytest

from conftest import (PROGRAM, clean_env, demo_config, install_tool, log_text, read_records,
                      write_config)
from service_site import HEADER, QUIET, Site

STRACE = shutil.which("strace")


@pytest.fixture
def site(tmp_path, fast_runner):
    """A working folder whose config names the watched folder by its absolute path."""
    watch = tmp_path / "inbox"
    watch.mkdir()
    write_config(tmp_path, demo_config(watchpath=str(watch)))
    install_tool(tmp_path, fast_runner)
    return tmp_path


def rows(*orders):
    return HEADER + "".join(f"{o};T{o};i;01.02.2024\n" for o in orders)


def held(folder, first=1, times=None):
    """strace's arguments that make the program's claims out of `folder`
    fail as for a file it may not move yet, from the `first` on: every one,
    or `times` of them. A claim is a rename relative to the watched folder's
    descriptor, which strace matches by that folder's path."""
    if not STRACE:
        pytest.fail("strace is missing (tools/install-deps installs it)")
    when = f":when={first}..{first + times - 1}" if times else f":when={first}+"
    return [STRACE, "-f", "-qq", "-o", "/dev/null", "-P", str(folder),
            "-e", "trace=rename,renameat,renameat2",
            "-e", f"inject=rename,renameat,renameat2:error=EACCES{when}"]


def single(site, prefix=()):
    return subprocess.run([*prefix, str(PROGRAM), "single", "-run"], cwd=site,
                          env=clean_env(STANDIN_RECORD=str(site / "calls.jsonl")),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=120)


def archived(folder):
    archive = folder / "archive"
    return sorted(p.name.split("-", 3)[-1] for p in archive.iterdir()) if archive.exists() else []


def orders(site):
    return [r["args"][5] for r in read_records(site / "calls.jsonl")]


def test_an_absolute_watch_path_is_imported_and_named_as_configured(site):
    watch = site / "inbox"
    (watch / "a.csv").write_text(rows("A1", "A2"))
    result = single(site)
    assert result.returncode == 0, log_text(site)
    assert orders(site) == ["A1", "A2"]
    assert archived(watch) == ["a.csv"] and not (watch / "a.csv").exists()
    assert f"importing tracking info file {watch}/a.csv" in log_text(site)
    # Nothing of the import in the working folder's ./import.
    assert not (site / "import").exists()


def test_a_file_that_cannot_be_opened_yet_stays_and_the_next_run_imports_it(site):
    watch = site / "inbox"
    (watch / "a.csv").write_text(rows("A1"))
    (watch / "b.csv").write_text(rows("B1"))

    # a.csv is claimed first, b.csv second.
    first = single(site, held(watch, first=2))

    assert first.returncode == 125
    assert orders(site) == ["A1"]
    assert archived(watch) == ["a.csv"]
    assert (watch / "b.csv").read_text() == rows("B1")
    assert not (watch / "failed").exists()
    assert re.search(rf"^ERROR .* cannot import {re.escape(str(watch))}/b.csv: .*Permission denied$",
                     log_text(site), re.M), log_text(site)

    again = single(site)
    assert again.returncode == 0, log_text(site)
    assert orders(site) == ["A1", "B1"]
    assert archived(watch) == ["a.csv", "b.csv"]


def traced(pid):
    status = pathlib.Path(f"/proc/{pid}/status").read_text()
    return re.search(r"^TracerPid:\s+(\d+)$", status, re.M).group(1) != "0"


def test_the_service_imports_a_file_it_could_not_open_at_its_next_pass(tmp_path, fast_runner):
    service = Site(tmp_path, tool=fast_runner, watch_folder=False)
    watch = tmp_path / "inbox"
    watch.mkdir()
    write_config(tmp_path, demo_config(watchpath=str(watch)))
    tracer = None
    try:
        service.start(logging=False)
        service.wait_for(f"start watching {watch} for file creation")
        # The service's first open of b.csv fails, as when its writer still holds it.
        tracer = subprocess.Popen([*held(watch, times=1), "-p", str(service.process.pid)],
                                  stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not traced(service.process.pid):
            assert time.monotonic() < deadline, "strace did not attach"
            time.sleep(0.02)
        (watch / "b.csv").write_text(rows("B1"))
        service.wait_for(f"cannot import {watch}/b.csv: ")
        assert (watch / "b.csv").exists() and not (watch / "failed").exists()
        assert service.calls() == []
        # The next event brings the next pass, which takes both.
        (watch / "c.csv").write_text(rows("C1"))
        deadline = time.monotonic() + QUIET + 30
        while archived(watch) != ["b.csv", "c.csv"]:
            assert time.monotonic() < deadline, service.log()
            time.sleep(0.1)
        assert service.orders() == ["B1", "C1"]
        assert service.stop(signal.SIGTERM) == 0
    finally:
        service.kill()
        if tracer:
            tracer.wait(timeout=30)
