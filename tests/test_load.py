"""Load on the running service: 1,000 files dropped at once into the watched
folder, then 10 files a second for a minute, each file written the way a
slow writer does, in two steps. Every row reaches the ERP write tool (the
compiled recording stand-in) exactly once, every file ends in the archive,
no two runs of the tool overlap (passes never do), and the log holds no
error."""
import collections
import time

import pytest

from service_site import HEADER, QUIET, Site

ROWS_PER_FILE = 3


def orders_of(name):
    return [f"{name[:-4]}-{n}" for n in range(1, ROWS_PER_FILE + 1)]


def rows(orders):
    return "".join(f"{order};T-{order};DHL Paket;01.02.2024\n" for order in orders)


def wait_until_imported(site, names, timeout):
    """Waits until the watched folder holds no import file and every name is
    in the archive; gives the seconds it took."""
    started = time.monotonic()
    while time.monotonic() - started < timeout:
        left = [p for p in site.watch.glob("*.csv")]
        archive = site.watch / "archive"
        if not left and archive.exists() and len(list(archive.iterdir())) >= len(names):
            return time.monotonic() - started
        assert site.process.poll() is None, f"service ended:\n{site.log()[-3000:]}"
        time.sleep(0.2)
    raise AssertionError(f"not imported within {timeout} s: {len(left)} files left")


def assert_each_row_once(site, names):
    expected = collections.Counter(o for name in names for o in orders_of(name))
    got = collections.Counter(call[5] for call in site.calls())
    missing = expected - got
    doubled = {o: n for o, n in got.items() if n > 1}
    assert not missing and not doubled and got == expected, (
        f"missing {sorted(missing)[:20]}, doubled {sorted(doubled)[:20]}")

    archived = collections.Counter()
    for path in (site.watch / "archive").iterdir():
        archived[path.name.split("-", 3)[3]] += 1
    assert archived == collections.Counter(names)
    assert list(site.watch.glob("*.csv")) == []
    assert not (site.watch / "failed").exists()

    runs = site.runs()
    overlaps = [(a, b) for a, b in zip(runs, runs[1:]) if b[0] < a[1]]
    assert overlaps == [], overlaps[:5]
    errors = [e for e in site.entries() if e[1] == "ERROR"]
    assert errors == [], errors[:5]


@pytest.fixture
def service(tmp_path, fast_runner):
    site = Site(tmp_path, tool=fast_runner)
    site.start()
    yield site
    site.kill()


def test_a_thousand_files_dropped_at_once(service):
    names = [f"drop{i:04}.csv" for i in range(1000)]
    for name in names:
        (service.watch / name).write_text(HEADER + rows(orders_of(name)))
    took = wait_until_imported(service, names, timeout=600)
    # Any pass still due would find nothing left to import twice.
    time.sleep(QUIET + 1)
    assert service.stop() == 0
    print(f"1000 files, {1000 * ROWS_PER_FILE} rows: all archived {took:.1f} s after the drop")
    assert_each_row_once(service, names)


def test_ten_files_a_second_for_a_minute(service):
    names = []
    started = time.monotonic()
    for second in range(60):
        for n in range(10):
            name = f"s{second:02}-{n}.csv"
            orders = orders_of(name)
            with open(service.watch / name, "w") as f:
                f.write(HEADER + rows(orders[:1]))
                f.flush()
                time.sleep(0.01)
                f.write(rows(orders[1:]))
            names.append(name)
        time.sleep(max(0.0, started + second + 1 - time.monotonic()))
    took = wait_until_imported(service, names, timeout=600)
    time.sleep(QUIET + 1)
    assert service.stop() == 0
    print(f"600 files, {600 * ROWS_PER_FILE} rows in 60 s: all archived {took:.1f} s "
          f"after the last drop")
    assert_each_row_once(service, names)
