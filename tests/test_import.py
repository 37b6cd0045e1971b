"""One-time import (single -run) end to end, with a recording stand-in for
the ERP write tool and once with the real tool against the sandbox ERP."""
import datetime
import hashlib
import json
import os
import pathlib
import re
import shutil
import stat

import pytest

from conftest import (BUILD, claimed, clean_env, demo_config, install_tool, log_text, run, visible,
                      write_config)
from erptool.registry import UNINSTALL, Registry
from erptool.site import SANDBOX, ledger

STANDIN = pathlib.Path(__file__).parent / "standins" / "runner.py"
HEADER = "Order;Tracking;cVersandInformationen;cVersandDatum\n"
TODAY = datetime.date.today().strftime("%d.%m.%Y")
DB = ["srv\\SQL 1", "eazybusiness", "sa", 'pa ss"w', "1"]
CARRIED_TOOL = (BUILD / "erpwritetool" / "runner.exe").read_bytes()


def sha256(data):
    return hashlib.sha256(data).hexdigest()


@pytest.fixture
def site(workdir):
    """The working folder with the stand-in tool in place."""
    return install_tool(workdir, STANDIN)


def single(site, **env):
    record = site / "calls.jsonl"
    result = run(["single", "-run"], site, env=clean_env(STANDIN_RECORD=str(record), **env))
    calls = [json.loads(l) for l in record.read_text().splitlines()] if record.exists() else []
    return result, calls


def archived(site):
    return sorted(p.name for p in (site / "import" / "archive").iterdir())


def test_files_in_byte_order_and_only_csv(site):
    imp = site / "import"
    for name in ["c.csv", "a.csv", "B.csv", ".csv"]:
        (imp / name).write_text(HEADER + f"{name};T;info;01.02.2024\n")
    (imp / "ORDERS.CSV").write_text(HEADER + "X;T;i;d\n")
    (imp / "notes.txt").write_text("x")
    (imp / "x.csv").mkdir()
    result, calls = single(site)
    assert result.returncode == 0, result.stdout
    assert [c[5] for c in calls] == [".csv", "B.csv", "a.csv", "c.csv"]
    assert visible(imp) == ["ORDERS.CSV", "archive", "notes.txt", "x.csv"]
    assert claimed(imp) == {}
    names = archived(site)
    assert len(names) == 4
    for name in names:
        assert re.fullmatch(r"\d{4}-\d{2}-\d{2}T\d{6}-.*\.csv", name)
    log = log_text(site)
    assert "importing tracking info file import/B.csv" in log
    [b_name] = [n for n in names if n.endswith("-B.csv")]
    assert f"import/B.csv is archived as import/archive/{b_name}\n" in log
    assert "running import of B.csv, 01.02.2024, T, info" in log
    # The name that was surely meant as an import file is said once.
    warnings = re.findall(r"^WARNING +\(importer\): .* (import/\S+) is not imported: only names "
                          r'ending in "\.csv" in lower case are$', log, re.M)
    assert warnings == ["import/ORDERS.CSV"]


def test_every_row_reaches_the_tool_with_all_nine_values(site):
    write_config(site, demo_config(kuser=-5))
    (site / "import" / "o.csv").write_text(
        HEADER
        + '1001;TRK 1;"Paket ""groß""; 2 Teile";05.03.2024\n'
        + "1002;TRK2;;\n"
        + '"1003";"multi\r\nline";" ";24.12.2024\r\n')
    result, calls = single(site)
    assert result.returncode == 0
    db = DB[:4] + ["-5"]
    assert calls == [db + ["1001", "05.03.2024", "TRK 1", 'Paket "groß"; 2 Teile'],
                     db + ["1002", TODAY, "TRK2", ""],
                     db + ["1003", "24.12.2024", "multi\nline", " "]]


def test_a_row_without_a_date_gets_the_day_its_file_was_claimed(site):
    # Claimed by a pass a second before midnight that stopped before its
    # rows (the ERP was down): written now, a day or more later.
    area = site / "import" / ".lumeport"
    area.mkdir(mode=0o700)
    area.chmod(0o700)
    claim = area / "2026-06-30T235959.999999"
    claim.mkdir(mode=0o700)
    (claim / "nacht.csv").write_text(HEADER + "N1;T1;i;\nN2;T2;i;02.07.2026\n")
    result, calls = single(site)
    assert result.returncode == 0, result.stdout
    assert [c[5:7] for c in calls] == [["N1", "30.06.2026"], ["N2", "02.07.2026"]]


@pytest.mark.parametrize("content,expected", [
    # Columns in another order, no shipping information column.
    ("Tracking;cVersandDatum;Order\nT1;01.01.2024;A\n", [["A", "01.01.2024", "T1", ""]]),
    # Blanks around a name match; a lower-case name does not; extra columns are ignored.
    (" Order ;order;Kunde;Tracking\nA;B;C;T\n", [["A", TODAY, "T", ""]]),
    # The rightmost of two matching columns wins, even when empty.
    ("Order;Tracking;Order\nA;T;\n", [["", TODAY, "T", ""]]),
    # A spreadsheet's byte-order mark does not hide the first column.
    ("\ufeffOrder;Tracking\nA;T\n", [["A", TODAY, "T", ""]]),
    # A header only: nothing to write.
    (HEADER, []),
])
def test_header_variants(site, content, expected):
    (site / "import" / "h.csv").write_text(content, encoding="utf-8")
    result, calls = single(site)
    assert result.returncode == 0
    assert [c[5:] for c in calls] == expected
    assert len(archived(site)) == 1


def test_windows_1252_file_reaches_the_tool_as_utf8(site):
    (site / "import" / "w.csv").write_bytes(
        HEADER.encode() + "4711;T;Größe für Müller €;01.01.2024\n".encode("cp1252"))
    result, calls = single(site)
    assert result.returncode == 0
    assert calls[0][8] == "Größe für Müller €"


def test_failed_row_is_reported_and_the_file_still_archived(site):
    (site / "import" / "f.csv").write_text(HEADER + "1;T;i;d\n2;T;i;d\n3;T;i;d\n")
    result, calls = single(site, STANDIN_REJECT="2")
    assert result.returncode == 125
    assert [c[5] for c in calls] == ["1", "2", "3"]
    assert "ERROR    (runner): " in log_text(site)
    log = log_text(site)
    # One error per refused row: first the row and the ERP's reason (the
    # line the state, the event log and the mail's subject show), then what
    # the tool said, and on its last line which shipment it was, for the
    # operator who has only the mail.
    refusals = re.findall(r"^ERROR +\(runner\): \S+ \S+ row 2 of import/f.csv was not written "
                          r"into the ERP: Auftrag 2 nicht gefunden\n"
                          r"cannot execute import runner: exit status 1\n"
                          r"Auftrag 2 nicht gefunden\n"
                          r"row (\d) of (\S+) was not written into the ERP: order (\S+), tracking (\S+)$",
                          log, re.M)
    assert refusals == [("2", "import/f.csv", "2", "T")]
    assert len(archived(site)) == 1


@pytest.mark.parametrize("files,reject,line", [
    ({}, "", "files imported: 0, rows written: 0, rows refused: 0, files set aside: 0"),
    ({"a.csv": HEADER + "1;T;i;d\n2;T;i;d\n3;T;i;d\n", "b.csv": "Order;Trackingnummer\n4;T\n",
      "c.csv": HEADER + "5;T;i;d\n"}, "2",
     "files imported: 2, rows written: 3, rows refused: 1, files set aside: 1"),
])
def test_single_run_ends_with_its_counts(site, files, reject, line):
    for name, content in files.items():
        (site / "import" / name).write_text(content)
    result, _ = single(site, STANDIN_REJECT=reject)
    assert result.returncode == (125 if files else 0)
    assert result.stdout.decode().splitlines()[-1] == line
    # A scheduled run is judged from the log: the same line is there.
    assert re.search(rf"^INFO +\(Lumeport\): \S+ \S+ {re.escape(line)}$", log_text(site), re.M)


@pytest.mark.parametrize("content,message", [
    (HEADER + "1;T;i\n", "record on line 2: wrong number of fields"),
    ("", "empty csv file given"),
    (HEADER + '1;T "x";i;d\n', 'parse error on line 2, column 5: bare " in non-quoted-field'),
    # Rows without order or tracking code would be booked empty in the ERP.
    ("Order;Trackingnummer;cVersandDatum\n1;T;d\n", 'the header row has no column "Tracking"'),
    ("order;Tracking\n1;T\n", 'the header row has no column "Order"'),
    # Without a header row the first row is taken as the header.
    ("A;T;i;01.01.2024\nB;U;j;02.01.2024\n",
     'the header row has no columns "Order" and "Tracking"; its first row is no header row, and no '
     "file of that name was claimed in the last 24 hours whose header it could continue (a station "
     "that adds rows to its file must write each file whole under another name and then rename "
     "it)"),
    # Written with another separator than the setting (";"): the message names it.
    ("Order,Tracking,cVersandDatum\n1,T,d\n",
     'the header row has no columns "Order" and "Tracking"; '
     "the file seems to use ',' as separator; the setting is ';'"),
    ("Order\tTracking\n1\tT\n",
     'the header row has no columns "Order" and "Tracking"; '
     "the file seems to use a tab as separator; the setting is ';'"),
    ("Order|Tracking|cVersandInformationen\n1|T|DHL\n",
     'the header row has no columns "Order" and "Tracking"; '
     "the file seems to use '|' as separator; the setting is ';'"),
])
def test_malformed_file_is_set_aside_and_the_pass_goes_on(site, content, message):
    imp = site / "import"
    (imp / "a.csv").write_text(content)
    (imp / "b.csv").write_text(HEADER + "OK;T;i;d\n")
    result, calls = single(site)
    assert result.returncode == 125
    assert [c[5] for c in calls] == ["OK"]
    failed = list((imp / "failed").iterdir())
    assert len(failed) == 1 and failed[0].name.endswith("-a.csv")
    # The error says where the file went.
    assert re.search(rf"^ERROR +\(importer\): .* cannot read csv file import/a.csv: {re.escape(message)}"
                     rf"; it is set aside as import/failed/{re.escape(failed[0].name)}$",
                     log_text(site), re.M)
    assert failed[0].read_text() == content
    assert not (imp / "a.csv").exists()


@pytest.mark.parametrize("delimiter", ["", "\""])
def test_unusable_delimiter_touches_no_file(site, delimiter):
    write_config(site, demo_config(delimiter=delimiter))
    (site / "import" / "a.csv").write_text(HEADER + "1;T;i;d\n")
    result, calls = single(site)
    assert result.returncode == 4  # a configuration error: refused before any file
    assert calls == []
    assert (site / "import" / "a.csv").exists()
    assert "trackingimport.delimiter" in log_text(site)


def test_a_name_that_is_not_utf8_is_imported_and_the_pass_goes_on(site):
    imp = site / "import"
    # Latin-1 "Ü", as an old client may name a file.
    odd = os.fsencode(imp) + b"/\xdcbersicht.csv"
    with open(odd, "wb") as f:
        f.write((HEADER + "U1;T;i;01.02.2024\n").encode())
    (imp / "z.csv").write_text(HEADER + "Z1;T;i;01.02.2024\n")
    result, calls = single(site)
    assert result.returncode == 0, result.stdout
    assert sorted(c[5] for c in calls) == ["U1", "Z1"]
    assert visible(imp) == ["archive"] and claimed(imp) == {}
    assert len(archived(site)) == 2
    log = log_text(site)
    assert "importing tracking info file import/\ufffdbersicht.csv" in log
    assert "ERROR" not in log


def test_same_name_within_one_second_keeps_both_in_the_archive(site):
    imp = site / "import"
    (imp / "archive").mkdir()
    now = datetime.datetime.now()
    for seconds in range(0, 5):
        stamp = (now + datetime.timedelta(seconds=seconds)).strftime("%Y-%m-%dT%H%M%S")
        (imp / "archive" / f"{stamp}-a.csv").write_text("earlier")
    (imp / "a.csv").write_text(HEADER + "1;T;i;d\n")
    result, _ = single(site)
    assert result.returncode == 0
    names = archived(site)
    assert len(names) == 6
    assert sum((imp / "archive" / n).read_text() == "earlier" for n in names) == 5


def test_missing_watch_folder_is_an_error_and_not_created(site):
    # A misspelt folder would otherwise be created and watched in vain.
    shutil.rmtree(site / "import")
    result, calls = single(site)
    assert result.returncode == 125
    assert b"cannot import: the watched folder ./import does not exist" in result.stdout
    assert re.search(r"^ERROR +\(Lumeport\): .* cannot import: the watched folder ./import does not exist$",
                     log_text(site), re.M)
    assert not (site / "import").exists()


def test_tool_is_extracted_once_with_a_record_of_it(workdir):
    (workdir / "import" / "a.csv").write_text(HEADER + "1;T;i;d\n")
    result = run(["single", "-run"], workdir)
    tool = workdir / ".tmp" / "runner.exe"
    assert tool.read_bytes() == CARRIED_TOOL
    assert stat.S_IMODE(tool.stat().st_mode) == 0o744 & ~current_umask()
    assert (workdir / ".tmp" / "runner.exe.written").read_text() == sha256(CARRIED_TOOL)
    assert sorted(p.name for p in (workdir / ".tmp").iterdir() if p.is_file()) == ["runner.exe", "runner.exe.written"]
    # Only the service's account may put programs where the tool is run from.
    assert stat.S_IMODE((workdir / ".tmp").stat().st_mode) == 0o700 & ~current_umask()
    # No ERP is installed here: the tool refuses to take the row, which stays
    # unwritten and unrefused, for a later pass.
    assert result.returncode == 125
    log = log_text(workdir)
    not_taken = "the ERP write tool did not take the row (exit status 1)\nassembly is not valid\n"
    assert not_taken in log
    assert "cannot execute import runner" not in log
    assert log.index("running import of 1, d, T, i") < log.index(not_taken)


OLD_TOOL = b"#!/bin/sh\n# the tool of an older Lumeport\nexit 0\n"
OWN_TOOL = b"#!/bin/sh\n# the operator's own tool\nexit 0\n"


@pytest.mark.parametrize("found,record,kept", [
    # Written by an older version (its record matches): replaced by this one's.
    (OLD_TOOL, sha256(OLD_TOOL), False),
    # Not written by Lumeport: never touched, recorded or not.
    (OWN_TOOL, None, True),
    (OWN_TOOL, sha256(OLD_TOOL), True),
    (OWN_TOOL, "not a hash", True),
    # This version's tool without its record (written before records were kept).
    (CARRIED_TOOL, None, True),
])
def test_only_a_tool_of_another_version_is_replaced(site, found, record, kept):
    tool = site / ".tmp" / "runner.exe"
    tool.write_bytes(found)
    written = site / ".tmp" / "runner.exe.written"
    if record is not None:
        written.write_text(record)
    (site / "import" / "a.csv").write_text(HEADER + "1;T;i;d\n")
    result = run(["single", "-run"], site)
    replaced = "replaced the ERP write tool"
    if kept:
        assert tool.read_bytes() == found
        assert result.returncode == (0 if found != CARRIED_TOOL else 125)
        assert replaced not in log_text(site)
        if found == CARRIED_TOOL:
            assert written.read_text() == sha256(CARRIED_TOOL)
        else:
            assert (written.read_text() if written.exists() else None) == record
    else:
        assert tool.read_bytes() == CARRIED_TOOL
        assert written.read_text() == sha256(CARRIED_TOOL)
        assert stat.S_IMODE(tool.stat().st_mode) == 0o744 & ~current_umask()
        log = log_text(site)
        assert re.search(rf"^INFO +\(runner\): .* {replaced} {re.escape(str(tool))} of another "
                         r"version of Lumeport$", log, re.M)
        # The row ran with the new tool, which finds no ERP here.
        assert log.index(replaced) < log.index("the ERP write tool did not take the row")
    assert sorted(p.name for p in tool.parent.iterdir() if p.is_file()) == \
        sorted(["runner.exe"] + (["runner.exe.written"] if written.exists() else []))


def test_tool_that_cannot_be_written_ends_plainly(workdir):
    (workdir / ".tmp").write_text("a file where the folder should be")
    (workdir / "import" / "a.csv").write_text(HEADER + "1;T;i;d\n")
    result = run(["single", "-run"], workdir)
    assert result.returncode == 1
    assert re.fullmatch(rb"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} cannot write "
                        + re.escape(str(workdir / ".tmp" / "runner.exe").encode())
                        + rb": .+\n", result.stderr)
    assert "cannot write" not in log_text(workdir)
    # Claimed before the tool was wanted: the next pass finishes it.
    assert list(claimed(workdir / "import")) == ["a.csv"]


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def test_real_tool_writes_into_the_sandbox_erp(workdir):
    """The embedded tool, run under mono, books every row in the sandbox ERP."""
    erp = workdir / "erp"
    erp.mkdir()
    shutil.copyfile(SANDBOX, erp / "JTLwawiExtern.dll")
    registry = Registry(workdir / "registry")
    registry.uninstall_entry(UNINSTALL, "{WAWI}", DisplayName="JTL-Wawi",
                             InstallLocation=str(erp) + os.sep)
    (workdir / "import" / "o.csv").write_text(
        HEADER + '1001;TRK1;"Paket ""groß""";05.03.2024\n;TRK2;leer;06.03.2024\n')
    env = clean_env(MONO_REGISTRY_PATH=str(registry.root), HOME=str(workdir), LC_ALL="en_US.UTF-8")
    result = run(["single", "-run"], workdir, env=env, timeout=120)
    booked = ledger(erp)
    assert len(booked) == 1
    assert "1001" in booked[0] and "TRK1" in booked[0] and 'Paket "groß"' in booked[0]
    assert any(str(v).startswith("2024-03-05") for v in booked[0])
    # The row without an order reference is refused by the ERP and reported.
    assert result.returncode == 125
    assert "cannot execute import runner: exit status 1" in log_text(workdir)


def test_a_status_line_on_standard_error_only_when_standard_output_is_a_console(site):
    import pty
    import subprocess
    (site / "import" / "a.csv").write_text(HEADER + "1;T;i;d\n2;T;i;d\n3;T;i;d\n")
    env = clean_env(STANDIN_SLEEP="0.3", STANDIN_REJECT="2")
    console, console_end = pty.openpty()
    program = subprocess.Popen([str(BUILD / "lumeport"), "single", "-run"], cwd=site, env=env,
                               stdin=subprocess.DEVNULL, stdout=console_end, stderr=subprocess.PIPE)
    os.close(console_end)
    shown = b""
    while True:
        try:
            chunk = os.read(console, 4096)
        except OSError:  # the program's end closed the console's other side
            break
        if not chunk:
            break
        shown += chunk
    stderr = program.stderr.read().decode()
    program.wait(timeout=60)
    os.close(console)

    assert program.returncode == 125
    assert stderr.startswith("\rimport/a.csv: 0 of 3 rows, 0 refused\x1b[K")
    assert "\rimport/a.csv: 2 of 3 rows, 1 refused, about 0:0" in stderr
    assert stderr.endswith("\r\x1b[K")
    assert b"of 3 rows" not in shown
    assert "of 3 rows" not in log_text(site)

    (site / "import" / "b.csv").write_text(HEADER + "1;T;i;d\n")
    result, _ = single(site, STANDIN_SLEEP="0.3")
    assert result.returncode == 0
    assert b" of 1 rows" not in result.stderr + result.stdout and b"\x1b[K" not in result.stderr


# --- links in the watched folder ----------------------------------------------------------

def test_a_link_in_the_watched_folder_is_not_followed(site, tmp_path):
    secret = tmp_path / "elsewhere" / "secret.csv"
    secret.parent.mkdir()
    secret.write_text(HEADER + "SECRET;T;i;01.02.2024\n")
    secret.chmod(0o600)
    (site / "import" / "link.csv").symlink_to(secret)
    (site / "import" / "real.csv").write_text(HEADER + "R1;T;i;01.02.2024\n")
    result, calls = single(site)
    assert result.returncode == 0
    assert [c[5] for c in calls] == ["R1"]
    log = log_text(site)
    assert "SECRET" not in log
    assert log.count("import/link.csv is not imported: it is a link, which is not followed") == 1
    assert (site / "import" / "link.csv").is_symlink()
    assert secret.read_text() == HEADER + "SECRET;T;i;01.02.2024\n"


@pytest.mark.parametrize("folder,content", [
    ("archive", HEADER + "A1;T;i;01.02.2024\n"),
    ("failed", HEADER + 'A1;T "x";i;01.02.2024\n'),  # unreadable: set aside
])
def test_archive_or_failed_as_a_link_takes_no_file(site, tmp_path, folder, content):
    target = tmp_path / "elsewhere"
    target.mkdir()
    (site / "import" / folder).symlink_to(target, target_is_directory=True)
    (site / "import" / "a.csv").write_text(content)
    result, _ = single(site)
    assert result.returncode == 125
    assert list(target.iterdir()) == []
    assert claimed(site / "import")["a.csv"].read_text() == content
    assert (f"cannot move import/a.csv into import/{folder}: that folder is a link or junction, "
            "which is not followed; the file stays") in log_text(site)
