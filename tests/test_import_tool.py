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

from conftest import PROGRAM, clean_env, demo_config, install_tool, log_text, write_config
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
    # A tool with other bytes than the carried one is an older tool.
    older = tmp_path / "older.exe"
    older.write_bytes(RUNNER.read_bytes() + b"\0")
    install_tool(sites["row"].folder, older)

    results = {form: site.single() for form, site in sites.items()}

    assert [r.returncode for r in results.values()] == [125, 125]
    logs = {form: normalized_log(site.folder) for form, site in sites.items()}
    older_info = ("INFO     (runner): <work>/.tmp/runner.exe is not the ERP write tool this "
                  "version carries; it is started once per row\n")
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


def test_a_tool_killed_during_row_5_fails_that_row_and_a_new_one_writes_the_rest(tmp_path, libraries):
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

    assert program.returncode == 125
    booked = site.ledger()
    assert [r[0] for r in booked] == [o for o in orders if o != "hang"]
    first, second = {r[1] for r in booked[:4]}, {r[1] for r in booked[4:]}
    assert len(first) == 1 and len(second) == 1 and first != second
    log = log_text(site.folder)
    assert log.count("cannot execute import runner: ") == 1
    assert "cannot execute import runner: signal: 9\nrow 5 of import/o.csv was not written" in log
    assert log.count("running import of") == 10
    failed = list((site.folder / "import" / "failed").iterdir())
    assert len(failed) == 1
    assert failed[0].read_text().splitlines()[1:] == ["hang;T;i;05.03.2024"]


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
    # Said once for each file it writes.
    assert log_text(workdir).count("is not the ERP write tool this version carries") == 2
