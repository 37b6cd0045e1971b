"""End-to-end tests of claiming import files into the work area and of the
state that guards every row: the lock, the listing and the journal fail
closed, durable steps come in a safe order, and a file that changes while it
is imported loses no row. Faults are injected for real with strace."""
import collections
import os
import pathlib
import re
import shutil
import signal
import stat
import subprocess
import time

import pytest

from conftest import (PROGRAM, SANITIZED, WORK_AREA, claimed, clean_env, demo_config,
                      install_tool, journals, log_text, read_records, visible, write_config)
from erptool.registry import UNINSTALL, Registry
from erptool.site import SANDBOX, ledger
from service_site import HEADER
from test_resume import kill_leaving_orphans

STRACE = shutil.which("strace")
needs_strace = pytest.mark.skipif(STRACE is None, reason="strace is not installed")


@pytest.fixture
def site(workdir, fast_runner):
    """The working folder with the compiled stand-in as the ERP write tool."""
    return install_tool(workdir, fast_runner)


def rows(orders):
    return HEADER + "".join(f"{o};T{o};i;01.02.2024\n" for o in orders)


def env_for(site, **extra):
    return clean_env(STANDIN_RECORD=str(site / "calls.jsonl"), **extra)


def single(site, *, strace=None, timeout=60, **env):
    """Runs `single -run` (under strace with the given options) and gives the
    CompletedProcess."""
    command = [str(PROGRAM), "single", "-run"]
    if strace:
        command = [STRACE, *strace, "--", *command]
    return subprocess.run(command, cwd=site, env=env_for(site, **env), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=timeout)


def orders_written(site):
    return [r["args"][5] for r in read_records(site / "calls.jsonl")]


def errors(site):
    return [line for line in log_text(site).splitlines() if line.startswith("ERROR")]


def archived(watch):
    archive = watch / "archive"
    return sorted(p.name for p in archive.iterdir()) if archive.exists() else []


def refused_files(watch):
    failed = watch / "failed"
    return sorted(p.name for p in failed.iterdir() if ".refused-" in p.name) if failed.exists() else []


def refused_lines(watch):
    """The rows of the retry files, without their headers."""
    failed = watch / "failed"
    return [line for p in failed.glob("*.refused-*") for line in p.read_text().splitlines()[1:]
            if line] if failed.exists() else []


def wait_records(site, count, timeout=30):
    deadline = time.time() + timeout
    while len(read_records(site / "calls.jsonl")) < count:
        assert time.time() < deadline, f"fewer than {count} rows written in {timeout} s"
        time.sleep(0.01)


# --- the claim and the work area ------------------------------------------------------------

def test_a_file_is_claimed_into_a_private_work_area_and_leaves_nothing_behind(site):
    imp = site / "import"
    (imp / "a.csv").write_text(rows(["C1", "C2"]))
    result = single(site)
    assert result.returncode == 0, result.stdout
    assert orders_written(site) == ["C1", "C2"]
    area = imp / WORK_AREA
    assert stat.S_IMODE(area.stat().st_mode) == 0o700
    assert visible(imp) == ["archive"]
    # Nothing of the import stays: no claim, no journal, no temporary file.
    assert sorted(p.name for p in area.iterdir()) == ["finished", "headers", "imported"]
    assert "importing tracking info file import/a.csv" in log_text(site)


def other_user_owns(area):
    os.chown(area, 65534, 65534)


@pytest.mark.parametrize("make,why", [
    (lambda area, elsewhere: area.symlink_to(elsewhere, target_is_directory=True),
     "is a link, which is not followed"),
    (lambda area, elsewhere: (area.mkdir(), area.chmod(0o777)), "may be written by other users"),
    (lambda area, elsewhere: (area.mkdir(0o700), other_user_owns(area)),
     "belongs to another user"),
    (lambda area, elsewhere: area.write_text("a file"), "is not a folder"),
], ids=["link", "writable by others", "owned by another user", "a file"])
def test_a_work_area_made_by_someone_else_is_refused_and_nothing_claimed(site, tmp_path, make, why):
    if why == "belongs to another user" and os.geteuid() != 0:
        pytest.skip("giving a folder away needs root")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    imp = site / "import"
    (imp / "a.csv").write_text(rows(["R1"]))
    make(imp / WORK_AREA, elsewhere)
    result = single(site)
    assert result.returncode == 125
    assert orders_written(site) == []
    assert (imp / "a.csv").exists() and list(elsewhere.iterdir()) == []
    [error] = errors(site)
    assert "cannot import ./import: its work area is not safe to use: " in error and why in error


def test_claimed_files_are_finished_first_and_a_replaced_name_is_a_new_file(site):
    """A file claimed by a killed pass is finished before the next file is
    claimed; the same name dropped again meanwhile is a file of its own."""
    imp = site / "import"
    (imp / "a.csv").write_text(rows([f"A{i}" for i in range(1, 6)]))
    process = subprocess.Popen([str(PROGRAM), "single", "-run"], cwd=site,
                               env=env_for(site, STANDIN_SLEEP="0.2"), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_records(site, 2)
    # The orphaned tool ends its row and with it the lock it inherited.
    kill_leaving_orphans(process)
    # Its name is free again at once: the packing station writes the next file.
    assert list(claimed(imp)) == ["a.csv"]
    (imp / "a.csv").write_text(rows(["B1", "B2"]))
    result = single(site)
    assert result.returncode == 0, result.stdout
    written = orders_written(site)
    assert written[-2:] == ["B1", "B2"]
    assert sorted(set(written)) == sorted([f"A{i}" for i in range(1, 6)] + ["B1", "B2"])
    counts = collections.Counter(written)
    doubled = [o for o, n in counts.items() if n > 1]
    for order in doubled:
        assert f"check the ERP for a double record of order {order}" in log_text(site)
    assert len(archived(imp)) == 2 and claimed(imp) == {} and journals(imp) == []


def test_a_writer_that_keeps_its_file_open_has_every_row_written_once(site):
    """A station that keeps its file open goes on appending into it after the
    claim (a rename does not cut it off): the file is not finished while it
    is held open for writing, and what it appends is written by a later
    pass; nothing goes into the archive unwritten."""
    imp = site / "import"
    writer = open(imp / "a.csv", "w", encoding="utf-8")
    try:
        writer.write(rows(["W1", "W2"]))
        writer.flush()
        first = single(site)
        assert first.returncode == 125, first.stdout
        assert orders_written(site) == ["W1", "W2"]
        assert archived(imp) == [] and list(claimed(imp)) == ["a.csv"]
        assert any("import/a.csv is still held open for writing by another program" in e
                   for e in errors(site)), errors(site)
        # Written into the claimed file through the handle the station kept.
        writer.write("W3;TW3;i;01.02.2024\nW4;TW4;i;01.02.2024\n")
        writer.flush()
        second = single(site)
        assert second.returncode == 125, second.stdout
        assert orders_written(site) == ["W1", "W2", "W3", "W4"]
        writer.write("W5;TW5;i;01.02.2024\n")
    finally:
        writer.close()

    last = single(site)

    assert last.returncode == 0, last.stdout
    assert orders_written(site) == ["W1", "W2", "W3", "W4", "W5"]
    assert claimed(imp) == {}
    [name] = archived(imp)
    assert (imp / "archive" / name).read_text().count("\n") == 6


def hold_row(site, process):
    """Waits until the stand-in holds its row (action "hold"), and gives a
    function that lets it go on."""
    held = site / "calls.jsonl.held"
    deadline = time.time() + 30
    while not held.exists() or not held.read_text().endswith("\n"):
        assert process.poll() is None and time.time() < deadline, "no row held"
        time.sleep(0.01)
    return lambda: (site / "calls.jsonl.go").touch()


def rewrite_in_place(path, text):
    """Writes `text` over the file `path` as its writer would, in the same
    file, at a later time than it had (a file system keeps times coarser than
    two writes in a row can be apart)."""
    before = path.stat()
    with open(path, "r+") as f:
        f.write(text)
        f.truncate()
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns + 1_000_000_000))


# The file's writer changes it in place while its first row is written. Rows
# appended behind the ones read are written too; any other change sets the
# file aside, with what it holds now, naming the rows already written.
IN_PLACE_CHANGES = {
    "same size, other bytes": (rows(["X1", "X2", "X3"]), None),
    "longer, the same first rows": (rows(["H1", "H2", "H3", "H4", "H5"]), ["H4", "H5"]),
    "longer, a first row changed": (rows(["X1", "H2", "H3", "H4"]), None),
    "shorter": (rows(["X1"]), None),
}


@pytest.mark.parametrize("change", IN_PLACE_CHANGES)
def test_a_file_changed_in_place_during_the_import(site, change):
    then, appended = IN_PLACE_CHANGES[change]
    imp = site / "import"
    (imp / "a.csv").write_text(rows(["H1", "H2", "H3"]))
    process = subprocess.Popen([str(PROGRAM), "single", "-run"], cwd=site,
                               env=env_for(site, STANDIN_ACTIONS="H1=hold"),
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    go_on = hold_row(site, process)
    [claimed_file] = claimed(imp).values()
    rewrite_in_place(claimed_file, then)
    go_on()
    code = process.wait(timeout=60)
    assert claimed(imp) == {} and journals(imp) == []
    if appended:
        assert code == 0, log_text(site)
        assert orders_written(site) == ["H1", "H2", "H3", *appended]
        [name] = archived(imp)
        assert (imp / "archive" / name).read_text() == then
        assert not (imp / "failed").exists()
    else:
        assert code == 125, log_text(site)
        assert orders_written(site) == ["H1", "H2", "H3"]
        assert archived(imp) == []
        [kept] = (imp / "failed").iterdir()
        assert kept.read_text() == then
        assert ("import/a.csv changed while it was imported; rows already written into the "
                "ERP: 1, 2 and 3") in log_text(site)


def test_the_same_content_again_is_imported_in_full_with_one_warning(site):
    imp = site / "import"
    (imp / "a.csv").write_text(rows(["S1", "S2"]))
    assert single(site).returncode == 0
    [first] = archived(imp)
    (imp / "again.csv").write_text(rows(["S1", "S2"]))
    assert single(site).returncode == 0
    assert orders_written(site) == ["S1", "S2", "S1", "S2"]
    warnings = [line for line in log_text(site).splitlines() if "has the same content as" in line]
    assert len(warnings) == 1
    assert f"import/again.csv has the same content as import/archive/{first}" in warnings[0]


def test_a_claimed_files_old_name_brought_back_by_a_power_cut_is_not_imported_again(site):
    """A power cut after the claim's folder was synced and before the
    watched folder was leaves the file under both names (one file, two
    links): its rows are written once, through the claim, and the old name
    is dropped; a new file of the same bytes is imported again (above)."""
    imp = site / "import"
    (imp / "a.csv").write_text(rows(["N1", "N2"]))
    claim = imp / WORK_AREA / "2027-01-02T101500.000001"
    claim.mkdir(mode=0o700, parents=True)
    (imp / WORK_AREA).chmod(0o700)
    os.link(imp / "a.csv", claim / "a.csv")

    result = single(site)

    assert result.returncode == 0, result.stdout
    assert orders_written(site) == ["N1", "N2"]
    assert visible(imp) == ["archive"] and claimed(imp) == {}
    [archived_name] = archived(imp)
    assert (imp / "archive" / archived_name).stat().st_nlink == 1
    [warning] = [line for line in log_text(site).splitlines() if "second name" in line]
    assert warning.startswith("WARNING")
    assert (f"import/a.csv is a second name of import/archive/{archived_name}, which was imported "
            "already (a power loss cut its claim short); it is not imported again") in warning


# --- fail closed ----------------------------------------------------------------------------

@needs_strace
def test_a_lock_that_cannot_be_taken_stops_the_pass_before_anything_is_touched(site):
    imp = site / "import"
    (imp / "a.csv").write_text(rows(["L1", "L2"]))
    result = single(site, strace=["-o", "/dev/null", "-e", "inject=flock:error=ENOLCK"])
    assert result.returncode == 3, result.stdout
    assert b"cannot lock the watched folder ./import: " in result.stdout
    assert b"; nothing was imported" in result.stdout
    assert orders_written(site) == [] and (imp / "a.csv").exists()
    assert any("cannot lock the watched folder" in e for e in errors(site))
    assert single(site).returncode == 0
    assert orders_written(site) == ["L1", "L2"]


@needs_strace
@pytest.mark.parametrize("folder", [WORK_AREA, "."], ids=["work area", "watched folder"])
def test_a_listing_that_fails_changes_nothing(site, folder):
    imp = site / "import"
    (imp / "a.csv").write_text(rows(["D1", "D2"]))
    (imp / WORK_AREA).mkdir(mode=0o700)
    listed = os.path.normpath(imp / folder)
    result = single(site, strace=["-o", "/dev/null", "-P", listed, "-e",
                                  "inject=getdents64:error=EIO"])
    assert result.returncode == 125, result.stdout
    assert b"files imported: 0" in result.stdout
    assert orders_written(site) == [] and (imp / "a.csv").exists()
    assert any("cannot import ./import: cannot list" in e for e in errors(site))
    assert single(site).returncode == 0
    assert orders_written(site) == ["D1", "D2"]


@needs_strace
def test_a_journal_that_cannot_be_flushed_starts_no_row(site):
    imp = site / "import"
    (imp / "a.csv").write_text(rows(["J1", "J2"]))
    result = single(site, strace=["-o", "/dev/null", "-e", "inject=fdatasync:error=EIO"])
    assert result.returncode == 125, result.stdout
    assert orders_written(site) == []
    assert any("cannot keep the import journal of import/a.csv" in e for e in errors(site))
    assert list(claimed(imp)) == ["a.csv"]
    assert single(site).returncode == 0
    assert orders_written(site) == ["J1", "J2"]
    assert claimed(imp) == {} and len(archived(imp)) == 1


# What a journal may have become by the next run, from one whose run was cut
# off after row 2 was written (row 3 in flight): the text put in its place
# (None: the file is gone), and whether it is read (the earlier pass's rows
# are skipped) or lost (every row may have been written: all are written
# again, each named).
DAMAGED_JOURNALS = {
    "missing": (None, "is missing"),
    "empty": ("", "cannot be read: it is empty"),
    "garbage": ("\x7fELF\x02\x01\x01" + "\0" * 40, "cannot be read: it is not an import journal"),
    "torn in its first line": ("lumeport imp", "cannot be read: it is not an import journal"),
    "of a version to come": ("lumeport import journal 3\nstarted 1;\nwritten 1;\n",
                             "cannot be read: it is not an import journal"),
    "of the older version": ("lumeport import journal 1\nstarted 1;\nwritten 1;\nstarted 2;\n"
                             "written 2;\nstarted 3;\n", None),
    "with CRLF line ends": ("lumeport import journal 2\r\nstarted 1;\r\nwritten 1;\r\nstarted 2;\r\n"
                            "written 2;\r\nstarted 3;\r\n", None),
}


@needs_strace
@pytest.mark.parametrize("damage", list(DAMAGED_JOURNALS))
def test_a_journal_gone_or_damaged_is_said_aloud_and_names_every_row_written_again(site, damage):
    text, lost = DAMAGED_JOURNALS[damage]
    imp = site / "import"
    orders = ["L1", "L2", "L3", "L4"]
    (imp / "a.csv").write_text(rows(orders))
    # Killed at the start of row 3: its entry was written, never flushed (the
    # journal's creation carries row 1's start, each later flush the next).
    first = single(site, strace=["-o", "/dev/null", "-e",
                                 "inject=fdatasync:signal=SIGKILL:when=3"])
    assert first.returncode in (-signal.SIGKILL, 128 + signal.SIGKILL), first.stdout
    assert orders_written(site) == ["L1", "L2"]
    [journal] = journals(imp)
    journal.unlink()
    if text is not None:
        journal.write_bytes(text.encode("latin-1"))

    again = single(site)

    assert again.returncode == 0, again.stdout
    assert claimed(imp) == {} and len(archived(imp)) == 1
    log = log_text(site)
    if lost is None:
        # Read as it stands: the finished rows are skipped, the one in flight named.
        assert orders_written(site) == ["L1", "L2", "L3", "L4"]
        assert all("(order L3) was being written" in e for e in errors(site)), errors(site)
        assert "written again: check the ERP for a double record of order L3" in log
        assert "import journal of import/a.csv" not in log
    else:
        # Every row again, and one Error that names each of them.
        assert orders_written(site) == ["L1", "L2", "L1", "L2", "L3", "L4"]
        [error] = [e for e in errors(site) if "import journal of import/a.csv" in e]
        assert f"the import journal of import/a.csv {lost}" in error, error
        assert ("which of its rows were written into the ERP before is not known, and all are "
                "written again: check the ERP for a double record of row 1 (order L1), row 2 "
                "(order L2), row 3 (order L3) and row 4 (order L4)") in error, error


# --- the order of durable steps -------------------------------------------------------------

SYNCED = re.compile(r"^\d+ +(?:fsync|fdatasync)\((\d+)<([^>]*)>\)")
DIRFD = r"(?:AT_FDCWD(?:<[^>]*>)?|\d+<[^>]*>)"
# A rename's source and target, each as its folder descriptor (shown with its
# path by strace -y) and the name relative to it.
RENAMED = re.compile(r'^\d+ +renameat2?\((' + DIRFD + r'), "([^"]*)", (' + DIRFD + r'), "([^"]*)"')


# rename(2) itself, of names relative to the working folder or absolute.
PLAIN_RENAMED = re.compile(r'^\d+ +rename\("([^"]*)", "([^"]*)"\) = 0')


def renamed_paths(line, cwd):
    """The source and target of a rename (any of its calls) in a trace line,
    as full paths; None for another line or a failed rename."""
    plain = PLAIN_RENAMED.match(line)
    if plain:
        return tuple(os.path.normpath(os.path.join(cwd, name)) for name in plain.groups())
    found = RENAMED.match(line)
    if not found or not line.rstrip().endswith("= 0"):
        return None
    def full(dirfd, name):
        base = re.search(r"<([^>]*)>", dirfd)
        return os.path.normpath(os.path.join(base.group(1) if base else cwd, name))
    return full(found.group(1), found.group(2)), full(found.group(3), found.group(4))
UNLINKED = re.compile(r'^\d+ +unlink(?:at)?\((?:(' + DIRFD + r'), )?"([^"]*)"')
MADE = re.compile(r'^\d+ +mkdir(?:at)?\((?:(' + DIRFD + r'), )?"([^"]*)", [^)]*\) += 0')
OPENED = re.compile(r'^\d+ +openat\(')
CREATED = re.compile(r'^\d+ +openat\((' + DIRFD + r'), "([^"]*)", [^)]*O_CREAT[^)]*\) += \d+')


def traced_path(call, line, cwd):
    """The full path that a trace line of `call` (a pattern of a folder
    descriptor and a name) names; None for other lines."""
    found = call.match(line)
    if not found:
        return None
    base = re.search(r"<([^>]*)>", found.group(1) or "")
    return os.path.normpath(os.path.join(base.group(1) if base else cwd, found.group(2)))


def unlinked_path(line, cwd):
    """The file a trace line removes; None for other lines."""
    return traced_path(UNLINKED, line, cwd)


def made_path(line, cwd):
    """The folder a successful mkdir in a trace line made; None for other lines."""
    return traced_path(MADE, line, cwd)


TRACED_FILE_CALLS = "trace=rename,renameat,renameat2,fsync,fdatasync,unlink,unlinkat"
SYSCALL = re.compile(r"^(\d+) +\w+\(")
# The program syncs folders with fsync and files with fdatasync.
FOLDER_SYNCED = re.compile(r"^\d+ +fsync\(\d+<([^>]*)>(?:\)| <unfinished)")


def renames_relied_on(lines, root):
    """The trace lines (their indices) of renames whose result the program
    relies on after a crash: all but the log's and the carried tool's."""
    return [i for i, line in enumerate(lines) if renamed_paths(line, root)
            and ".journal" not in renamed_paths(line, root)[0]
            and "/log/" not in line and ".tmp/" not in line]


def assert_synced_after_each(lines, root, renames):
    """Each rename is followed by the syncs of the folder it went into and of
    the one it left, before that process makes any other of the traced calls
    (a rename, a removal, a file's sync): a sync that comes only with the next
    file's steps leaves the name behind on the device until then."""
    for i in renames:
        source, target = renamed_paths(lines[i], root)
        pid = SYSCALL.match(lines[i]).group(1)
        needed = {os.path.dirname(source), os.path.dirname(target)}
        for line in lines[i + 1:]:
            call = SYSCALL.match(line)
            if not needed or not call or call.group(1) != pid:
                if not needed:
                    break
                continue
            synced = FOLDER_SYNCED.match(line)
            if not synced:
                # Opening the folder to sync it is no step of its own.
                if OPENED.match(line) and not CREATED.match(line):
                    continue
                break
            needed.discard(os.path.normpath(synced.group(1)))
        assert not needed, f"{lines[i]} not synced: {needed}"


@needs_strace
def test_each_move_is_on_the_device_before_the_journal_relies_on_it(site, tmp_path):
    imp = site / "import"
    (imp / "a.csv").write_text(rows(["O1", "O2", "O3"]))
    (imp / "b.csv").write_text(rows(["P1"]))
    trace = tmp_path / "trace.txt"
    result = subprocess.run(
        [STRACE, "-f", "-y", "-o", str(trace), "-e",
         TRACED_FILE_CALLS + ",mkdir,mkdirat,openat,execve", "--",
         str(PROGRAM), "single", "-run"],
        cwd=site, env=env_for(site, STANDIN_ACTIONS="O2=reject"), stdin=subprocess.DEVNULL,
        capture_output=True, timeout=60)
    assert result.returncode == 125, result.stdout
    lines = trace.read_text().splitlines()
    root = str(site)

    # Every rename of a retry file and of a journal written anew is followed
    # by a sync of the folder it went into and of the one it left. (A new
    # journal is not renamed: see below.)
    moves = renames_relied_on(lines, root)
    kinds = [renamed_paths(lines[i], root)[1] for i in moves]
    assert any("/failed/" in k for k in kinds), kinds
    claims = [i for i in moves if WORK_AREA in renamed_paths(lines[i], root)[1]]
    archives = [i for i in moves if "/archive/" in renamed_paths(lines[i], root)[1]]
    assert_synced_after_each(lines, root, [i for i in moves if i not in claims + archives])
    # The files of a pass are claimed together: each claim's folder is on
    # the device before the watched folder that the files left, and both
    # before the tool runs the first row.
    assert sorted(os.path.basename(renamed_paths(lines[i], root)[1]) for i in claims) \
        == ["a.csv", "b.csv"]
    first_tool = min(i for i, line in enumerate(lines)
                     if "execve(" in line and "runner.exe" in line)
    folder_syncs = [(i, os.path.normpath(m.group(1))) for i, line in enumerate(lines)
                    if (m := FOLDER_SYNCED.match(line))]
    watched_synced = min(i for i, folder in folder_syncs if i > max(claims) and folder == str(imp))
    for i in claims:
        claim_folder = os.path.dirname(renamed_paths(lines[i], root)[1])
        assert any(i < j < watched_synced
                   for j, folder in folder_syncs if folder == claim_folder), lines[i]
    assert watched_synced < first_tool
    # A folder made by the import (the work area, a claim's folder, archive,
    # failed) is in its parent on the device before anything is moved into
    # it: a power loss must not take a folder with what it holds.
    made = [(i, made_path(line, root)) for i, line in enumerate(lines) if MADE.match(line)]
    assert {os.path.basename(p) for _, p in made} >= {WORK_AREA, "archive", "failed"}, made
    for at, folder in made:
        synced = False
        for line in lines[at + 1:]:
            found = SYNCED.match(line)
            if found and os.path.normpath(found.group(2)) == os.path.dirname(folder):
                synced = True
            paths = renamed_paths(line, root)
            if paths and os.path.dirname(paths[1]).startswith(folder):
                assert synced, f"{paths[1]} moved into {folder} before its name was on the device"
                break

    # The files of a group are archived together: a journal goes only after
    # its file's archive move is on the device, the archive's sync first and
    # then the list of finished claims that names the claim.
    unlink_at = [i for i, line in enumerate(lines)
                 if (unlinked_path(line, root) or "").endswith("/journal") and line.endswith("= 0")]
    assert len(unlink_at) == 2 == len(archives)
    finished = imp / WORK_AREA / "finished"
    listed = finished.read_text().split()
    file_syncs = [(i, os.path.normpath(m.group(2))) for i, line in enumerate(lines)
                  if (m := SYNCED.match(line))]
    for i in archives:
        claim_folder = os.path.dirname(renamed_paths(lines[i], root)[0])
        assert os.path.basename(claim_folder) in listed, listed
        archive_synced = min(j for j, folder in folder_syncs
                             if j > i and folder == str(imp / "archive"))
        list_synced = min(j for j, path in file_syncs
                          if j > archive_synced and path == str(finished))
        [removed] = [j for j in unlink_at if os.path.dirname(unlinked_path(lines[j], root))
                     == claim_folder]
        assert list_synced < removed, lines[i]

    # Each claim's journal is made empty in the claim's folder before that
    # folder's sync above: its name goes onto the device with the file's. Its
    # first entries are on the device before the tool runs the first row, and
    # only then is its mark made, which says that an empty journal was lost.
    created = [(i, traced_path(CREATED, line, root)) for i, line in enumerate(lines)
               if CREATED.match(line)]
    for i in claims:
        claim_folder = os.path.dirname(renamed_paths(lines[i], root)[1])
        [made_at] = [j for j, path in created if path == claim_folder + "/journal"]
        assert any(made_at < j < watched_synced
                   for j, folder in folder_syncs if folder == claim_folder), lines[i]
    synced = [(i, SYNCED.match(line)) for i, line in enumerate(lines) if SYNCED.match(line)]
    journal_synced, first_journal = min((i, m.group(2)) for i, m in synced
                                        if m.group(2).endswith("/journal"))
    assert journal_synced < first_tool
    [marked] = [j for j, path in created if path == first_journal + ".begun"]
    assert journal_synced < marked
    assert not any("journal.new" in line for line in lines if RENAMED.match(line))
    # A claim's folder is not synced once its journal is gone: it is removed
    # right after.
    for i in unlink_at:
        folder = os.path.dirname(unlinked_path(lines[i], root))
        later = [m for j, m in synced if j > i and os.path.normpath(m.group(2)) == folder]
        assert not later, lines[i]


@needs_strace
def test_the_services_state_file_is_on_the_device_after_each_replacement(site, tmp_path):
    trace = tmp_path / "trace.txt"
    tracer = subprocess.Popen(
        [STRACE, "-f", "-y", "-o", str(trace), "-e", TRACED_FILE_CALLS, "--",
         str(PROGRAM), "service", "-run"],
        cwd=site, env=env_for(site), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    try:
        deadline = time.time() + 60
        while "start watching ./import" not in log_text(site):
            assert tracer.poll() is None and time.time() < deadline, log_text(site)
            time.sleep(0.05)
        [service] = pathlib.Path(f"/proc/{tracer.pid}/task/{tracer.pid}/children").read_text().split()
        os.kill(int(service), signal.SIGINT)
        assert tracer.wait(timeout=60) == 0
    finally:
        tracer.kill()
        tracer.wait()
    lines = trace.read_text().splitlines()
    root = str(site)
    replaced = renames_relied_on(lines, root)
    state = os.path.join(root, "lumeport-status.json")
    # At the start and at the stop at least.
    assert len([i for i in replaced if renamed_paths(lines[i], root)[1] == state]) >= 2, lines
    assert_synced_after_each(lines, root, replaced)


@needs_strace
def test_a_file_of_refused_rows_that_is_gone_is_written_again_from_the_claim(site):
    """A journal that says the refused rows were saved is believed only as
    far as their file is there: one lost (to a power loss, or deleted) is
    written again from the claimed file before the claim is archived."""
    imp = site / "import"
    (imp / "a.csv").write_text(rows(["R1", "R2", "R3"]))
    # Killed at the archive move, after the file of refused rows was saved.
    result = single(site, strace=["-o", "/dev/null", "-e",
                                  "inject=renameat2,rename:signal=SIGKILL:when=3"],
                    STANDIN_ACTIONS="R2=reject")
    assert result.returncode == -signal.SIGKILL or result.returncode == 128 + signal.SIGKILL, \
        result.stdout
    [journal] = journals(imp)
    assert "refused rows saved " in journal.read_text()
    [kept] = refused_files(imp)
    (imp / "failed" / kept).unlink()

    again = single(site)

    assert again.returncode == 125, again.stdout
    assert orders_written(site) == ["R1", "R2", "R3"]
    assert claimed(imp) == {} and len(archived(imp)) == 1
    assert refused_lines(imp) == ["R2;TR2;i;01.02.2024"]
    log = log_text(site)
    assert "that kept the rows of import/a.csv that were not written is gone; it is written " \
        "again" in log


# --- two installations and an orphaned tool -------------------------------------------------

def test_two_installations_on_one_folder_one_killed_mid_file(tmp_path, fast_runner):
    watch = tmp_path / "shared"
    watch.mkdir()
    sites = []
    for name in ("one", "two"):
        folder = tmp_path / name
        folder.mkdir()
        write_config(folder, demo_config(watchpath=str(watch)))
        install_tool(folder, fast_runner)
        sites.append(folder)
    record = tmp_path / "ledger.jsonl"
    orders = [f"T{i:02}" for i in range(1, 21)]
    (watch / "a.csv").write_text(rows(orders))
    env = clean_env(STANDIN_RECORD=str(record), STANDIN_SLEEP="0.1")
    first = subprocess.Popen([str(PROGRAM), "single", "-run"], cwd=sites[0], env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    while len(read_records(record)) < 5:
        time.sleep(0.01)
    first.kill()
    first.wait()
    # The tool of the killed one may still write its row: until it has
    # ended, the other installation finds the folder locked.
    deadline = time.time() + 30
    while True:
        second = subprocess.run([str(PROGRAM), "single", "-run"], cwd=sites[1], env=env,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        if second.returncode != 3 or time.time() > deadline:
            break
        time.sleep(0.05)
    assert second.returncode == 0, second.stdout
    written = collections.Counter(r["args"][5] for r in read_records(record))
    assert sorted(written) == orders
    # Only the row in flight when the first was killed may have been written
    # by its orphaned tool: written again by the other, and named.
    doubled = [o for o, n in written.items() if n > 1]
    assert len(doubled) <= 1 and max(written.values()) <= 2, written
    log = log_text(sites[1])
    for order in doubled:
        assert f"check the ERP for a double record of order {order}" in log
    assert claimed(watch) == {} and len(archived(watch)) == 1


# --- the fault sweep ------------------------------------------------------------------------

# Files of one pass, written by one tool session in the rows form: a fault
# between two files of a session is tried too, and after a one-row file.
SWEEP_ORDERS = {"a.csv": ["P1", "P2", "P3"], "b.csv": ["Q1", "Q2", "Q3"], "c.csv": ["R1"]}
SWEEP_REFUSED = "Q2"
# The system calls of the main kinds that the kill sweep stops at, and those
# that the error sweep fails.
KILL_CALLS = ["openat", "read", "write", "close", "fdatasync", "fsync", "renameat2", "rename",
              "unlink", "rmdir", "mkdir", "getdents64", "flock", "newfstatat", "wait4", "clone3"]
FAIL_CALLS = ["write", "fdatasync", "fsync", "renameat2", "rename", "openat", "getdents64",
              "flock", "wait4", "waitid"]


def call_counts(site, run, files, extra=()):
    """How often a clean import of `files` makes each system call (of the
    program's main thread)."""
    reset(site, *extra)
    for name, text in files.items():
        (site / "import" / name).write_text(text)
    counts_file = site.parent / "counts.txt"
    run(["-c", "-o", str(counts_file)])
    counts = {}
    for line in counts_file.read_text().splitlines():
        parts = line.split()
        if len(parts) >= 5 and parts[-1].isidentifier() and parts[3].isdigit():
            counts[parts[-1]] = int(parts[3])
    return counts


def sweep_points(counts, every):
    """A SIGKILL at every `every`th call of each main kind, and EIO and
    ENOSPC at every `every`th call of each failing kind."""
    points = [f"inject={call}:signal=SIGKILL:when={n}"
              for call in KILL_CALLS for n in range(1, counts.get(call, 0) + 1, every)]
    points += [f"inject={call}:error={error}:when={n}"
               for call in FAIL_CALLS for error in ("EIO", "ENOSPC")
               for n in range(1, counts.get(call, 0) + 1, every)]
    return points


def sweep_once(site, inject, run, written, files):
    """One import of `files` ({name: text}) with `inject`, then clean passes
    until the folder is empty; gives what the ledger shows. `run(strace)`
    runs single -run; `written()` gives the orders the ERP booked."""
    imp = site / "import"
    for name, text in files.items():
        (imp / name).write_text(text)
    first = run(["-o", "/dev/null", "-e", inject])
    for _ in range(5):
        # An orphaned tool of the killed program ends its row first (exit 3).
        result = run(None)
        if result.returncode != 3 and not claimed(imp) and not any(
                (imp / n).exists() for n in files):
            break
        time.sleep(0.1)
    booked = collections.Counter(written())
    log = log_text(site)
    expected = [line.split(";")[0] for text in files.values() for line in text.splitlines()[1:]]
    expected = [o for o in expected if o]  # the row without an order is refused
    return {
        "lost": [o for o in expected if booked[o] == 0],
        "unnamed": [o for o, n in booked.items() if n > 1
                    and f"double record of order {o}" not in log],
        "retry files": len(refused_files(imp)),
        # The one refused row, kept for another try: a wait that failed or a
        # tool ended by a signal must not make it "written".
        "refused kept": len(refused_lines(imp)),
        "left": claimed(imp) != {} or any((imp / n).exists() for n in files),
        "in doubt": len(set(re.findall(r"double record of order (\S+)", log))),
        "cut": first.returncode not in (0, 3, 125),
    }


def reset(site, *extra):
    for name in ("import", "log", *extra):
        path = site / name
        if path.is_dir():
            shutil.rmtree(path)
        else:
            path.unlink(missing_ok=True)
    (site / "import").mkdir()
    (site / "calls.jsonl").unlink(missing_ok=True)


def sweep(site, points, run, written, files, form, extra=()):
    failures = []
    doubts = cut = 0
    for inject in points:
        reset(site, *extra)
        found = sweep_once(site, inject, run, written, files)
        doubts += found["in doubt"]
        cut += found["cut"]
        if found["lost"] or found["unnamed"] or found["retry files"] != 1 \
                or found["refused kept"] != 1 or found["left"]:
            failures.append((inject, found))
    print(f"\nfault sweep, {form}: {len(points)} points, {cut} runs cut off by the fault, "
          f"{doubts} rows named in doubt, failures: {len(failures)}")
    return failures


@needs_strace
@pytest.mark.skipif(SANITIZED, reason="hundreds of program runs; the normal build runs them")
def test_fault_sweep_nine_argument_form_loses_no_row_and_names_every_double(site):
    """Every call of the main kinds that a clean import makes: each killed,
    and each of the failing kinds failed with EIO and with ENOSPC."""
    files = {name: rows(orders) for name, orders in SWEEP_ORDERS.items()}
    env = dict(STANDIN_ACTIONS=f"{SWEEP_REFUSED}=reject")

    def run(strace):
        return single(site, strace=strace, **env)

    points = sweep_points(call_counts(site, run, files), every=1)
    failures = sweep(site, points, run, lambda: orders_written(site), files, "nine arguments")
    assert failures == []


@pytest.fixture
def erp_site(workdir):
    """A working folder whose ERP installation is the sandbox library, found
    through a private registry; the tool is the one the program carries."""
    erp = workdir / "erp"
    erp.mkdir()
    shutil.copyfile(SANDBOX, erp / "JTLwawiExtern.dll")
    registry = Registry(workdir / "registry")
    registry.uninstall_entry(UNINSTALL, "{WAWI}", DisplayName="JTL-Wawi",
                             InstallLocation=str(erp) + os.sep)
    return workdir


@needs_strace
@pytest.mark.skipif(SANITIZED, reason="many program runs under mono; the normal build runs them")
def test_fault_sweep_rows_form_loses_no_row_and_names_every_double(erp_site):
    """The carried tool under mono: every 6th call of each kind (each run
    starts mono)."""
    if not SANDBOX.exists():
        pytest.skip("the sandbox ERP is not built")
    site = erp_site
    env = clean_env(MONO_REGISTRY_PATH=str(site / "registry"), HOME=str(site),
                    LC_ALL="en_US.UTF-8")
    # The sandbox refuses a row without an order reference.
    files = {"a.csv": rows(["P1", "P2", "P3"]),
             "b.csv": HEADER + "Q1;TQ1;i;01.02.2024\n;TQ2;i;01.02.2024\nQ3;TQ3;i;01.02.2024\n",
             "c.csv": rows(["R1"])}

    def run(strace):
        command = [str(PROGRAM), "single", "-run"]
        if strace:
            command = [STRACE, *strace, "--", *command]
        return subprocess.run(command, cwd=site, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)

    def written():
        return [r[5] for r in ledger(site / "erp") or []]

    extra = ("erp/ledger.jsonl",)
    points = sweep_points(call_counts(site, run, files, extra), every=6)
    failures = sweep(site, points, run, written, files, "rows form", extra=extra)
    assert failures == []
