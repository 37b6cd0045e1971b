"""The carried ERP write tool kept from file to file and from pass to pass,
under mono against a library that books each record with the process id of
the tool that wrote it: how many tool processes wrote which rows, and what
becomes of the rows when the tool dies between files or in a row."""
import re
import signal
import subprocess
import time

import pytest

from conftest import SANITIZED, claimed, log_text
from test_import_tool import (HEADER, Erp, booked_orders, start_service, tool_processes,
                              wait_for_log, wait_for_the_slow_row, wait_until_ended)
from erptool.site import Libraries


@pytest.fixture(scope="module")
def libraries(tmp_path_factory):
    return Libraries(tmp_path_factory.mktemp("libraries"))


@pytest.fixture
def site(tmp_path, libraries):
    return Erp(tmp_path, libraries.faulty("HANG_ON_HANG"))


def drop(site, name, orders):
    (site.folder / "import" / name).write_text(
        HEADER + "".join(f"{o};T-{o};i;05.03.2024\n" for o in orders))


def bookings(site):
    """(order, process id of the tool) of every record booked."""
    return [tuple(r) for r in site.ledger() or []]


def archived(site):
    folder = site.folder / "import" / "archive"
    if not folder.is_dir():
        return []
    return sorted(re.sub(r"^\d{4}-\d\d-\d\dT\d{6}-", "", p.name) for p in folder.glob("*.csv"))


def wait_archived(site, names, service, timeout=90):
    deadline = time.monotonic() + timeout
    while not set(names) <= set(archived(site)):
        assert service.poll() is None, log_text(site.folder)
        assert time.monotonic() < deadline, f"{names} not archived:\n{log_text(site.folder)}"
        time.sleep(0.05)


def stop(service):
    service.send_signal(signal.SIGTERM)
    assert service.wait(timeout=60) == 0


def test_one_tool_writes_the_files_of_a_pass_in_order(site):
    for name, order in (("a.csv", "A1"), ("b.csv", "B1"), ("c.csv", "C1")):
        drop(site, name, [order, order + "x"])
    done = site.single()
    assert done.returncode == 0, done.stdout
    booked = bookings(site)
    assert [o for o, _ in booked] == ["A1", "A1x", "B1", "B1x", "C1", "C1x"]
    assert len({pid for _, pid in booked}) == 1, booked
    # The pass's end is the tool's end.
    assert tool_processes(site.folder) == {}


def test_the_service_keeps_one_tool_from_pass_to_pass_and_ends_it_at_a_stop(site):
    service = start_service(site)
    try:
        wait_for_log(site.folder, "start watching ./import", service)
        for name, order in (("a.csv", "A1"), ("b.csv", "B1"), ("c.csv", "C1")):
            drop(site, name, [order])
            wait_archived(site, [name], service)
        booked = bookings(site)
        assert [o for o, _ in booked] == ["A1", "B1", "C1"]
        assert len({pid for _, pid in booked}) == 1, booked
        # It waits for the next file: a stop ends it with the service.
        tools = list(tool_processes(site.folder))
        assert tools == [booked[0][1]]
        stop(service)
    finally:
        service.kill()
    wait_until_ended(tools, timeout=5)
    log = log_text(site.folder)
    assert "may have been written" not in log and "[ERROR]" not in log, log


def test_a_tool_killed_between_files_or_in_a_row_is_followed_by_a_new_one(site):
    service = start_service(site)
    try:
        wait_for_log(site.folder, "start watching ./import", service)
        drop(site, "a.csv", ["A1"])
        wait_archived(site, ["a.csv"], service)
        first = bookings(site)[0][1]
        # Between two files: the next file's row goes to a new tool, and no
        # row is lost or said to be unwritten.
        assert list(tool_processes(site.folder)) == [first]
        subprocess.run(["kill", "-KILL", str(first)], check=True)
        wait_until_ended([first])
        drop(site, "b.csv", ["B1"])
        wait_archived(site, ["b.csv"], service)
        second = bookings(site)[1][1]
        assert second != first
        # In a row: the row is in doubt, named, and written again by the
        # next pass with a new tool, once.
        drop(site, "c.csv", ["slow", "C2"])
        finish_row = wait_for_the_slow_row(site, service)
        subprocess.run(["kill", "-KILL", str(second)], check=True)
        # The next tool writes it at once.
        finish_row()
        wait_for_log(site.folder, "may have been written into the ERP", service)
        assert list(claimed(site.folder / "import")) == ["c.csv"]
        drop(site, "d.csv", ["D1"])
        wait_archived(site, ["c.csv", "d.csv"], service)
        stop(service)
    finally:
        service.kill()
    orders = [o for o, _ in bookings(site)]
    assert orders[:2] == ["A1", "B1"] and sorted(orders[2:]) in (
        ["C2", "D1", "slow"], ["C2", "D1", "slow", "slow"]), orders
    log = log_text(site.folder)
    assert log.count("check the ERP for a double record of order slow") >= 1
    # No row was left unwritten for want of a tool.
    assert "the file stays and is imported by a later pass" not in log, log


@pytest.mark.skipif(SANITIZED, reason="waits out the idle time of a minute; the normal build runs it")
def test_the_service_ends_its_tool_after_a_minute_without_files(site):
    service = start_service(site)
    try:
        wait_for_log(site.folder, "start watching ./import", service)
        drop(site, "a.csv", ["A1"])
        wait_archived(site, ["a.csv"], service)
        tool = bookings(site)[0][1]
        assert list(tool_processes(site.folder)) == [tool]
        wait_until_ended([tool], timeout=120)
        # The folder is free again: a single -run beside the service imports.
        drop(site, "b.csv", ["B1"])
        other = site.single()
        assert other.returncode == 0, other.stdout
        assert [o for o, _ in bookings(site)] == ["A1", "B1"]
        stop(service)
    finally:
        service.kill()
