"""The entries administrators' monitoring reads: every error, a config.json
that cannot be read, and the service's start and stop reach the system's log
(syslog here, the Windows event log there; tests/test_windows.py) with their
event IDs.

The program runs in a mount namespace of its own whose /dev/log is a socket
of the test, so that the machine's own syslog (if any) sees nothing."""
import os
import pathlib
import signal
import socket
import subprocess
import threading
import time

import pytest

from conftest import PROGRAM, clean_env, demo_config, write_config

# Makes /dev/log the test's socket ($1) in a private /dev, keeps the devices a
# program needs, then runs the rest of the arguments.
NAMESPACE_SCRIPT = r"""
set -e
sock=$1; shift
old=$(mktemp -d)
mount --rbind /dev "$old"
mount -t tmpfs tmpfs /dev
for n in null zero random urandom; do touch "/dev/$n"; mount --bind "$old/$n" "/dev/$n"; done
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


def start(folder, syslog, *args):
    return subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                             NAMESPACE_SCRIPT, "sh", str(syslog.path), str(PROGRAM), *args],
                            cwd=folder, env=clean_env(), stdin=subprocess.DEVNULL,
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
