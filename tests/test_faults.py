"""Faults end to end with the built program: a log that cannot be written, an
ERP write tool that crashes, hangs or floods its output, a mail server that
never answers, very large import files, odd file names and a config.json of
garbage. Whatever happens, no row may be lost and the program must not fall
over.

The ERP write tool is the compiled recording stand-in (standins/runner.c).
The import of a one-million-row file runs only with LUMEPORT_HEAVY_TESTS=1.
"""
import concurrent.futures
import ctypes
import datetime
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import threading
import time

import pytest

from conftest import (MAILS_OFF, PROGRAM, SANITIZED, WORK_AREA, claimed, clean_env, demo_config,
                      install_tool, journals, local_dates, log_text, read_records, run, visible,
                      write_config)
from service_site import HEADER, Site, assert_tool_ended, process_alive
from test_errormail import certs, mail_config, parse, smtp_server  # noqa: F401 (fixtures)
from test_event_log import Syslog

HEAVY = os.environ.get("LUMEPORT_HEAVY_TESTS") == "1"
MIB = 1 << 20


@pytest.fixture
def site(workdir, fast_runner):
    """The working folder with the compiled stand-in as the ERP write tool."""
    return install_tool(workdir, fast_runner)


class Finished:
    """A finished run of the program: exit code, output and peak memory."""

    def __init__(self, code, stdout, peak_rss, seconds, records):
        self.code, self.stdout, self.peak_rss, self.seconds = code, stdout, peak_rss, seconds
        self.records = records

    @property
    def orders(self):
        return [r["args"][5] for r in self.records]


def single(folder, timeout=300, prefix=(), **env):
    """Runs `single -run` (after the command `prefix`, which runs it) and
    measures the program's peak resident memory (the kernel's high-water
    mark, taken when the process is reaped: the largest of the program and
    the children it reaped)."""
    record = folder / "calls.jsonl"
    out_path = folder / "stdout.txt"
    started = time.monotonic()
    with open(out_path, "wb") as out:
        process = subprocess.Popen([*prefix, str(PROGRAM), "single", "-run"], cwd=folder,
                                   env=clean_env(STANDIN_RECORD=str(record), **env),
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() - started > timeout:
            process.kill()
            process.wait()
            raise AssertionError(f"the program did not end within {timeout} s")
        time.sleep(0.05)
    process.returncode = os.waitstatus_to_exitcode(status)
    return Finished(process.returncode, out_path.read_bytes(), usage.ru_maxrss * 1024,
                    time.monotonic() - started, read_records(record))


def archived(folder):
    archive = folder / "import" / "archive"
    return sorted(p.name for p in archive.iterdir()) if archive.exists() else []


def left_in_watch_folder(folder):
    watch = folder / "import"
    return sorted(p.name for p in watch.iterdir() if p.name not in ("archive", "failed", WORK_AREA)) \
        + sorted(claimed(watch))


def refused_rows(folder):
    """The rows kept in failed/ for another try, without their header."""
    return sorted(line for p in (folder / "import" / "failed").glob("*.refused-*.csv")
                  for line in p.read_text().splitlines()[1:])


# The stand-in is a tool of one's own: each start names it in one warning,
# which belongs to the set-up, not to the fault a test makes.
STANDIN_WARNING = "receives the ERP password as an argument"


def log_lines(folder, level):
    return [line for line in log_text(folder).splitlines()
            if line.startswith(level) and STANDIN_WARNING not in line and MAILS_OFF not in line]


# --- the log cannot be written ------------------------------------------------------------

def block_log(folder, how):
    log = folder / "log"
    if how == "log folder is a file":
        log.write_text("in the way")
        return
    log.mkdir()
    for date in local_dates():
        day_file = log / f"lumeport-{date}.log"
        if how == "day's log file is a folder":
            day_file.mkdir()
        elif how == "disk full":
            # Every write to /dev/full fails with ENOSPC.
            day_file.symlink_to("/dev/full")


LOG_FAULTS = ["log folder is a file", "day's log file is a folder", "disk full"]


def unblock_log(folder):
    log = folder / "log"
    if log.is_file():
        log.unlink()
    elif log.is_dir():
        shutil.rmtree(log)


CANNOT_LOG = "no row is imported until it can be written"
TOLD = "cannot write the log file: "


@pytest.fixture
def syslogs():
    """Opens a socket that a program run after its prefix() takes for
    /dev/log, one per folder."""
    if os.geteuid() != 0:
        pytest.fail("these tests need root for a mount namespace of their own")
    opened = []

    def open_in(folder):
        opened.append(Syslog(folder))
        return opened[-1]

    yield open_in
    for log in opened:
        log.close()


def mail_to(folder, certs, server):
    """Errors of the program in `folder` are mailed to `server`."""
    config = json.loads((folder / "config.json").read_text())
    config["global"] = mail_config(certs, server.port)["global"]
    write_config(folder, config)


def told_state(folder):
    """The log's outages as status -json shows them, and the line and exit
    code of status -check."""
    state = json.loads(run(["status", "-json"], folder).stdout)
    check = run(["status", "-check"], folder)
    return ([o for o in state["outages"] if o["kind"] == "log"],
            check.stdout.decode("utf-8").rstrip("\n"), check.returncode)


def status_lines(folder):
    return run(["status"], folder).stdout.decode("utf-8")


def wait_for_mail(server, text, timeout=60):
    deadline = time.monotonic() + timeout
    while True:
        bodies = [parse(m).get_body(("plain",)).get_content() for m in server.messages()]
        if any(text in b for b in bodies):
            return bodies
        assert time.monotonic() < deadline, bodies
        time.sleep(0.1)


def assert_log_outage_told(folder, syslog, server, reason=""):
    """The log cannot be written: the state holds it as an outage, the check
    warns of it, the system log has it once as an error (ID 1000), and so
    does a mail, each with the console's text."""
    outages, line, code = told_state(folder)
    assert len(outages) == 1, outages
    message = outages[0]["message"]
    assert message.startswith(TOLD) and reason in message and message.endswith(CANNOT_LOG), message
    assert code == 1 and "log outage for " in line, line
    lines = status_lines(folder)
    assert re.search(r"^outage: log since .*: " + re.escape(message) + "$", lines, re.M), lines
    syslog.wait_for(TOLD)
    entries = [e for e in syslog.entries if TOLD in e]
    assert len(entries) == 1, syslog.entries
    assert entries[0].startswith("<27>") and entries[0].endswith(f"[1000] {message}"), entries
    bodies = wait_for_mail(server, message)
    assert len([b for b in bodies if TOLD in b]) == 1, bodies


def assert_no_log_outage(folder, syslog):
    outages, line, _ = told_state(folder)
    assert outages == [] and "log outage" not in line, (outages, line)
    assert "outage: log " not in status_lines(folder)
    assert len([e for e in syslog.entries if TOLD in e]) <= 1, syslog.entries


@pytest.mark.parametrize("how", LOG_FAULTS)
def test_import_without_a_writable_log_starts_no_row_until_it_can_be_written(
        site, how, syslogs, smtp_server, certs):
    """A row written twice after a crash is named in the log: while the log
    cannot be written, no row starts, the console, the state, the system log
    and a mail say why, and the files wait claimed; once the log can be
    written, the outage is over and every row goes in once."""
    server = smtp_server()
    mail_to(site, certs, server)
    syslog = syslogs(site)
    block_log(site, how)
    imp = site / "import"
    (imp / "a.csv").write_text(HEADER + "A1;T;i;d\nA2;T;i;d\nA3;T;i;d\n")
    (imp / "b.csv").write_text(HEADER + "B1;T;i;d\n")
    done = single(site, prefix=syslog.prefix(), STANDIN_ACTIONS="A2=reject")
    assert done.code == 125, done.stdout
    assert done.orders == []
    assert TOLD.encode() in done.stdout and CANNOT_LOG.encode() in done.stdout
    assert sorted(claimed(imp)) == ["a.csv", "b.csv"] and archived(site) == []
    # Nothing was logged anywhere else instead.
    log = site / "log"
    assert log.is_file() or not [p for p in log.iterdir() if p.is_file() and not p.is_symlink()]
    assert_log_outage_told(site, syslog, server)

    unblock_log(site)
    again = single(site, prefix=syslog.prefix(), STANDIN_ACTIONS="A2=reject")
    assert again.code == 125, again.stdout
    assert again.orders == ["A1", "A2", "A3", "B1"]
    assert len(archived(site)) == 2 and left_in_watch_folder(site) == []
    assert CANNOT_LOG.encode() not in again.stdout
    assert_no_log_outage(site, syslog)


def test_a_mail_server_out_of_reach_does_not_hold_up_the_stop_without_a_log(site, certs):
    """Neither log nor mail: the console says both, the state holds both
    outages, and the run ends as it would with mails."""
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    port = closed.getsockname()[1]
    closed.close()  # nothing listens there: the connection is refused
    config = json.loads((site / "config.json").read_text())
    config["global"] = mail_config(certs, port)["global"]
    write_config(site, config)
    block_log(site, "log folder is a file")
    (site / "import" / "a.csv").write_text(HEADER + "A1;T;i;d\n")
    done = single(site)
    assert done.code == 125 and done.orders == [], done.stdout
    assert TOLD.encode() in done.stdout and b"cannot send error mail: " in done.stdout, done.stdout
    state = json.loads(run(["status", "-json"], site).stdout)
    assert [o["kind"] for o in state["outages"]] == ["log", "mail_server"], state


def test_service_without_a_writable_log_imports_nothing_and_stops(
        tmp_path, fast_runner, syslogs, smtp_server, certs):
    """While the log cannot be written the service starts no row; its state
    shows the outage, the system log and a mail tell it once. A log folder
    mended ends the outage with the next line, and the claimed rows go in;
    a day's file that is a link to a device that always fails stays so
    until the next day or a restart."""
    # Each site with a mail server and a system log of its own.
    servers = {how: smtp_server() for how in LOG_FAULTS}

    def serve(how):
        folder = tmp_path / f"site{LOG_FAULTS.index(how)}"
        folder.mkdir()
        service = Site(folder, tool=fast_runner)
        server = servers[how]
        mail_to(folder, certs, server)
        syslog = syslogs(folder)
        block_log(folder, how)
        service.start(logging=False, prefix=syslog.prefix())
        try:
            (service.watch / "a.csv").write_text(HEADER + "S1;T;i;d\nS2;T;i;d\n")
            # The pass has tried its first row: the claim's journal is made by
            # the flush after its start was refused.
            deadline = time.time() + 60
            while not journals(service.watch) or not told_state(folder)[0]:
                assert time.time() < deadline, "no pass tried the file"
                time.sleep(0.05)
            orders = service.orders()
            assert_log_outage_told(folder, syslog, server)
            if how != "disk full":
                unblock_log(folder)
                # The next pass logs again, and goes on with the claimed file.
                (service.watch / "b.csv").write_text(HEADER + "S3;T;i;d\n")
                service.wait_archived(["a.csv", "b.csv"], timeout=120)
                deadline = time.time() + 60
                while told_state(folder)[0]:
                    assert time.time() < deadline, "the outage did not end"
                    time.sleep(0.05)
                assert_no_log_outage(folder, syslog)
            return orders, service.orders(), service.stop(signal.SIGTERM)
        finally:
            service.kill()

    # Side by side: each waits out a quiet time.
    with concurrent.futures.ThreadPoolExecutor(len(LOG_FAULTS)) as pool:
        outcomes = dict(zip(LOG_FAULTS, pool.map(serve, LOG_FAULTS)))
    for how, (during, after, code) in outcomes.items():
        assert during == [], how
        assert sorted(after) == ([] if how == "disk full" else ["S1", "S2", "S3"]), how
        assert code == 0, how


def test_a_row_in_doubt_after_a_kill_waits_for_the_log_and_is_named_when_written_again(
        tmp_path, fast_runner):
    """A service killed while the tool has a row leaves that row in doubt
    (the ERP took it). With the log then unwritable, the next service
    starts no row, so the row written again cannot go unnamed; once a line
    reaches the log again, it is written again once and named there."""
    folder = tmp_path / "site"
    folder.mkdir()
    first = Site(folder, tool=fast_runner, STANDIN_ACTIONS="K2=hold")
    first.start()
    held = folder / "calls.jsonl.held"
    try:
        (first.watch / "a.csv").write_text(HEADER + "K1;T;i;d\nK2;T;i;d\nK3;T;i;d\n")
        deadline = time.time() + 60
        while not held.exists() or not held.read_text().endswith("\n"):
            assert time.time() < deadline, "the stand-in holds no row"
            time.sleep(0.05)
    finally:
        first.kill()
    # The killed service's tool goes on: the ERP books the row and the tool
    # ends, which lets go of the folder's lock it inherited.
    (folder / "calls.jsonl.go").touch()
    deadline = time.time() + 30
    while first.orders() != ["K1", "K2"] or process_alive(int(held.read_text().split()[0])):
        assert time.time() < deadline, first.orders()
        time.sleep(0.05)

    (folder / "log").rename(folder / "log-of-the-killed-service")
    block_log(folder, "log folder is a file")
    again = Site(folder, watch_folder=False, tool=fast_runner)
    again.start(logging=False)
    try:
        deadline = time.time() + 60
        while json.loads(run(["status", "-json"], folder).stdout)["last_pass"]["at"] is None:
            assert time.time() < deadline, "no pass ended"
            time.sleep(0.05)
        assert told_state(folder)[0], "no log outage in the state"
        assert again.orders() == ["K1", "K2"], "a row started without a log"
        assert claimed(again.watch), "the file in doubt was not kept claimed"

        unblock_log(folder)
        (again.watch / "b.csv").write_text(HEADER + "B1;T;i;d\n")
        again.wait_archived(["a.csv", "b.csv"], timeout=120)
        assert again.orders() == ["B1", "K1", "K2", "K2", "K3"]
        log = log_text(folder)
        assert "check the ERP for a double record of order K2" in log, log
        assert log.count("double record of") == 1, log
        assert again.stop(signal.SIGTERM) == 0
    finally:
        again.kill()


def test_log_device_filling_up_during_the_import_stops_it_and_loses_no_row(
        site, fast_runner, syslogs, smtp_server, certs):
    """A real device that runs full part-way: the log folder is a tmpfs of
    64 KiB (in a mount namespace of the program's own), and the log lines of
    2,000 rows need several times that. The import stops at the first line
    that does not fit, and says so in the state, the system log and a mail;
    the next run, with room, writes the rest, each once, and the outage is
    over."""
    (site / "log").mkdir()
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                            f"mount -t tmpfs -o size=64k tmpfs '{site / 'log'}'"],
                           capture_output=True)
    if probe.returncode != 0:
        pytest.skip("no mount namespace here; the /dev/full cases stand in for it: "
                    + probe.stderr.decode(errors="replace"))
    orders = [f"R{i:05}" for i in range(2000)]
    (site / "import" / "big.csv").write_text(HEADER + "".join(f"{o};T;i;d\n" for o in orders))
    script = (f"mount -t tmpfs -o size=64k tmpfs log || exit 99; '{PROGRAM}' single -run; code=$?; "
              "cat log/lumeport-*.log > kept-log.txt; exit $code")
    record = site / "calls.jsonl"
    server = smtp_server()
    mail_to(site, certs, server)
    syslog = syslogs(site)
    result = subprocess.run([*syslog.prefix(), "sh", "-c", script],
                            cwd=site, env=clean_env(STANDIN_RECORD=str(record)),
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    assert result.returncode == 125, result.stdout + result.stderr
    assert CANNOT_LOG.encode() in result.stderr
    first = [r["args"][5] for r in read_records(record)]
    assert 0 < len(first) < len(orders) and first == orders[:len(first)]
    # The log ran full on the way: the early rows are in it, the last not.
    kept = (site / "kept-log.txt").read_text(errors="replace")
    assert len(kept) > 32 * 1024
    assert "running import of R00000," in kept and "running import of R01999," not in kept
    assert_log_outage_told(site, syslog, server, reason="No space left on device")

    done = single(site, prefix=syslog.prefix())
    assert done.code == 0, done.stdout
    assert done.orders == orders  # the ledger of both runs: every row once
    assert len(archived(site)) == 1 and left_in_watch_folder(site) == []
    assert_no_log_outage(site, syslog)


# --- the ERP write tool misbehaves ---------------------------------------------------------

@pytest.mark.parametrize("action, code, error", [
    # A refusal: the row is reported, kept for another try, and the pass goes on.
    ("reject", 125, "cannot execute import runner: exit status 1\n"),
    # Megabytes of output with success: nothing to report, no deadlock on the pipe.
    (f"flood:{8 * MIB}", 0, None),
])
def test_tool_that_refuses_or_floods_affects_only_its_own_row(site, action, code, error):
    imp = site / "import"
    (imp / "a.csv").write_text(HEADER + "A1;T;i;d\nA2;T;i;d\nA3;T;i;d\n")
    (imp / "b.csv").write_text(HEADER + "B1;T;i;d\n")
    done = single(site, STANDIN_ACTIONS=f"A2={action}")
    assert done.code == code, done.stdout
    assert done.orders == ["A1", "A2", "A3", "B1"]
    assert len(archived(site)) == 2 and left_in_watch_folder(site) == []
    errors = log_lines(site, "ERROR")
    if error is None:
        assert errors == []
    else:
        # The tool's error, which ends by naming file and order, and the one
        # naming the file that keeps the row.
        assert len(errors) == 2
        assert error in log_text(site)
        assert "\nrow 2 of import/a.csv was not written into the ERP: order A2, tracking T\n" \
            in log_text(site)
        assert "the rows of import/a.csv that were not written (1) are kept in import/failed/" in errors[1]
        assert refused_rows(site) == ["A2;T;i;d"]


@pytest.mark.parametrize("signal_number", [9, 11])
def test_tool_ended_by_a_signal_leaves_its_row_in_doubt_and_written_again_once(site,
                                                                              signal_number):
    """A signal may have ended the tool after it wrote the row: no answer,
    so the row is in doubt, named, and written again by the next run, never
    put into a file of refused rows (which, moved back, would write it
    twice)."""
    imp = site / "import"
    (imp / "a.csv").write_text(HEADER + "A1;T;i;d\nA2;T;i;d\nA3;T;i;d\n")
    (imp / "b.csv").write_text(HEADER + "B1;T;i;d\n")
    done = single(site, STANDIN_ACTIONS=f"A2=signal:{signal_number}")
    assert done.code == 125, done.stdout
    assert done.orders == ["A1", "A2", "B1"]
    assert (f"row 2 of import/a.csv (order A2, tracking T) may have been written into the ERP: "
            f"the ERP write tool ended without an answer (signal: {signal_number}); it is "
            "written again by the next pass: check the ERP for a double record of order A2") \
        in log_text(site)
    again = single(site)
    assert again.code == 0, again.stdout
    assert again.orders == ["A1", "A2", "B1", "A2", "A3"]
    assert len(archived(site)) == 2 and left_in_watch_folder(site) == []
    assert refused_rows(site) == [] and not (imp / "failed").exists()
    assert "cannot execute import runner" not in log_text(site)


def test_a_start_with_child_ends_ignored_still_reads_every_refusal(site):
    """A parent may leave SIGCHLD ignored to its children; then the kernel
    reaps every child at its end and no wait reads an exit code. The program
    sets it back, and a refused row is a refusal, not written."""
    imp = site / "import"
    (imp / "a.csv").write_text(HEADER + "A1;T;i;d\nA2;T;i;d\n")
    record = site / "calls.jsonl"
    result = subprocess.run(
        [str(PROGRAM), "single", "-run"], cwd=site,
        env=clean_env(STANDIN_RECORD=str(record), STANDIN_ACTIONS="A2=reject"),
        stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
        preexec_fn=lambda: signal.signal(signal.SIGCHLD, signal.SIG_IGN))
    assert result.returncode == 125, result.stdout
    assert [r["args"][5] for r in read_records(record)] == ["A1", "A2"]
    assert refused_rows(site) == ["A2;T;i;d"]
    assert "cannot execute import runner: exit status 1\n" in log_text(site)


def test_failing_tool_with_endless_output_keeps_memory_and_log_small(site):
    """256 MiB on standard output, then exit 1: the start of the output is
    logged with the row's error, the rest is counted, not kept."""
    imp = site / "import"
    (imp / "a.csv").write_text(HEADER + "A1;T;i;d\nA2;T;i;d\n")
    done = single(site, STANDIN_ACTIONS=f"A1=floodfail:{256 * MIB}")
    assert done.code == 125
    assert done.orders == ["A1", "A2"]
    assert len(archived(site)) == 1
    log = log_text(site)
    assert len(log) < 1 * MIB
    entry = re.search(r"cannot execute import runner: exit status 1\n(.*?)\n\[(\d+) more bytes "
                      r"of output not kept\]\n", log, re.S)
    assert entry, log[:2000]
    kept = entry.group(1)
    assert set(kept) == {"x", "\n"}
    assert len(kept) + int(entry.group(2)) == 256 * MIB
    if not SANITIZED:
        assert done.peak_rss < 128 * MIB, f"peak RSS {done.peak_rss / MIB:.0f} MiB"


def test_hanging_tool_holds_the_pass_and_a_second_stop_ends_everything(tmp_path, fast_runner):
    """The pass waits for the tool without a time limit; a stop waits for the
    row in flight, and a second stop signal ends the service at once, and the
    tool with it. The file stays claimed in the work area, and the next start
    imports the rows from the one that was in flight on."""
    service = Site(tmp_path, tool=fast_runner, STANDIN_ACTIONS="H2=hang")
    try:
        service.start()
        (service.watch / "h.csv").write_text(HEADER + "H1;T;i;d\nH2;T;i;d\nH3;T;i;d\n")
        hung = service.wait_for_hung_tool()
        time.sleep(3)
        # Still waiting: the row after it has not started, the file is not archived.
        assert service.orders() == ["H1"]
        assert "h.csv" in claimed(service.watch) and service.archived("h.csv") == 0
        asked = time.monotonic()
        service.process.send_signal(signal.SIGTERM)
        # Apart, or the kernel would take the two as one.
        service.wait_for("stop watching ./import for file creation")
        assert service.stop(signal.SIGTERM) == 0
        assert time.monotonic() - asked < 3
    finally:
        service.kill()
    assert_tool_ended(hung)
    assert service.entries(text="stopping service")
    assert service.entries(text="a second stop signal")
    assert not [e for e in service.entries() if e[1] == "ERROR"]
    assert "h.csv" in claimed(service.watch) and service.archived("h.csv") == 0

    # The next start, with a tool that works: the row in flight (in doubt)
    # and the rest; the finished row is not written again.
    service.record.unlink()
    service.env["STANDIN_ACTIONS"] = ""
    try:
        service.start()
        service.wait_archived(["h.csv"])
        assert service.orders() == ["H2", "H3"]
        assert service.stop() == 0
    finally:
        service.kill()
    assert [m for _, level, m in service.entries() if level == "ERROR"] == [
        m for _, _, m in service.entries(text="(order H2) was being written")]


# --- the mail server accepts and never answers ----------------------------------------------

@pytest.fixture
def silent_mail_server():
    """A loopback port that accepts connections and never says a word."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    accepted = []

    def serve():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            accepted.append(connection)

    threading.Thread(target=serve, daemon=True).start()
    yield listener.getsockname()[1], accepted
    listener.close()
    for connection in accepted:
        connection.close()


LOG_TIME = re.compile(r"^\w+ +\(.+?\): (\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6}) ")


def logged_at(line):
    return datetime.datetime.strptime(LOG_TIME.match(line).group(1), "%Y/%m/%d %H:%M:%S.%f")


def test_mail_server_that_never_answers_holds_up_no_row(site, silent_mail_server):
    port, accepted = silent_mail_server
    config = demo_config()
    config["global"].update({"errormaillevel": "error", "smtphost": "127.0.0.1",
                             "smtpport": port, "smtpfrom": "lumeport@example.test"})
    write_config(site, config)
    imp = site / "import"
    (imp / "a.csv").write_text(HEADER + "A1;T;i;d\nA2;T;i;d\nA3;T;i;d\n")
    (imp / "b.csv").write_text(HEADER + "B1;T;i;d\n")
    done = single(site, timeout=120, STANDIN_ACTIONS="A2=reject")
    assert done.code == 125
    assert done.orders == ["A1", "A2", "A3", "B1"]
    assert len(archived(site)) == 2
    # The refused row's error: its first line names the row and the reason.
    [error] = [line for line in log_lines(site, "ERROR") if "was not written into the ERP: " in line]
    # The row's error and the one naming its file of refused rows are one
    # mail, which gave up.
    [warning] = [w for w in log_lines(site, "WARNING") if "cannot send error mail" in w]
    assert f"cannot send error mail: SMTP server 127.0.0.1:{port}: no answer within 10 s" in warning
    assert len(accepted) == 1
    waited = (logged_at(warning) - logged_at(error)).total_seconds()
    print(f"error mail gave up after {waited:.2f} s; the whole run took {done.seconds:.2f} s")
    # The mail waited for the server in the background while the import went
    # on, and the program waited for the mail before it ended.
    assert waited >= 9.5
    log = log_text(site)
    assert log.index("running import of B1,") < log.index("cannot send error mail")


# --- very large import files ---------------------------------------------------------------

def write_rows(path, orders, filler=""):
    """An import file with the given orders; `filler` goes into a column the
    importer does not read."""
    with open(path, "w", encoding="utf-8") as f:
        f.write("Order;Tracking;cVersandInformationen;cVersandDatum;Kunde\n")
        for order in orders:
            f.write(f"{order};T{order};DHL Paket;01.02.2024;{filler}\n")
    return path.stat().st_size


def assert_big_file_imported(site, orders, size, done):
    print(f"{len(orders)} rows, {size / MIB:.1f} MiB: {done.seconds:.1f} s, "
          f"peak RSS {done.peak_rss / MIB:.1f} MiB ({done.peak_rss / size:.2f} x the file)")
    assert done.code == 0, done.stdout[-2000:]
    assert done.orders == orders
    [name] = archived(site)
    assert (site / "import" / "archive" / name).stat().st_size == size
    assert left_in_watch_folder(site) == []
    # The file is held once: its text with the fields unquoted in place, two
    # bytes of offset per field and the program's own fixed part.
    if not SANITIZED:
        assert done.peak_rss < 1.5 * size


def test_file_of_100_mib(site):
    orders = [f"C{i:05}" for i in range(10_000)]
    size = write_rows(site / "import" / "big.csv", orders, filler="k" * 10_400)
    assert size >= 100 * 1000 * 1000
    assert_big_file_imported(site, orders, size, single(site, timeout=600))


@pytest.mark.skipif(not HEAVY, reason="a million tool starts; LUMEPORT_HEAVY_TESTS=1 runs it")
def test_file_of_a_million_rows(site):
    orders = [f"M{i:07}" for i in range(1_000_000)]
    size = write_rows(site / "import" / "million.csv", orders)
    assert_big_file_imported(site, orders, size, single(site, timeout=6 * 3600))


def test_broken_file_of_100_mb_of_short_rows_is_read_whole_and_held_once(site):
    """Short rows are the worst case for memory: many fields per megabyte.
    The file is read and parsed to its broken last record, then set aside
    without a row written."""
    path = site / "import" / "short.csv"
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("Order;Tracking;cVersandInformationen;cVersandDatum;Kunde;Ort;Gewicht;Notiz\r\n")
        chunk = "".join(f'S{i:06};{i:013};DHL;02.01.2024;"M\u00fcller ""A"";B";K\u00f6ln;1.5;x\r\n'
                        for i in range(100_000))
        while f.tell() < 100 * 1000 * 1000:
            f.write(chunk)
        f.write('S1;broken"quote;DHL;02.01.2024;x;y;1;z\r\n')
    size = path.stat().st_size
    done = single(site, timeout=600)
    print(f"{size / MIB:.1f} MiB of short rows: {done.seconds:.1f} s, "
          f"peak RSS {done.peak_rss / MIB:.1f} MiB ({done.peak_rss / size:.2f} x the file)")
    assert done.orders == []
    assert "bare \" in non-quoted-field" in log_text(site)
    assert left_in_watch_folder(site) == []
    if not SANITIZED:
        assert done.peak_rss < 1.5 * size


# --- odd file names and values ---------------------------------------------------------------

ODD_NAMES = [
    "with blank.csv", " leading blank.csv", 'quo"te.csv', "it's.csv", "-run.csv", "--help.csv",
    "-.csv", "Größe Übersicht ß.csv", "$(touch pwned).csv", "a;b,c.csv", "back\\slash.csv",
    "x" * 196 + ".csv",       # 200 characters
    "ä" * 98 + ".csv",        # 200 bytes of UTF-8
    "y" * 251 + ".csv",       # the longest name the folder takes: 255 bytes
]
ODD_VALUES = ["-run", "--help", "-", '"quoted" value', "Größe; 2 Teile", "$(touch pwned)", " "]


def odd_files(folder):
    """Writes one file per odd name, each with one row; gives the orders by name."""
    orders = {}
    for i, name in enumerate(ODD_NAMES):
        orders[name] = f"N{i:02}"
        (folder / name).write_text(HEADER + f"N{i:02};T;i;01.02.2024\n", encoding="utf-8")
    def quoted(value):
        return '"' + value.replace('"', '""') + '"'
    values = "".join(f"{quoted(v)};{quoted(v)};{quoted(v)};01.02.2024\n" for v in ODD_VALUES)
    (folder / "values.csv").write_text(HEADER + values, encoding="utf-8")
    return orders


def archive_suffix(name):
    """The end of a file's archived name: "-" and its name, the name cut before
    its extension where the time prefix would make it longer than 255 bytes."""
    prefix = len("2024-05-02T140305-")
    if prefix + len(name.encode()) <= 255:
        return "-" + name
    stem, extension = name[:-4], name[-4:]
    return "-" + stem.encode()[:255 - prefix - 4].decode(errors="ignore") + extension


def assert_odd_files_archived(folder, orders, calls):
    names = sorted(p.name for p in (folder / "archive").iterdir())
    for name in list(orders) + ["values.csv"]:
        matching = [n for n in names if n.endswith(archive_suffix(name))]
        assert len(matching) == 1, (name, names)
    assert len(names) == len(orders) + 1
    assert visible(folder) == ["archive"] and claimed(folder) == {}
    assert not (folder.parent / "pwned").exists() and not (folder / "pwned").exists()
    got = [c[5] for c in calls]
    assert sorted(o for o in got if o.startswith("N")) == sorted(orders.values())
    value_rows = [c[5:] for c in calls if not c[5].startswith("N")]
    assert value_rows == [[v, "01.02.2024", v, v] for v in ODD_VALUES]


def test_odd_file_names_and_values_in_a_single_run(site):
    orders = odd_files(site / "import")
    done = single(site)
    assert done.code == 0, done.stdout
    assert_odd_files_archived(site / "import", orders, [r["args"] for r in done.records])
    assert log_lines(site, "WARNING") == [] and log_lines(site, "ERROR") == []


def test_odd_file_names_dropped_into_the_service(tmp_path, fast_runner):
    service = Site(tmp_path, tool=fast_runner)
    try:
        service.start()
        orders = odd_files(service.watch)
        deadline = time.time() + 60
        while (visible(service.watch) != ["archive"] or claimed(service.watch)) \
                and time.time() < deadline:
            time.sleep(0.2)
        time.sleep(1)
        assert service.stop() == 0
    finally:
        service.kill()
    assert_odd_files_archived(service.watch, orders, service.calls())
    assert not [e for e in service.entries()
                if e[1] in ("WARNING", "ERROR") and STANDIN_WARNING not in e[2]
                and MAILS_OFF not in e[2]]
    assert 'CREATE        "import/quo\\"te.csv"' in service.log()


# --- a config.json of garbage ------------------------------------------------------------------

def garbage(kind, size=10 * MIB):
    rng = random.Random(kind)
    if kind == "random bytes":
        return rng.randbytes(size)
    if kind == "an unterminated text":
        return b'{"global": {"smtphost": "' + b"a" * size
    if kind == "nesting":
        return b"[" * size
    if kind == "objects nested":
        return b'{"global":' * (size // 10)
    if kind == "a long number":
        return b'{"trackingimport": {"kuser": ' + b"9" * size + b"}}"
    if kind == "zero bytes":
        return b"\0" * size
    raise ValueError(kind)


@pytest.mark.parametrize("kind", ["random bytes", "an unterminated text", "nesting",
                                  "objects nested", "a long number", "zero bytes"])
def test_config_of_10_mib_of_garbage_is_a_clean_fatal_error(site, kind):
    content = garbage(kind)
    (site / "config.json").write_bytes(content)
    (site / "import" / "a.csv").write_text(HEADER + "A1;T;i;d\n")
    done = single(site, timeout=60)
    print(f"{kind}: {done.seconds:.2f} s, peak RSS {done.peak_rss / MIB:.1f} MiB")
    assert done.code == 125, done.stdout[:2000]
    assert done.stdout.startswith(b"\n !!!FATAL!!! error parsing config.json: ") or \
        b" !!!FATAL!!! error parsing config.json: " in done.stdout[:200]
    # The message names the fault; it does not repeat megabytes of the file.
    assert len(done.stdout) < 64 * 1024
    assert len(log_text(site)) < 64 * 1024
    assert (site / "config.json").read_bytes() == content
    assert done.records == [] and (site / "import" / "a.csv").exists()
    # Reading it costs a few copies of the file, not a value of millions of levels.
    if not SANITIZED:
        assert done.peak_rss < 256 * MIB, f"peak RSS {done.peak_rss / MIB:.0f} MiB"


# --- a file that grows once it is opened ----------------------------------------------------

IN_OPEN = 0x20


def extend_when_opened(path, size):
    """Starts a writer that keeps `path` open and makes it `size` bytes long
    (sparse) the moment another process opens it: the watch follows the file
    through the claim's rename. Gives the thread; it ends after the first
    open."""
    writer = os.open(path, os.O_WRONLY)
    libc = ctypes.CDLL(None, use_errno=True)
    watch = libc.inotify_init1(os.O_CLOEXEC)
    assert watch >= 0
    assert libc.inotify_add_watch(watch, str(path).encode(), IN_OPEN) >= 0

    def extend():
        try:
            os.read(watch, 4096)
            os.ftruncate(writer, size)
        finally:
            os.close(writer)
            os.close(watch)

    thread = threading.Thread(target=extend, daemon=True)
    thread.start()
    return thread


@pytest.mark.skipif(shutil.which("strace") is None, reason="strace is not installed")
def test_file_that_grows_past_the_limit_once_opened_is_set_aside_read_only_to_the_limit(site):
    """Its writer keeps the file open and extends it to 1.5 GB once the
    program opens it: the size is judged by what is read, never by the size
    seen before, and no more than the limit and one byte is read. Each read
    of the program waits a little (strace), so that the file grows between
    the program's look at its size and its reading, every time."""
    write_config(site, demo_config(maxfilemb=20))
    small = site / "import" / "small.csv"
    small.write_text(HEADER + "S1;T;DHL;01.02.2024\n")
    baseline = single(site)
    assert baseline.orders == ["S1"]
    path = site / "import" / "growing.csv"
    path.write_text(HEADER + "G1;T;DHL;01.02.2024\n")
    writer = extend_when_opened(path, 1536 * MIB)
    slow_reads = [shutil.which("strace"), "-f", "-o", os.devnull, "-e", "trace=read",
                  "-e", "inject=read:delay_enter=50000"]
    done = single(site, prefix=slow_reads)
    writer.join(timeout=30)
    assert not writer.is_alive(), "the program never opened the file"
    assert done.orders == ["S1"]  # no row of the growing file
    [set_aside] = [line for line in log_lines(site, "ERROR") if "growing.csv" in line]
    assert "more than the 20971520 bytes an import file may have" in set_aside, set_aside
    assert [p.name.endswith("-growing.csv") for p in (site / "import" / "failed").iterdir()] == [True]
    print(f"peak RSS {done.peak_rss / MIB:.1f} MiB, {baseline.peak_rss / MIB:.1f} MiB for one row")
    if not SANITIZED:
        assert done.peak_rss < baseline.peak_rss + 28 * MIB
