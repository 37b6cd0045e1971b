"""The Windows program build-windows/lumeport.exe under wine, end to end in
scratch folders: the same texts and files as the Linux program, child
processes with their arguments intact, the folder watch, the interrupt, the
documentation page, and the service commands with the real embedded NSSM.

One wine prefix serves the whole module. Stand-ins built here with mingw-w64
take the place of the ERP write tool, rundll32 and powershell; each records
its arguments exactly as the Windows C runtime parsed them."""
import hashlib
import json
import os
import pathlib
import pwd
import re
import shutil
import signal
import subprocess
import time
import urllib.request

import pytest

from conftest import BUILD, SOURCE, claimed, clean_env, demo_config, local_dates, log_text, write_config

EXE = SOURCE / "build-windows" / "lumeport.exe"
LINUX_PROGRAM = BUILD / "lumeport"
CC = "x86_64-w64-mingw32-gcc-posix"
RECORDER_SOURCE = pathlib.Path(__file__).parent / "windows" / "record_args.c"

if not shutil.which(CC) or not shutil.which("wine"):
    # The test command installs both: a missing one is a broken set-up, not a reason to pass.
    pytest.fail("the mingw-w64 cross toolchain or wine is missing (tools/install-deps installs both)",
                pytrace=False)

HEADER = "Order;Tracking;cVersandInformationen;cVersandDatum\n"
LOG_LINE = re.compile(r"^(INFO    |WARNING |ERROR   ) \(([^)]+)\): "
                      r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} (.*)$")
QUIET = 5.0


class Wine:
    """A private wine prefix with the stand-ins in place."""

    def __init__(self, prefix, recorder):
        self.prefix = prefix
        self.recorder = recorder
        # No Mono or Gecko installer, no desktop menus, no display.
        self.env = clean_env(WINEPREFIX=str(prefix), WINEDEBUG="-all",
                             WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)

    def start(self):
        # The server and wine's helper processes keep the standard output of
        # the program that started them; started here without one, they never
        # hold a test's pipe open.
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineboot", "--init"], env=self.env, check=True, timeout=300, **quiet)
        # Creating the prefix can leave two service managers running, which
        # then answer in turn, only one of them knowing a new service: start
        # the system anew from a finished prefix.
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=300, **quiet)
        subprocess.run(["wineserver", "-p"], env=self.env, check=True, **quiet)
        subprocess.run(["wineboot"], env=self.env, check=True, timeout=300, **quiet)
        # A crashing program ends at once instead of waiting in the debugger.
        subprocess.run(["wine", "reg", "add", r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug",
                        "/v", "Auto", "/d", "0", "/f"], env=self.env, check=True, timeout=60, **quiet)
        subprocess.run(["wine", "reg", "delete", r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug",
                        "/v", "Debugger", "/f"], env=self.env, timeout=60, **quiet)
        # Where Windows keeps them; the program starts them by these full
        # paths, never through the search path.
        system32 = self.prefix / "drive_c" / "windows" / "system32"
        shutil.copyfile(self.recorder, system32 / "rundll32.exe")
        powershell = system32 / "WindowsPowerShell" / "v1.0" / "powershell.exe"
        powershell.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(self.recorder, powershell)

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def program_env(self, **extra):
        env = dict(self.env)
        # The stand-ins in system32 rather than wine's own programs (wine's
        # set-up itself needs its own rundll32).
        env["WINEDLLOVERRIDES"] += ";rundll32.exe,powershell.exe=n"
        env.update(extra)
        return env

    def run(self, args, cwd, exe=EXE, timeout=120, **extra):
        return subprocess.run(["wine", str(exe), *args], cwd=cwd, env=self.program_env(**extra),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)

    def popen(self, args, cwd, stdout, exe=EXE, **extra):
        return subprocess.Popen(["wine", str(exe), *args], cwd=cwd, env=self.program_env(**extra),
                                stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.DEVNULL)


@pytest.fixture(scope="module")
def wine(tmp_path_factory):
    if not EXE.exists():
        pytest.fail(f"Windows program not built: {EXE} (tools/build-windows)")
    tools = tmp_path_factory.mktemp("wine-tools")
    recorder = tools / "record_args.exe"
    subprocess.run([CC, "-O2", "-static", "-municode", "-o", str(recorder), str(RECORDER_SOURCE)],
                   check=True, capture_output=True)
    w = Wine(tmp_path_factory.mktemp("wineprefix"), recorder)
    try:
        w.start()
        yield w
    finally:
        w.stop()


# NSSM 2.24, 64-bit, as the program carries it.
NSSM_SHA256 = "f689ee9af94b00e9e3f0bb072b34caaf207f32dcb4f5782fc9ca351df9a06c97"


def sha256_of(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def recorded(path):
    """The calls a stand-in recorded: one list of arguments per call."""
    if not path.exists():
        return []
    return [line.split("\x1f")[:-1] for line in path.read_text(encoding="utf-8").splitlines()]


def wait_until(condition, timeout, what):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if condition():
            return
        time.sleep(0.1)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


def windows_path(path):
    """How wine shows a Linux path to the program."""
    return "Z:" + str(path).replace("/", "\\")


def log_lines(folder):
    return log_text(folder).splitlines()


@pytest.fixture
def site(tmp_path, wine):
    """A working folder with a valid config.json, an empty watch folder and
    the recording stand-in as .tmp/runner.exe."""
    folder = tmp_path / "site"
    folder.mkdir()
    write_config(folder, demo_config())
    (folder / "import").mkdir()
    (folder / ".tmp").mkdir()
    shutil.copyfile(wine.recorder, folder / ".tmp" / "runner.exe")
    return folder


# --- The platform layer's unit tests --------------------------------------


# The unit tests that cannot run under wine, and why. Any other skip fails:
# a test that skips where it runs tests nothing.
EXPECTED_SKIPS = {
    # Wine keeps no access list: it turns one into the file's mode and reads
    # back an owner and entries made from that mode, so these run on Windows
    # only. What the mode shows of a list is tested end to end below (the
    # work area, the installation), the decision on descriptors written out
    # (AccessRules).
    "AccessTest.ProtectedFolderHasOnlySystemAndAdministratorsAndNoInheritance",
    "AccessTest.ARightToWriteForUsersIsFound",
    # Wine keeps names as UTF-8 on the host's file system, where a name with
    # an unpaired surrogate has no form.
    "ReadDir.ListsANameWithAnUnpairedSurrogateByTheNameToUse",
}


def test_platform_unit_tests_pass_under_wine(wine, tmp_path):
    tests = SOURCE / "build-windows" / "lumeport_platform_test.exe"
    # A zone with daylight saving time, which wine takes from TZ.
    result = subprocess.run(["wine", str(tests)], cwd=tmp_path,
                            env=wine.program_env(TZ="Europe/Berlin"), stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=300)
    output = result.stdout.decode("utf-8", "replace")
    assert result.returncode == 0, output
    assert re.search(r"\[  PASSED  \] \d+ tests", output), output
    skipped = set(re.findall(r"^\[  SKIPPED \] (\w+\.\w+) \(", output, re.M))
    assert skipped == EXPECTED_SKIPS, output


# --- Where the program's DLLs come from -----------------------------------

LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800
# The DLLs that Windows always takes from its own copy (KnownDLLs), of those
# the program may import; any other is searched for in the program's folder
# first unless the image says otherwise.
KNOWN_DLLS = {"advapi32.dll", "kernel32.dll", "msvcrt.dll", "ntdll.dll", "shell32.dll",
              "ws2_32.dll", "ole32.dll", "user32.dll", "gdi32.dll", "shlwapi.dll", "comdlg32.dll",
              "rpcrt4.dll", "sechost.dll", "combase.dll", "oleaut32.dll", "psapi.dll"}


def pe_image(path):
    """The imported DLLs of a 64-bit image and its load configuration
    directory (the header's entry and the structure's own size, and its
    DependentLoadFlags; None without one), read from the file."""
    data = path.read_bytes()
    pe = int.from_bytes(data[0x3C:0x40], "little")
    assert data[pe:pe + 4] == b"PE\0\0"
    u16 = lambda at: int.from_bytes(data[at:at + 2], "little")
    u32 = lambda at: int.from_bytes(data[at:at + 4], "little")
    sections, optional = u16(pe + 6), pe + 24
    assert u16(optional) == 0x20B
    table = optional + u16(pe + 20)

    def offset(rva):
        for i in range(sections):
            size, address, raw_size, raw = (u32(table + 40 * i + 8 + 4 * k) for k in range(4))
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        raise AssertionError(f"RVA {rva:#x} in no section of {path}")

    directory = lambda index: (u32(optional + 112 + 8 * index), u32(optional + 116 + 8 * index))
    imports, (rva, _) = [], directory(1)
    at = offset(rva)
    while u32(at + 12):
        name = offset(u32(at + 12))
        imports.append(data[name:data.index(b"\0", name)].decode().lower())
        at += 20
    rva, size = directory(10)
    if rva == 0:
        return imports, None
    config = offset(rva)
    return imports, {"entry_size": size, "size": u32(config),
                     "dependent_load_flags": u16(config + 0x4E)}


def test_the_program_loads_the_dlls_it_imports_from_the_system_folder_only():
    # Wine ignores the flags (it loads a CRYPT32.dll planted beside the
    # program all the same), so they are read back from the file.
    imports, config = pe_image(EXE)
    assert set(imports) - KNOWN_DLLS, imports  # bcrypt.dll and crypt32.dll are no KnownDLLs
    assert config is not None, "lumeport.exe has no load configuration directory"
    assert config["dependent_load_flags"] == LOAD_LIBRARY_SEARCH_SYSTEM32, config
    # The loader reads no further than either size says.
    assert config["entry_size"] == config["size"] >= 0x50, config


# --- Start-up, texts and the log: the same bytes as the Linux program ------

PARITY_CASES = {
    "version": ["-v"],
    "usage without arguments": [],
    "help": ["--help"],
    "unknown command": ["Service"],
    "service option summary": ["service", "-h"],
    "undefined option": ["service", "-x"],
    "bad flag syntax": ["service", "---run"],
    "invalid boolean": ["service", "-run=yes"],
    "single option summary": ["single", "--help"],
}


def normalise(output, program):
    """The texts that may differ between the two builds: the program path in
    the usage line and the moment of the build."""
    output = output.replace(program.encode(), b"PROGRAM")
    return re.sub(rb"Builddate: [^\n]*", b"Builddate: DATE", output)


@pytest.mark.parametrize("args", PARITY_CASES.values(), ids=PARITY_CASES.keys())
def test_texts_and_exit_codes_match_the_linux_program(wine, tmp_path, args):
    if not LINUX_PROGRAM.exists():
        pytest.fail(f"Linux program not built: {LINUX_PROGRAM}")
    results = {}
    for name, command in (("linux", [str(LINUX_PROGRAM)]), ("windows", ["wine", str(EXE)])):
        folder = tmp_path / name
        folder.mkdir()
        write_config(folder, demo_config())
        env = wine.program_env() if name == "windows" else clean_env()
        result = subprocess.run([*command, *args], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=120)
        program = windows_path(EXE) if name == "windows" else str(LINUX_PROGRAM)
        results[name] = (result.returncode, normalise(result.stdout, program),
                         normalise(result.stderr, program))
    assert results["windows"] == results["linux"]


def test_first_start_writes_the_same_config_file_and_ends_with_1(wine, tmp_path):
    result = wine.run(["-v"], tmp_path)
    assert result.returncode == 1
    written = tmp_path / "config.json"
    assert f"written to: {windows_path(written)}\n".encode() in result.stdout
    assert b"Version:" not in result.stdout
    if LINUX_PROGRAM.exists():
        linux = tmp_path / "linux"
        linux.mkdir()
        subprocess.run([str(LINUX_PROGRAM), "-v"], cwd=linux, env=clean_env(),
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        assert written.read_bytes() == (linux / "config.json").read_bytes()
    # The second start finds it and runs the command.
    again = wine.run(["-v"], tmp_path)
    assert again.returncode == 0
    assert b"\nVersion: " in again.stdout


def test_day_log_has_lf_lines_and_the_command_line(wine, site):
    dates = local_dates()
    result = wine.run(["-v", "extra arg"], site, APP_ENV="development")
    assert result.returncode == 0
    logs = list((site / "log").glob("lumeport-*.log"))
    assert len(logs) == 1 and logs[0].name in [f"lumeport-{date}.log" for date in dates], logs
    raw = logs[0].read_bytes()
    assert b"\r" not in raw and raw.endswith(b"\n")
    lines = raw.decode("utf-8").splitlines()
    assert all(LOG_LINE.match(line) for line in lines), lines
    messages = [LOG_LINE.match(line).group(3) for line in lines]
    assert "running in development mode" in messages
    assert f"running Lumeport with command line {windows_path(EXE)} -v extra arg" in messages


# --- single -run: the ERP write tool gets every value whole ----------------

# Values that the Windows command line must carry through its quoting rules:
# blanks, quotes, backslashes before quotes and at the end, umlauts and other
# non-ASCII text, empty values.
TRICKY_DB = {"host": "srv\\SQL 1", "user": "sa", "password": 'pa ss"w\\', "name": "Ä\\\\b\\"}


def test_single_run_passes_tricky_values_whole_and_archives_the_file(wine, site):
    write_config(site, demo_config(db=TRICKY_DB, kuser=7))
    rows = [
        ["1001", "TRK 1", 'Paket "groß"; 2 Teile', "05.03.2024"],
        ["Müller & Söhne", "C:\\pfad mit blank\\", '"', "24.12.2024"],
        ["1003", "€ Ω 漢字", "", "01.01.2025"],
    ]

    def quoted(value):
        return '"' + value.replace('"', '""') + '"'

    csv = HEADER + "".join(";".join(quoted(v) for v in r) + "\n" for r in rows)
    (site / "import" / "Lieferung 1.csv").write_text(csv, encoding="utf-8")
    record = site / "runner-args.txt"

    result = wine.run(["single", "-run"], site, RECORD_ARGS_FILE=windows_path(record))

    assert result.returncode == 0, log_text(site)
    db = [TRICKY_DB["host"], TRICKY_DB["name"], TRICKY_DB["user"], TRICKY_DB["password"], "7"]
    assert recorded(record) == [db + [r[0], r[3], r[1], r[2]] for r in rows]
    # Beside the archive only the hidden work area, where the lock keeps a
    # second importer away; nothing of the import is left in it.
    assert sorted(p.name for p in (site / "import").iterdir()) == [".lumeport", "archive"]
    assert sorted(p.name for p in (site / "import" / ".lumeport").iterdir()) == [
        ".lumeport.lock", "finished", "headers", "imported"]
    archived = [p.name for p in (site / "import" / "archive").iterdir()]
    assert len(archived) == 1 and re.fullmatch(r"\d{4}-\d{2}-\d{2}T\d{6}-Lieferung 1\.csv",
                                               archived[0]), archived
    assert "importing tracking info file import\\Lieferung 1.csv" in log_text(site)


def test_single_run_imports_and_sets_aside_files_with_umlauts_in_their_names(wine, site):
    (site / "import" / "Lieferung März.csv").write_text(HEADER + "1;T;i;01.02.2024\n")
    (site / "import" / "Rücksendung Öl.csv").write_text(HEADER + '2;T "x";i;01.02.2024\n')
    record = site / "runner-args.txt"
    result = wine.run(["single", "-run"], site, RECORD_ARGS_FILE=windows_path(record))
    assert result.returncode == 125, log_text(site)  # the malformed file is an error
    assert [call[5] for call in recorded(record)] == ["1"]
    archived = [p.name for p in (site / "import" / "archive").iterdir()]
    assert len(archived) == 1 and archived[0].endswith("-Lieferung März.csv"), archived
    failed = [p.name for p in (site / "import" / "failed").iterdir()]
    assert len(failed) == 1 and failed[0].endswith("-Rücksendung Öl.csv"), failed
    log = log_text(site)
    assert "importing tracking info file import\\Lieferung März.csv" in log
    assert "cannot read csv file import\\Rücksendung Öl.csv" in log


# Names that the system reads as devices in any folder unless a path says
# that it is to be taken as it stands, and a name that makes the path longer
# than 260 characters.
LONG_NAME = "Lieferung " + "x" * 230 + ".csv"


def test_files_named_like_devices_and_over_long_paths_are_imported_as_files(wine, site):
    names = ["NUL.csv", "COM1.csv", "aux.csv", LONG_NAME, "zuletzt.csv"]
    for number, name in enumerate(names):
        (site / "import" / name).write_text(HEADER + f"N{number};T;i;01.02.2024\n")
    assert len(windows_path(site / "import" / LONG_NAME)) > 260
    record = site / "runner-args.txt"
    result = wine.run(["single", "-run"], site, RECORD_ARGS_FILE=windows_path(record))
    assert result.returncode == 0, log_text(site)
    assert sorted(call[5] for call in recorded(record)) == [f"N{n}" for n in range(len(names))]
    assert sorted(p.name for p in (site / "import").iterdir()) == [".lumeport", "archive"]
    archived = [p.name for p in (site / "import" / "archive").iterdir()]
    for name in ("NUL.csv", "COM1.csv", "aux.csv", "zuletzt.csv"):
        assert [a for a in archived if a.endswith("-" + name)], (name, archived)
    assert len(archived) == len(names)
    assert "ERROR" not in log_text(site)


NOBODY = pwd.getpwnam("nobody").pw_uid


@pytest.mark.parametrize("opening", ["everyone may change it", "another account owns it"])
def test_a_work_area_that_others_may_change_is_refused_and_nothing_is_claimed(wine, site, opening):
    """Whoever may drop files may make the work area first, to reach the lock
    and the journals; wine shows a folder's mode as its access list, and a
    folder of another user as the anonymous account's."""
    area = site / "import" / ".lumeport"
    area.mkdir()
    if opening == "everyone may change it":
        area.chmod(0o777)
    else:
        area.chmod(0o700)
        os.chown(area, NOBODY, NOBODY)
    (site / "import" / "a.csv").write_text(HEADER + "A1;T;i;01.02.2024\n")
    record = site / "runner-args.txt"
    refused = wine.run(["single", "-run"], site, RECORD_ARGS_FILE=windows_path(record))
    assert refused.returncode == 125, log_text(site)
    assert recorded(record) == []
    assert (site / "import" / "a.csv").exists() and claimed(site / "import") == {}
    reason = "may be changed by" if opening == "everyone may change it" else "belongs to"
    assert re.search(r"ERROR .*cannot import \./import: its work area is not safe to use: "
                     r".*\.lumeport " + reason, log_text(site)), log_text(site)
    # Made anew by the program, the work area is its own: no right for
    # anyone else (the mode's last three bits), and the file is imported.
    shutil.rmtree(area)
    again = wine.run(["single", "-run"], site, RECORD_ARGS_FILE=windows_path(record))
    assert again.returncode == 0, log_text(site)
    assert [call[5] for call in recorded(record)] == ["A1"]
    assert area.stat().st_mode & 0o007 == 0, oct(area.stat().st_mode)


HOLD_SOURCE = pathlib.Path(__file__).parent / "windows" / "hold_open.c"


def test_a_file_its_writer_still_holds_is_claimed_only_once_it_is_closed(wine, site, tmp_path):
    """A file held open without delete sharing cannot be renamed: it is still
    being written, so the pass leaves it without an error and a later pass
    claims it."""
    holder = tmp_path / "hold_open.exe"
    subprocess.run([CC, "-O2", "-static", "-municode", "-o", str(holder), str(HOLD_SOURCE)],
                   check=True, capture_output=True)
    (site / "import" / "held.csv").write_text(HEADER + "H1;T;i;01.02.2024\n")
    record = site / "runner-args.txt"
    held = subprocess.Popen(["wine", str(holder), windows_path(site / "import" / "held.csv")],
                            env=wine.program_env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        assert held.stdout.readline().strip() == b"held"
        first = wine.run(["single", "-run"], site, RECORD_ARGS_FILE=windows_path(record))
        assert first.returncode == 0, log_text(site)
        assert (site / "import" / "held.csv").exists() and recorded(record) == []
        assert "ERROR" not in log_text(site)
    finally:
        held.stdin.close()
        held.wait(timeout=60)
    second = wine.run(["single", "-run"], site, RECORD_ARGS_FILE=windows_path(record))
    assert second.returncode == 0, log_text(site)
    assert [call[5] for call in recorded(record)] == ["H1"]
    assert not (site / "import" / "held.csv").exists()


# A crashed tool's status is a large number, shown in hex as Windows names it.
@pytest.mark.parametrize("code,text", [("1", "exit status 1"), ("0xC0000005", "exit status 0xc0000005")])
def test_single_run_logs_a_failing_tool_with_its_output_and_goes_on(wine, site, code, text):
    (site / "import" / "a.csv").write_text(HEADER + "1;T;i;01.02.2024\n2;T;i;01.02.2024\n")
    record = site / "runner-args.txt"
    result = wine.run(["single", "-run"], site, RECORD_ARGS_FILE=windows_path(record),
                      RECORD_ARGS_EXIT=code, RECORD_ARGS_OUTPUT="Auftrag nicht gefunden")
    assert [call[5] for call in recorded(record)] == ["1", "2"]
    errors = [line for line in log_lines(site) if line.startswith("ERROR")]
    # Per row the tool's error: the row and its reason first, then how the
    # tool ended, ending with the line that names the file and the order.
    assert len(errors) == 3 and errors[0].endswith(
        " row 1 of import\\a.csv was not written into the ERP: Auftrag nicht gefunden"), errors
    assert f"\ncannot execute import runner: {text}\n" in log_text(site)
    for row in ("1", "2"):
        assert f"row {row} of import\\a.csv was not written into the ERP: order {row}, tracking T" \
            in log_lines(site)
    assert "the rows of import\\a.csv that were not written (2) are kept in import\\failed\\" \
        in errors[2], errors
    assert "Auftrag nicht gefunden" in log_text(site)
    assert result.returncode == 125


# --- service -run: the folder watch and the interrupt ----------------------


def test_a_tool_left_running_by_a_killed_program_keeps_the_folder_locked(wine, site):
    """The tool of a killed program finishes its row on its own; until it has
    ended, no other import may start that row again."""
    (site / "import" / "slow.csv").write_text(HEADER + "SLOW1;T;i;01.02.2024\nS2;T;i;01.02.2024\n")
    record = site / "runner-args.txt"
    first = wine.popen(["single", "-run"], site, subprocess.DEVNULL,
                       RECORD_ARGS_FILE=windows_path(record))
    try:
        wait_until(lambda: (site / "SLOW1.started").exists(), 60, "the slow row")
    finally:
        first.kill()
        first.wait(timeout=60)
    busy = wine.run(["single", "-run"], site, RECORD_ARGS_FILE=windows_path(record))
    assert busy.returncode == 3, (busy.stdout, log_text(site))
    # Once the orphan has written its row, the next run writes it again,
    # named in doubt, and the rest once.
    deadline = time.monotonic() + 60
    while True:
        after = wine.run(["single", "-run"], site, RECORD_ARGS_FILE=windows_path(record))
        if after.returncode != 3:
            break
        assert time.monotonic() < deadline, "the folder stayed locked"
        time.sleep(0.5)
    assert after.returncode == 0, (after.stdout, log_text(site))
    assert [call[5] for call in recorded(record)] == ["SLOW1", "SLOW1", "S2"]
    assert "row 1 of import\\slow.csv (order SLOW1) was being written when the import stopped" \
        in log_text(site)


@pytest.mark.parametrize("name", ["drop.csv", "Größe Ü.csv"])
def test_service_run_imports_a_dropped_file_and_ends_with_0_on_interrupt(wine, site, name):
    record = site / "runner-args.txt"
    with open(site / "stdout.txt", "wb") as out:
        process = wine.popen(["service", "-run"], site, out, RECORD_ARGS_FILE=windows_path(record))
        try:
            wait_until(lambda: "start watching" in log_text(site), 60, "the watch to start")
            time.sleep(1)  # the line comes just before the folder is added
            dropped = time.time()
            (site / "import" / name).write_text(HEADER + "D1;T;i;01.02.2024\n")
            # Claimed out of the folder at once, archived once its row is written.
            archive = site / "import" / "archive"
            wait_until(lambda: archive.exists() and any(archive.iterdir()), QUIET + 30,
                       "the import")
            assert time.time() - dropped >= QUIET - 0.5
            assert [call[5] for call in recorded(record)] == ["D1"]
            process.send_signal(signal.SIGINT)
            assert process.wait(timeout=30) == 0
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
    archived = [p.name for p in (site / "import" / "archive").iterdir()]
    assert len(archived) == 1 and archived[0].endswith("-" + name), archived
    # The event as the log shows it: the path quoted, its backslash escaped.
    assert f'"import\\\\{name}"' in log_text(site)
    # The folder was made by an ordinary user, who owns it and may write it:
    # the service says so once, with the way out.
    warned = [line for line in log_lines(site) if "may be able to change" in line]
    assert len(warned) == 1 and warned[0].startswith("ERROR"), log_text(site)
    assert "service -install" in warned[0] and "Program Files" in warned[0]


# --- doc: the page over HTTP and the browser through rundll32 ---------------


def linux_page(folder):
    """The page the Linux program serves, its browser opener a stand-in that
    records the address."""
    folder.mkdir()
    write_config(folder, demo_config())
    opener = folder / "bin" / "xdg-open"
    opener.parent.mkdir()
    record = folder / "opened.txt"
    opener.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" > "{record}.part" && mv "{record}.part" "{record}"\n')
    opener.chmod(0o755)
    env = clean_env(PATH=f"{opener.parent}{os.pathsep}{os.environ.get('PATH', '')}")
    process = subprocess.Popen([str(LINUX_PROGRAM), "doc"], cwd=folder, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        wait_until(record.exists, 30, "the Linux program to open the browser")
        port = int(re.fullmatch(r"http://127\.0\.0\.1:(\d+)\n", record.read_text()).group(1))
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=30) as response:
            return response.read()
    finally:
        process.kill()
        process.wait()


def test_doc_serves_the_page_opens_rundll32_and_quits_after_it(wine, tmp_path):
    write_config(tmp_path, demo_config())
    record = tmp_path / "rundll32-args.txt"
    with open(tmp_path / "stdout.txt", "wb") as out:
        process = wine.popen(["doc"], tmp_path, out, RECORD_ARGS_FILE=windows_path(record))
        try:
            wait_until(lambda: recorded(record), 60, "rundll32 to be started")
            [[handler, url]] = recorded(record)
            assert handler == "url.dll,FileProtocolHandler"
            port = int(re.fullmatch(r"http://127\.0\.0\.1:(\d+)", url).group(1))
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/any/path", timeout=30) as response:
                assert response.status == 200
                assert response.headers["Content-Type"] == "text/html; charset=utf-8"
                page = response.read()
            served = time.time()
            assert process.wait(timeout=30) == 0
            assert time.time() - served >= 4.5
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
    head = (SOURCE / "src" / "assets" / "doc" / "header.html").read_bytes()
    foot = (SOURCE / "src" / "assets" / "doc" / "footer.html").read_bytes()
    assert page.startswith(head) and page.endswith(foot)
    assert b"<blockquote>" in page and b"<table>" in page
    assert (tmp_path / "stdout.txt").read_bytes().endswith(b"look for opened browser window\n")
    # The same page as on Linux, byte for byte, with the JSON example coloured.
    assert b'<pre style="background-color:#ffffff' in page
    assert b'<span style="color:#0550ae">&quot;kuser&quot;</span>' in page
    assert page == linux_page(tmp_path / "linux")
    # Nothing written beside the log (and the files of this test).
    test_files = {"config.json", "rundll32-args.txt", "stdout.txt", "linux"}
    written = {p.name for p in tmp_path.iterdir()} - test_files
    assert written - {"lumeport-current.log"} == {"log"}, written


# --- The Windows event log ----------------------------------------------------

# Wine's event log writes nothing down: ReportEventW names its arguments on
# the advapi channel (the event type and ID among them) and each string on
# the eventlog channel, error entries as "err".
EVENT_CHANNELS = "fixme+advapi,err+eventlog,+eventlog"


def reported_events(stderr):
    """(type, event ID, string) of every ReportEventW call in wine's output."""
    text = stderr.decode("utf-8", "replace")
    calls = re.findall(r"ReportEventW \([0-9A-Fa-f]+,0x([0-9a-f]{4}),0x[0-9a-f]{4},0x([0-9a-f]{8}),"
                       r".*\n.*?:eventlog:ReportEventW L\"(.*)\"", text)
    return [(int(kind, 16), int(event, 16), string) for kind, event, string in calls]


def test_errors_and_an_unreadable_config_json_reach_the_event_log_with_their_ids(wine, site):
    (site / "import" / "a.csv").write_text("x;y\n1;2\n")
    result = wine.run(["single", "-run"], site, WINEDEBUG=EVENT_CHANNELS)
    assert result.returncode == 125
    # The error that sets the file aside, with that kind's own ID.
    errors = [e for e in reported_events(result.stderr) if e[1] == 1003]
    assert errors and all(kind == 1 for kind, _, _ in errors), result.stderr[-3000:]
    assert any(s.startswith("cannot read csv file import\\\\a.csv: the header row has no "
                            "columns") for _, _, s in errors), errors

    (site / "config.json").write_text("{ broken")
    result = wine.run(["single", "-run"], site, WINEDEBUG=EVENT_CHANNELS)
    assert result.returncode == 125
    events = reported_events(result.stderr)
    assert [(kind, event) for kind, event, _ in events] == [(1, 1002)], result.stderr[-3000:]
    assert events[0][2].startswith(" !!!FATAL!!! error parsing config.json: ")


def event_source(wine):
    """The event source's registry values as `reg query` prints them, or
    None when the key does not exist."""
    result = subprocess.run(["wine", "reg", "query",
                             r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Lumeport"],
                            env=wine.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    if result.returncode != 0:
        return None
    values = {}
    for line in result.stdout.decode("utf-8", "replace").splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[1].startswith("REG_"):
            values[parts[0]] = (parts[1], parts[2])
    return values


# --- The service commands with the real NSSM --------------------------------


def nssm_get(wine, folder, parameter):
    result = subprocess.run(["wine", str(folder / "nssm.exe"), "get", "Lumeport", parameter],
                            cwd=folder, env=wine.program_env(), stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=60)
    # NSSM writes UTF-16 to a pipe.
    return result.stdout.decode("utf-16-le").strip()


def test_status_of_a_service_that_is_not_installed(wine, site):
    result = wine.run(["status", "-check"], site)
    assert result.returncode == 3
    assert result.stdout.decode() == (f"LUMEPORT UNKNOWN - no state in {windows_path(site)} yet: "
                                      "the service has not run in this folder "
                                      "(lumeport-status.json is missing); run status in "
                                      "Lumeport's working folder\n")
    # A state left behind by a service that was removed since.
    now = int(time.time())
    (site / "lumeport-status.json").write_text(json.dumps({
        "pid": 1, "written_at": now, "activity": "idle", "activity_since": now, "file": "",
        "row": 0, "rows": 0, "last_pass": {"at": None, "outcome": ""},
        "last_import": {"file": "", "at": None},
        "today": {"date": "2027-01-02", "rows_written": 0, "rows_refused": 0},
        "waiting": {"files": 0, "oldest_since": None},
        "failed": {"set_aside": 0, "refused_rows": 0, "in_doubt": 0}, "outages": [],
        "last_error": {"at": None, "text": ""}}))
    result = wine.run(["status", "-json"], site)
    assert result.returncode == 0
    assert json.loads(result.stdout)["service"] == {"installed": False, "running": False,
                                                    "state": "not installed"}
    result = wine.run(["status"], site)
    assert result.returncode == 0
    assert "\nservice: not installed\nstate: written " in result.stdout.decode()
    result = wine.run(["status", "-check"], site)
    assert result.returncode == 2
    assert result.stdout.startswith(b"LUMEPORT CRITICAL - the service is not running, ")


def install_folder(folder):
    """A folder to install the service from: config.json, an empty watched
    folder and the program; the program's path."""
    folder.mkdir(parents=True, exist_ok=True)
    write_config(folder, demo_config())
    (folder / "import").mkdir()
    exe = folder / "lumeport.exe"
    shutil.copyfile(EXE, exe)
    return exe


def tree(folder):
    """Every entry below `folder` but the log, with its kind, size, mode and
    time of change."""
    entries = {}
    for path in sorted(folder.rglob("*")):
        relative = path.relative_to(folder)
        if relative.parts[0] in ("log", "lumeport-current.log"):
            continue
        info = path.lstat()
        entries[str(relative)] = (info.st_mode, info.st_size, info.st_mtime_ns)
    return entries


def test_install_over_programs_it_did_not_write_is_refused_before_it_changes_anything(
        wine, tmp_path):
    folder = tmp_path / "Lumeport"
    exe = install_folder(folder)
    # Put there while ordinary users could still write the folder: a library
    # the program imports and a program in a folder of its own. One dropped
    # into the watched folder is none of the service's.
    planted = [folder / "CRYPT32.dll", folder / "Werkzeuge" / "hilfe.exe"]
    subprocess.run([CC, "-shared", "-O2", "-o", str(planted[0]),
                    str(pathlib.Path(__file__).parent / "windows" / "planted.c")],
                   check=True, capture_output=True)
    planted[1].parent.mkdir()
    shutil.copyfile(wine.recorder, planted[1])
    (folder / "import" / "dropped.dll").write_bytes(b"MZ")
    before = tree(folder)
    # Wine does not read the program's DependentLoadFlags and would load the
    # planted copy; told to take its own, it does what Windows does with them.
    system_copies = dict(WINEDLLOVERRIDES=wine.program_env()["WINEDLLOVERRIDES"] + ";crypt32=b")

    result = wine.run(["service", "-install"], folder, exe=exe, **system_copies)

    assert result.returncode == 5, result.stdout
    out = result.stdout.decode()
    names = [windows_path(path) for path in planted]
    assert (f"unable to install service: the folder holds programs or libraries that Lumeport "
            f"did not write, which the service would run or load with the rights of the system: "
            f"{names[0]}, {names[1]}; remove them (del /f \"{names[0]}\", del /f \"{names[1]}\") "
            f"or move them out of the folder, then run \"lumeport service -install\" again\n") in out
    assert "dropped.dll" not in out
    errors = [line for line in log_lines(folder) if line.startswith("ERROR")]
    assert len(errors) == 1 and "did not write" in errors[0], errors
    # Nothing written, protected or registered.
    assert tree(folder) == before
    assert not (folder / "nssm.exe").exists() and not (folder / ".tmp").exists()
    assert event_source(wine) is None
    result = wine.run(["status"], folder, exe=exe, **system_copies)
    assert "service: not installed\n" in result.stdout.decode()


ERP_UNINSTALL_KEY = r"HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall\JTL-Wawi"


@pytest.mark.parametrize("where, refusal", [
    ("Program Files", r"C:\Program Files is the folder of the installed programs"),
    ("Program Files (x86)", r"C:\Program Files (x86) is the folder of the installed programs"),
    ("ProgramData", r"C:\ProgramData is the folder of the programs' data"),
    ("users", r"C:\users is the folder of the users' profiles"),
    ("users/Public/Lumeport",
     r"the current folder belongs to the profile C:\users\Public of a user, who could rename it"),
    ("JTL-Software/Wawi", r"the current folder belongs to the installation folder of the ERP, "
                          r"C:\JTL-Software\Wawi"),
    ("JTL-Software/Wawi/Lumeport", r"the current folder belongs to the installation folder of "
                                   r"the ERP, C:\JTL-Software\Wawi"),
], ids=["Program Files", "Program Files (x86)", "ProgramData", "users", "a profile", "the ERP",
        "inside the ERP"])
def test_install_in_a_folder_that_others_share_is_refused(wine, where, refusal):
    drive = wine.prefix / "drive_c"
    folder = drive / where
    added = [path for path in (drive / where.split("/")[0], folder) if not path.exists()]
    before = {path: set(path.iterdir()) for path in (folder,) if path.exists()}
    # Where the ERP write tool finds the ERP.
    subprocess.run(["wine", "reg", "add", ERP_UNINSTALL_KEY, "/v", "DisplayName", "/d", "JTL-Wawi",
                    "/f"], env=wine.env, check=True, capture_output=True, timeout=60)
    subprocess.run(["wine", "reg", "add", ERP_UNINSTALL_KEY, "/v", "InstallLocation", "/d",
                    r"C:\JTL-Software\Wawi", "/f"], env=wine.env, check=True, capture_output=True,
                   timeout=60)
    try:
        exe = install_folder(folder)
        result = wine.run(["service", "-install"], folder, exe=exe)
        assert result.returncode == 5, result.stdout
        assert (f"unable to install service: {refusal}").encode() in result.stdout, result.stdout
        assert b"create a folder of its own for Lumeport" in result.stdout
        assert not (folder / "nssm.exe").exists() and not (folder / ".tmp").exists()
    finally:
        subprocess.run(["wine", "reg", "delete", ERP_UNINSTALL_KEY, "/f"], env=wine.env,
                       capture_output=True, timeout=60)
        for path in sorted(set(folder.iterdir()) - before.get(folder, set()), reverse=True):
            shutil.rmtree(path) if path.is_dir() and not path.is_symlink() else path.unlink()
        for path in reversed(added):
            shutil.rmtree(path, ignore_errors=True)


def test_service_install_start_stop_uninstall_with_the_real_nssm(wine, tmp_path):
    folder = tmp_path / "Lumeport Dienst"
    folder.mkdir()
    write_config(folder, demo_config())
    (folder / "import").mkdir()
    # Planted before the installation by anyone who could write the folder:
    # a program in NSSM's place, a tool with a record that vouches for it,
    # and a library beside it. The installation writes both programs anew.
    (folder / ".tmp").mkdir()
    shutil.copyfile(wine.recorder, folder / ".tmp" / "runner.exe")
    (folder / ".tmp" / "runner.exe.written").write_text(
        hashlib.sha256((folder / ".tmp" / "runner.exe").read_bytes()).hexdigest())
    (folder / ".tmp" / "planted.dll").write_bytes(b"MZ planted")
    shutil.copyfile(wine.recorder, folder / "nssm.exe")
    # Rights given before on what lies inside: a file that everyone may
    # change, also in a folder of its own; and the watched folder, where the
    # packing station must keep its right to drop files. Wine shows an access
    # list as the file's mode.
    (folder / "Vorlagen").mkdir()
    planted = [folder / "config.json", folder / "Vorlagen" / "alt.csv"]
    planted[1].write_text("x")
    dropped = folder / "import" / "liegt.txt"
    dropped.write_text("x")
    for path in (*planted, dropped):
        path.chmod(0o666)
    (folder / "import").chmod(0o777)
    exe = folder / "lumeport.exe"
    shutil.copyfile(EXE, exe)
    powershell_record = tmp_path / "powershell-args.txt"

    def service(option):
        result = wine.run(["service", option], folder, exe=exe,
                          RECORD_ARGS_FILE=windows_path(powershell_record))
        # NSSM's start and stop may give up waiting under wine (see below);
        # the command then says so with its exit code.
        gave_up = option in ("-start", "-stop") and result.returncode == 5 and \
            f"unable to {option[1:]} service: exit status 1".encode() in result.stdout
        assert result.returncode == 0 or gave_up, (option, result.stdout, log_text(folder))
        return result

    def status(*options):
        result = wine.run(["status", *options], folder, exe=exe)
        return result.returncode, result.stdout.decode("utf-8")

    def service_state():
        code, out = status("-json")
        assert code == 0, out
        return json.loads(out)["service"]

    # Before the installation the service manager knows no such service.
    code, out = status()
    assert code == 6
    assert "service: not installed\n" in out and "no state in " in out

    started = stopped = None
    try:
        service("-install")
        for path in planted:
            assert path.stat().st_mode & 0o002 == 0, (path, oct(path.stat().st_mode))
        assert (folder / "import").stat().st_mode & 0o007 == 0o007
        assert dropped.stat().st_mode & 0o777 == 0o666
        # The event viewer finds the entries' texts in lumeport.exe.
        assert event_source(wine) == {"EventMessageFile": ("REG_EXPAND_SZ", windows_path(exe)),
                                      "TypesSupported": ("REG_DWORD", "0x7")}
        assert sha256_of(folder / "nssm.exe") == NSSM_SHA256
        assert nssm_get(wine, folder, "Application") == windows_path(exe)
        assert nssm_get(wine, folder, "AppDirectory") == windows_path(folder)
        assert nssm_get(wine, folder, "AppParameters") == "service --run"
        assert nssm_get(wine, folder, "Description").startswith("Liest Sendungsnummern aus den CSV")
        # NSSM waits the stop's grace time after its Ctrl+C, not 1.5 s.
        assert nssm_get(wine, folder, "AppStopMethodConsole") == "35000"
        carried = (BUILD / "erpwritetool" / "runner.exe").read_bytes()
        assert sorted(p.name for p in (folder / ".tmp").iterdir()) == [
            "runner.exe", "runner.exe.written"]
        assert (folder / ".tmp" / "runner.exe").read_bytes() == carried
        # The carried tool is a .NET program, which wine cannot run here: the
        # service's rows go to the recorder, put there after the installation.
        shutil.copyfile(wine.recorder, folder / ".tmp" / "runner.exe")

        started = service("-start")
        # The service runs lumeport.exe from the folder, with its own log
        # lines in the folder's log; its runner records into the folder.
        wait_until(lambda: "start watching" in log_text(folder), 60, "the service to watch")
        time.sleep(1)
        (folder / "import" / "svc.csv").write_text(HEADER + "S1;T;i;01.02.2024\n")
        # Claimed at once, archived once its row is written.
        wait_until(lambda: list((folder / "import" / "archive").glob("*svc.csv")), QUIET + 30,
                   "the import")
        assert [call[5] for call in recorded(folder / "recorded-args.txt")] == ["S1"]
        assert f"running Lumeport with command line {windows_path(exe)} service --run" \
            in log_text(folder)
        # The service manager, asked with query rights only, says it runs.
        assert service_state() == {"installed": True, "running": True, "state": "running"}
        code, out = status()
        assert code == 0 and "service: installed, running\n" in out, out
        code, line = status("-check")
        assert code == 0 and line.startswith("LUMEPORT OK - "), line

        # Installed and running: -install says so before it touches NSSM,
        # which the running service holds, or anything else in the folder.
        again = wine.run(["service", "-install"], folder, exe=exe)
        assert again.returncode == 5, (again.stdout, log_text(folder))
        assert b"unable to install service: the service Lumeport is installed already (running); " \
            b'to install it anew, run "lumeport service -uninstall" first' in again.stdout
        assert b"Access" not in again.stdout and b"nssm.exe" not in again.stdout
        assert sha256_of(folder / "nssm.exe") == NSSM_SHA256
        assert service_state() == {"installed": True, "running": True, "state": "running"}

        # A stop through NSSM while a slow row runs: NSSM's Ctrl+C does not
        # reach the tool, the row finishes, the next one does not start.
        (folder / "import" / "slow.csv").write_text(
            HEADER + "SLOW1;T;i;01.02.2024\nS2;T;i;01.02.2024\n")
        wait_until(lambda: (folder / "SLOW1.started").exists(), QUIET + 30, "the slow row")
        stopped = service("-stop")
        wait_until(lambda: "stopping service" in log_text(folder).split("service --run")[-1], 30,
                   "the service to log its end")
        assert [call[5] for call in recorded(folder / "recorded-args.txt")] == ["S1", "SLOW1"]
        assert "the row in flight did not finish" not in log_text(folder)
        assert list(claimed(folder / "import")) == ["slow.csv"]
        wait_until(lambda: service_state()["state"] == "stopped", 30, "the service to be stopped")
        code, line = status("-check")
        assert code == 2 and line.startswith("LUMEPORT CRITICAL - the service is not running, "), line

        # Running again, and removed while it runs: the removal stops it
        # first, so that no service runs on without an entry.
        service("-start")
        wait_until(lambda: service_state()["running"], 60, "the service to run again")
        wait_until(lambda: log_text(folder).count("start watching") == 2, 60,
                   "the service to watch again")
    finally:
        result = wine.run(["service", "-uninstall"], folder, exe=exe,
                          RECORD_ARGS_FILE=windows_path(powershell_record))
    assert result.returncode == 0, (result.stdout, log_text(folder))
    assert "stopping Lumeport service before it is removed (it is running)" in log_text(folder)
    wait_until(lambda: log_text(folder).count("stopping service\n") == 2, 30,
               "the running service to end before its removal")
    assert service_state() == {"installed": False, "running": False, "state": "not installed"}
    assert event_source(wine) is None
    wait_until(lambda: recorded(powershell_record), 30, "powershell to be started")
    assert recorded(powershell_record) == [["del", "nssm.exe"]]
    assert "uninstalling Lumeport service" in log_text(folder)
    errors = [line for line in log_lines(folder) if line.startswith("ERROR")]
    # Under wine a service's process can take seconds to come up, and NSSM's
    # start command may stop waiting while the service is still starting; it
    # then answers with a failure, which the program logs as such. The service
    # ran all the same (checked above), so that one report is let through when
    # NSSM did not report success.
    # The same holds for the stop: the row in flight may take longer to
    # finish than NSSM's stop command waits, and the service still ends once
    # it has (checked above).
    gave_up = []
    for command, answer in (("start", started), ("stop", stopped)):
        gave_up_here = [line for line in errors
                        if line.endswith(f"unable to {command} service: exit status 1")]
        if gave_up_here:
            assert f"{command.upper()}: Success".encode() not in \
                answer.stdout.replace(b"\x00", b""), log_text(folder)
        gave_up += gave_up_here
    # Wine keeps no access lists on files: the folder that -install protected
    # reads back as its owner's, an ordinary user's, so the service's check at
    # start says so. On Windows it reads back protected.
    assert "cannot protect the working directory" not in log_text(folder)
    errors = [line for line in errors if "may be able to change" not in line
              and "is installed already (running)" not in line]
    assert errors == gave_up, log_text(folder)


# --- check: the set-up and files, writing nothing ---------------------------

@pytest.fixture(scope="module")
def rows_tool(tmp_path_factory):
    """The rows form's stand-in (windows/rows_tool.c) as a Windows program."""
    out = tmp_path_factory.mktemp("rows-tool") / "rows_tool.exe"
    subprocess.run([CC, "-O2", "-static", "-o", str(out),
                    str(pathlib.Path(__file__).parent / "windows" / "rows_tool.c")],
                   check=True, capture_output=True)
    return out


def snapshot(folder):
    return {str(p.relative_to(folder)): (None if p.is_dir() else p.read_bytes())
            for p in sorted(pathlib.Path(folder).rglob("*"))}


@pytest.mark.parametrize("tool_password,code,erp", [
    ('pa ss"w', 0, 'ok: the ERP\'s shipping-data importer opened (database "eazybusiness" on '
                   '"srv\\\\SQL 1" as "sa", user 1) and was closed again; nothing was written'),
    ("anders", 7, 'cannot be opened (database "eazybusiness" on "srv\\\\SQL 1" as "sa"): Login '
                  'failed for user \'sa\'.; check "trackingimport.db" in config.json and that the '
                  'database server runs'),
], ids=["ok", "wrong password"])
def test_check_asks_the_tool_to_open_the_erp_and_writes_nothing(wine, site, rows_tool,
                                                                 tool_password, code, erp):
    shutil.copyfile(rows_tool, site / ".tmp" / "runner.exe")
    (site / "import" / "waiting.csv").write_text(HEADER + "A-1;T;i;05.03.2024\n")
    before = snapshot(site / "import")

    result = wine.run(["check"], site, ROWS_TOOL_PASSWORD=tool_password)

    assert result.returncode == code, result.stdout
    lines = result.stdout.decode().splitlines()[-4:]
    assert lines == ["settings: ok", "watched folder: ok: ./import, 1 file waiting", f"ERP: {erp}",
                     'mail: error mails are off: "errormaillevel" is none or missing']
    assert (site / "rows-tool-requests.txt").read_text().splitlines() == ["open"]
    assert not (site / "rows-tool-written.txt").exists()
    assert snapshot(site / "import") == before
    assert not (site / "log").exists()


def test_check_file_reads_as_the_linux_program_and_writes_nothing(wine, tmp_path):
    from test_check import FILES
    if not LINUX_PROGRAM.exists():
        pytest.fail(f"Linux program not built: {LINUX_PROGRAM}")
    names = []
    for name, command in (("linux", [str(LINUX_PROGRAM)]), ("windows", ["wine", str(EXE)])):
        folder = tmp_path / name
        (folder / "import").mkdir(parents=True)
        write_config(folder, demo_config())
        names = []
        for i, data in enumerate(FILES.values()):
            (folder / "import" / f"f{i}.csv").write_bytes(data)
            names.append(f"import/f{i}.csv")
        before = snapshot(folder)
        env = wine.program_env() if name == "windows" else clean_env()
        results = [subprocess.run([*command, "check", *form, *names], cwd=folder, env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                   for form in ([], ["-json"])]
        assert snapshot(folder) == before
        if name == "linux":
            linux = [(r.returncode, r.stdout) for r in results]
        else:
            assert [(r.returncode, r.stdout) for r in results] == linux
    assert linux[0][0] == 125
    assert len(json.loads(linux[1][1])["files"]) == len(names)
