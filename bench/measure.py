"""Measures Lumeport against its peers and prints one table. Called by
bench/run after the Release build; every input is generated below SCRATCH with
fixed seeds.
    measure.py SOURCE BUILD SCRATCH [FIGURE...]
Each pair runs interleaved, round by round, and the table shows medians and
their ratio, so that a busy machine slows both sides alike. Start-up, memory
and size also measure the earlier program $LUMEPORT_BENCH_BEFORE (built by
bench/run) beside this one."""
import json
import os
import pathlib
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time
import urllib.request

SOURCE = pathlib.Path(sys.argv[1]).resolve()
BUILD = pathlib.Path(sys.argv[2]).resolve()
SCRATCH = pathlib.Path(sys.argv[3]).resolve()
ONLY = set(sys.argv[4:])
BENCH = BUILD / "bench"
PROGRAM = BUILD / "lumeport"
BEFORE = pathlib.Path(os.environ["LUMEPORT_BENCH_BEFORE"]) if os.environ.get("LUMEPORT_BENCH_BEFORE") else None
BEFORE_NAME = os.environ.get("LUMEPORT_BENCH_BEFORE_NAME", "before")
WINDOWS_PROGRAM = SOURCE / "build-windows" / "lumeport.exe"
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

CONFIG = {
    "global": {"errormailto": [], "errormaillevel": "none"},
    "trackingimport": {
        "db": {"host": "srv\\SQL", "user": "sa", "password": "pw", "name": "eazybusiness"},
        "kuser": 1,
        "watchpath": "./import",
        "delimiter": ";",
    },
}

rows = []  # (figure, lumeport, peer, ratio, goal, met)


TRASH = SCRATCH / "trash"
TRASH_WAIT = 60  # seconds


def set_aside(path):
    """Moves `path` out of the way instead of deleting it. Thousands of files
    deleted just before a timed run slow the files that run makes, on a file
    system without a journal (ext4 passes over inodes freed within the last
    minute when it looks for one): whichever case came after a large one
    would pay for it. The trash is emptied once all figures are measured."""
    if not os.path.lexists(path):
        return
    TRASH.mkdir(parents=True, exist_ok=True)
    os.rename(path, TRASH / f"{time.monotonic_ns()}-{pathlib.Path(path).name}")


def empty_trash(wait=False):
    """Deletes what was set aside; with `wait`, gives the file system the
    minute after that before any figure is timed."""
    if TRASH.exists():
        shutil.rmtree(TRASH, ignore_errors=True)
        if wait:
            note(f"trash of an earlier run deleted; {TRASH_WAIT} s before the first figure")
            time.sleep(TRASH_WAIT)


def note(text):
    print(text, file=sys.stderr, flush=True)


def env(**extra):
    e = {k: v for k, v in os.environ.items() if k not in ("APP_ENV", "FORCE_COLOR", "NO_COLOR")}
    e["LANG"] = "C.UTF-8"
    e.update(extra)
    return e


def workdir(name):
    """A fresh working folder with config.json, ./import and the stand-in tool."""
    folder = SCRATCH / name
    set_aside(folder)
    (folder / "import").mkdir(parents=True)
    (folder / "config.json").write_text(json.dumps(CONFIG, indent=2))
    (folder / ".tmp").mkdir()
    shutil.copy(BENCH / "exit_at_once", folder / ".tmp" / "runner.exe")
    return folder


def median(values):
    return statistics.median(values)


def add(figure, lumeport, peer, ratio, goal, met):
    """One row of the table; a row with the goal "-" is there for comparison only."""
    verdict = "-" if goal == "-" else "yes" if met else "NO"
    rows.append((figure, lumeport, peer, ratio, goal, verdict))
    note(f"  {figure}: {lumeport} | {peer} | {ratio} | {goal} | {verdict}")


def gbench(filter_, repetitions=1, min_time="0.5", extra_env=None):
    """Runs the Google Benchmark binary; the JSON benchmarks, repetitions only."""
    out = subprocess.run(
        [str(BENCH / "lumeport_bench"), f"--benchmark_filter={filter_}",
         f"--benchmark_repetitions={repetitions}", f"--benchmark_min_time={min_time}",
         "--benchmark_enable_random_interleaving=true", "--benchmark_format=json"],
        env=env(**(extra_env or {})), check=True, capture_output=True, text=True).stdout
    return [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]


def wanted(name):
    return not ONLY or name in ONLY


# --- CSV reading -------------------------------------------------------------

def go_csv_reader():
    """The Go peer that reads a CSV file with encoding/csv's ReadAll, built."""
    go_dir = SCRATCH / "go"
    go_dir.mkdir(exist_ok=True)
    go_reader = go_dir / "csv_read"
    subprocess.run(["go", "build", "-o", go_reader, SOURCE / "bench" / "peers" / "csv_read.go"],
                   env=env(GO111MODULE="off", GOCACHE=str(go_dir / "cache")), check=True)
    return go_reader


def csv_reading(rounds=5):
    note("CSV reading")
    data = SCRATCH / "import-50mb.csv"
    if not data.exists():
        subprocess.run([PYTHON, SOURCE / "bench" / "make_csv.py", data, str(50_000_000)], check=True)
    size = data.stat().st_size
    go_reader = go_csv_reader()
    lumeport, go, py = [], [], []
    for _ in range(rounds):
        for b in gbench("BM_CsvImport", min_time="1", extra_env={"LUMEPORT_BENCH_CSV": str(data)}):
            lumeport.append(b["bytes_per_second"] / 1e6)
        out = subprocess.run([go_reader, data], check=True, capture_output=True, text=True).stdout
        go.append(size / float(out.split()[0]) / 1e6)
        out = subprocess.run([PYTHON, SOURCE / "bench" / "peers" / "csv_read.py", data],
                             check=True, capture_output=True, text=True).stdout
        py.append(size / float(out.split()[0]) / 1e6)
    lp = median(lumeport)
    for peer, values, goal in (("Go encoding/csv", go, 2.0), ("Python csv", py, 3.0)):
        p = median(values)
        add("CSV reading (MB/s)", f"{lp:.1f}", f"{p:.1f} ({peer})", f"{lp / p:.2f}x",
            f">= {goal:g}x", lp / p >= goal)


def broken_import_file(size, quoted=False):
    """The generated file of about `size` bytes with a last record that has a
    bare quote: `single -run` reads and parses it all, then sets it aside
    without running a row, and Go's ReadAll fails on the same record. With
    `quoted`, the shape of a spreadsheet export with addresses."""
    shape = "-quoted" if quoted else ""
    data = SCRATCH / f"import-{size // 1_000_000}mb{shape}-broken.csv"
    if not data.exists():
        subprocess.run([PYTHON, SOURCE / "bench" / "make_csv.py", *(["--quoted"] if quoted else []),
                        data, str(size)], check=True)
        with open(data, "ab") as f:
            f.write(b'AU-1;broken"quote;x;01.01.2024;k;s;o;1.00\r\n')
    return data


def broken_long_row_file(size, row_size=100_000):
    """Rows of `row_size` bytes (a long note in a column the importer does not
    read), the last record broken as above."""
    data = SCRATCH / f"import-{size // 1_000_000}mb-long-rows-broken.csv"
    if not data.exists():
        note_text = ("Zustellung an Nachbarn; " * (row_size // 24 + 1))[:row_size]
        with open(data, "w", encoding="utf-8", newline="") as f:
            f.write("Order;Tracking;cVersandInformationen;cVersandDatum;Notiz\r\n")
            for n in range(size // row_size):
                f.write(f'AU-{n};T{n};DHL Paket;01.02.2024;"{note_text}"\r\n')
            f.write('AU-1;broken"quote;x;01.01.2024;k\r\n')
    return data


def whole_run(folder, data):
    """Runs `single -run` on `data` in `folder`; gives (seconds, peak RSS in
    bytes), the process from its start to its reaping."""
    set_aside(folder / "import")
    (folder / "import").mkdir()
    target = folder / "import" / "big.csv"
    shutil.copy(data, target)
    started = time.perf_counter()
    process = subprocess.Popen([PROGRAM, "single", "-run"], cwd=folder, env=env(),
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(process.pid, 0)
    return time.perf_counter() - started, usage.ru_maxrss * 1024


def csv_whole_process(rounds=5):
    note("CSV reading, whole processes")
    go_reader = go_csv_reader()
    folder = workdir("csv-whole")
    # The bench file and the shape of a spreadsheet export, which quotes more,
    # each against the same Go program, round by round.
    shapes = (("broken 50 MB file", broken_import_file(50_000_000)),
              ("broken 50 MB quoted file", broken_import_file(50_000_000, quoted=True)))
    lumeport = {label: [] for label, _ in shapes}
    go = {label: [] for label, _ in shapes}
    for _ in range(rounds):
        for label, data in shapes:
            size = data.stat().st_size
            seconds, _ = whole_run(folder, data)
            lumeport[label].append(size / seconds / 1e6)
            started = time.perf_counter()
            # Exits 1 at the broken record, after reading everything before it.
            subprocess.run([go_reader, data], capture_output=True)
            go[label].append(size / (time.perf_counter() - started) / 1e6)
    for label, _ in shapes:
        lp, g = median(lumeport[label]), median(go[label])
        add(f"CSV single -run, whole process, {label} (MB/s)", f"{lp:.1f}",
            f"{g:.1f} (Go ReadAll process)", f"{lp / g:.2f}x", ">= 3x", lp / g >= 3.0)
    # Peak memory for big files of short rows: the file, the offsets and a
    # small fixed part.
    data = broken_import_file(100_000_000)
    size = data.stat().st_size
    _, peak = whole_run(folder, data)
    add("CSV single -run peak memory, broken 100 MB file (MiB)", f"{peak / 2**20:.0f}",
        f"{size / 2**20:.0f} (file)", f"{peak / size:.2f}x", "<= 1.3x", peak <= 1.3 * size)
    # And for long rows, where a record's offsets no longer fit two bytes.
    data = broken_long_row_file(100_000_000)
    size = data.stat().st_size
    _, peak = whole_run(folder, data)
    add("CSV single -run peak memory, broken 100 MB file of 100 KB rows (MiB)",
        f"{peak / 2**20:.0f}", f"{size / 2**20:.0f} (file)", f"{peak / size:.2f}x", "<= 1.3x",
        peak <= 1.3 * size)


# --- log lines ---------------------------------------------------------------

def log_lines(repetitions=9):
    note("log lines")
    logdir = SCRATCH / "logbench"
    shutil.rmtree(logdir, ignore_errors=True)
    logdir.mkdir()
    results = gbench("BM_LogLines|BM_SpdlogLines", repetitions=repetitions, min_time="0.3",
                     extra_env={"LUMEPORT_BENCH_LOGDIR": str(logdir)})
    by = {}
    for b in results:
        by.setdefault(b["name"].split("/")[0], []).append(b["items_per_second"])
    lp = median(by["BM_LogLines"])
    for name, label in (("BM_SpdlogLines", "spdlog, buffered sink"),
                        ("BM_SpdlogLinesFlushed", "spdlog, flush per line")):
        p = median(by[name])
        add("log lines (lines/s, 2 threads)", f"{lp:,.0f}", f"{p:,.0f} ({label})",
            f"{lp / p:.2f}x", ">= 1x", lp / p >= 1.0)
    shutil.rmtree(logdir, ignore_errors=True)


# --- start-up ----------------------------------------------------------------

def time_runs(count, command, cwd=None):
    out = subprocess.run([str(BENCH / "time_runs"), str(count), *map(str, command)], cwd=cwd,
                         env=env(), check=True, capture_output=True, text=True).stdout
    return [int(line.split()[0]) / 1e6 for line in out.splitlines()]


def start_up(rounds=20, per_round=25):
    note("start-up")
    folder = workdir("startup")
    commands = {"lumeport": [PROGRAM, "-v"], "true": ["/bin/true"],
                "hello_dynamic": [BENCH / "hello_dynamic"], "hello_static": [BENCH / "hello_static"]}
    if BEFORE:
        commands["before"] = [BEFORE, "-v"]
    times = {k: [] for k in commands}
    time_runs(5, commands["lumeport"], cwd=folder)  # warm the page cache
    for _ in range(rounds):
        for key, command in commands.items():
            times[key].extend(time_runs(per_round, command, cwd=folder))
    med = {k: median(v) for k, v in times.items()}
    floor = med["true"]
    above = med["lumeport"] - floor
    add("start-up (ms, median)", f"{med['lumeport']:.2f}", f"{floor:.2f} (/bin/true)",
        f"+{above:.2f} ms", "<= +2 ms", above <= 2.0)
    peers = [("hello_dynamic", "C hello, dynamic"), ("hello_static", "C hello, static")]
    if BEFORE:
        peers.append(("before", f"Lumeport {BEFORE_NAME}"))
        add("start-up (ms, median)", f"{med['before']:.2f} ({BEFORE_NAME})",
            f"{floor:.2f} (/bin/true)", f"+{med['before'] - floor:.2f} ms", "-", True)
    for key, label in peers:
        add("start-up (ms, median)", f"{med['lumeport']:.2f}", f"{med[key]:.2f} ({label})",
            f"{med['lumeport'] - med[key]:+.2f} ms", "-", True)
    # Instructions do not depend on how busy the machine is.
    counts = {key: instructions(command, folder) for key, command in commands.items()}
    add("start-up (instructions, callgrind)", f"{counts['lumeport'] / 1e6:.1f} M",
        f"{counts['hello_dynamic'] / 1e6:.2f} M (C hello, dynamic)",
        f"{counts['lumeport'] / counts['hello_dynamic']:.0f}x", "-", True)
    if BEFORE:
        add("start-up (instructions, callgrind)", f"{counts['lumeport'] / 1e6:.1f} M",
            f"{counts['before'] / 1e6:.1f} M (Lumeport {BEFORE_NAME})",
            f"{counts['lumeport'] / counts['before']:.2f}x", "-", True)


def instructions(command, cwd):
    """Instructions the whole process executes, dynamic loader included."""
    err = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                          *map(str, command)], cwd=cwd, env=env(), capture_output=True,
                         text=True).stderr
    return int(re.search(r"Collected : (\d+)", err).group(1))


# --- per-row import ----------------------------------------------------------

# The nine arguments a tool of one's own gets for a row, for the loop that
# starts the stand-in as often without Lumeport.
STAND_IN_ARGS = ["srv\\SQL", "eazybusiness", "sa", "pw", "1", "AU-20240000-0000", "06.02.2024",
                 "25450461581513907835", "Hermes"]

def per_row(rounds=5, count=2000):
    note("per-row import")
    folder = workdir("perrow")
    data = SCRATCH / "rows-2000.csv"
    subprocess.run([PYTHON, SOURCE / "bench" / "make_csv.py", data, "0", str(count)], check=True)
    tool = folder / ".tmp" / "runner.exe"
    lumeport, loop = [], []
    for _ in range(rounds):
        shutil.copy(data, folder / "import" / "rows.csv")
        start = time.perf_counter()
        subprocess.run([PROGRAM, "single", "-run"], cwd=folder, env=env(), check=True,
                       stdout=subprocess.DEVNULL)
        lumeport.append(time.perf_counter() - start)
        start = time.perf_counter()
        subprocess.run([BENCH / "spawn_loop", str(count), tool, *STAND_IN_ARGS], cwd=folder,
                       check=True)
        loop.append(time.perf_counter() - start)
        set_aside(folder / "import" / "archive")
    lp, p = median(lumeport), median(loop)
    add("per-row import (2,000 rows, s)", f"{lp:.3f}", f"{p:.3f} (fork/exec loop)",
        f"{lp / p:.3f}x", "<= 1.10x", lp / p <= 1.10)


# --- rows through the real ERP write tool --------------------------------------

def real_tool(rounds=3, count=1000):
    """single -run on one file through the real tool under mono with the
    sandbox ERP: the carried tool (one process for the file) against the same
    tool with one byte more, which the program starts once per row."""
    note("rows through the real ERP write tool")
    sys.path.insert(0, str(SOURCE / "tests"))
    from erptool.registry import UNINSTALL, Registry
    data = SCRATCH / f"rows-{count}.csv"
    subprocess.run([PYTHON, SOURCE / "bench" / "make_csv.py", data, "0", str(count)], check=True)
    runner = (BUILD / "erpwritetool" / "runner.exe").read_bytes()
    folders = {}
    for side in ("file", "row"):
        folder = SCRATCH / f"tool-{side}"
        set_aside(folder)
        (folder / "import").mkdir(parents=True)
        (folder / ".tmp").mkdir()
        (folder / "config.json").write_text(json.dumps(CONFIG, indent=2))
        (folder / ".tmp" / "runner.exe").write_bytes(runner if side == "file" else runner + b"\0")
        (folder / ".tmp" / "runner.exe").chmod(0o744)
        erp = folder / "erp"
        erp.mkdir()
        shutil.copy(BUILD / "erp-sandbox" / "JTLwawiExtern.dll", erp / "JTLwawiExtern.dll")
        registry = Registry(folder / "registry")
        registry.uninstall_entry(UNINSTALL, "{WAWI}", DisplayName="JTL-Wawi", InstallLocation=f"{erp}/")
        folders[side] = folder
    times = {"file": [], "row": []}
    for _ in range(rounds):
        for side, folder in folders.items():
            (folder / "erp" / "ledger.jsonl").unlink(missing_ok=True)
            shutil.copy(data, folder / "import" / "rows.csv")
            start = time.perf_counter()
            subprocess.run([PROGRAM, "single", "-run"], cwd=folder, check=True,
                           env=env(MONO_REGISTRY_PATH=str(folder / "registry"), HOME=str(folder)),
                           stdout=subprocess.DEVNULL)
            times[side].append(time.perf_counter() - start)
            booked = len((folder / "erp" / "ledger.jsonl").read_text().splitlines())
            if booked != count:
                raise RuntimeError(f"{side}: {booked} of {count} rows booked")
            set_aside(folder / "import" / "archive")
    per_file, per_row_ = median(times["file"]), median(times["row"])
    add(f"{count:,} rows through the real tool under mono with the sandbox ERP (s)",
        f"{per_file:.2f} (one process per file)", f"{per_row_:.2f} (one process per row)",
        f"{per_row_ / per_file:.1f}x faster", ">= 20x", per_row_ / per_file >= 20)


# --- a file per parcel ------------------------------------------------------------

HEADER_LINE = "Order;Tracking;cVersandInformationen;cVersandDatum\n"


def parcel_rows(count):
    return [f"AU-2024{i:06};TR{i:010};DHL Paket;06.02.2024\n" for i in range(count)]


def drop_parcels(folder, count, prefix="p"):
    """`count` one-row import files, each written beside and renamed in."""
    for i, line in enumerate(parcel_rows(count)):
        temp = folder / "import" / f".{prefix}{i:05}.tmp"
        temp.write_text(HEADER_LINE + line)
        temp.rename(folder / "import" / f"{prefix}{i:05}.csv")


def erp_folder(name):
    """A working folder with the carried tool and the sandbox ERP found
    through a private registry."""
    sys.path.insert(0, str(SOURCE / "tests"))
    from erptool.registry import UNINSTALL, Registry
    folder = SCRATCH / name
    set_aside(folder)
    (folder / "import").mkdir(parents=True)
    (folder / ".tmp").mkdir()
    (folder / "config.json").write_text(json.dumps(CONFIG, indent=2))
    shutil.copy(BUILD / "erpwritetool" / "runner.exe", folder / ".tmp" / "runner.exe")
    (folder / ".tmp" / "runner.exe").chmod(0o744)
    erp = folder / "erp"
    erp.mkdir()
    shutil.copy(BUILD / "erp-sandbox" / "JTLwawiExtern.dll", erp / "JTLwawiExtern.dll")
    registry = Registry(folder / "registry")
    registry.uninstall_entry(UNINSTALL, "{WAWI}", DisplayName="JTL-Wawi", InstallLocation=f"{erp}/")
    return folder


def parcel_files(rounds=3, count=1000):
    """single -run through the carried tool under mono with the sandbox ERP:
    `count` one-row files against one file of the same rows, without and
    with a per-process cost of the ERP of 0.3 s (ERP_SANDBOX_START_SECONDS)."""
    note(f"{count} one-row files through the carried tool")
    folder = erp_folder("parcels")
    for start_cost in ("", "0.3"):
        times = {"one file": [], "files": []}
        for _ in range(rounds):
            for side in times:
                (folder / "erp" / "ledger.jsonl").unlink(missing_ok=True)
                set_aside(folder / "import" / "archive")
                if side == "one file":
                    (folder / "import" / "rows.csv").write_text(HEADER_LINE + "".join(parcel_rows(count)))
                else:
                    drop_parcels(folder, count)
                start = time.perf_counter()
                subprocess.run([PROGRAM, "single", "-run"], cwd=folder, check=True,
                               env=env(MONO_REGISTRY_PATH=str(folder / "registry"), HOME=str(folder),
                                       ERP_SANDBOX_START_SECONDS=start_cost),
                               stdout=subprocess.DEVNULL)
                times[side].append(time.perf_counter() - start)
                booked = len((folder / "erp" / "ledger.jsonl").read_text().splitlines())
                if booked != count:
                    raise RuntimeError(f"{side}: {booked} of {count} rows booked")
        one, many = median(times["one file"]), median(times["files"])
        cost = f", ERP {start_cost} s per process" if start_cost else ""
        add(f"{count:,} one-row files through the carried tool{cost} (s)", f"{many:.2f}",
            f"{one:.2f} (one file of {count:,} rows)", f"{many / one:.2f}x", "<= 3x", many / one <= 3)


def single_run_per_file(rounds=3):
    """single -run with the stand-in tool: the time per file at 400 and at
    4,000 files, and with a record of 30,000 imported files against none."""
    note("single -run per file")
    folder = workdir("perfile")
    record = folder / "import" / ".lumeport" / "imported"

    def run(count, entries):
        set_aside(folder / "import")
        (folder / "import").mkdir()
        if entries:
            record.parent.mkdir(mode=0o700)
            now = int(time.time())
            record.write_text("".join(f"{now - 86400} {i:064x} 2024-01-01T000000-x{i}.csv\n"
                                      for i in range(entries)))
        drop_parcels(folder, count)
        start = time.perf_counter()
        subprocess.run([PROGRAM, "single", "-run"], cwd=folder, env=env(), check=True,
                       stdout=subprocess.DEVNULL)
        return (time.perf_counter() - start) / count * 1000

    def stand_in_start(count=400):
        """The stand-in's own start, which every one-row file pays: the
        fork/exec loop's time per run of it."""
        tool = folder / ".tmp" / "runner.exe"
        start = time.perf_counter()
        subprocess.run([BENCH / "spawn_loop", str(count), tool, *STAND_IN_ARGS], cwd=folder,
                       check=True)
        return (time.perf_counter() - start) / count * 1000

    cases = {"400": (400, 0), "4000": (4000, 0), "400+record": (400, 30000)}
    times = {k: [] for k in cases}
    starts = []
    for _ in range(rounds):
        for name, (count, entries) in cases.items():
            times[name].append(run(count, entries))
        starts.append(stand_in_start())
    small, large, recorded = (median(times[k]) for k in cases)
    add("single -run per file at 4,000 files (ms)", f"{large:.3f}", f"{small:.3f} at 400",
        f"{large / small:.2f}x", "<= 1.2x", large / small <= 1.2)
    add("single -run per file, record of 30,000 entries (ms)", f"{recorded:.3f}",
        f"{small:.3f} without", f"{recorded / small:.2f}x", "<= 1.2x", recorded / small <= 1.2)
    add("  per-file overhead with a stand-in tool (ms)", f"{small:.3f}", "-", "-", "<= 1.0",
        small <= 1.0)
    # For comparison: what of it is the stand-in's start, which a loop of
    # fork, exec and wait pays as well.
    add("  of it, the stand-in's own start (ms)", f"{median(starts):.3f}",
        "(fork/exec loop)", "-", "-", False)


def cpu_seconds(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def service_cpu_per_file(count, per_second):
    """The service's CPU time per file for `count` one-row files, arriving
    at `per_second` (0: all at once); from the first file to the last archived."""
    folder, service = start_service(PROGRAM, f"arrive-{count}-{per_second}")
    try:
        time.sleep(1)
        before = cpu_seconds(service.pid)
        if per_second:
            start = time.monotonic()
            lines = parcel_rows(count)
            for i, line in enumerate(lines):
                delay = start + i / per_second - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                temp = folder / "import" / f".p{i:05}.tmp"
                temp.write_text(HEADER_LINE + line)
                temp.rename(folder / "import" / f"p{i:05}.csv")
        else:
            drop_parcels(folder, count)
        wait_archived(folder, count, timeout=count + 120)
        return (cpu_seconds(service.pid) - before) / count * 1000
    finally:
        stop_service(service)


def service_arrivals(rounds=1):
    note("service CPU per file: a burst and 100 files a second")
    cases = {"burst 400": (400, 0), "100/s 400": (400, 100), "burst 4000": (4000, 0),
             "100/s 4000": (4000, 100)}
    times = {k: [] for k in cases}
    for _ in range(rounds):
        for name, (count, rate) in cases.items():
            times[name].append(service_cpu_per_file(count, rate))
    b400, s400, b4000, s4000 = (median(times[k]) for k in cases)
    add("service CPU per file, 100 files/s, 400 files (ms)", f"{s400:.3f}", f"{b400:.3f} (burst)",
        f"{s400 / b400:.2f}x", "<= 1.5x", s400 / b400 <= 1.5)
    add("service CPU per file, 100 files/s, 4,000 files (ms)", f"{s4000:.3f}",
        f"{b4000:.3f} (burst)", f"{s4000 / b4000:.2f}x", "<= 1.5x", s4000 / b4000 <= 1.5)
    add("service CPU per file at 100 files/s, 4,000 against 400 files (ms)", f"{s4000:.3f}",
        f"{s400:.3f} at 400", f"{s4000 / s400:.2f}x", "<= 1.2x", s4000 / s400 <= 1.2)


# --- failing rows with a mail server that never answers ------------------------

def silent_mail_server():
    """A loopback port whose connections the kernel completes and nobody ever
    answers: each mail waits for a greeting until its time limit."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    return listener


def import_until_archived(folder, data):
    """Runs `single -run` on one file; gives the seconds until the file was
    archived (the import pass done) and until the process ended."""
    shutil.copy(data, folder / "import" / "rows.csv")
    archive = folder / "import" / "archive"
    start = time.perf_counter()
    process = subprocess.Popen([PROGRAM, "single", "-run"], cwd=folder, env=env(),
                               stdout=subprocess.DEVNULL)
    archived = None
    while process.poll() is None or archived is None:
        if archived is None and archive.is_dir() and any(archive.iterdir()):
            archived = time.perf_counter() - start
        elif process.poll() is not None and archived is None:
            raise RuntimeError(f"{folder.name}: the file was not archived")
        time.sleep(0.002)
    ended = time.perf_counter() - start
    set_aside(archive)
    return archived, ended


def mail_stall(rounds=5, count=1000):
    note("failing rows, mail server that never answers")
    listener = silent_mail_server()
    data = SCRATCH / f"rows-{count}.csv"
    subprocess.run([PYTHON, SOURCE / "bench" / "make_csv.py", data, "0", str(count)], check=True)
    folders = {}
    for side, level in (("on", "error"), ("off", "none")):
        folder = workdir(f"mail-{side}")
        shutil.copy(BENCH / "fail_at_once", folder / ".tmp" / "runner.exe")
        config = json.loads(json.dumps(CONFIG))
        config["global"] = {"errormailto": ["ops@example.test"], "errormaillevel": level,
                            "smtphost": "127.0.0.1", "smtpport": listener.getsockname()[1],
                            "smtpfrom": "lumeport@example.test"}
        (folder / "config.json").write_text(json.dumps(config, indent=2))
        folders[side] = folder
    times = {"on": [], "off": []}
    try:
        for _ in range(rounds):
            for side, folder in folders.items():
                times[side].append(import_until_archived(folder, data))
    finally:
        listener.close()
    on = median(t[0] for t in times["on"])
    off = median(t[0] for t in times["off"])
    add(f"{count:,} failing rows, mail server never answers (s)", f"{on:.3f}",
        f"{off:.3f} (mail off)", f"{on / off:.3f}x", "<= 1.10x", on / off <= 1.10)
    # single -run then waits for the mails of its errors, each within its own
    # time limit: the first error's and the one that gathered the rest.
    on_end = median(t[1] for t in times["on"])
    off_end = median(t[1] for t in times["off"])
    add("  until the process ended, mails waited for (s)", f"{on_end:.3f}",
        f"{off_end:.3f} (mail off)", f"+{on_end - off_end:.1f} s", "-", True)


# --- page --------------------------------------------------------------------

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_http(url, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with urllib.request.urlopen(url, timeout=5) as response:
                return response.read()
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"no answer from {url}")


def wrk(url, seconds, connections=8):
    out = subprocess.run(["wrk", "-t2", f"-c{connections}", f"-d{seconds}s", url],
                         check=True, capture_output=True, text=True).stdout
    return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))


def page(rounds=3, seconds=4):
    note("page")
    folder = workdir("page")
    bin_dir = folder / "bin"
    bin_dir.mkdir()
    opener = bin_dir / "xdg-open"
    record = folder / "opened.txt"
    opener.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{record}'\n")
    opener.chmod(0o755)
    doc = subprocess.Popen([PROGRAM, "doc"], cwd=folder, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           env=env(APP_ENV="development", PATH=f"{bin_dir}:{os.environ['PATH']}"))
    nginx = None
    try:
        deadline = time.monotonic() + 20
        while not (record.exists() and record.read_text().endswith("\n")):
            if time.monotonic() > deadline or doc.poll() is not None:
                raise RuntimeError("lumeport doc did not open its page")
            time.sleep(0.05)
        port = int(re.search(r":(\d+)", record.read_text()).group(1))
        lumeport_url = f"http://127.0.0.1:{port}/"
        body = wait_http(lumeport_url)

        # nginx: a throw-away instance of its own with prefix and config in the
        # scratch folder, on a loopback port, as an unprivileged user.
        prefix = SCRATCH / "nginx"
        shutil.rmtree(prefix, ignore_errors=True)
        (prefix / "html").mkdir(parents=True)
        (prefix / "logs").mkdir()
        (prefix / "html" / "index.html").write_bytes(body)
        nginx_port = free_port()
        (prefix / "nginx.conf").write_text(f"""
worker_processes 2;
pid {prefix}/nginx.pid;
error_log {prefix}/logs/error.log;
events {{ worker_connections 256; }}
http {{
  access_log off;
  client_body_temp_path {prefix}/tmp_body;
  proxy_temp_path {prefix}/tmp_proxy;
  fastcgi_temp_path {prefix}/tmp_fastcgi;
  uwsgi_temp_path {prefix}/tmp_uwsgi;
  scgi_temp_path {prefix}/tmp_scgi;
  default_type "text/html; charset=utf-8";
  server {{
    listen 127.0.0.1:{nginx_port};
    root {prefix}/html;
  }}
}}
""")
        command = ["nginx", "-p", str(prefix), "-c", str(prefix / "nginx.conf"),
                   "-e", str(prefix / "logs" / "error.log"), "-g", "daemon off;"]
        if os.geteuid() == 0:
            for path in [SCRATCH, *prefix.rglob("*"), prefix]:
                os.chmod(path, 0o777 if path.is_dir() else 0o644)
            command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *command]
        nginx = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        nginx_url = f"http://127.0.0.1:{nginx_port}/"
        if wait_http(nginx_url) != body:
            raise RuntimeError("nginx serves other bytes than lumeport")

        lumeport, peer = [], []
        for _ in range(rounds):
            lumeport.append(wrk(lumeport_url, seconds))
            peer.append(wrk(nginx_url, seconds))
        lp, p = median(lumeport), median(peer)
        add(f"page (requests/s, {len(body):,} bytes)", f"{lp:,.0f}", f"{p:,.0f} (nginx)",
            f"{lp / p:.2f}x", ">= 0.25x", lp / p >= 0.25)
    finally:
        for proc in (doc, nginx):
            if proc is not None and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()


# --- memory ------------------------------------------------------------------

def status_kb(pid, key):
    text = pathlib.Path(f"/proc/{pid}/status").read_text()
    return int(re.search(rf"^{key}:\s+(\d+) kB", text, re.M).group(1))


def wait_archived(folder, count, timeout):
    deadline = time.monotonic() + timeout
    archive = folder / "import" / "archive"
    while time.monotonic() < deadline:
        if archive.is_dir() and len(list(archive.iterdir())) >= count:
            return
        time.sleep(0.2)
    raise RuntimeError(f"only {len(list(archive.iterdir()))} of {count} files archived")


def start_service(program, name):
    folder = workdir(name)
    return folder, subprocess.Popen([program, "service", "-run"], cwd=folder, env=env(),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)


def stop_service(service):
    service.send_signal(signal.SIGTERM)
    try:
        service.wait(timeout=10)
    except subprocess.TimeoutExpired:
        service.kill()
        service.wait()


def memory(idle_seconds=60, files=100, batch=10):
    note(f"memory (idle {idle_seconds} s, then {files} files)")
    data = SCRATCH / "rows-20.csv"
    subprocess.run([PYTHON, SOURCE / "bench" / "make_csv.py", data, "0", "20"], check=True)
    folder, service = start_service(PROGRAM, "memory")
    before = start_service(BEFORE, "memory-before")[1] if BEFORE else None
    try:
        time.sleep(idle_seconds)
        idle = status_kb(service.pid, "VmRSS")
        idle_anon = status_kb(service.pid, "RssAnon")
        idle_file = status_kb(service.pid, "RssFile")
        if before:
            before_idle = status_kb(before.pid, "VmRSS")
            before_file = status_kb(before.pid, "RssFile")
            stop_service(before)
        after_first = None
        for n in range(0, files, batch):
            for i in range(n, n + batch):
                shutil.copy(data, folder / "import" / f"file-{i:03}.csv")
            wait_archived(folder, n + batch, timeout=120)
            time.sleep(0.5)
            if after_first is None:
                after_first = status_kb(service.pid, "VmRSS")
        after = status_kb(service.pid, "VmRSS")
        peak = status_kb(service.pid, "VmHWM")
    finally:
        for process in (service, before):
            if process and process.poll() is None:
                stop_service(process)
    peer = f"{before_idle / 1024:.1f} MB ({BEFORE_NAME})" if before else "-"
    ratio = f"{idle / before_idle:.2f}x" if before else "-"
    add(f"memory idle after {idle_seconds} s (VmRSS)", f"{idle / 1024:.1f} MB", peer, ratio,
        "<= 6 MB", idle <= 6 * 1024)
    add("  of it private (RssAnon) / library pages (RssFile)", f"{idle_anon / 1024:.1f} MB",
        f"{idle_file / 1024:.1f} MB", "-", "-", True)
    if before:
        add("  library pages (RssFile)", f"{idle_file / 1024:.1f} MB",
            f"{before_file / 1024:.1f} MB ({BEFORE_NAME})", "-", "-", True)
    # The first files allocate what every later pass reuses; a leak of a few
    # hundred bytes per file would show over the remaining ones, page-sized
    # noise of the allocator would not.
    growth = after - after_first
    add(f"memory after {files} files (VmRSS)", f"{after / 1024:.1f} MB",
        f"{after_first / 1024:.1f} MB after {batch}", f"{growth:+d} kB",
        "no growth (<= 16 kB)", growth <= 16)
    add("memory peak (VmHWM)", f"{peak / 1024:.1f} MB", "-", "-", "-", True)


# --- size --------------------------------------------------------------------

def shared_objects(program):
    """The shared objects the dynamic loader maps for the program."""
    out = subprocess.run([str(program), "-v"], env=env(LD_TRACE_LOADED_OBJECTS="1"),
                         check=True, capture_output=True, text=True).stdout
    names = [line.split()[0] for line in out.splitlines() if line.strip()]
    return [n for n in names if not n.startswith("linux-vdso")]


def stripped_size(program):
    """The size of the program without symbols and debug information."""
    stripped = SCRATCH / "stripped"
    subprocess.run(["strip", "-o", stripped, program], check=True)
    size = stripped.stat().st_size
    stripped.unlink()
    return size


def size():
    note("size")
    mb = lambda size: f"{size / 1e6:.1f} MB"
    for label, measure in (("size, Linux program", lambda p: p.stat().st_size),
                           ("size, Linux program, stripped", stripped_size)):
        if BEFORE:
            now, then = measure(PROGRAM), measure(BEFORE)
            add(label, mb(now), f"{mb(then)} ({BEFORE_NAME})", f"{now / then:.2f}x", "-", True)
        else:
            add(label, mb(measure(PROGRAM)), "-", "-", "-", True)
    if WINDOWS_PROGRAM.exists():
        add("size, Windows program (build-windows)", mb(WINDOWS_PROGRAM.stat().st_size), "-", "-",
            "-", True)
    objects = shared_objects(PROGRAM)
    note("  loaded: " + " ".join(objects))
    runtime = ("libc.so", "libstdc++.so", "libgcc_s.so", "libm.so", "ld-linux", "libz.so")
    only_runtime = all(any(r in name for r in runtime) for name in objects)
    before = f"{len(shared_objects(BEFORE))} ({BEFORE_NAME})" if BEFORE else "-"
    add("shared objects loaded", str(len(objects)), before, "-", "C/C++ runtime only",
        only_runtime)


# --- asset -------------------------------------------------------------------

def asset(rounds=7, per_round=20):
    note("asset")
    stored = SCRATCH / "largest-asset.gz"
    name = subprocess.run([BENCH / "lumeport_bench", "largest-asset", stored], check=True,
                          capture_output=True, text=True).stdout.strip()
    lumeport, gzip, floor = [], [], []
    for _ in range(rounds):
        for b in gbench("BM_AssetLargest", min_time="0.3"):
            lumeport.append(b["real_time"] / 1e3)  # reported in microseconds
        gzip.extend(time_runs(per_round, ["/bin/gzip", "-dc", stored]))
        floor.extend(time_runs(per_round, ["/bin/true"]))
    lp = median(lumeport)
    # gzip is a process: its start (the /bin/true floor) is taken off.
    p = median(gzip) - median(floor)
    add(f"asset {name} (ms)", f"{lp:.3f}", f"{p:.3f} (gzip -dc minus start)", f"{lp / p:.2f}x",
        "<= 1.2x", lp / p <= 1.2)


def main():
    SCRATCH.mkdir(parents=True, exist_ok=True)
    empty_trash(wait=True)
    figures = [("csv", csv_reading), ("csvrun", csv_whole_process), ("log", log_lines),
               ("startup", start_up), ("perrow", per_row), ("tool", real_tool),
               ("parcels", parcel_files), ("perfile", single_run_per_file),
               ("arrivals", service_arrivals), ("mail", mail_stall),
               ("page", page), ("memory", memory),
               ("asset", asset), ("size", size)]
    for name, measure in figures:
        if wanted(name):
            measure()
    header = ("figure", "Lumeport", "peer", "ratio", "goal", "met")
    widths = [max(len(str(r[i])) for r in [header, *rows]) for i in range(len(header))]
    line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"
    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))
    empty_trash()


if __name__ == "__main__":
    main()
