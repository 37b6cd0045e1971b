"""What an ordinary user of the computer can do to the program and what the
program hands on: a tool that others may change is not run, a tool of one's
own is named once a start, the mail password reaches no child, a hostile
value cannot forge a log line, and the log is not for everyone to read."""
import json
import os
import pathlib
import shutil
import stat
import subprocess
import sys
import tempfile

import pytest

from conftest import (MAILS_OFF, WORK_AREA, clean_env, demo_config, install_tool, log_bytes,
                      log_text, run, write_config)

HEADER = "Order;Tracking;cVersandInformationen;cVersandDatum\n"

# Records its arguments and the names and values of its environment.
RECORDING_TOOL = """#!{python}
import json, os, sys
with open({record!r}, "a", encoding="utf-8") as f:
    f.write(json.dumps({{"args": sys.argv[1:], "env": dict(os.environ)}}) + "\\n")
"""


@pytest.fixture
def site():
    """A working folder that the account nobody may enter (as a folder on a
    server would be), with the import folder and a recording tool."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix="lumeport-site-"))
    folder.chmod(0o755)
    write_config(folder, demo_config())
    (folder / "import").mkdir()
    tool = folder.parent / (folder.name + "-tool.py")
    tool.write_text(RECORDING_TOOL.format(python=sys.executable,
                                          record=str(folder.parent / (folder.name + ".jsonl"))))
    install_tool(folder, tool)
    tool.unlink()
    yield folder
    shutil.rmtree(folder, ignore_errors=True)
    (folder.parent / (folder.name + ".jsonl")).unlink(missing_ok=True)


def calls(folder):
    record = folder.parent / (folder.name + ".jsonl")
    if not record.exists():
        return []
    return [json.loads(line) for line in record.read_text(encoding="utf-8").splitlines()]


def nobody():
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def _tool_owned_by_nobody(folder):
    shutil.chown(folder / ".tmp" / "runner.exe", user="nobody")


def _tool_group_writable(folder):
    (folder / ".tmp" / "runner.exe").chmod(0o775)


def _tool_folder_open_to_all(folder):
    (folder / ".tmp").chmod(0o777)


def _record_owned_by_nobody(folder):
    record = folder / ".tmp" / "runner.exe.written"
    record.write_text("0" * 64)
    shutil.chown(record, user="nobody")


def _planted_by_nobody(folder):
    # The attack itself: a folder anyone may write, and nobody's own program
    # put in the tool's place.
    tmp = folder / ".tmp"
    tmp.chmod(0o777)
    (tmp / "runner.exe").rename(folder / "kept.py")
    subprocess.run([*nobody(), "cp", str(folder / "kept.py"), str(tmp / "runner.exe")],
                   check=True)
    subprocess.run([*nobody(), "chmod", "755", str(tmp / "runner.exe")], check=True)


@pytest.mark.parametrize("make_open", [_tool_owned_by_nobody, _tool_group_writable,
                                       _tool_folder_open_to_all, _record_owned_by_nobody,
                                       _planted_by_nobody])
def test_a_tool_that_others_may_change_is_not_run(site, make_open):
    (site / "import" / "a.csv").write_text(HEADER + "A-1;T1;DHL;01.02.2024\nA-2;T2;DHL;\n")
    make_open(site)

    result = run(["single", "-run"], site)

    assert result.returncode == 125, result.stdout
    assert calls(site) == []
    errors = [line for line in log_text(site).splitlines()
              if "the ERP write tool is not run" in line]
    assert len(errors) == 1
    assert errors[0].startswith("ERROR ")
    assert "lumeport service -install" in errors[0]
    assert not (site / "import" / "archive" / "a.csv").exists()


def test_a_tool_of_ones_own_is_named_once_a_start_and_gets_no_mail_password(site):
    (site / "import" / "a.csv").write_text(HEADER + "A-1;T1;DHL;01.02.2024\nA-2;T2;DHL;\n")
    (site / "import" / "b.csv").write_text(HEADER + "B-1;T3;DHL;01.02.2024\n")

    result = run(["single", "-run"], site,
                 env=clean_env(LUMEPORT_SMTP_PASSWORD="mail-geheim-42"))

    assert result.returncode == 0, result.stdout
    made = calls(site)
    assert [c["args"][5] for c in made] == ["A-1", "A-2", "B-1"]
    for c in made:
        assert "LUMEPORT_SMTP_PASSWORD" not in c["env"]
        assert not any("mail-geheim-42" in v for v in c["env"].values())
    warnings = [line for line in log_text(site).splitlines()
                if line.startswith("WARN") and MAILS_OFF not in line]
    assert len(warnings) == 1
    assert str(site / ".tmp" / "runner.exe") in warnings[0]
    assert "receives the ERP password as an argument" in warnings[0]


def test_a_line_break_and_a_nul_in_a_field_give_one_quoted_log_line(site):
    (site / "import" / "a.csv").write_bytes(
        (HEADER + 'A-1;T1;"DHL\nERROR    (runner): forged\x00\x1b[2J";01.02.2024\n').encode())

    result = run(["single", "-run"], site)

    assert result.returncode == 0, result.stdout
    # The tool gets the value as it is (a command line ends at the NUL).
    assert calls(site)[0]["args"][8] == "DHL\nERROR    (runner): forged"
    raw = log_bytes(site)
    assert b"\x00" not in raw and b"\x1b" not in raw
    lines = raw.decode().splitlines()
    assert not any(line.startswith("ERROR    (runner): forged") for line in lines)
    running = [line for line in lines if "running import of" in line]
    assert len(running) == 1
    assert running[0].endswith(
        r'running import of A-1, 01.02.2024, T1, "DHL\nERROR    (runner): forged\x00\x1b[2J"')


def test_a_line_break_in_a_file_name_gives_quoted_log_lines(site):
    name = "b\nERROR    (importer): forged.csv"
    (site / "import" / name).write_text(HEADER + "B-1;T1;DHL;01.02.2024\n")

    result = run(["single", "-run"], site)

    assert result.returncode == 0, result.stdout
    assert [c["args"][5] for c in calls(site)] == ["B-1"]
    lines = log_text(site).splitlines()
    assert not any(line.startswith("ERROR    (importer): forged") for line in lines)
    assert any(line.endswith(r'importing tracking info file "import/b\nERROR    (importer): forged.csv"')
               for line in lines), lines


@pytest.mark.parametrize("earlier", [None, (0o755, 0o644)], ids=["new", "from an earlier version"])
def test_the_log_folder_and_its_files_are_not_for_everyone(site, earlier):
    if earlier:
        # An earlier version left the folder and today's file open to all.
        run(["-v"], site)
        folder = site / "log"
        folder.chmod(earlier[0])
        for file in folder.glob("lumeport-*.log"):
            file.chmod(earlier[1])
    old = os.umask(0o022)
    try:
        result = run(["-v"], site)
    finally:
        os.umask(old)

    assert result.returncode == 0
    folder = site / "log"
    assert stat.S_IMODE(folder.stat().st_mode) == 0o750
    files = list(folder.glob("lumeport-*.log"))
    assert files
    for file in files:
        assert stat.S_IMODE(file.stat().st_mode) == 0o640
    # And so nobody cannot read what the day's log says.
    denied = subprocess.run([*nobody(), "cat", str(files[0])], capture_output=True)
    assert denied.returncode != 0


def test_a_pipe_and_a_huge_sparse_file_are_set_aside_and_the_next_file_imported(site):
    """A named pipe would hold the open for ever, a sparse 4 GB file the
    memory: both are set aside once, with an error each, and the file after
    them is imported."""
    imp = site / "import"
    os.mkfifo(imp / "0.csv")
    with open(imp / "1.csv", "wb") as huge:
        huge.write(HEADER.encode())
        huge.truncate(4 << 30)
    (imp / "2.csv").write_text(HEADER + "C-1;T1;DHL;01.02.2024\n")

    result = run(["single", "-run"], site, timeout=60)

    assert result.returncode == 125, result.stdout
    assert [c["args"][5] for c in calls(site)] == ["C-1"]
    assert list((imp / "archive").glob("*2.csv"))
    failed = sorted(p.name for p in (imp / "failed").iterdir())
    assert len([n for n in failed if n.endswith("0.csv")]) == 1
    assert len([n for n in failed if n.endswith("1.csv")]) == 1
    errors = [line for line in log_text(site).splitlines() if line.startswith("ERROR")]
    assert any("0.csv: it is not a plain file" in e for e in errors)
    assert any("1.csv: it holds 4294967296 bytes, more than the 1073741824 bytes an import file "
               'may have (the setting "trackingimport.maxfilemb" is 1024)' in e
               for e in errors)
    # Set aside once: a second run finds nothing left to do.
    again = run(["single", "-run"], site, timeout=60)
    assert again.returncode == 0, again.stdout


def test_the_size_limit_is_a_setting(site):
    """A file just over the configured megabytes is set aside unread and
    named with the setting; the next file is imported."""
    write_config(site, demo_config(maxfilemb=1))
    imp = site / "import"
    row = "C-1;T1;DHL;01.02.2024\n"
    over = HEADER + row + "#" * ((1 << 20) - len(HEADER) - len(row) + 1)
    (imp / "1.csv").write_text(over)
    (imp / "2.csv").write_text(HEADER + "C-2;T2;DHL;01.02.2024\n")

    result = run(["single", "-run"], site, timeout=60)

    assert result.returncode == 125, result.stdout
    assert [c["args"][5] for c in calls(site)] == ["C-2"]
    assert [p.name.endswith("1.csv") for p in (imp / "failed").iterdir()] == [True]
    assert (f"1.csv: it holds {(1 << 20) + 1} bytes, more than the 1048576 bytes an import file "
            'may have (the setting "trackingimport.maxfilemb" is 1)') in log_text(site)


def test_a_huge_field_is_cut_in_the_log_and_kept_whole_for_the_tool(site):
    # Below the system's limit of one argument, as a tool of one's own gets it.
    value = "x" * 100_000
    (site / "import" / "a.csv").write_text(HEADER + f"A-1;T1;{value};01.02.2024\n")

    result = run(["single", "-run"], site)

    assert result.returncode == 0, result.stdout
    assert calls(site)[0]["args"][8] == value
    log = log_text(site)
    assert len(log) < 64 * 1024
    assert f"running import of A-1, 01.02.2024, T1, {'x' * 1024} [{100_000 - 1024} more bytes]" in log


def test_someone_who_may_only_read_the_folder_cannot_hold_up_the_import(site):
    """The lock lies in the work area, which only the program may open:
    nobody's lock on the watched folder holds up nothing, and nobody cannot
    open the work area to lock it."""
    imp = site / "import"
    (imp / "a.csv").write_text(HEADER + "A-1;T1;DHL;01.02.2024\n")
    imp.chmod(0o755)
    holder = subprocess.Popen([*nobody(), "flock", "--exclusive", str(imp), "sleep", "60"])
    try:
        result = run(["single", "-run"], site, timeout=30)
        assert result.returncode == 0, result.stdout
        assert [c["args"][5] for c in calls(site)] == ["A-1"]
        work_area = imp / ".lumeport"
        assert stat.S_IMODE(work_area.stat().st_mode) == 0o700
        denied = subprocess.run([*nobody(), "flock", "--nonblock", str(work_area), "true"],
                                capture_output=True)
        assert denied.returncode != 0
        assert b"Permission denied" in denied.stderr
    finally:
        holder.kill()
        holder.wait()


SWAPPER = """
import os, sys, time
folder, victim, until = sys.argv[1], sys.argv[2], time.time() + float(sys.argv[3])
archive, kept = os.path.join(folder, "archive"), os.path.join(folder, "archive.kept")
while time.time() < until:
    try:
        os.rename(archive, kept)
        os.symlink(victim, archive)
        time.sleep(0.003)
        os.unlink(archive)
        os.rename(kept, archive)
    except OSError:
        time.sleep(0.001)
"""


def test_archive_swapped_for_a_link_during_a_run_never_leads_a_file_elsewhere(site, tmp_path):
    """Someone who may write the watched folder swaps archive for a link to
    a folder they cannot write, again and again while the files are moved."""
    imp = site / "import"
    imp.chmod(0o777)
    (imp / "archive").mkdir(mode=0o777)
    victim = pathlib.Path(tempfile.mkdtemp(prefix="lumeport-victim-"))
    victim.chmod(0o755)
    for n in range(30):
        (imp / f"{n:02}.csv").write_text(HEADER + f"A-{n};T;DHL;01.02.2024\n")
    swapper = subprocess.Popen([*nobody(), sys.executable, "-c", SWAPPER, str(imp), str(victim),
                                "60"])
    try:
        run(["single", "-run"], site, timeout=120)
    finally:
        swapper.kill()
        swapper.wait()
    try:
        assert list(victim.iterdir()) == []
        refused = [line for line in log_text(site).splitlines()
                   if "is a link or no folder, which is not followed" in line
                   or "that folder is a link or junction" in line]
        assert refused, "the swap never met a move"
    finally:
        shutil.rmtree(victim, ignore_errors=True)


AREA_SWAPPER = """
import os, sys, time
folder, victim, until = sys.argv[1], sys.argv[2], time.time() + float(sys.argv[3])
area, kept = os.path.join(folder, ".lumeport"), os.path.join(folder, ".lumeport.kept")
swaps = 0
while time.time() < until and not os.path.exists(os.path.join(folder, "stop")):
    try:
        os.rename(area, kept)
    except OSError:
        time.sleep(0.001)
        continue
    try:
        os.symlink(victim, area)
        swaps += 1
        if swaps == 1:
            print("swapping", flush=True)
        time.sleep(0.005)
        os.unlink(area)
    except OSError:
        pass
    # Back in its place, unless the program made a work area of its own
    # meanwhile: then both stay as they are.
    for _ in range(200):
        try:
            os.rename(kept, area)
            break
        except OSError:
            time.sleep(0.001)
    else:
        break
    time.sleep(0.002)
print(swaps, flush=True)
"""


def test_work_area_swapped_for_a_link_during_passes_leads_nothing_elsewhere(tmp_path, fast_runner):
    """Someone who may write the watched folder renames the work area away
    and puts a link to a folder of their own in its place, again and again
    while passes claim, journal, archive and record 300 files: nothing is
    made in that folder, and every file is imported once or still claimed."""
    site = pathlib.Path(tempfile.mkdtemp(prefix="lumeport-site-"))
    victim = pathlib.Path(tempfile.mkdtemp(prefix="lumeport-victim-"))
    record = site.parent / (site.name + "-calls.jsonl")
    try:
        site.chmod(0o755)
        write_config(site, demo_config())
        install_tool(site, fast_runner)
        imp = site / "import"
        imp.mkdir(mode=0o777)
        imp.chmod(0o777)
        shutil.chown(victim, user="nobody")
        victim.chmod(0o755)
        env = clean_env(STANDIN_RECORD=str(record))
        # The work area exists before the first swap.
        (imp / "first.csv").write_text(HEADER + "first;T;DHL;01.02.2024\n")
        assert run(["single", "-run"], site, env=env).returncode == 0
        swapper = subprocess.Popen([*nobody(), sys.executable, "-c", AREA_SWAPPER, str(imp),
                                    str(victim), "120"], stdout=subprocess.PIPE, text=True)
        try:
            assert swapper.stdout.readline() == "swapping\n"
            # 30 files before each of ten passes, while the swaps go on.
            for batch in range(10):
                for n in range(batch * 30, batch * 30 + 30):
                    (imp / f"{n:03}.csv").write_text(HEADER + f"A-{n};T;DHL;01.02.2024\n")
                run(["single", "-run"], site, env=env, timeout=300)
        finally:
            (imp / "stop").touch()
            swaps = swapper.communicate(timeout=60)[0]
        assert int(swaps) > 0
        assert list(victim.iterdir()) == []
        # What the swapper left: its link gone, the real work area in place.
        area, kept = imp / WORK_AREA, imp / (WORK_AREA + ".kept")
        if area.is_symlink():
            area.unlink()
        if kept.exists() and not area.exists():
            kept.rename(area)
        for _ in range(3):
            assert run(["single", "-run"], site, env=env, timeout=300).returncode == 0
        written = [json.loads(line)["args"][5] for line in record.read_text().splitlines()]
        # Claims left in a work area that the swapper kept away from its place.
        left_orders = [f"A-{int(p.name[:3])}" for p in kept.glob("*/*.csv")] if kept.exists() else []
        assert sorted(written + left_orders) == sorted(["first"] + [f"A-{n}" for n in range(300)])
        assert len(list((imp / "archive").iterdir())) == len(written)
        assert list(victim.iterdir()) == []
        refused = [line for line in log_text(site).splitlines()
                   if "work area is not safe to use" in line]
        assert refused, "the swap never met the start of a pass"
    finally:
        shutil.rmtree(site, ignore_errors=True)
        shutil.rmtree(victim, ignore_errors=True)
        record.unlink(missing_ok=True)
