"""service -run end to end: the built program watches ./import with the real
quiet time of 5 s and a recording stand-in for the ERP write tool.

Every case is a scenario that starts its own service in its own folder; the
scenarios run side by side (most of their time is waiting for quiet times),
and each test reports the outcome of one of them."""
import concurrent.futures
import os
import shutil
import signal
import time

import pytest

from conftest import PROGRAM, SANITIZED, claimed, sanitizer_reports_of
from service_site import HEADER, QUIET, SLACK, Site, row

SCENARIOS = {}
# A spurious further pass would come a quiet time after the event that
# caused it: a check that no pass followed waits at least that long.
AFTERWARDS = QUIET + 1


def scenario(**site_options):
    def register(fn):
        SCENARIOS[fn.__name__] = (fn, site_options)
        return fn
    return register


@scenario()
def slow_write_gives_one_pass_after_the_last_write_logged_with_create(site):
    site.start()
    with open(site.watch / "slow.csv", "w") as f:
        f.write(HEADER)
        f.flush()
        for i in range(8):
            time.sleep(1)
            f.write(row(f"S{i}"))
            f.flush()
        last = time.time()
    site.wait_archived(["slow.csv"])
    time.sleep(AFTERWARDS)
    events = site.watcher_events()
    assert [msg for _, msg in events] == ['CREATE        "import/slow.csv"'], site.log()
    assert events[0][0] >= last + QUIET - SLACK
    assert site.orders() == [f"S{i}" for i in range(8)]
    assert len(site.imports("slow.csv")) == 1


@scenario()
def written_as_tmp_then_renamed_is_imported(site):
    site.start()
    (site.watch / "orders.tmp").write_text(HEADER + row("R1") + row("R2"))
    os.rename(site.watch / "orders.tmp", site.watch / "orders.csv")
    site.wait_archived(["orders.csv"])
    time.sleep(AFTERWARDS)
    assert 'CREATE        "import/orders.csv"' in [msg for _, msg in site.watcher_events()]
    assert site.orders() == ["R1", "R2"]
    assert len(site.imports("orders.csv")) == 1


@scenario()
def three_files_at_once_are_each_imported_and_archived_once(site):
    site.start()
    for name, orders in (("a.csv", ["A1", "A2"]), ("b.csv", ["B1"]), ("c.csv", ["C1", "C2", "C3"])):
        (site.watch / name).write_text(HEADER + "".join(row(o) for o in orders))
    site.wait_archived(["a.csv", "b.csv", "c.csv"])
    time.sleep(AFTERWARDS)
    assert site.orders() == ["A1", "A2", "B1", "C1", "C2", "C3"]
    for name in ("a.csv", "b.csv", "c.csv"):
        assert site.archived(name) == 1
        assert len(site.imports(name)) == 1
    assert not list(site.watch.glob("*.csv"))


@scenario()
def deleting_a_file_or_creating_a_subfolder_gives_no_pass(site):
    (site.watch / "note.txt").write_text("not an import file\n")
    site.start()
    (site.watch / "note.txt").unlink()
    (site.watch / "sub").mkdir()
    (site.watch / "sub" / "inner.csv").write_text(HEADER + row("X1"))
    time.sleep(QUIET + 2)
    assert site.watcher_events() == []
    # Every pass creates the archive folder first.
    assert not (site.watch / "archive").exists()
    assert site.calls() == []
    assert site.stop(signal.SIGTERM) == 0


# The watched folder is tried again every 30 s.
RETRY = 30.0


@scenario(watch_folder=False)
def missing_watch_folder_is_tried_again_until_it_is_there(site):
    site.start(watching=False)
    site.wait_for("cannot add directory „./import“ to watcher: No such file or directory")
    errors = site.entries(component="watcher", text="cannot add directory")
    assert errors[0][1] == "ERROR"
    if SANITIZED:
        assert site.stop(signal.SIGTERM) == 0
        pytest.skip("the minute of waiting for the folder is left to the normal build")
    # A network share that comes some time after the service.
    time.sleep(40)
    site.watch.mkdir()
    (site.watch / "x.csv").write_text(HEADER + row("X1"))
    site.wait_archived(["x.csv"], timeout=RETRY + QUIET + 15)
    assert site.orders() == ["X1"]
    # One error for the whole outage, one line when watching begins.
    assert len(site.entries(level="ERROR")) == 1, site.log()
    (started,) = site.entries(component="watcher", text="watching ./import for file creation again")
    assert started[1] == "INFO"
    assert started[0] - errors[0][0] >= RETRY - 1
    # From then on its events count.
    (site.watch / "y.csv").write_text(HEADER + row("Y1"))
    site.wait_archived(["y.csv"])
    assert site.stop(signal.SIGTERM) == 0


@scenario()
def watch_folder_removed_while_watched_is_watched_again(site):
    site.start()
    shutil.rmtree(site.watch)
    site.wait_for("cannot watch ./import any more, it is tried again every 30 s")
    if SANITIZED:
        assert site.stop(signal.SIGTERM) == 0
        pytest.skip("the half minute of waiting for the folder is left to the normal build")
    site.watch.mkdir()
    (site.watch / "z.csv").write_text(HEADER + row("Z1"))
    site.wait_archived(["z.csv"], timeout=RETRY + QUIET + 15)
    assert site.orders() == ["Z1"]
    assert len(site.entries(level="ERROR")) == 1, site.log()
    assert site.stop(signal.SIGTERM) == 0


@scenario()
def csv_name_in_other_letter_case_is_left_alone_with_one_warning(site):
    site.start()
    (site.watch / "X.CSV").write_text(HEADER + row("X1"))
    site.wait_for("import/X.CSV is not imported")
    (site.watch / "a.csv").write_text(HEADER + row("A1"))
    site.wait_archived(["a.csv"])
    warnings = site.entries(component="importer", text="X.CSV is not imported")
    assert [(level, message) for _, level, message in warnings] == [
        ("WARNING", 'import/X.CSV is not imported: only names ending in ".csv" in lower case are')]
    assert (site.watch / "X.CSV").exists()
    assert site.orders() == ["A1"]
    assert site.stop(signal.SIGTERM) == 0


def assert_clean_stop(site):
    messages = [msg for _, _, msg in site.entries()]
    assert messages.index("starting service") < messages.index(
        "stop watching ./import for file creation") < messages.index("stopping service")
    assert messages.count("stopping service") == 1
    assert messages[-1] == "stopping service"
    assert b"service manager" in (site.folder / "stdout.txt").read_bytes()


@scenario()
def interrupt_ends_with_exit_code_0(site):
    site.start()
    assert site.stop(signal.SIGINT) == 0
    assert_clean_stop(site)


@scenario()
def termination_ends_with_exit_code_0(site):
    site.start()
    assert site.stop(signal.SIGTERM) == 0
    assert_clean_stop(site)


@scenario()
def a_second_signal_while_stopping_has_no_effect(site):
    site.start()
    assert site.stop(signal.SIGINT, signal.SIGTERM, signal.SIGINT) == 0
    assert_clean_stop(site)


@scenario(runner_sleep=3)
def a_stop_during_a_pass_lets_the_row_finish_and_leaves_the_file_claimed(site):
    site.start()
    (site.watch / "a.csv").write_text(HEADER + row("A1") + row("A2"))
    site.wait_for("running import of A1")
    assert site.stop(signal.SIGTERM) == 0
    assert_clean_stop(site)
    # The row in flight was written; the next one never started.
    assert site.orders() == ["A1"]
    assert not site.entries(text="running import of A2")
    assert "a.csv" in claimed(site.watch)


@scenario()
def a_file_present_at_start_is_imported_after_the_quiet_time(site):
    (site.watch / "waiting.csv").write_text(HEADER + row("W1") + row("W2"))
    site.start()
    watching = site.entries(text="start watching")[0][0]
    site.wait_archived(["waiting.csv"])
    time.sleep(AFTERWARDS)
    imports = site.imports("waiting.csv")
    assert len(imports) == 1
    assert imports[0] >= watching + QUIET - SLACK
    assert site.orders() == ["W1", "W2"]
    assert site.entries(text="import pass for files present at start of watching ./import")


@scenario()
def a_file_still_being_written_waits_for_its_own_quiet_time(site):
    site.start()
    with open(site.watch / "slow.csv", "w") as f:
        f.write(HEADER + row("S0"))
        f.flush()
        time.sleep(1)
        (site.watch / "fast.csv").write_text(HEADER + row("F1"))
        for i in range(1, 10):
            time.sleep(1)
            f.write(row(f"S{i}"))
            f.flush()
        last = time.time()
    site.wait_archived(["fast.csv", "slow.csv"])
    time.sleep(AFTERWARDS)
    fast, slow = site.imports("fast.csv"), site.imports("slow.csv")
    assert len(fast) == 1 and len(slow) == 1
    # fast.csv's pass ran while slow.csv was still being written, and left it.
    assert fast[0] < last - 1
    assert slow[0] >= last + QUIET - SLACK
    assert site.orders() == ["F1"] + [f"S{i}" for i in range(10)]


@scenario(runner_sleep=1)
def passes_never_overlap(site):
    site.start()
    (site.watch / "a.csv").write_text(HEADER + row("A1") + row("A2") + row("A3"))
    time.sleep(2)
    (site.watch / "b.csv").write_text(HEADER + row("B1") + row("B2"))
    b_written = time.time()
    time.sleep(2)
    (site.watch / "c.csv").write_text(HEADER + row("C1"))
    site.wait_archived(["a.csv", "b.csv", "c.csv"], timeout=40)
    time.sleep(AFTERWARDS)
    runs = site.runs()
    assert len(runs) == 6
    for (_, end), (start, _) in zip(runs, runs[1:]):
        assert start >= end, runs
    # b.csv's countdown ran out during a.csv's pass; its pass came after it.
    assert site.imports("b.csv")[0] >= b_written + QUIET - SLACK
    assert site.orders() == ["A1", "A2", "A3", "B1", "B2", "C1"]


@pytest.fixture(scope="module")
def outcomes(tmp_path_factory):
    if not PROGRAM.exists():
        pytest.fail(f"program not built: {PROGRAM}")

    def play(name, folder):
        fn, options = SCENARIOS[name]
        site = Site(folder, **options)
        try:
            fn(site)
            if site.process and not site.stopped:
                # Ended by SIGKILL below: until then it must not have ended
                # on its own (a crash, a sanitizer's halt).
                code = site.process.poll()
                assert code is None, f"the service ended on its own with exit code {code}"
        finally:
            site.kill()
            # The scenarios run before any test's own check of the report
            # folder: each looks for its service's reports itself.
            reports = sanitizer_reports_of(site.process.pid) if site.process else []
            if reports:
                raise AssertionError("sanitizer report from the service:\n" + "\n".join(reports))

    # mktemp is not safe from several threads: the folders come first.
    folders = {name: tmp_path_factory.mktemp(name[:40]) for name in SCENARIOS}
    with concurrent.futures.ThreadPoolExecutor(len(SCENARIOS)) as pool:
        futures = {name: pool.submit(play, name, folders[name]) for name in SCENARIOS}
        return {name: future.exception() for name, future in futures.items()}


@pytest.mark.parametrize("name", list(SCENARIOS))
def test_service(outcomes, name):
    failure = outcomes[name]
    if failure is not None:
        raise failure
