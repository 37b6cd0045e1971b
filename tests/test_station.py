"""A packing station that appends a row per parcel to its day's file: each
pass claims the file, so the station's next append makes a new file without
a header row under the same name. Such a file is read with the header of the
file of that name claimed in the last 24 hours, when its rows have as many
fields; any other file without the key columns is set aside, with an error
that names this case."""
import json
import re
import time

import pytest

from conftest import (SANITIZED, WORK_AREA, claimed, clean_env, demo_config, install_tool, log_text,
                      run, write_config)
from service_site import HEADER, QUIET, Site

APPEND_EVERY = 8  # seconds between two parcels: more than the quiet time


def parcel(n):
    return f"P-{n};T{n};DHL Paket;\n"


@pytest.mark.skipif(SANITIZED, reason="a minute of waits between appends; the normal build runs it")
def test_a_station_appending_to_its_day_file_loses_no_parcel(tmp_path):
    site = Site(tmp_path).start()
    try:
        day_file = site.watch / "tag-2027-01-03.csv"
        for n in range(1, 6):
            # The station's way: open for appending (creating the file when it
            # is gone), write one parcel, close; the first write has the header.
            with open(day_file, "a", encoding="utf-8") as station:
                station.write((HEADER if n == 1 else "") + parcel(n))
            # Taken and written before the next parcel comes.
            site.wait_for("is archived as", timeout=QUIET + 30, count=n)
            if n < 5:
                time.sleep(APPEND_EVERY - QUIET)
        assert site.orders() == [f"P-{n}" for n in range(1, 6)]
        assert not (site.watch / "failed").exists() or not list((site.watch / "failed").iterdir())
        continued = site.entries("importer", "has no header row: it continues the file of that "
                                 "name claimed at ", level="INFO")
        assert len(continued) == 4, site.log()
        assert all(m.endswith("and is read with that file's header, "
                              "Order;Tracking;cVersandInformationen;cVersandDatum")
                   for _, _, m in continued)
        assert not site.entries(level="ERROR"), site.log()
    finally:
        assert site.stop() == 0


@pytest.fixture
def single_site(workdir):
    from test_import import STANDIN
    return install_tool(workdir, STANDIN)


def single(site, **env):
    """The run's result and the orders and dates it wrote."""
    record = site / "calls.jsonl"
    result = run(["single", "-run"], site, env=clean_env(STANDIN_RECORD=str(record), **env))
    calls = [json.loads(l) for l in record.read_text().splitlines()] if record.exists() else []
    record.unlink(missing_ok=True)
    return result, [(c["args"] if isinstance(c, dict) else c)[5:7] for c in calls]


def errors(site):
    return [l for l in log_text(site).splitlines() if l.startswith("ERROR")]


def test_files_without_a_header_row_are_read_with_the_header_of_their_name_or_set_aside(single_site):
    site, imp = single_site, single_site / "import"
    (imp / "tag.csv").write_text(HEADER + parcel(1))
    result, written = single(site)
    assert result.returncode == 0 and len(written) == 1

    # The station's next parcels, in a new file of the same name.
    (imp / "tag.csv").write_text(parcel(2) + parcel(3))
    result, written = single(site)
    assert result.returncode == 0, result.stdout
    assert [w[0] for w in written] == ["P-2", "P-3"]
    assert re.search(r"^INFO +\(importer\): \S+ \S+ import/tag.csv has no header row: it continues "
                     r"the file of that name claimed at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d and is read "
                     r"with that file's header, Order;Tracking;cVersandInformationen;cVersandDatum$",
                     log_text(site), re.M)
    # Only the rows that follow a header (none here) would be kept refused.
    assert not (imp / "failed").exists()

    # Fewer fields than that header, and a name never claimed: set aside,
    # each with why it is no continuation.
    (imp / "tag.csv").write_text("P-4;T4\n")
    (imp / "nie.csv").write_text(parcel(5))
    result, written = single(site)
    assert result.returncode == 125 and written == []
    told = errors(site)
    assert any("cannot read csv file import/tag.csv: the header row has no columns \"Order\" and "
               "\"Tracking\"; its first row is no header row, and its 2 fields do not match the 4 "
               "columns of the header of the file of that name claimed at " in e for e in told), told
    assert any("cannot read csv file import/nie.csv: the header row has no columns \"Order\" and "
               "\"Tracking\"; its first row is no header row, and no file of that name was claimed "
               "in the last 24 hours whose header it could continue (a station that adds rows to "
               "its file must write each file whole under another name and then rename it); it is "
               "set aside as import/failed/" in e for e in told), told

    # A day later the name's header serves no more.
    record = imp / WORK_AREA / "headers"
    day_before = int(time.time()) - 24 * 3600 - 60
    record.write_text("".join(
        json.dumps({**json.loads(line), "at": day_before}) + "\n"
        for line in record.read_text().splitlines()))
    (imp / "tag.csv").write_text(parcel(6))
    result, written = single(site)
    assert result.returncode == 125 and written == []
    assert "import/tag.csv: the header row has no columns \"Order\" and \"Tracking\"; its first " \
        "row is no header row, and no file of that name was claimed in the last 24 hours" \
        in errors(site)[-1]
    assert claimed(imp) == {}


def test_a_claim_read_with_an_earlier_header_keeps_it_after_the_record_is_gone(workdir,
                                                                                fast_runner):
    """A claim left by a pass that stopped in the middle (the ERP not
    answering, a crash) is read again with the header it began with, however
    late: its rows are counted under that header."""
    site, imp = install_tool(workdir, fast_runner), workdir / "import"
    write_config(site, demo_config(slowrowseconds=1, stuckrowseconds=2))
    (imp / "tag.csv").write_text(HEADER + parcel(1))
    assert single(site)[0].returncode == 0
    (imp / "tag.csv").write_text(parcel(2) + parcel(3) + parcel(4))
    # P-3 gets no answer: its tool is ended, the file stays claimed.
    result, written = single(site, STANDIN_ACTIONS="P-3=hang")
    assert result.returncode == 125
    assert [w[0] for w in written] == ["P-2"]  # a hung tool records nothing
    [kept] = claimed(imp).values()
    assert (kept.parent / "header").exists()
    (imp / WORK_AREA / "headers").unlink()
    result, written = single(site)
    assert result.returncode == 0, result.stdout
    assert [w[0] for w in written] == ["P-3", "P-4"]
    assert claimed(imp) == {}
    assert not (imp / "failed").exists()
