"""`lumeport status`, `status -json` and `status -check` against a working
folder in each state the service can be in: no state yet, idle, importing,
files in failed, the watched folder gone, stopped, and a state gone stale."""
import json
import pathlib
import shutil
import signal
import stat
import subprocess
import tempfile
import time

import pytest

from conftest import PROGRAM, SANITIZED, clean_env, demo_config, run, write_config
from service_site import HEADER, QUIET, Site, row

STATE = "lumeport-status.json"


def status(folder, *options):
    done = run(["status", *options], folder)
    return done.returncode, done.stdout.decode("utf-8")


def state_json(folder):
    code, out = status(folder, "-json")
    assert code == 0, out
    # Nothing before the object: a program reads it.
    assert out.startswith("{") and out.count("\n") == 1, out
    return json.loads(out)


def check(folder, *options):
    code, out = status(folder, "-check", *options)
    assert out.startswith("LUMEPORT ") and out.count("\n") == 1, out
    return code, out.rstrip("\n")


def perf(line):
    """The performance data after "|" as {label: value}."""
    data = line.split(" | ", 1)[1]
    return dict(item.split("=", 1) for item in data.split(" "))


def wait_state(site, accept, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if (site.folder / STATE).exists():
            s = state_json(site.folder)
            if accept(s):
                return s
        assert site.process.poll() is None, f"service ended early:\n{site.log()}"
        time.sleep(0.1)
    raise AssertionError(f"no such state in {timeout} s:\n{(site.folder / STATE).read_text()}")


@pytest.fixture
def site(tmp_path):
    s = Site(tmp_path)
    yield s
    s.kill()


def test_idle_service_then_stopped(site):
    site.start()
    s = wait_state(site, lambda s: True)
    assert s["service"] == {"installed": None, "running": True, "state": "running"}
    assert s["activity"] == "idle" and s["pid"] == site.process.pid
    assert 0 <= s["age"] <= 5 and s["now"] - s["written_at"] == s["age"]
    assert s["waiting"] == {"files": 0, "oldest_since": None}
    assert s["failed"] == {"set_aside": 0, "refused_rows": 0, "in_doubt": 0}
    assert s["outages"] == [] and s["last_import"] == {"file": "", "at": None}

    # No more for everyone to read than the log, which holds the same texts.
    assert stat.S_IMODE((site.folder / STATE).stat().st_mode) == 0o640

    code, out = status(site.folder)
    assert code == 0
    lines = out.splitlines()
    # After the banner, the state in lines.
    start = lines.index("service: running")
    body = lines[start:]
    assert body[1].startswith(f"state: written ") and body[1].endswith(f"by process {site.process.pid}")
    assert body[2].startswith("doing: idle since ")
    assert body[3:] == ["last pass: none yet", "last import: none yet",
                        "today: 0 rows written, 0 refused", "waiting: 0 files",
                        "ignored: 0 files", "failed: 0 files set aside, 0 files of refused rows, 0 files of rows in doubt",
                        'mails: off, "errormaillevel" in "global" of config.json is "none" or '
                        'missing', "outages: none", "last error: none"]

    code, line = check(site.folder)
    assert code == 0, line
    text, data = line.split(" | ")
    assert text == "LUMEPORT OK - idle, 0 files waiting, 0 rows today"
    values = perf(line)
    assert values.pop("'state_age'").endswith("s;;300;0")
    assert values == {"'waiting'": "0;;;0", "'oldest_waiting'": "0s;900;;0", "'failed'": "0;0;;0",
                      "'ignored'": "0;0;;0", "'rows_today'": "0;;;0", "'last_import_age'": "U",
                      "'outage'": "0s;0;900;0"}

    assert site.stop() == 0
    code, line = check(site.folder)
    assert code == 2
    assert line.startswith("LUMEPORT CRITICAL - the service is not running, ")
    assert state_json(site.folder)["service"]["running"] is False
    assert "service: not running" in status(site.folder)[1].splitlines()


def test_importing_shows_the_file_and_its_row_then_the_last_import(tmp_path):
    site = Site(tmp_path, runner_sleep=1.5)
    try:
        site.start()
        (site.watch / "slow.csv").write_text(HEADER + row("S1") + row("S2") + row("S3"))
        s = wait_state(site, lambda s: s["activity"] == "importing" and s["row"] == 2,
                       timeout=QUIET + 20)
        assert s["file"] == "import/slow.csv" and s["rows"] == 3
        # Claimed and in flight, so not waiting.
        assert s["waiting"] == {"files": 0, "oldest_since": None}
        assert s["today"]["rows_written"] == 1
        out = status(site.folder)[1]
        assert "doing: importing import/slow.csv since " in out and ", row 2 of 3\n" in out
        code, line = check(site.folder)
        assert code == 0
        assert line.startswith("LUMEPORT OK - importing import/slow.csv, row 2 of 3, ")

        # A pass that found the file still being written may have ended clean
        # before: wait for the pass that archived it.
        s = wait_state(site, lambda s: (s["last_import"] or {}).get("file") == "import/slow.csv",
                       timeout=20)
        assert s["last_pass"]["outcome"] == "clean"
        assert s["activity"] == "idle"
        assert s["today"] == {"date": s["today"]["date"], "rows_written": 3, "rows_refused": 0}
        code, line = check(site.folder)
        assert code == 0
        values = perf(line)
        assert values["'rows_today'"] == "3;;;0" and values["'waiting'"] == "0;;;0"
        assert values["'last_import_age'"].endswith("s")
        assert 0 <= int(values["'last_import_age'"][:-1]) <= 10
        out = status(site.folder)[1]
        assert "last import: import/slow.csv at " in out
        assert "today: 3 rows written, 0 refused" in out
        assert site.stop() == 0
    finally:
        site.kill()


def test_files_in_failed_warn(tmp_path):
    site = Site(tmp_path, STANDIN_REJECT="R2")
    try:
        site.start()
        (site.watch / "refused.csv").write_text(HEADER + row("R1") + row("R2"))
        (site.watch / "broken.csv").write_text("no header here\n")
        s = wait_state(site, lambda s: s["failed"]["refused_rows"] == 1
                       and s["failed"]["set_aside"] == 1, timeout=QUIET + 20)
        assert s["today"]["rows_written"] == 1 and s["today"]["rows_refused"] == 1
        assert s["last_error"]["text"] and s["last_error"]["at"] is not None
        code, line = check(site.folder)
        assert code == 1, line
        assert line.startswith("LUMEPORT WARNING - 2 in failed, ")
        assert perf(line)["'failed'"] == "2;0;;0"
        out = status(site.folder)[1]
        assert "failed: 1 files set aside, 1 files of refused rows, 0 files of rows in doubt" in out
        assert "last error: " in out and "last error: none" not in out
        assert site.stop() == 0
    finally:
        site.kill()


def test_watched_folder_outage_warns_then_is_critical_past_its_limit(site):
    site.start()
    wait_state(site, lambda s: True)
    shutil.rmtree(site.watch)
    s = wait_state(site, lambda s: s["outages"], timeout=10)
    (outage,) = s["outages"]
    assert outage["kind"] == "watched_folder" and outage["message"]
    assert s["now"] - outage["since"] <= 5
    code, line = check(site.folder)
    assert code == 1, line
    assert line.startswith("LUMEPORT WARNING - watched_folder outage for ")
    time.sleep(2)
    code, line = check(site.folder, "-outage=1s")
    assert code == 2, line
    assert "watched_folder outage for " in line
    assert "outage: watched_folder since " in status(site.folder)[1]
    assert site.stop() == 0


def write_state(folder, **fields):
    """A state file as a service would leave it, `fields` changed."""
    now = int(time.time())
    state = {"pid": 1, "written_at": now, "activity": "idle", "activity_since": now, "file": "",
             "row": 0, "rows": 0, "last_pass": {"at": None, "outcome": ""},
             "last_import": {"file": "", "at": None},
             "today": {"date": "2027-01-02", "rows_written": 0, "rows_refused": 0},
             "waiting": {"files": 0, "oldest_since": None},
             "failed": {"set_aside": 0, "refused_rows": 0, "in_doubt": 0}, "outages": [],
             "last_error": {"at": None, "text": ""}}
    state.update(fields)
    (folder / STATE).write_text(json.dumps(state))


# The fields as functions of the time the test runs, not of the time the
# table was collected, which may be minutes earlier in a long session.
@pytest.mark.parametrize("fields, options, code, begins", [
    (lambda now: {"written_at": now - 600}, (), 2,
     "LUMEPORT CRITICAL - the service is not running, state is 10m old"),
    (lambda now: {"waiting": {"files": 1, "oldest_since": now - 20 * 60}}, ("-waiting=30m",), 2,
     "LUMEPORT CRITICAL - the service is not running, 1 files waiting"),
    (lambda now: {}, ("-stale=later",), 3, "LUMEPORT UNKNOWN - invalid value \"later\" for -stale: "),
])
def test_check_of_a_state_left_behind(workdir, fields, options, code, begins):
    write_state(workdir, **fields(int(time.time())))
    got, line = check(workdir, *options)
    assert got == code, line
    assert line.startswith(begins), line


def test_an_idle_service_rewrites_its_state_at_least_every_minute(site):
    if SANITIZED:
        pytest.skip("the minute and more of waiting is left to the normal build")
    site.start()
    wait_state(site, lambda s: True)
    oldest = 0
    end = time.time() + 75
    while time.time() < end:
        s = state_json(site.folder)
        oldest = max(oldest, s["age"])
        assert s["service"]["running"]
        time.sleep(1)
    assert oldest <= 60
    assert check(site.folder)[0] == 0
    assert site.stop() == 0


def test_mails_without_a_server_are_off_and_no_outage(site):
    """The first start's config.json asks for a mail at every error and names
    no server: mails are off, said once, and an error is no outage."""
    write_config(site.folder, demo_config() | {"global": {"errormailto": ["ops@example.test"],
                                                          "errormaillevel": "error"}})
    site.start()
    (site.watch / "broken.csv").write_text("no header here\n")
    s = wait_state(site, lambda s: s["last_error"]["text"] and s["failed"]["set_aside"] == 1,
                   timeout=QUIET + 20)
    assert s["outages"] == []
    assert s["mail"] == {"on": False, "off_because": 'no SMTP server configured ("smtphost" in '
                                                     '"global" of config.json)'}
    code, line = check(site.folder, "-outage=0s")
    assert code == 1 and "mail_server" not in line, line
    assert 'mails: off, no SMTP server configured' in status(site.folder)[1]
    assert not [m for _, _, m in site.entries(level="WARNING") if "mail" in m]
    said = [m for _, _, m in site.entries(level="INFO") if "mail" in m]
    assert said == ['error mails are off: no SMTP server configured ("smtphost" in "global" of '
                      'config.json); errors are only logged']
    assert site.stop() == 0


def test_a_start_that_fails_leaves_its_failure_as_the_last_error(workdir):
    write_state(workdir, last_error={"at": int(time.time()) - 3600, "text": "an old, unrelated error"})
    write_config(workdir, demo_config(kuser=0))
    done = run(["service", "-run"], workdir)
    assert done.returncode == 4, done.stdout
    s = state_json(workdir)
    assert s["kept_by"] == "service" and s["pid"] != 1
    assert "kuser" in s["last_error"]["text"], s["last_error"]
    code, line = check(workdir)
    assert code == 2 and line.startswith("LUMEPORT CRITICAL - the service is not running, "), line


def test_a_second_service_in_the_folder_ends_at_once_and_writes_nothing(site):
    site.start()
    first = wait_state(site, lambda s: True)
    started = len(site.entries(text="log started for version"))
    done = run(["service", "-run"], site.folder, env=site.env)
    assert done.returncode == 8, done.stdout
    assert done.stdout.decode() == (f"another Lumeport service runs in {site.folder}; this one "
                                    "ends and changes nothing\n")
    # Not even the start of its log: the first service's log and state are its own.
    assert len(site.entries(text="log started for version")) == started
    assert state_json(site.folder)["pid"] == first["pid"] == site.process.pid
    code, line = check(site.folder)
    assert code == 0, line
    assert site.stop() == 0
    # Once the first has ended, a service may start here again.
    site.start()
    assert site.stop() == 0


NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def test_a_lock_anyone_may_take_does_not_make_a_stopped_service_look_alive():
    """The mark of the running service is a lock that only the service's
    account can take: an ordinary user who holds a lock on the working
    folder, or tries the mark itself, makes a stopped service look alive to
    no one."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix="lumeport-site-"))
    folder.chmod(0o755)
    site = Site(folder)
    holder = None
    try:
        site.start()
        wait_state(site, lambda s: s["service"]["running"])
        denied = subprocess.run([*NOBODY, "flock", "--nonblock", str(folder / ".tmp" / "service.lock"),
                                 "true"], capture_output=True)
        assert denied.returncode != 0 and b"Permission denied" in denied.stderr, denied
        assert site.stop() == 0
        holder = subprocess.Popen([*NOBODY, "flock", "--exclusive", str(folder), "sleep", "60"])
        # The holder's lock is taken before the check.
        deadline = time.time() + 10
        while subprocess.run(["flock", "--nonblock", "--shared", str(folder), "true"]).returncode == 0:
            assert time.time() < deadline, "nobody's lock was never taken"
            time.sleep(0.05)
        code, line = check(folder)
        assert code == 2, line
        assert line.startswith("LUMEPORT CRITICAL - the service is not running, "), line
        assert state_json(folder)["service"]["running"] is False
    finally:
        if holder:
            holder.kill()
            holder.wait()
        site.kill()
        shutil.rmtree(folder, ignore_errors=True)


def test_a_work_area_that_is_not_its_own_is_one_error_and_an_outage_until_mended(site, tmp_path):
    """Whoever may write the watched folder put a link where the work area
    belongs: every pass is refused, with one Error that says what to do, and
    the state shows an outage until the link is gone."""
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (site.watch / ".lumeport").symlink_to(elsewhere, target_is_directory=True)
    site.start()
    (site.watch / "a.csv").write_text(HEADER + row("A1"))
    s = wait_state(site, lambda s: any(o["kind"] == "work_area" for o in s["outages"]))
    [outage] = [o for o in s["outages"] if o["kind"] == "work_area"]
    assert outage["message"].endswith(".lumeport is a link, which is not followed"), outage
    code, line = check(site.folder)
    assert code == 1 and "work_area outage for " in line, line
    # A later pass is refused as well, told as the same problem again.
    (site.watch / "b.csv").write_text(HEADER + row("B1"))
    site.wait_for("its work area is not safe to use", count=2)
    errors = site.entries(level="ERROR", text="its work area is not safe to use")
    assert len(errors) == 1, errors
    assert errors[0][2].endswith("; nothing is imported until it is removed or renamed, so that "
                                 "Lumeport can make its own"), errors
    # Mended: the next pass imports what waits and ends the outage.
    (site.watch / ".lumeport").unlink()
    (site.watch / "c.csv").write_text(HEADER + row("C1"))
    wait_state(site, lambda s: not s["outages"] and s["waiting"]["files"] == 0
               and s["last_pass"]["outcome"] == "clean", timeout=60)
    assert site.orders() == ["A1", "B1", "C1"]
    assert list(elsewhere.iterdir()) == []
    assert site.entries(level="INFO", text="can be used again")


def test_a_linked_archive_is_one_error_per_claim_and_its_files_are_counted_waiting(site, tmp_path):
    """archive swapped for a link: each claimed file's Error comes once (and
    its mail with it), the later passes that meet it again warn, and the
    files count as waiting."""
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (site.watch / "archive").symlink_to(elsewhere, target_is_directory=True)
    site.start()
    (site.watch / "a.csv").write_text(HEADER + row("A1"))
    site.wait_for("that folder is a link or junction")
    (site.watch / "b.csv").write_text(HEADER + row("B1"))
    # The next pass meets a.csv's claim again, then claims b.csv.
    site.wait_for("that folder is a link or junction", count=3)
    errors = [e[2] for e in site.entries(level="ERROR", text="that folder is a link or junction")]
    assert sorted(e.split(" into ")[0] for e in errors) == ["cannot move import/a.csv",
                                                             "cannot move import/b.csv"], errors
    again = site.entries(level="WARNING", text="cannot move import/a.csv into import/archive")
    assert again and again[0][2].endswith(" (again)"), again
    wait_state(site, lambda s: s["waiting"]["files"] == 2 and s["last_pass"]["outcome"] == "incomplete")
    assert list(elsewhere.iterdir()) == []
