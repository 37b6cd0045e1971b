"""Imports through the real ERP write tool under mono against the sandbox ERP:
the tool Lumeport carries takes a file's rows in one process; any other tool
in .tmp is started once per row."""
import datetime
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import time

import pytest

from conftest import (MAILS_OFF, PROGRAM, claimed, clean_env, demo_config, install_tool, log_text,
                      write_config)
from erptool.registry import UNINSTALL, Registry
from erptool.site import RUNNER, SANDBOX, Libraries, ledger

HEADER = "Order;Tracking;cVersandInformationen;cVersandDatum\n"
STANDIN = pathlib.Path(__file__).parent / "standins" / "runner.py"
PASSWORD = "Geheim-7f3a pw"
TODAY_ISO = datetime.date.today().isoformat() + "T00:00:00"


class Erp:
    """A working folder whose ERP installation (the sandbox library, or
    `library`) is found through a private registry."""

    def __init__(self, folder, library=SANDBOX):
        self.folder = folder
        self.erp = folder / "erp"
        self.erp.mkdir(parents=True)
        shutil.copyfile(library, self.erp / "JTLwawiExtern.dll")
        self.registry = Registry(folder / "registry")
        self.registry.uninstall_entry(UNINSTALL, "{WAWI}", DisplayName="JTL-Wawi",
                                      InstallLocation=str(self.erp) + os.sep)
        cfg = demo_config()
        cfg["trackingimport"]["db"]["password"] = PASSWORD
        write_config(folder, cfg)
        (folder / "import").mkdir(exist_ok=True)

    def env(self):
        return clean_env(MONO_REGISTRY_PATH=str(self.registry.root), HOME=str(self.folder),
                         LC_ALL="en_US.UTF-8")

    def start(self):
        return subprocess.Popen([str(PROGRAM), "single", "-run"], cwd=self.folder, env=self.env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def single(self, timeout=180):
        return subprocess.run([str(PROGRAM), "single", "-run"], cwd=self.folder, env=self.env(),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)

    def ledger(self):
        return ledger(self.erp)


@pytest.fixture(scope="module")
def libraries(tmp_path_factory):
    return Libraries(tmp_path_factory.mktemp("libraries"))


def tool_processes(folder):
    """pid → argv of every process that runs the ERP write tool of the
    working folder `folder`."""
    tool = str(folder / ".tmp" / "runner.exe").encode()
    found = {}
    for proc in pathlib.Path("/proc").iterdir():
        if not proc.name.isdigit():
            continue
        try:
            argv = (proc / "cmdline").read_bytes().split(b"\0")[:-1]
        except OSError:
            continue
        if tool in argv:
            found[int(proc.name)] = argv
    return found


def normalized_log(folder):
    """The log without times, time stamps in names and the working folder."""
    text = log_text(folder).replace(str(folder), "<work>")
    text = re.sub(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d+ ", "", text)
    return re.sub(r"\d{4}-\d\d-\d\dT\d{6}", "<stamp>", text)


def foreign_tool(folder):
    """The carried tool under another assembly name: another program's identity."""
    bytes_ = RUNNER.read_bytes()
    assert bytes_.count(b"\0runner\0") >= 1
    renamed = folder / "own-tool.exe"
    renamed.write_bytes(bytes_.replace(b"\0runner\0", b"\0rumner\0", 1))
    return renamed


def test_an_earlier_carried_tool_without_a_record_is_replaced(tmp_path):
    """Builds before the record left their tool without one: known by its
    assembly identity, it gives way to the carried tool, and the ERP password
    leaves the command lines."""
    site = Erp(tmp_path)
    (site.folder / "import" / "o.csv").write_text(HEADER + "A-1;T1;info;05.03.2024\n")
    older = tmp_path / "older.exe"
    older.write_bytes(RUNNER.read_bytes() + b"\0" * 64)
    install_tool(site.folder, older)

    result = site.single()

    assert result.returncode == 0, result.stdout
    tool = site.folder / ".tmp" / "runner.exe"
    assert tool.read_bytes() == RUNNER.read_bytes()
    log = normalized_log(site.folder)
    assert ("replaced the ERP write tool <work>/.tmp/runner.exe of another version of Lumeport"
            in log)
    assert not [line for line in log.splitlines()
                if line.startswith("WARNING") and MAILS_OFF not in line], log
    assert len(site.ledger()) == 1


@pytest.mark.parametrize("left", ["empty", "cut off", "zeros at the end", "zeros throughout"])
def test_a_carried_tool_cut_short_by_a_power_loss_is_written_anew_and_imports(tmp_path, left):
    """What a power loss during the first start can leave of the carried
    tool, without its record: never an operator's tool (which would be run
    with nine arguments and refuse every row), but written anew, and the
    rows go through the carried tool."""
    site = Erp(tmp_path)
    (site.folder / "import" / "o.csv").write_text(HEADER + "A-1;T1;info;05.03.2024\n")
    carried = RUNNER.read_bytes()
    half = len(carried) // 2
    torn = {"empty": b"", "cut off": carried[:half],
            "zeros at the end": carried[:half] + b"\0" * (len(carried) - half),
            "zeros throughout": b"\0" * len(carried)}[left]
    (site.folder / ".tmp").mkdir(mode=0o700)
    (site.folder / ".tmp" / "runner.exe").write_bytes(torn)

    result = site.single()

    assert result.returncode == 0, result.stdout
    assert (site.folder / ".tmp" / "runner.exe").read_bytes() == carried
    log = normalized_log(site.folder)
    assert ("the ERP write tool <work>/.tmp/runner.exe was incomplete (cut off while it was "
            "written, by a crash or a power loss) and is written anew") in log
    assert "receives the ERP password as an argument" not in log
    assert "ERROR" not in log
    assert [r[5] for r in site.ledger()] == ["A-1"]


# Every kind of text, a filled-in date, and the ways a row is refused.
ROWS = (HEADER
        + '1001;TRK 1;"Paket ""groß""; 2 Teile";05.03.2024\n'
        + '"  1002  ";" ";"";\n'
        + '1003;"multi\r\nline";"tab\there\ttoo";24.12.2024\n'
        + ';TRK4;no order: the ERP throws;06.03.2024\n'
        + '1005;TRK5;bad date;31.02.2024\n'
        + '"Müller ""6""";Größe;"Übergabe „gut“ ✓";07.03.2024 14:30\n')


def test_the_carried_tool_gives_the_log_and_ledger_of_one_process_per_row(tmp_path):
    sites = {}
    for form in ("file", "row"):
        site = sites[form] = Erp(tmp_path / form)
        (site.folder / "import" / "o.csv").write_text(ROWS, encoding="utf-8")
    # The same program under an assembly name of its own is an operator's
    # tool, which is kept and started once per row.
    install_tool(sites["row"].folder, foreign_tool(tmp_path))

    results = {form: site.single() for form, site in sites.items()}

    assert [r.returncode for r in results.values()] == [125, 125]
    logs = {form: normalized_log(site.folder) for form, site in sites.items()}
    older_info = ("WARNING  (runner): <work>/.tmp/runner.exe is not the ERP write tool this "
                  "version carries: it is started once per row and receives the ERP password as "
                  "an argument, which others on this computer may see in the list of "
                  "processes\n")
    assert logs["row"].count(older_info) == 1
    assert older_info not in logs["file"]
    assert logs["file"] == logs["row"].replace(older_info, "")
    assert logs["file"].count("running import of") == 6
    assert logs["file"].count("cannot execute import runner: exit status 1\n") == 2
    assert ("cannot execute import runner: exit status 1\nDer Versanddatensatz wurde abgelehnt: "
            "die Auftragsnummer fehlt.\n") in logs["file"]
    assert ('cannot execute import runner: exit status 1\ninvalid shipping date "31.02.2024": '
            "write it as TT.MM.JJJJ, T.M.JJJJ or JJJJ-MM-TT, optionally followed by a time H:mm "
            "or H:mm:ss\nrow ") in logs["file"]
    booked = sites["file"].ledger()
    assert booked == sites["row"].ledger()
    assert [r[5:] for r in booked] == [
        ["1001", "2024-03-05T00:00:00", "TRK 1", 'Paket "groß"; 2 Teile'],
        ["  1002  ", TODAY_ISO, " ", ""],
        ["1003", "2024-12-24T00:00:00", "multi\nline", "tab\there\ttoo"],
        ['Müller "6"', "2024-03-07T14:30:00", "Größe", "Übergabe „gut“ ✓"],
    ]
    assert {tuple(r[:5]) for r in booked} == {("srv\\SQL 1", "eazybusiness", "sa", PASSWORD, 1)}


def test_the_password_is_on_no_command_line_of_the_carried_tool(tmp_path):
    site = Erp(tmp_path)
    rows = "".join(f"A-{n};T{n};info;05.03.2024\n" for n in range(400))
    (site.folder / "import" / "o.csv").write_text(HEADER + rows)

    program = site.start()
    seen = {}
    while program.poll() is None:
        seen.update(tool_processes(tmp_path))
        time.sleep(0.005)
    program.communicate()

    assert program.returncode == 0
    assert len(site.ledger()) == 400
    assert seen, "no tool process seen"
    assert all(argv[-2:] == [str(tmp_path / ".tmp" / "runner.exe").encode(), b"--rows-on-stdin"]
               for argv in seen.values()), seen
    assert not [argv for argv in seen.values() if any(PASSWORD.encode() in a for a in argv)]
    assert len(seen) == 1  # one process for the file


def test_a_tool_killed_during_row_5_leaves_it_in_doubt_and_the_next_run_writes_it_once(
        tmp_path, libraries):
    site = Erp(tmp_path, libraries.faulty("HANG_ON_HANG"))
    orders = ["A-1", "A-2", "A-3", "A-4", "hang", "A-6", "A-7", "A-8", "A-9", "A-10"]
    (site.folder / "import" / "o.csv").write_text(
        HEADER + "".join(f"{o};T;i;05.03.2024\n" for o in orders))

    program = site.start()
    try:
        deadline = time.monotonic() + 60
        while len(site.ledger() or []) < 4 or not tool_processes(tmp_path):
            assert time.monotonic() < deadline and program.poll() is None
            time.sleep(0.05)
        (pid,) = tool_processes(tmp_path)
        os.kill(pid, signal.SIGKILL)
        program.communicate(timeout=120)
    finally:
        program.kill()

    # The tool had the go-ahead for row 5: it may have written it. The row is
    # neither refused nor taken as written; the file waits.
    assert program.returncode == 125
    assert [r[0] for r in site.ledger()] == orders[:4]
    log = log_text(site.folder)
    assert ("row 5 of import/o.csv (order hang, tracking T) may have been written into the ERP: "
            "the ERP write tool gave no clean answer for the row (signal: 9)") in log
    assert "cannot execute import runner" not in log
    assert not (site.folder / "import" / "failed").exists()

    # With the ERP working again (the sandbox books whole records, the hanging
    # library order and process), the next run writes row 5 once more, named,
    # and the rest once.
    shutil.copyfile(SANDBOX, site.erp / "JTLwawiExtern.dll")
    again = site.single()
    assert again.returncode == 0, again.stdout
    assert [r[0] if len(r) == 2 else r[5] for r in site.ledger()] == orders
    log = log_text(site.folder)
    assert log.count("row 5 of import/o.csv (order hang) was being written when the import "
                     "stopped; it is written again") == 1
    assert not (site.folder / "import" / "failed").exists()


def test_a_row_without_one_clean_answer_is_in_doubt_never_refused_and_written_once_more(
        tmp_path, libraries):
    """Stray bytes before the answer, a tool that ends after the ERP booked
    the row, and a cut answer: each an exit code 0 that once counted as
    written or as refused. Each row is named in doubt, the file waits, and
    the next runs write it again once, named again."""
    site = Erp(tmp_path, libraries.faulty("AFTER_APPLY"))
    orders = ["A-1", "stray", "A-3", "die", "A-5", "cut", "A-7"]
    (site.folder / "import" / "o.csv").write_text(
        HEADER + "".join(f"{o};T;i;05.03.2024\n" for o in orders))

    first = site.single()

    assert first.returncode == 125
    assert [r[0] for r in site.ledger()] == ["A-1", "stray"]
    log = log_text(site.folder)
    assert ("row 2 of import/o.csv (order stray, tracking T) may have been written into the ERP: "
            "the ERP write tool gave no clean answer for the row (exit status 0)\nok\n1:0,0:,") in log
    assert "cannot execute import runner" not in log

    # Each run writes the row in doubt again and stops at the next fault.
    runs = [site.single() for _ in range(3)]

    assert [r.returncode for r in runs] == [125, 125, 0]
    assert [r[0] for r in site.ledger()] == [
        "A-1", "stray", "stray", "A-3", "die", "die", "A-5", "cut", "cut", "A-7"]
    log = log_text(site.folder)
    for row, order in ((2, "stray"), (4, "die"), (6, "cut")):
        assert log.count(f"row {row} of import/o.csv (order {order}, tracking T) may have been "
                         "written into the ERP") == 1, order
        assert log.count(f"row {row} of import/o.csv (order {order}) was being written when the "
                         "import stopped; it is written again") == 1, order
    assert "cannot execute import runner" not in log
    assert not (site.folder / "import" / "failed").exists()


def test_another_tool_in_tmp_is_started_once_per_row_with_nine_arguments(workdir):
    install_tool(workdir, STANDIN)
    (workdir / "import" / "a.csv").write_text(HEADER + "1;T;i;05.03.2024\n2;T;i;05.03.2024\n")
    (workdir / "import" / "b.csv").write_text(HEADER + "3;T;i;05.03.2024\n")
    record = workdir / "calls.jsonl"

    result = subprocess.run([str(PROGRAM), "single", "-run"], cwd=workdir,
                            env=clean_env(STANDIN_RECORD=str(record)), stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=60)

    assert result.returncode == 0
    calls = [json.loads(line) for line in record.read_text().splitlines()]
    assert [len(c) for c in calls] == [9, 9, 9]
    assert [c[5] for c in calls] == ["1", "2", "3"]
    # Said once a start, however many files it writes.
    assert log_text(workdir).count("is not the ERP write tool this version carries") == 1


# --- the carried tool stopped, killed and under the service ----------------------------------

def wait_for_log(folder, text, process, timeout=60):
    deadline = time.monotonic() + timeout
    while text not in log_text(folder):
        assert process.poll() is None, f"ended early:\n{log_text(folder)}"
        assert time.monotonic() < deadline, f"no {text!r} in {timeout} s:\n{log_text(folder)}"
        time.sleep(0.05)


def wait_until_ended(pids, timeout=30):
    deadline = time.monotonic() + timeout
    while any(pathlib.Path(f"/proc/{pid}").exists() and
              pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] not in "ZX"
              for pid in pids):
        assert time.monotonic() < deadline, f"tools {pids} still running after {timeout} s"
        time.sleep(0.05)


def booked_orders(site):
    """The order references in the ledger, of the faulty library ([order, pid])
    and of the sandbox (whole records) alike."""
    return [r[0] if len(r) == 2 else r[5] for r in site.ledger() or []]


def wait_for_the_slow_row(site, program):
    """Waits until the ERP writes the row "slow" (the tool had the go-ahead)
    and gives a function that lets it finish."""
    started = site.erp / "slow.started"
    deadline = time.monotonic() + 60
    while not started.exists():
        assert program.poll() is None and time.monotonic() < deadline, log_text(site.folder)
        time.sleep(0.02)
    return lambda: (site.erp / "slow.go").touch()


def test_a_stop_during_a_row_of_the_carried_tool_lets_it_finish_and_the_next_run_writes_the_rest(
        tmp_path, libraries):
    site = Erp(tmp_path, libraries.faulty("HANG_ON_HANG"))
    orders = ["A-1", "A-2", "slow", "A-4", "A-5"]
    (site.folder / "import" / "o.csv").write_text(
        HEADER + "".join(f"{o};T;i;05.03.2024\n" for o in orders))

    program = site.start()
    try:
        finish_row = wait_for_the_slow_row(site, program)
        program.send_signal(signal.SIGTERM)
        # The stop is taken while the ERP writes the row, which then finishes.
        wait_for_log(site.folder, "stop requested; the row in flight may finish", program)
        finish_row()
        program.communicate(timeout=60)
    finally:
        program.kill()

    # The row in flight is written and answered; none after it started.
    assert program.returncode == 125
    assert booked_orders(site) == orders[:3]
    assert "may have been written" not in log_text(site.folder)
    assert list(claimed(site.folder / "import")) == ["o.csv"]

    again = site.single()
    assert again.returncode == 0, again.stdout
    assert booked_orders(site) == orders
    assert "was being written when the import stopped" not in log_text(site.folder)


def test_a_program_killed_during_a_row_of_the_carried_tool_leaves_it_in_doubt_named_and_written_again(
        tmp_path, libraries):
    site = Erp(tmp_path, libraries.faulty("HANG_ON_HANG"))
    orders = ["A-1", "slow", "A-3"]
    (site.folder / "import" / "o.csv").write_text(
        HEADER + "".join(f"{o};T;i;05.03.2024\n" for o in orders))

    program = site.start()
    try:
        finish_row = wait_for_the_slow_row(site, program)
        tools = list(tool_processes(tmp_path))
        program.kill()
        program.communicate(timeout=60)
    finally:
        program.kill()
    finish_row()
    # The tool had the go-ahead: it writes the row on its own and ends.
    assert tools
    wait_until_ended(tools)
    assert booked_orders(site) == ["A-1", "slow"]

    again = site.single()
    assert again.returncode == 0, again.stdout
    # The row in doubt once more, named; the finished one not again.
    assert booked_orders(site) == ["A-1", "slow", "slow", "A-3"]
    assert log_text(site.folder).count(
        "row 2 of import/o.csv (order slow) was being written when the import stopped; "
        "it is written again") == 1


def start_service(site):
    out = open(site.folder / "stdout.txt", "ab")
    try:
        return subprocess.Popen([str(PROGRAM), "service", "-run"], cwd=site.folder, env=site.env(),
                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    finally:
        out.close()


def test_the_service_with_the_carried_tool_ends_a_hung_row_at_a_second_stop_and_writes_it_again(
        tmp_path, libraries):
    site = Erp(tmp_path, libraries.faulty("HANG_ON_HANG"))
    orders = ["A-1", "hang", "A-3"]
    service = start_service(site)
    try:
        wait_for_log(site.folder, "start watching ./import", service)
        (site.folder / "import" / "o.csv").write_text(
            HEADER + "".join(f"{o};T;i;05.03.2024\n" for o in orders))
        wait_for_log(site.folder, "running import of hang", service)
        tools = list(tool_processes(tmp_path))
        service.send_signal(signal.SIGTERM)
        # Apart, or the kernel would take the two as one.
        wait_for_log(site.folder, "stop watching ./import for file creation", service)
        asked = time.monotonic()
        service.send_signal(signal.SIGTERM)
        assert service.wait(timeout=30) == 0
        assert time.monotonic() - asked < 5
    finally:
        service.kill()
    assert tools
    wait_until_ended(tools, timeout=5)
    assert booked_orders(site) == ["A-1"]
    assert list(claimed(site.folder / "import")) == ["o.csv"]

    # With the ERP working again, the next service writes the hung row once
    # more, named, and the rest; the finished row not again.
    shutil.copyfile(SANDBOX, site.erp / "JTLwawiExtern.dll")
    service = start_service(site)
    try:
        archive = site.folder / "import" / "archive"
        deadline = time.monotonic() + 60
        while not (archive.is_dir() and list(archive.glob("*-o.csv"))):
            assert time.monotonic() < deadline and service.poll() is None, log_text(site.folder)
            time.sleep(0.1)
        service.send_signal(signal.SIGTERM)
        assert service.wait(timeout=60) == 0
    finally:
        service.kill()
    assert booked_orders(site) == orders
    assert log_text(site.folder).count(
        "row 2 of import/o.csv (order hang) was being written when the import stopped; "
        "it is written again") == 1
