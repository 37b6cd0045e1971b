"""An ERP that is down or hangs, and files that wait without an event: the
real ERP write tool under mono against stand-in ERP libraries that cannot be
opened, or whose Add does not return, until a file "up" lies beside them;
mails to a real SMTP server on loopback."""
import email
import email.policy
import json
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import time

import pytest

from conftest import (PROGRAM, SANITIZED, claimed, clean_env, demo_config, install_tool, log_text,
                      read_records, run, write_config)
from test_errormail import PASSWORD as MAIL_PASSWORD, certs, logged, program_config, smtp_server  # noqa: F401
from test_import_tool import HEADER, PASSWORD, Erp, booked_orders, libraries, tool_processes  # noqa: F401

DOWN = "Es konnte keine Verbindung zur Datenbank hergestellt werden: Zeitüberschreitung"
# The service's first attempt after an outage began.
FIRST_RETRY = 30

slow = pytest.mark.skipif(SANITIZED, reason="waits out the back-off and the minute's check; the "
                                            "normal build runs it")


def rows(*orders):
    return HEADER + "".join(f"{o};T;i;05.03.2024\n" for o in orders)


def with_mail(site, certs, server, **trackingimport):
    """The site's configuration with error mails to `server` and the given
    trackingimport settings."""
    config = program_config(certs, server.port)
    config["trackingimport"]["db"]["password"] = PASSWORD
    config["trackingimport"].update(trackingimport)
    write_config(site.folder, config)


def start_service(site):
    out = open(site.folder / "stdout.txt", "ab")
    try:
        return subprocess.Popen([str(PROGRAM), "service", "-run"], cwd=site.folder,
                                env={**site.env(), "LUMEPORT_SMTP_PASSWORD": MAIL_PASSWORD},
                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    finally:
        out.close()


def wait_until(done, process, folder, timeout, what):
    deadline = time.monotonic() + timeout
    while not done():
        assert process.poll() is None, f"ended early:\n{log_text(folder)}"
        assert time.monotonic() < deadline, f"no {what} in {timeout} s:\n{log_text(folder)}"
        time.sleep(0.1)


def stop(service):
    service.send_signal(signal.SIGTERM)
    assert service.wait(timeout=60) == 0


def subjects(server):
    return [email.message_from_string(m["data"], policy=email.policy.default)["Subject"]
            for m in server.messages()]


def body(message):
    return email.message_from_string(message["data"], policy=email.policy.default) \
        .get_content().replace("\r\n", "\n")


def archived(watch):
    folder = pathlib.Path(watch, "archive")
    return sorted(p.name.split("-", 3)[-1] for p in folder.iterdir()) if folder.is_dir() else []


@slow
def test_an_erp_down_for_three_files_refuses_nothing_and_they_are_imported_once_it_is_up(
        tmp_path, libraries, certs, smtp_server):
    server = smtp_server(auth_required=True)
    site = Erp(tmp_path, libraries.faulty("DOWN_UNTIL_UP"))
    with_mail(site, certs, server)
    watch = site.folder / "import"
    service = start_service(site)
    try:
        wait_until(lambda: "start watching ./import" in log_text(site.folder), service,
                   site.folder, 30, "start")
        for name, orders in (("a.csv", ("A-1", "A-2")), ("b.csv", ("B-1",)),
                             ("c.csv", ("C-1", "C-2"))):
            (watch / name).write_text(rows(*orders))
        wait_until(lambda: "the ERP cannot be reached" in log_text(site.folder), service,
                   site.folder, 60, "outage")
        # The file of the row stays claimed, and so do the others that its
        # pass claimed with it; none is written or set aside.
        time.sleep(1)
        assert "a.csv" in claimed(watch)
        assert sorted([*claimed(watch), *(p.name for p in watch.glob("*.csv"))]) \
            == ["a.csv", "b.csv", "c.csv"]
        assert site.ledger() is None
        down_since = time.monotonic()
        # What status and a monitoring check say meanwhile.
        wait_until(lambda: json.loads(run(["status", "-json"], site.folder, env=site.env()).stdout)
                   ["activity"] == "waiting_for_erp", service, site.folder, 10, "waiting state")
        state = json.loads(run(["status", "-json"], site.folder, env=site.env()).stdout)
        assert [(o["kind"], o["message"]) for o in state["outages"]] == [("erp", DOWN)]
        check = run(["status", "-check"], site.folder, env=site.env())
        assert check.returncode == 1, check.stdout
        assert check.stdout.decode().startswith("LUMEPORT WARNING - erp outage for ")

        (site.erp / "up").touch()
        wait_until(lambda: archived(watch) == ["a.csv", "b.csv", "c.csv"], service, site.folder,
                   FIRST_RETRY + 60, "import after the outage")
        # Not before the back-off: the events of b and c did not make passes
        # that met the ERP again.
        assert time.monotonic() - down_since > FIRST_RETRY - 10
        deadline = time.monotonic() + 30
        while len(server.messages()) < 2 and time.monotonic() < deadline:
            time.sleep(0.2)
        stop(service)
    finally:
        service.kill()

    assert booked_orders(site) == ["A-1", "A-2", "B-1", "C-1", "C-2"]
    assert not (watch / "failed").exists()
    assert claimed(watch) == {}
    errors = logged(site.folder, "ERROR")
    assert len(errors) == 1, errors
    assert errors[0].startswith(f"the ERP cannot be reached: {DOWN}; no row is refused for it")
    log = log_text(site.folder)
    assert "cannot execute import runner" not in log
    reached = [line for line in log.splitlines() if "the ERP can be reached again after" in line]
    assert len(reached) == 1 and reached[0].startswith("INFO"), reached
    assert "; 3 files waited and are imported now" in reached[0]
    # The outage's mail, and the one that closes it, after it.
    assert [s.split(" on ")[0] for s in subjects(server)] == ["Error in Lumeport",
                                                               "Resolved in Lumeport"]
    assert subjects(server)[0].endswith(": ERP cannot be reached")
    closing = body(server.messages()[1])
    assert closing.startswith("The following was resolved in Lumeport on ")
    assert "the ERP can be reached again after " in closing
    assert "; 3 files waited and are imported now" in closing


STUCK = 20


@slow
def test_a_hanging_erp_is_mailed_while_the_row_waits_and_its_row_is_in_doubt_and_written_once(
        tmp_path, libraries, certs, smtp_server):
    server = smtp_server(auth_required=True)
    site = Erp(tmp_path, libraries.faulty("STUCK_UNTIL_UP"))
    # The row's slow answer comes before its end whatever the load (the
    # program tells it first when both are due); the mail of the slow row
    # goes 3 s after it, far within the 20 s until the tool is ended.
    with_mail(site, certs, server, slowrowseconds=2, stuckrowseconds=STUCK)
    watch = site.folder / "import"
    service = start_service(site)
    try:
        wait_until(lambda: "start watching ./import" in log_text(site.folder), service,
                   site.folder, 30, "start")
        (watch / "o.csv").write_text(rows("A-1", "A-2"))
        slow_row = ("the ERP has not answered row 1 of import/o.csv (order A-1, tracking T) for 2 "
                    f"seconds; the row keeps waiting, and its ERP write tool is ended after {STUCK} "
                    "seconds")
        wait_until(lambda: slow_row in log_text(site.folder), service, site.folder, 60,
                   "slow row")
        # Mailed while the row still waits for its answer.
        wait_until(lambda: server.messages(), service, site.folder, 20, "mail")
        assert slow_row in body(server.messages()[0])
        assert tool_processes(tmp_path), "the tool still waits for the ERP"
        assert "may have been written" not in log_text(site.folder)

        in_doubt = ("row 1 of import/o.csv (order A-1, tracking T) may have been written into the "
                    f"ERP: the ERP write tool gave no answer for the row for {STUCK} seconds and was ended")
        wait_until(lambda: "the ERP cannot be reached" in log_text(site.folder), service,
                   site.folder, STUCK + 60, "outage")
        assert in_doubt in log_text(site.folder)
        assert not tool_processes(tmp_path)
        assert list(claimed(watch)) == ["o.csv"]

        (site.erp / "up").touch()
        wait_until(lambda: archived(watch) == ["o.csv"], service, site.folder, FIRST_RETRY + 60,
                   "import after the outage")
        stop(service)
    finally:
        service.kill()

    # The tool was ended before the ERP booked the row: once, when it was up.
    assert booked_orders(site) == ["A-1", "A-2"]
    assert not (watch / "failed").exists()
    errors = logged(site.folder, "ERROR")
    assert errors[0] == slow_row
    assert errors[1].startswith(in_doubt)
    assert errors[2] == ("the ERP cannot be reached: it gave no answer for row 1 of import/o.csv "
                         f"(order A-1) for {STUCK} seconds; no row is refused for it: the files wait and "
                         "are imported once it can be reached again; the next attempt is in 30 "
                         "seconds, then less and less often, at least every 10 minutes")
    # The row in doubt is one Error: the next attempt only says that it
    # writes it again, and nothing stopped.
    assert len(errors) == 3, errors
    assert "was being written when the import stopped" not in log_text(site.folder)
    assert "row 1 of import/o.csv (order A-1) is written again, as told" in log_text(site.folder)
    assert log_text(site.folder).count("the ERP can be reached again") == 1


def test_single_run_against_a_down_erp_ends_incomplete_and_refuses_nothing(tmp_path, libraries):
    site = Erp(tmp_path, libraries.faulty("DOWN_UNTIL_UP"))
    watch = site.folder / "import"
    (watch / "a.csv").write_text(rows("A-1", "A-2"))
    (watch / "b.csv").write_text(rows("B-1"))

    first = site.single()

    assert first.returncode == 125, first.stdout
    out = first.stdout.decode()
    assert ("files imported: 0, rows written: 0, rows refused: 0, files set aside: 0\n"
            "the ERP could not be reached, not everything was imported; the files wait for the "
            f"next run: {DOWN}\n") in out
    assert not (watch / "failed").exists()
    assert site.ledger() is None
    # Claimed together, and none written.
    assert sorted(claimed(watch)) == ["a.csv", "b.csv"]
    errors = logged(site.folder, "ERROR")
    assert len(errors) == 1 and errors[0].endswith("; the next run tries again"), errors

    (site.erp / "up").touch()
    again = site.single()
    assert again.returncode == 0, again.stdout
    assert booked_orders(site) == ["A-1", "A-2", "B-1"]
    assert not (watch / "failed").exists()


@pytest.fixture
def nobodys_folder():
    """A scratch working folder that the account nobody owns (pytest's own
    folders are closed to it), removed at the end."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix="lumeport-outage-"))
    folder.chmod(0o755)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def chown_tree(folder, user):
    for path in [folder, *folder.rglob("*")]:
        shutil.chown(path, user=user, group="nogroup")


@slow
def test_a_file_that_cannot_be_read_at_first_is_imported_within_the_minute_after(
        nobodys_folder, fast_runner):
    """The rights of the file are not set yet when the service takes it: one
    error, then the minute's check tries it again without any event, and it
    goes in once it can be read."""
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        pytest.skip("needs root and setpriv to run the service as another account")
    folder = nobodys_folder
    write_config(folder, demo_config())
    watch = folder / "import"
    watch.mkdir()
    install_tool(folder, fast_runner)
    record = folder / "calls.jsonl"
    (watch / "o.csv").write_text(rows("A-1", "A-2"))
    (watch / "o.csv").chmod(0)
    chown_tree(folder, "nobody")
    env = clean_env(STANDIN_RECORD=str(record))
    service = subprocess.Popen(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                str(PROGRAM), "service", "-run"], cwd=folder, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        wait_until(lambda: "cannot read" in log_text(folder) or "cannot open" in log_text(folder),
                   service, folder, 30, "error")
        time.sleep(30)
        [path] = claimed(watch).values()
        path.chmod(0o644)
        readable = time.monotonic()
        wait_until(lambda: archived(watch) == ["o.csv"], service, folder, 75, "import")
        assert time.monotonic() - readable < 65
        stop(service)
    finally:
        service.kill()

    assert [r["args"][5] for r in read_records(record)] == ["A-1", "A-2"]
    errors = logged(folder, "ERROR")
    assert len(errors) == 1, errors
    assert "import/o.csv" in errors[0]
    after_all = [m for m in logged(folder, "INFO") if "was imported after all" in m]
    assert len(after_all) == 1 and after_all[0].startswith("import/o.csv was imported after all; "
                                                           "before, "), after_all


def test_a_tool_of_ones_own_that_hangs_is_ended_its_row_in_doubt_and_never_refused(
        workdir, fast_runner):
    """The nine-argument form cannot tell an ERP that is down from a refusal,
    but a row that hangs is told and ended as in the rows form."""
    install_tool(workdir, fast_runner)
    config = demo_config(slowrowseconds=1, stuckrowseconds=3)
    write_config(workdir, config)
    watch = workdir / "import"
    (watch / "o.csv").write_text(rows("A-1", "A-2"))
    record = workdir / "calls.jsonl"

    result = subprocess.run([str(PROGRAM), "single", "-run"], cwd=workdir,
                            env=clean_env(STANDIN_RECORD=str(record), STANDIN_ACTIONS="A-1=hang"),
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=60)

    assert result.returncode == 125, result.stdout
    assert ("the ERP could not be reached, not everything was imported; the files wait for the "
            "next run: it gave no answer for row 1 of import/o.csv (order A-1) for 3 seconds\n"
            ) in result.stdout.decode()
    [pid] = (workdir / "calls.jsonl.hang").read_text().split()
    assert not pathlib.Path(f"/proc/{pid}").exists() or \
        pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] in "ZX"
    assert not (watch / "failed").exists()
    assert list(claimed(watch)) == ["o.csv"]
    errors = logged(workdir, "ERROR")
    assert errors[0] == ("the ERP has not answered row 1 of import/o.csv (order A-1, tracking T) for "
                         "1 second; the row keeps waiting, and its ERP write tool is ended after 3 "
                         "seconds")
    assert errors[1].startswith("row 1 of import/o.csv (order A-1, tracking T) may have been written "
                                "into the ERP: the ERP write tool gave no answer for the row for 3 "
                                "seconds and was ended (signal: 9)")
    assert errors[2].startswith("the ERP cannot be reached: it gave no answer for row 1")
    assert len(errors) == 3, errors
    assert "cannot execute import runner" not in log_text(workdir)

    # The next run writes the row in doubt again, named, and the rest.
    again = subprocess.run([str(PROGRAM), "single", "-run"], cwd=workdir,
                           env=clean_env(STANDIN_RECORD=str(record)), stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60)
    assert again.returncode == 0, again.stdout
    assert [r["args"][5] for r in read_records(record)] == ["A-1", "A-2"]
    assert "row 1 of import/o.csv (order A-1) was being written when the import stopped" in \
        log_text(workdir)
