"""Every row written once, end to end with the built program and the compiled
recording stand-in tool (standins/runner.c): stops and crashes in the middle
of a file resume after the last finished row, refused rows are kept for
another try, and one importer at a time works on a watched folder.

The stop and kill series restart the program twenty times each; they run in
the normal suite and are left out of sanitizer builds (SANITIZED), whose
slowness would only stretch them. The stop series runs in four folders side
by side, since most of a service restart is its quiet time.
"""
import collections
import concurrent.futures
import os
import pathlib
import random
import re
import signal
import subprocess
import time

import pytest

from conftest import PROGRAM, SANITIZED, claimed, clean_env, install_tool, log_text, read_records
from conftest import journals as claimed_journals
from service_site import HEADER, Site, assert_tool_ended, process_alive

ROW_SECONDS = "0.05"
GRACE = 30  # the stop's grace time for the row in flight, in seconds


@pytest.fixture
def site(workdir, fast_runner):
    """The working folder with the compiled stand-in as the ERP write tool."""
    return install_tool(workdir, fast_runner)


def rows(orders, info="i"):
    return HEADER + "".join(f"{o};T{o};{info};01.02.2024\n" for o in orders)


def start_single(site, **env):
    out = open(site / "stdout.txt", "ab")
    process = subprocess.Popen([str(PROGRAM), "single", "-run"], cwd=site,
                               env=clean_env(STANDIN_RECORD=str(site / "calls.jsonl"), **env),
                               stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    out.close()
    return process


def single(site, timeout=120, **env):
    process = start_single(site, **env)
    return process.wait(timeout=timeout)


def orders_written(site):
    return [r["args"][5] for r in read_records(site / "calls.jsonl")]


def wait_records(site, count, timeout=30):
    deadline = time.time() + timeout
    while len(read_records(site / "calls.jsonl")) < count:
        assert time.time() < deadline, f"fewer than {count} rows written in {timeout} s"
        time.sleep(0.02)


def archived(folder):
    archive = folder / "archive"
    return sorted(p.name for p in archive.iterdir()) if archive.exists() else []


def failed(folder):
    return sorted((folder / "failed").iterdir()) if (folder / "failed").exists() else []


def journals(site):
    return claimed_journals(site / "import")


def errors(site):
    return [line for line in log_text(site).splitlines() if line.startswith("ERROR")]


def in_doubt(site):
    """The orders named as in doubt by the ERROR lines, in log order."""
    return re.findall(r"^ERROR .*\(order (\S+)\) was being written when the import stopped",
                      log_text(site), re.M)


# --- stops and crashes in the middle of a file ----------------------------------------------

def stop_series(folder, tool, seed, total=60, stops=5):
    """A service in `folder` importing `total` rows, stopped `stops` times: the
    first time during the quiet time, then each time a few rows further on,
    counted in the stand-in's records, so that each of those stops meets a row
    in flight. Gives the service and the rows written after each stop."""
    orders = [f"S{i:03}" for i in range(total)]
    service = Site(folder, tool=tool, runner_sleep=ROW_SECONDS)
    (service.watch / "big.csv").write_text(rows(orders))
    rng = random.Random(seed)
    progress = []
    try:
        for stop in range(stops):
            service.start()
            if stop > 0:
                wait_records(folder, len(service.records()) + rng.randint(1, 8))
                time.sleep(rng.uniform(0, float(ROW_SECONDS)))
            assert service.stop(signal.SIGTERM) == 0
            progress.append(len(service.orders()))
            # The first stop comes during the quiet time, every later one in
            # the middle of the file.
            assert 0 < progress[-1] < total if stop > 0 else progress[-1] == 0, progress
        service.start()
        service.wait_archived(["big.csv"], timeout=60)
        assert service.stop() == 0
    finally:
        service.kill()
    return service, orders, progress


@pytest.mark.skipif(SANITIZED, reason="twenty service restarts; the normal build runs them")
def test_service_stopped_at_20_moments_writes_every_row_once(tmp_path, fast_runner):
    # Four folders side by side: most of a restart is the quiet time.
    folders = [tmp_path / f"site{i}" for i in range(4)]
    for folder in folders:
        folder.mkdir()
    with concurrent.futures.ThreadPoolExecutor(len(folders)) as pool:
        series = list(pool.map(lambda i: stop_series(folders[i], fast_runner, seed=15 + i),
                               range(len(folders))))
    for folder, (service, orders, progress) in zip(folders, series):
        written = collections.Counter(call[5] for call in service.calls())
        print(f"SIGTERM in {folder.name}: rows written after each stop: {progress}, "
              f"{sum(written.values())} tool runs for {len(orders)} rows")
        assert sorted(written) == orders
        assert [o for o, n in written.items() if n > 1] == []
        assert service.archived("big.csv") == 1 and not (service.watch / "big.csv").exists()
        assert claimed(service.watch) == {}
        # The stops waited for their rows: nothing is in doubt, nothing failed.
        assert errors(folder) == []
        assert len(service.entries(text="stopping service")) == len(progress) + 1
        assert journals(folder) == []


def tool_processes(pid):
    """The process ids of the children of `pid` (its tools)."""
    children = []
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            children.append(int(stat.parent.name))
    return children


def kill_leaving_orphans(process):
    """Kills the program and waits until the tools it had started, which
    finish their rows on their own, have ended."""
    # Stopped first, so that no tool starts between the look and the kill.
    process.send_signal(signal.SIGSTOP)
    orphans = tool_processes(process.pid)
    process.kill()
    process.wait()
    deadline = time.time() + 30
    while any(process_alive(pid) for pid in orphans):
        assert time.time() < deadline, f"tools {orphans} still running after 30 s"
        time.sleep(0.01)
    return orphans


@pytest.mark.skipif(SANITIZED, reason="twenty program runs; the normal build runs them")
def test_single_run_killed_at_20_moments_loses_no_row_and_names_each_repeat(site):
    orders = [f"K{i:03}" for i in range(200)]
    (site / "import" / "big.csv").write_text(rows(orders))
    rng = random.Random(9)
    progress = []
    for _ in range(20):
        before = len(read_records(site / "calls.jsonl"))
        process = start_single(site, STANDIN_SLEEP=ROW_SECONDS)
        wait_records(site, before + rng.randint(1, 8))
        time.sleep(rng.uniform(0, float(ROW_SECONDS)))
        kill_leaving_orphans(process)
        progress.append(len(set(orders_written(site))))
    assert all(0 < p < len(orders) for p in progress), progress
    assert single(site) == 0
    written = collections.Counter(orders_written(site))
    repeated = sorted(o for o, n in written.items() if n > 1)
    doubted = in_doubt(site)
    print(f"SIGKILL: 20 moments, rows written after each: {progress}, "
          f"{sum(written.values())} tool runs for {len(orders)} rows, "
          f"{len(repeated)} rows written more than once, {len(doubted)} in-doubt errors")
    assert sorted(written) == orders
    # Each kill repeats at most the row in flight (a row killed twice in
    # flight runs three times), and every repeat was named as in doubt
    # before it ran.
    assert sum(n - 1 for n in written.values()) <= 20
    for order in repeated:
        assert written[order] - 1 <= doubted.count(order), order
    assert len(archived(site / "import")) == 1 and not (site / "import" / "big.csv").exists()
    assert claimed(site / "import") == {}
    assert journals(site) == []


def test_tool_hanging_past_the_grace_time_is_ended_and_its_row_in_doubt(tmp_path, fast_runner):
    service = Site(tmp_path, tool=fast_runner, STANDIN_ACTIONS="H2=hang")
    try:
        service.start()
        (service.watch / "h.csv").write_text(HEADER + "H1;T;i;d\nH2;T;i;d\nH3;T;i;d\n")
        hung = service.wait_for_hung_tool()
        asked = time.monotonic()
        service.process.send_signal(signal.SIGTERM)
        assert service.process.wait(timeout=GRACE + 15) == 0
        waited = time.monotonic() - asked
    finally:
        service.kill()
    assert waited >= GRACE - 1, f"the stop waited only {waited:.1f} s for the row"
    assert_tool_ended(hung)
    assert service.entries(text=f"did not finish within {GRACE} s of the stop")
    assert service.orders() == ["H1"]

    service.env["STANDIN_ACTIONS"] = ""
    try:
        service.start()
        service.wait_archived(["h.csv"])
        assert service.stop() == 0
    finally:
        service.kill()
    assert service.orders() == ["H1", "H2", "H3"]
    [doubt] = [m for _, level, m in service.entries() if level == "ERROR"]
    assert "row 2 of import/h.csv (order H2) was being written when the import stopped" in doubt
    assert service.entries(text="1 of 3 rows of import/h.csv were finished by an earlier pass")


def test_interrupted_single_run_finishes_its_row_and_a_new_file_of_that_name_is_imported_whole(site):
    imp = site / "import"
    first = [f"A{i}" for i in range(1, 11)]
    (imp / "a.csv").write_text(rows(first))
    process = start_single(site, STANDIN_SLEEP="0.3")
    wait_records(site, 2)
    process.send_signal(signal.SIGINT)
    assert process.wait(timeout=30) == 125
    done = orders_written(site)
    # The row in flight finished; none after it started; nothing in doubt.
    assert 2 <= len(done) < len(first) and done == first[:len(done)]
    assert errors(site) == [] and list(claimed(imp)) == ["a.csv"]
    assert len(journals(site)) == 1

    # The same name, other bytes: the claimed file is finished first, then
    # the new one is written whole, although its first rows are the same
    # orders.
    second = first[:len(done)] + ["B1", "B2"]
    (imp / "a.csv").write_text(rows(second, info="new"))
    (site / "calls.jsonl").unlink()
    assert single(site) == 0
    assert orders_written(site) == first[len(done):] + second
    assert f"{len(done)} of 10 rows of import/a.csv were finished by an earlier pass" in log_text(site)
    assert len(archived(imp)) == 2
    assert journals(site) == [] and claimed(imp) == {}


def test_file_that_cannot_be_archived_is_not_written_again(site):
    imp = site / "import"
    # A file where the archive folder belongs: every move fails.
    (imp / "archive").write_text("in the way")
    (imp / "a.csv").write_text(rows(["R1", "R2", "R3"]))
    assert single(site) == 125
    assert single(site) == 125
    assert orders_written(site) == ["R1", "R2", "R3"]
    assert log_text(site).count("cannot archive file: ") == 2
    assert "3 of 3 rows of import/a.csv were finished by an earlier pass" in log_text(site)

    (imp / "archive").unlink()
    assert single(site) == 0
    assert orders_written(site) == ["R1", "R2", "R3"]
    assert len(archived(imp)) == 1 and journals(site) == []


# --- refused rows ---------------------------------------------------------------------------

def test_refused_rows_are_kept_in_one_file_that_retries_exactly_them(site):
    imp = site / "import"
    orders = [f"F{i:02}" for i in range(1, 11)]
    refused = ["F02", "F05", "F09"]
    lines = [f"{o};T{o};info;01.02.2024\n" for o in orders]
    # Quoting and an umlaut survive the way into the new file.
    lines[4] = 'F05;"T;5";"say ""hi""";Größe\n'
    (imp / "r.csv").write_text(HEADER + "".join(lines), encoding="utf-8")
    assert single(site, STANDIN_ACTIONS=",".join(f"{o}=reject" for o in refused)) == 125
    assert orders_written(site) == orders
    assert len(archived(imp)) == 1 and not (imp / "r.csv").exists()

    [kept] = failed(imp)
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d{6}\.refused-r\.csv", kept.name), kept.name
    assert kept.read_text(encoding="utf-8") == HEADER + "".join(lines[1] + lines[4] + lines[8])
    log_errors = errors(site)
    # Each refused row's error names the row and the ERP's reason first.
    assert len([e for e in log_errors if re.search(r"\): \S+ \S+ row \d of import/r.csv was not "
                                                   r"written into the ERP: ", e)]) == 3
    assert f"the rows of import/r.csv that were not written (3) are kept in import/failed/{kept.name};" \
        in log_errors[-1]

    # Moved back under its own name and one row refused again: the new
    # file of refused rows has one stamp, not one per retry.
    kept.rename(imp / kept.name)
    (site / "calls.jsonl").unlink()
    assert single(site, STANDIN_ACTIONS="F05=reject") == 125
    assert orders_written(site) == refused
    [kept] = failed(imp)
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d{6}(-\d+)?\.refused-r\.csv", kept.name), kept.name
    assert kept.read_text(encoding="utf-8") == HEADER + lines[4]

    # Moved back with a tool that now takes them: exactly those rows.
    kept.rename(imp / "retry.csv")
    (site / "calls.jsonl").unlink()
    assert single(site) == 0
    assert orders_written(site) == ["F05"]
    assert [r["args"][7] for r in read_records(site / "calls.jsonl")][0] == "T;5"
    assert failed(imp) == []


def process_ended(pid):
    """Whether the process has ended (gone, or a zombie not yet reaped)."""
    try:
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] in "ZX"
    except FileNotFoundError:
        return True


def test_a_row_refused_before_a_crash_is_kept_and_not_sent_again(site):
    imp = site / "import"
    (imp / "c.csv").write_text(rows(["C1", "C2", "C3"]))
    process = start_single(site, STANDIN_ACTIONS="C1=reject,C2=hang")
    hang = site / "calls.jsonl.hang"
    deadline = time.time() + 30
    while not hang.exists() or not hang.read_text().endswith("\n"):
        assert process.poll() is None and time.time() < deadline, "row 2 never reached the tool"
        time.sleep(0.01)
    process.kill()
    process.wait()
    # The hanging tool holds the folder's lock, which it inherited.
    tool = int(hang.read_text())
    os.kill(tool, signal.SIGKILL)
    # Its descriptors, the lock among them, go when it has ended, a moment
    # after the signal.
    deadline = time.time() + 30
    while not process_ended(tool):
        assert time.time() < deadline, "the tool did not end"
        time.sleep(0.01)
    assert orders_written(site) == ["C1"]

    assert single(site) == 125
    assert orders_written(site) == ["C1", "C2", "C3"]
    assert in_doubt(site) == ["C2"]
    [kept] = failed(imp)
    assert kept.read_text() == rows(["C1"])


# --- one importer per watched folder --------------------------------------------------------

def test_two_single_runs_at_once_write_every_row_once(site):
    (site / "import" / "a.csv").write_text(rows(["D1", "D2", "D3"]))
    first = start_single(site, STANDIN_SLEEP="0.3")
    second = start_single(site, STANDIN_SLEEP="0.3")
    codes = sorted([first.wait(timeout=60), second.wait(timeout=60)])
    assert codes == [0, 3]
    assert orders_written(site) == ["D1", "D2", "D3"]
    out = (site / "stdout.txt").read_text()
    assert out.count("another import of the watched folder is running; nothing was imported") == 1
    assert "cannot archive" not in log_text(site)


def test_single_run_while_the_service_imports_touches_nothing(tmp_path, fast_runner):
    service = Site(tmp_path, tool=fast_runner, runner_sleep=0.3)
    try:
        service.start()
        (service.watch / "a.csv").write_text(rows(["V1", "V2", "V3", "V4"]))
        wait_records(tmp_path, 1)
        alone = subprocess.run([str(PROGRAM), "single", "-run"], cwd=tmp_path, env=service.env,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        assert alone.returncode == 3, alone.stdout
        assert b"another import of the watched folder is running" in alone.stdout
        service.wait_archived(["a.csv"])
        assert service.stop() == 0
    finally:
        service.kill()
    assert [c[5] for c in service.calls()] == ["V1", "V2", "V3", "V4"]


def test_service_pass_waits_for_a_single_run_on_the_folder(tmp_path, fast_runner):
    service = Site(tmp_path, tool=fast_runner, runner_sleep=0.3)
    orders = [f"W{i:02}" for i in range(25)]
    (service.watch / "a.csv").write_text(rows(orders))
    alone = subprocess.Popen([str(PROGRAM), "single", "-run"], cwd=tmp_path, env=service.env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    try:
        wait_records(tmp_path, 1)
        service.start()
        service.wait_for("waiting for another import of ./import to end")
        assert alone.wait(timeout=30) == 0
        (service.watch / "b.csv").write_text(rows(["X1"]))
        service.wait_archived(["a.csv", "b.csv"])
        assert service.stop() == 0
    finally:
        alone.kill()
        service.kill()
    assert [c[5] for c in service.calls()] == orders + ["X1"]
