"""Shared fixtures of the end-to-end tests: the built program and scratch
working folders."""
import datetime
import json
import os
import pathlib
import re
import shutil
import subprocess
import zipfile

import pytest

BUILD = pathlib.Path(os.environ.get("LUMEPORT_BUILD", pathlib.Path(__file__).parent.parent / "build")).resolve()
SOURCE = pathlib.Path(os.environ.get("LUMEPORT_SOURCE", pathlib.Path(__file__).parent.parent))
PROGRAM = BUILD / "lumeport"


def _sanitized():
    try:
        cache = (BUILD / "CMakeCache.txt").read_text(errors="replace")
    except OSError:
        return False
    return "-fsanitize" in cache


# A sanitizer build keeps shadow memory beside every allocation: its peak
# memory says nothing about the program's own.
SANITIZED = _sanitized()


def demo_config(**trackingimport):
    """A valid configuration: watch folder ./import, semicolon separator."""
    cfg = {
        "global": {"errormailto": ["ops@example.test"], "errormaillevel": "none"},
        "trackingimport": {
            "db": {"host": "srv\\SQL 1", "user": "sa", "password": "pa ss\"w", "name": "eazybusiness"},
            "kuser": 1,
            "watchpath": "./import",
            "delimiter": ";",
        },
    }
    cfg["trackingimport"].update(trackingimport)
    return cfg


def write_config(folder, cfg):
    pathlib.Path(folder, "config.json").write_text(json.dumps(cfg, indent=2), encoding="utf-8")


def clean_env(**extra):
    """The environment for the program: no colour forcing, no APP_ENV, no mail password."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("FORCE_COLOR", "NO_COLOR", "APP_ENV", "LUMEPORT_SMTP_PASSWORD")}
    env["LANG"] = "C.UTF-8"
    env.update(extra)
    return env


def run(args, cwd, env=None, timeout=60, program=None):
    """Runs the program; returns the CompletedProcess with bytes output."""
    return subprocess.run([str(program or PROGRAM), *args], cwd=cwd, env=env or clean_env(),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)


LOG_DAY = re.compile(r"lumeport-(\d{4}-\d\d-\d\d)\.log(\.zip)?")


def _day_bytes(log, day):
    """The lines of one day: its open file, or once the day is closed its ZIP
    (which appears whole before the open file is removed); None when both
    went between the listing and the reading (pruned)."""
    try:
        return (log / f"lumeport-{day}.log").read_bytes()
    except FileNotFoundError:
        pass
    try:
        with zipfile.ZipFile(log / f"lumeport-{day}.log.zip") as packed:
            return b"".join(packed.read(name) for name in packed.namelist())
    except FileNotFoundError:
        return None


def log_bytes(folder):
    """Everything in the daily log files of `folder`, day by day: the open
    days and the zipped ones alike, so that a test reads the same lines
    whether or not a day closed while it ran."""
    log = pathlib.Path(folder, "log")
    try:
        names = os.listdir(log)
    except (FileNotFoundError, NotADirectoryError):
        return b""
    days = sorted({m.group(1) for m in map(LOG_DAY.fullmatch, names) if m})
    return b"".join(part for part in (_day_bytes(log, day) for day in days) if part)


# What every start says when config.json sends no mails (the tests' own
# configuration): a test that wants no warnings means the others.
MAILS_OFF = "error mails are off: "


def log_text(folder):
    """log_bytes as text."""
    return log_bytes(folder).decode("utf-8", errors="replace")


def local_dates(days=2):
    """Today and the following days as the log file names have them: a test
    that runs across midnight may find the next day's file as well."""
    today = datetime.date.today()
    return [(today + datetime.timedelta(days=n)).isoformat() for n in range(days)]


@pytest.fixture
def lumeport():
    if not PROGRAM.exists():
        pytest.fail(f"program not built: {PROGRAM}")
    return PROGRAM


@pytest.fixture
def workdir(tmp_path):
    """A working folder with a valid config.json and an empty watch folder."""
    write_config(tmp_path, demo_config())
    (tmp_path / "import").mkdir()
    return tmp_path


def install_tool(folder, tool):
    """Puts `tool` where the program looks for its ERP write tool, so that the
    program uses it instead of the one it carries; gives `folder`."""
    installed = folder / ".tmp" / "runner.exe"
    installed.parent.mkdir(exist_ok=True)
    shutil.copyfile(tool, installed)
    installed.chmod(0o755)
    return folder


@pytest.fixture(scope="session")
def fast_runner(tmp_path_factory):
    """The compiled recording stand-in for the ERP write tool (standins/runner.c):
    fast enough for thousands of rows, and able to crash, hang or flood."""
    out = tmp_path_factory.mktemp("standin") / "runner"
    source = pathlib.Path(__file__).parent / "standins" / "runner.c"
    subprocess.run(["cc", "-O2", "-o", str(out), str(source)], check=True, capture_output=True)
    return out


WORK_AREA = ".lumeport"


def claimed(watch):
    """The files claimed into the work area of the watched folder `watch`,
    by their names in the watched folder: {name: path}."""
    area = pathlib.Path(watch, WORK_AREA)
    if not area.is_dir():
        return {}
    found = {}
    for claim in area.iterdir():
        if claim.is_dir() and len(claim.name) == 24 and claim.name[10] == "T":
            for p in claim.iterdir():
                if p.name not in ("journal", "journal.begun", "header") \
                        and not p.name.endswith(".new"):
                    found[p.name] = p
    return found


def journals(watch):
    """The journals in the work area of the watched folder `watch`."""
    area = pathlib.Path(watch, WORK_AREA)
    return sorted(area.glob("*/journal")) if area.is_dir() else []


def visible(watch):
    """The names in the watched folder other than the work area."""
    return sorted(p.name for p in pathlib.Path(watch).iterdir() if p.name != WORK_AREA)


def read_records(path):
    """The runs recorded by standins/runner.c: dicts with pid, start, end, args.
    A last line without its line end is a record still being written (a
    write that crosses a page can be seen in part) and waits for the next look."""
    path = pathlib.Path(path)
    if not path.exists():
        return []
    return [json.loads(line) for line in complete_lines(path.read_text(encoding="utf-8"))]


def complete_lines(text):
    """The lines of `text` that have their line end."""
    return text[:text.rfind("\n") + 1].splitlines()


SANITIZER_REPORTS = os.environ.get("LUMEPORT_SANITIZER_REPORTS")


def sanitizer_reports_of(pid):
    """The texts of the sanitizer reports that process `pid` wrote (files named
    <tool>.<pid> by the presets' log_path); empty without a sanitizer build."""
    if not SANITIZER_REPORTS:
        return []
    folder = pathlib.Path(SANITIZER_REPORTS)
    if not folder.is_dir():
        return []
    return [f"--- {p.name}\n{p.read_text(errors='replace')[:20000]}"
            for p in sorted(folder.iterdir()) if p.suffix == f".{pid}"]


@pytest.fixture(autouse=True)
def no_sanitizer_report():
    """Under a sanitizer build (test presets asan and tsan) every instrumented
    process writes its reports into one folder; a report written during a test
    fails it, whatever the program's exit code or output showed."""
    if not SANITIZER_REPORTS:
        yield
        return
    folder = pathlib.Path(SANITIZER_REPORTS)
    folder.mkdir(parents=True, exist_ok=True)
    before = set(folder.iterdir())
    yield
    new = sorted(set(folder.iterdir()) - before)
    if new:
        texts = "\n".join(f"--- {p.name}\n{p.read_text(errors='replace')[:20000]}" for p in new)
        pytest.fail(f"sanitizer report from a child process:\n{texts}", pytrace=False)
