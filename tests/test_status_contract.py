"""The contract of `lumeport status` whatever the working folder holds: the
check answers with one line "LUMEPORT <OK|WARNING|CRITICAL|UNKNOWN> - …" and
an exit code of 0 to 3, `-json` with one JSON object, and none of the three
forms needs config.json or changes anything in the folder (no log line, no
default file). One table of folders against the check; each case compares
the folder before and after."""
import json
import os
import pathlib
import shutil
import socket
import subprocess
import tempfile
import time

import pytest

from conftest import PROGRAM, clean_env, demo_config, install_tool, run, write_config
from test_status import write_state

STATE = "lumeport-status.json"


def snapshot(folder):
    """Every entry below `folder` with its kind, size, modification time and mode."""
    found = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = pathlib.Path(root, name)
            st = path.lstat()
            found[str(path.relative_to(folder))] = (st.st_mode, st.st_size, st.st_mtime_ns)
    return found


def as_nobody(args):
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *args]


def status_run(folder, options, nobody=False):
    command = [str(PROGRAM), "status", *options]
    done = subprocess.run(as_nobody(command) if nobody else command, cwd=folder, env=clean_env(),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode()


@pytest.fixture
def open_folder():
    """A working folder that the account nobody may enter (pytest's own are 0700)."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix="lumeport-status-"))
    folder.chmod(0o755)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


# --- what lies in the folder ---------------------------------------------------------------

def nothing(folder):
    pass


def idle_state_without_config(folder):
    write_state(folder)


def config_nobody_may_not_read(folder):
    write_config(folder, demo_config())
    (folder / "config.json").chmod(0o600)
    write_state(folder)


def service_mark_nobody_may_not_see(folder):
    idle_state_without_config(folder)
    # Where the service keeps its mark: its own account's folder.
    (folder / ".tmp").mkdir(mode=0o700)


def state_nobody_may_not_read(folder):
    write_config(folder, demo_config())
    write_state(folder)
    (folder / STATE).chmod(0o600)


def garbage_state(folder):
    write_config(folder, demo_config())
    (folder / STATE).write_bytes(b"\x00\xff garbage {")


def state_of_another_shape(folder):
    (folder / STATE).write_text('{"pid": "one"}')


def state_that_is_a_pipe(folder):
    os.mkfifo(folder / STATE)


def stale_state(folder):
    write_state(folder, written_at=int(time.time()) - 600)


HEADER = "Order;Tracking;cVersandInformationen;cVersandDatum\n"
STANDIN = pathlib.Path(__file__).parent / "standins" / "runner.py"


def single_run(folder, files, expect, reject="", **global_settings):
    """A scheduled `single -run` over `files` ({name: text}) with the
    recording stand-in for the ERP write tool, which refuses the orders in
    `reject`; `expect` is its exit code."""
    config = demo_config()
    config["global"].update(global_settings)
    write_config(folder, config)
    (folder / "import").mkdir(exist_ok=True)
    install_tool(folder, STANDIN)
    for name, text in files.items():
        (folder / "import" / name).write_text(text)
        # Rested long enough to count as ignored where it is not imported.
        os.utime(folder / "import" / name, (time.time() - 120, time.time() - 120))
    env = clean_env(STANDIN_RECORD=str(folder / "calls.jsonl"), STANDIN_REJECT=reject,
                    PATH="/usr/bin:/bin:" + os.environ.get("PATH", ""))
    done = run(["single", "-run"], folder, env=env)
    assert done.returncode == expect, done.stdout.decode() + done.stderr.decode()


def single_run_clean(folder):
    single_run(folder, {"a.csv": HEADER + "A1;T1;DHL;02.01.2027\n"}, 0)


def single_run_with_a_refused_row(folder):
    single_run(folder, {"a.csv": HEADER + "A1;T1;DHL;02.01.2027\nR2;T2;DHL;02.01.2027\n"}, 125,
               reject="R2")


def single_run_with_a_file_set_aside(folder):
    single_run(folder, {"broken.csv": "no header here\n"}, 125)


def single_run_beside_upper_case_files(folder):
    single_run(folder, {"a.csv": HEADER + "A1;T1;DHL;02.01.2027\n",
                        "PAKET-1.CSV": HEADER + "P1;T1;DHL;02.01.2027\n",
                        "PAKET-2.CSV": HEADER + "P2;T1;DHL;02.01.2027\n"}, 0)


def single_run_mailing_errors_without_a_server(folder):
    single_run(folder, {"broken.csv": "no header here\n"}, 125, errormaillevel="error")


def single_run_mailing_errors_to_a_server_out_of_reach(folder):
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    port = closed.getsockname()[1]
    closed.close()  # nothing listens there: the connection is refused
    single_run(folder, {"broken.csv": "no header here\n"}, 125, errormaillevel="error",
               errormailto=["ops@example.test"], smtphost="127.0.0.1", smtpport=port,
               smtpfrom="lumeport@example.test")


def single_run_without_a_writable_log(folder):
    (folder / "log").write_text("in the way of the log folder")
    single_run(folder, {"a.csv": HEADER + "A1;T1;DHL;02.01.2027\n"}, 125)


def single_run_then_a_service_state_gone_stale(folder):
    single_run_clean(folder)
    state = json.loads((folder / STATE).read_text())
    assert state["kept_by"] == "single -run"
    state["written_at"] -= 7200
    state["last_pass"]["at"] -= 7200
    (folder / STATE).write_text(json.dumps(state))


CASES = [
    # name, folder, options, run as nobody, exit code, the line's beginning
    ("no config.json, no state", nothing, (), False, 3,
     "LUMEPORT UNKNOWN - no state in {folder} yet: the service has not run in this folder "
     f"({STATE} is missing); run status in Lumeport's working folder"),
    ("no config.json, a state", idle_state_without_config, (), False, 2,
     "LUMEPORT CRITICAL - the service is not running, "),
    ("config.json the account may not read", config_nobody_may_not_read, (), True, 2,
     "LUMEPORT CRITICAL - the service is not running, "),
    ("a state the account may not read", state_nobody_may_not_read, (), True, 3,
     "LUMEPORT UNKNOWN - cannot read the state in {folder}: "),
    ("a garbage state", garbage_state, (), False, 3,
     "LUMEPORT UNKNOWN - cannot read the state in {folder}: " + STATE
     + " is not a state Lumeport wrote (not JSON from byte 1 on); a running service writes it "
       "again within 30 s"),
    ("a state of another shape", state_of_another_shape, (), False, 3,
     "LUMEPORT UNKNOWN - cannot read the state in {folder}: " + STATE
     + " is not a state Lumeport wrote (type must be number, but is string); "),
    ("a named pipe for a state", state_that_is_a_pipe, (), False, 3,
     "LUMEPORT UNKNOWN - cannot read the state in {folder}: " + STATE
     + " is not a state Lumeport wrote (it is not a plain file); "),
    ("an unknown option", idle_state_without_config, ("-bogus",), False, 3,
     "LUMEPORT UNKNOWN - flag provided but not defined: -bogus; status -h lists the options"),
    ("a limit without its value", idle_state_without_config, ("-waiting",), False, 3,
     "LUMEPORT UNKNOWN - flag needs an argument: -waiting; status -h lists the options"),
    ("a limit that is no time span", idle_state_without_config, ("-outage=soon",), False, 3,
     "LUMEPORT UNKNOWN - invalid value \"soon\" for -outage: "),
    ("a stale state", stale_state, (), False, 2,
     "LUMEPORT CRITICAL - the service is not running, state is 10m old, "),
    # A scheduled single -run leaves the state of its pass, without a
    # heartbeat: no service to ask, no -stale.
    ("a clean single -run", single_run_clean, (), False, 0, "LUMEPORT OK - last single -run "),
    ("a single -run that kept its state two hours ago", single_run_then_a_service_state_gone_stale,
     (), False, 0, "LUMEPORT OK - last single -run 2h ago, clean, 0 files waiting, 1 rows today"),
    ("a single -run with a refused row", single_run_with_a_refused_row, (), False, 1,
     "LUMEPORT WARNING - 1 in failed, 0 files waiting, 1 rows today | "),
    ("a single -run that set a file aside", single_run_with_a_file_set_aside, (), False, 1,
     "LUMEPORT WARNING - 1 in failed, 0 files waiting, 0 rows today | "),
    ("upper-case .CSV files beside a single -run", single_run_beside_upper_case_files, (), False,
     1, "LUMEPORT WARNING - 2 files not imported (PAKET-1.CSV, …), 0 files waiting, 1 rows today"),
    # No row starts while the log cannot be written: an outage, the file waits.
    ("a single -run without a writable log", single_run_without_a_writable_log, (), False, 1,
     "LUMEPORT WARNING - log outage for "),
    # The mail of the pass goes at its end: the state is left once more after it.
    ("a single -run whose error mail finds no server",
     single_run_mailing_errors_to_a_server_out_of_reach, (), False, 1,
     "LUMEPORT WARNING - mail_server outage for "),
    ("mails asked for without a server, after an error",
     single_run_mailing_errors_without_a_server, ("-outage=0s",), False, 1,
     "LUMEPORT WARNING - 1 in failed, 0 files waiting, 0 rows today | "),
]


@pytest.mark.parametrize("name, prepare, options, nobody, code, begins", CASES,
                         ids=[c[0] for c in CASES])
def test_check_of_a_folder_answers_and_leaves_it_as_it_was(open_folder, name, prepare, options,
                                                           nobody, code, begins):
    prepare(open_folder)
    before = snapshot(open_folder)
    got, out, err = status_run(open_folder, ["-check", *options], nobody=nobody)
    assert got == code, out + err
    assert out.count("\n") == 1 and out.startswith(begins.format(folder=open_folder)), out
    assert snapshot(open_folder) == before

    # The other two forms: one JSON object, and lines; neither changes anything.
    got, out, err = status_run(open_folder, ["-json", *options], nobody=nobody)
    assert out.count("\n") == 1, out
    answer = json.loads(out)
    if code == 3:
        assert answer["error"].startswith(begins.format(folder=open_folder).split(" - ", 1)[1])
        assert got == (2 if options else 6)
    else:
        assert got == 0 and answer["pid"] > 0
    got, out, err = status_run(open_folder, list(options), nobody=nobody)
    assert got == (0 if code != 3 else 2 if options else 6), out + err
    assert snapshot(open_folder) == before


def test_an_account_that_may_not_see_the_services_mark_gets_no_verdict(open_folder):
    """A monitoring agent of another account cannot tell whether the service
    runs: UNKNOWN with what to do, not a false CRITICAL."""
    service_mark_nobody_may_not_see(open_folder)
    before = snapshot(open_folder)
    got, out, err = status_run(open_folder, ["-check"], nobody=True)
    assert got == 3, out + err
    assert out == (f"LUMEPORT UNKNOWN - cannot tell whether the service runs: open "
                   f"{open_folder}/.tmp: Permission denied; run status as the service's account "
                   "or as an administrator\n"), out
    got, out, err = status_run(open_folder, ["-json"], nobody=True)
    assert got == 0 and json.loads(out)["service"]["state"] == "unknown", out + err
    assert snapshot(open_folder) == before


def test_the_check_before_its_options_keeps_the_contract(open_folder):
    """-check after a limit and its value, and -check=false for the lines."""
    write_state(open_folder)
    got, out, _ = status_run(open_folder, ["-waiting", "5m", "-check", "-bogus"])
    assert (got, out.split(" - ")[0]) == (3, "LUMEPORT UNKNOWN")
    got, out, err = status_run(open_folder, ["-check=false", "-bogus"])
    assert got == 2 and out == "" and err.startswith("flag provided but not defined: -bogus\n")
