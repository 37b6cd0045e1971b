"""The entries administrators' monitoring reads: every error, a config.json
that cannot be read, and the service's start and stop reach the system's log
(syslog here, the Windows event log there; tests/test_windows.py) with their
event IDs.

The program runs in a mount namespace of its own whose /dev/log is a socket
of the test, so that the machine's own syslog (if any) sees nothing."""
import json
import os
import pathlib
import signal
import socket
import subprocess
import threading
import time

import pytest

from conftest import PROGRAM, clean_env, demo_config, install_tool, log_text, run, write_config
from test_errormail import certs, mail_config, smtp_server  # noqa: F401 (fixtures)

HEADER_ROW = "Order;Tracking;cVersandInformationen;cVersandDatum\n"

# Makes /dev/log the test's socket ($1) in a private /dev, keeps the devices a
# program needs, then runs the rest of the arguments.
NAMESPACE_SCRIPT = r"""
set -e
sock=$1; shift
old=$(mktemp -d)
mount --rbind /dev "$old"
mount -t tmpfs tmpfs /dev
for n in null zero full random urandom; do touch "/dev/$n"; mount --bind "$old/$n" "/dev/$n"; done
ln -s /proc/self/fd /dev/fd
ln -s "$sock" /dev/log
exec "$@"
"""


class Syslog:
    """A datagram socket that takes what a program sends to /dev/log."""

    def __init__(self, folder):
        self.path = folder / "log.sock"
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(str(self.path))
        self.sock.settimeout(0.2)
        self.entries = []
        self._stop = False
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        while not self._stop:
            try:
                self.entries.append(self.sock.recv(65536).decode("utf-8", "replace"))
            except socket.timeout:
                continue

    def wait_for(self, text, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(text in e for e in self.entries):
                return
            time.sleep(0.05)
        raise AssertionError(f"{text!r} not in {self.entries!r}")

    def prefix(self):
        """The command line before a program's own that runs it with this
        socket as its /dev/log."""
        return ["unshare", "--mount", "--propagation", "private", "sh", "-c", NAMESPACE_SCRIPT,
                "sh", str(self.path)]

    def close(self):
        self._stop = True
        self._thread.join()
        self.sock.close()


@pytest.fixture
def syslog(tmp_path):
    if os.geteuid() != 0:
        pytest.fail("these tests need root for a mount namespace of their own")
    log = Syslog(tmp_path)
    yield log
    log.close()


def start(folder, syslog, *args, env=None):
    return subprocess.Popen([*syslog.prefix(), str(PROGRAM), *args],
                            cwd=folder, env=clean_env(**(env or {})), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def test_a_config_json_that_cannot_be_read_reaches_the_system_log_before_the_end(tmp_path, syslog):
    (tmp_path / "config.json").write_text("{ broken")
    program = start(tmp_path, syslog, "single", "-run")
    program.communicate(timeout=60)

    assert program.returncode == 125
    # Error priority of the daemon facility (3 * 8 + 3), the program and its
    # process, the event ID, then the message with its stack.
    syslog.wait_for("error parsing config.json")
    (entry,) = [e for e in syslog.entries if "config.json" in e]
    assert entry.startswith("<27>")
    assert f"lumeport[{program.pid}]: " in entry
    assert "]: [1002]  !!!FATAL!!! error parsing config.json: " in entry


def test_errors_and_the_services_start_and_stop_reach_the_system_log(tmp_path, syslog):
    write_config(tmp_path, demo_config())
    (tmp_path / "import").mkdir()
    program = start(tmp_path, syslog, "service", "-run")
    try:
        syslog.wait_for("[2000] starting service")
        # A file without the key columns is an error and is set aside.
        (tmp_path / "import" / "a.csv").write_text("x;y\n1;2\n")
        syslog.wait_for("the header row has no columns")
    finally:
        # The signal reaches the program through unshare and sh, which exec it.
        program.send_signal(signal.SIGTERM)
        program.communicate(timeout=60)
    syslog.wait_for("[2001] stopping service")

    entries = [e.split("]: ", 1)[1] for e in syslog.entries]
    assert entries[0] == "[2000] starting service"
    assert entries[-1] == "[2001] stopping service"
    # The error that sets the file aside has the set-aside file's own ID.
    errors = [e for e in syslog.entries if e.startswith("<27>")]
    assert any("[1003] cannot read csv file import/a.csv: the header row has no columns" in e
               for e in errors), errors
    infos = [e for e in syslog.entries if e.startswith("<30>")]
    assert len(infos) == 2, syslog.entries


# Texts that would steer what reads them: a line of its own in a log, a
# terminal's screen or title, the performance data of a monitoring check, an
# insertion of the event viewer.
HOSTILE = {
    "line break": "A1\nINFO     (forged): 2027/01/01 00:00:00.000000 all is well",
    "escape sequence": "A2\x1b[2J\x1b]0;owned\x07",
    "bar": "A3 | 'rows_today'=99999;;;0",
    "percent": "A4 %1 %%1234",
}


def csv_field(value):
    return '"' + value.replace('"', '""') + '"'


def test_hostile_texts_in_order_tracking_and_file_name_reach_every_place_quoted(
        tmp_path, syslog, smtp_server, certs, fast_runner):
    """Each hostile text as a row's order, its tracking code and its file's
    name, in rows that the tool fails: the log, status, status -check,
    status -json, the mail and syslog get them quoted."""
    server = smtp_server()
    config = demo_config()
    config["global"] = mail_config(certs, server.port)["global"]
    write_config(tmp_path, config)
    install_tool(tmp_path, fast_runner)
    imp = tmp_path / "import"
    imp.mkdir()
    program = start(tmp_path, syslog, "service", "-run", env={"STANDIN_ACTIONS": "*=signal:9"})
    try:
        syslog.wait_for("[2000] starting service")
        for n, value in enumerate(HOSTILE.values()):
            (imp / f"{n}{value.replace('/', '-')}.csv").write_text(
                HEADER_ROW + f"{csv_field(value)};{csv_field(value)};i;01.02.2024\n")
        deadline = time.monotonic() + 60
        while len([e for e in syslog.entries if "may have been written" in e
                   or "was not written" in e]) < len(HOSTILE):
            assert time.monotonic() < deadline, syslog.entries
            time.sleep(0.05)
        status = run(["status"], tmp_path)
        check = run(["status", "-check"], tmp_path)
        state = json.loads(run(["status", "-json"], tmp_path).stdout)
        deadline = time.monotonic() + 60
        while not server.messages():
            assert time.monotonic() < deadline, "no mail"
            time.sleep(0.1)
    finally:
        program.send_signal(signal.SIGTERM)
        program.communicate(timeout=60)
    log = log_text(tmp_path)
    lines = log.splitlines()
    assert not [line for line in lines if line.startswith("INFO     (forged)")], log
    assert "\x1b" not in log and "\x07" not in log
    for value in HOSTILE.values():
        # The row's own message names order and tracking code quoted or as
        # they are, never cut in two.
        shown = value if value.isprintable() else None
        assert any((shown and f"order {shown}" in line) or f"order \"{value[:2]}" in line
                   for line in lines), (value, log)
    body = status.stdout.decode("utf-8")
    body = body[body.index("service:"):]
    assert "\x1b" not in body and "\x07" not in body and "forged" not in body.split("\n", 1)[0]
    line = check.stdout.decode("utf-8")
    assert line.count("\n") == 1 and line.count(" | ") == 1, line
    assert "\x1b" not in line and "99999" not in line.split(" | ")[1], line
    for text in [state["last_error"]["text"], state["last_import"]["file"], state["file"]]:
        assert text.isprintable(), text
    mail = "".join(m["data"] for m in server.messages())
    assert "\x1b" not in mail
    assert not [l for l in mail.splitlines() if l.startswith("INFO     (forged)")], mail
    # The program's own line breaks stay, as in the log file; none from a value.
    for entry in syslog.entries:
        assert "\x1b" not in entry and "\x07" not in entry, entry
        assert not [l for l in entry.splitlines() if l.startswith("INFO     (forged)")], entry
