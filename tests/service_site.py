"""A working folder with `service -run` of the built program running in it,
shared by the end-to-end tests of the service."""
import datetime
import json
import os
import pathlib
import re
import signal
import subprocess
import time

from conftest import (PROGRAM, clean_env, complete_lines, demo_config, install_tool, log_text,
                      write_config)

STANDIN = pathlib.Path(__file__).parent / "standins" / "runner.py"
HEADER = "Order;Tracking;cVersandInformationen;cVersandDatum\n"
QUIET = 5.0
# Log time stamps have microseconds and come from the same clock as time.time().
SLACK = 0.05
LINE = re.compile(r"^(\w+) +\((.+?)\): (\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6}) (.*)$")


def row(order, tracking="T"):
    return f"{order};{tracking};info;01.02.2024\n"


def process_alive(pid):
    """Whether `pid` is a process that has not ended (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            state = stat.read().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return False
    return state not in ("Z", "X")


def assert_tool_ended(pid):
    """Fails when the tool `pid` still runs, and ends it so that it outlives no test."""
    left_running = process_alive(pid)
    if left_running:
        os.kill(pid, signal.SIGKILL)
    assert not left_running, "the hanging tool was left running"


class Site:
    """A working folder with a service running in it."""

    def __init__(self, folder, watch_folder=True, runner_sleep=0, tool=STANDIN, **env):
        self.folder = folder
        write_config(folder, demo_config())
        self.watch = folder / "import"
        if watch_folder:
            self.watch.mkdir()
        install_tool(folder, tool)
        self.record = folder / "calls.jsonl"
        # The stand-in starts through "env python3": the system's, quickly.
        self.env = clean_env(STANDIN_RECORD=str(self.record), STANDIN_SLEEP=str(runner_sleep),
                             PATH="/usr/bin:/bin:" + os.environ.get("PATH", ""), **env)
        self.process = None
        self.stopped = False

    def start(self, watching=True, logging=True, prefix=()):
        """Starts the service (after the command `prefix`, which execs it)
        and waits until it watches the folder (without a log: until the
        folder is watched)."""
        self.stdout = open(self.folder / "stdout.txt", "wb")
        self.process = subprocess.Popen([*prefix, str(PROGRAM), "service", "-run"],
                                        cwd=self.folder, env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=self.stdout, stderr=subprocess.DEVNULL)
        if logging:
            self.wait_for("start watching ./import for file creation")
        if watching:
            self.wait_for_inotify_watch()
        return self

    def wait_for_inotify_watch(self, timeout=10):
        """The start line comes before the folder is added; the kernel shows
        the added watch in the inotify descriptor's fdinfo."""
        fdinfo = pathlib.Path(f"/proc/{self.process.pid}/fdinfo")
        deadline = time.time() + timeout
        while time.time() < deadline:
            for entry in fdinfo.iterdir():
                try:
                    if "inotify wd:" in entry.read_text():
                        return
                except OSError:
                    pass
            time.sleep(0.02)
        raise AssertionError(f"the service did not add the folder in {timeout} s:\n{self.log()}")

    def stop(self, *signals):
        """Sends the signals and gives the exit code."""
        self.stopped = True
        for s in signals or (signal.SIGINT,):
            self.process.send_signal(s)
        try:
            return self.process.wait(timeout=10)
        finally:
            self.stdout.close()

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.process:
            self.stdout.close()

    def log(self):
        return log_text(self.folder)

    def entries(self, component=None, text=None, level=None):
        """(time, level, message) of the log lines, optionally filtered."""
        found = []
        for line in self.log().splitlines():
            m = LINE.match(line)
            if not m:
                continue
            found_level, comp, stamp, message = m.groups()
            if level and found_level != level:
                continue
            if component and comp != component:
                continue
            if text and text not in message:
                continue
            at = datetime.datetime.strptime(stamp, "%Y/%m/%d %H:%M:%S.%f").timestamp()
            found.append((at, found_level, message))
        return found

    def wait_for(self, text, timeout=30, count=1):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if len(self.entries(text=text)) >= count:
                return
            assert self.process.poll() is None, f"service ended early:\n{self.log()}"
            time.sleep(0.1)
        raise AssertionError(f"no {count} log lines with {text!r} in {timeout} s:\n{self.log()}")

    def wait_archived(self, names, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if all(self.archived(n) == 1 for n in names):
                return
            time.sleep(0.1)
        raise AssertionError(f"not all of {names} archived:\n{self.log()}")

    def wait_for_hung_tool(self, timeout=30):
        """The process id of the stand-in tool (standins/runner.c) once it hangs
        on its row ("<order>=hang" in STANDIN_ACTIONS)."""
        hang_file = pathlib.Path(str(self.record) + ".hang")
        deadline = time.time() + timeout
        while time.time() < deadline:
            written = hang_file.read_text() if hang_file.exists() else ""
            if written.endswith("\n"):
                return int(written.split()[0])
            assert self.process.poll() is None, f"service ended early:\n{self.log()}"
            time.sleep(0.1)
        raise AssertionError(f"no tool hanging after {timeout} s:\n{self.log()}")

    def archived(self, name):
        archive = self.watch / "archive"
        return len([p for p in archive.iterdir() if p.name.endswith("-" + name)]) if archive.exists() else 0

    def records(self):
        """The recorded runs as written: argument lists (runner.py) or objects
        with "args", "start" and "end" (runner.c)."""
        if not self.record.exists():
            return []
        text = self.record.read_text(encoding="utf-8")
        return [json.loads(line) for line in complete_lines(text)]

    def calls(self):
        return [r["args"] if isinstance(r, dict) else r for r in self.records()]

    def orders(self):
        return sorted(call[5] for call in self.calls())

    def runs(self):
        """(start, end) of every stand-in run, by start."""
        timed = [(r["start"], r["end"]) for r in self.records() if isinstance(r, dict)]
        if timed:
            return sorted(timed)
        times = pathlib.Path(str(self.record) + ".times")
        if not times.exists():
            return []
        return sorted(tuple(map(float, line.split())) for line in times.read_text().splitlines())

    def watcher_events(self):
        """The event texts the watcher logged when a countdown ran out."""
        return [(at, msg) for at, _, msg in self.entries(component="watcher")
                if re.match(r"(CREATE|WRITE|REMOVE|RENAME|CHMOD)", msg)]

    def imports(self, name):
        return [at for at, _, _ in self.entries("importer", f"importing tracking info file import/{name}")]
