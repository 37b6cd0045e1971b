"""Start-up, command line, configuration file and logging of the built program."""
import datetime
import json
import os
import pathlib
import re
import time
import zipfile

import pytest

from conftest import clean_env, demo_config, install_tool, local_dates, log_text, run, visible, write_config

USAGE_LINES = (b"expected 'service', 'single', 'status', 'check' or 'doc' subcommands\n"
               b"try subcommand --help\n"
               b"-v: print version info\n")

SERVICE_SUMMARY = (b"Usage of service:\n"
                   b"  -install\n    \tinstall Lumeport service\n"
                   b"  -run\n    \trun Lumeport as service\n"
                   b"  -start\n    \tstart Lumeport Service\n"
                   b"  -stop\n    \tstop Lumeport service\n"
                   b"  -uninstall\n    \tuninstall Lumeport service\n")
SINGLE_SUMMARY = b"Usage of single:\n  -run\n    \tonetime tracking info import runner\n"

DEFAULT_CONFIG = """{
  "global": {
    "errormailto": [
      "support@keldmark.example"
    ],
    "errormaillevel": "error"
  },
  "trackingimport": {
    "db": {
      "host": "hostname\\\\instanz",
      "user": "sa",
      "password": "",
      "name": "eazybusiness"
    },
    "kuser": 1,
    "watchpath": "./import",
    "delimiter": ",",
    "slowrowseconds": 120,
    "stuckrowseconds": 600
  }
}"""

STANDIN = pathlib.Path(__file__).parent / "standins" / "runner.py"

LOG_LINE = re.compile(r"^(INFO    |WARNING |ERROR   ) \(([^)]+)\): \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} (.*)$")


def test_first_start_writes_the_default_file_and_runs_no_command(lumeport, tmp_path):
    result = run(["-v"], tmp_path)
    assert result.returncode == 1
    path = tmp_path / "config.json"
    assert result.stdout == f"default config file written to: {path}\nplease edit accordingly!\n".encode()
    assert path.read_text() == DEFAULT_CONFIG
    # It holds the database password: for its owner only.
    assert oct(path.stat().st_mode & 0o777) == oct(0o600 & ~current_umask())
    assert f"default config file written to: {path}" in log_text(tmp_path)
    assert b"Version:" not in result.stdout


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


@pytest.mark.parametrize("first", ["-v", "--version"])
def test_version(lumeport, workdir, first):
    result = run([first, "extra"], workdir)
    assert result.returncode == 0
    assert result.stderr == b""
    text = result.stdout.decode()
    assert text.endswith("\x1b[0m" + "*" * 64 + "\n" + "***" + " " * 16 + "version/build information"
                         + " " * 17 + "***\n" + "*" * 64 + "\nVersion: 0.0.7\nBuilddate: " + text.split("Builddate: ")[1])
    assert re.search(r"\nBuilddate: \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} [+-]\d{4}\n$", text)


@pytest.mark.parametrize("args", [[], ["-h"], ["--help"], ["-V"], ["-version"], ["--version=1"],
                                  ["Service", "-run"], ["DOC"], ["service"], ["service", "run"],
                                  ["service", "--", "-run"], ["single"], ["bogus"]])
def test_usage(lumeport, workdir, args):
    result = run(args, workdir)
    assert result.returncode == 1
    assert result.stderr == b""
    assert b"usage information" in result.stdout
    assert result.stdout.endswith(f"Usage: {lumeport} subcommand options\n".encode() + USAGE_LINES)


def test_no_arguments_logs_start_but_no_command_line(lumeport, workdir):
    run([], workdir)
    log = log_text(workdir)
    assert "log started for version 0.0.7" in log
    assert "running in production mode" in log
    assert "running Lumeport with command line" not in log


@pytest.mark.parametrize("args,code,stderr", [
    (["service", "-h"], 0, SERVICE_SUMMARY),
    (["service", "--help"], 0, SERVICE_SUMMARY),
    (["service", "-help"], 0, SERVICE_SUMMARY),
    (["single", "-h"], 0, SINGLE_SUMMARY),
    (["service", "-run=yes"], 2, b'invalid boolean value "yes" for -run: parse error\n' + SERVICE_SUMMARY),
    (["service", "-x"], 2, b"flag provided but not defined: -x\n" + SERVICE_SUMMARY),
    (["service", "---run"], 2, b"bad flag syntax: ---run\n" + SERVICE_SUMMARY),
    (["single", "-run", "-install"], 2, b"flag provided but not defined: -install\n" + SINGLE_SUMMARY),
])
def test_option_help_and_errors_go_to_stderr_without_banner(lumeport, workdir, args, code, stderr):
    result = run(args, workdir)
    assert result.returncode == code
    assert result.stderr == stderr
    assert result.stdout == b""


def test_log_lines_and_command_line(lumeport, workdir):
    run(["-v", "a b"], workdir, env=clean_env(APP_ENV="development"))
    lines = log_text(workdir).split("\n")
    assert lines[-1] == ""
    parsed = [LOG_LINE.match(line) for line in lines[:-1]]
    assert all(parsed), lines
    messages = [(m.group(2), m.group(3)) for m in parsed]
    assert messages == [("Lumeport", "log started for version 0.0.7"),
                        ("Lumeport", "running in development mode"),
                        ("Lumeport", f"running Lumeport with command line {lumeport} -v a b")]
    link = workdir / "lumeport-current.log"
    assert os.readlink(link).startswith("log/lumeport-")
    assert "\r" not in link.read_text()


def test_empty_app_env_is_an_empty_mode(lumeport, workdir):
    run(["-v"], workdir, env=clean_env(APP_ENV=""))
    assert "running in  mode" in log_text(workdir)


@pytest.mark.parametrize("content,reason", [
    ('{"trackingimport": {"kuser": "1"}}', "cannot unmarshal string"),
    ("", "parse error"),
    ("\ufeff{}", "parse error at line 1, column 1: invalid character"),
    ("not json", "parse error"),
])
def test_broken_config_is_fatal(lumeport, tmp_path, content, reason):
    (tmp_path / "config.json").write_text(content, encoding="utf-8")
    result = run(["-v"], tmp_path)
    assert result.returncode == 125
    out = result.stdout.decode()
    assert out.startswith("\n !!!FATAL!!! error parsing config.json: ")
    assert reason in out
    log = log_text(tmp_path)
    assert re.search(r"ERROR    \(Config\): \S+ \S+  !!!FATAL!!! error parsing config\.json: .*\n\n", log)
    assert (tmp_path / "config.json").read_text(encoding="utf-8") == content


SECRET = "Gl4sB1rne-4711"


@pytest.mark.parametrize("content,place", [
    # The syntax error right after the password.
    ('{"trackingimport": {"db": {\n  "password": "%s" "name": "x"}}}' % SECRET, "at line 2, column"),
    ('{"trackingimport": {"db": {"password": "%s\n"}}}' % SECRET, "at line 1, column"),
    ('{"trackingimport": {"db": {"password": %s}}}' % SECRET, "at line 1, column"),
    ('{"trackingimport": {"db": {"password": "%s' % SECRET, "at line 1, column"),
    ('{"trackingimport": {"db": {"password": 8642975319}}}', "at line 1, column"),
])
def test_config_errors_name_the_place_but_never_the_password(lumeport, tmp_path, content, place):
    secret = SECRET if SECRET in content else "8642975319"
    (tmp_path / "config.json").write_text(content, encoding="utf-8")
    result = run(["-v"], tmp_path)
    assert result.returncode == 125
    assert b"error parsing config.json: " in result.stdout
    assert place.encode() in result.stdout
    for part in (secret, secret[:6]):
        assert part.encode() not in result.stdout + result.stderr
        assert part not in log_text(tmp_path)


def test_unreadable_config_is_fatal_and_never_replaced(lumeport, tmp_path):
    (tmp_path / "config.json").mkdir()  # exists, but cannot be read as a file
    result = run(["-v"], tmp_path)
    assert result.returncode == 125
    assert b"cannot read config file" in result.stdout
    assert (tmp_path / "config.json").is_dir()


def test_unknown_keys_and_case_variants_load(lumeport, tmp_path):
    """Each value read shows in what the import does: the folder watched, the
    separator applied and the database settings and user handed to the tool."""
    write_config(tmp_path, {"global": {"environment": "x"},
                            "TrackingImport": {"WATCHPATH": "in", "Delimiter": "|", "KUser": 7,
                                               "unknown": [1, 2],
                                               "DB": {"Host": "srv\\B", "NAME": "wawi",
                                                      "user": "u", "Password": "p"}}})
    install_tool(tmp_path, STANDIN)
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "a.csv").write_text(
        "Order|Tracking|cVersandInformationen|cVersandDatum\nA-1|T;1,2|DHL|05.03.2024\n")
    record = tmp_path / "calls.jsonl"
    result = run(["single", "-run"], tmp_path, env=clean_env(STANDIN_RECORD=str(record)))
    assert result.returncode == 0, result.stdout
    calls = [json.loads(line) for line in record.read_text(encoding="utf-8").splitlines()]
    assert calls == [["srv\\B", "wawi", "u", "p", "7", "A-1", "05.03.2024", "T;1,2", "DHL"]]
    assert visible(tmp_path / "in") == ["archive"]
    assert "importing tracking info file in/a.csv" in log_text(tmp_path)


def test_read_only_folder_logs_nothing_but_runs(lumeport, workdir):
    (workdir / "log").write_text("a file in the way")
    result = run(["-v"], workdir)
    assert result.returncode == 0
    assert b"logging is off" in result.stderr
    assert b"Version: 0.0.7" in result.stdout


def test_closed_days_are_zipped_and_old_ones_pruned_at_start(lumeport, workdir):
    """A scheduled single -run never runs across midnight: the log folder is
    tidied when the import starts."""
    log = workdir / "log"
    log.mkdir()
    now = time.time()
    day = 24 * 3600

    def made(age_days, suffix, content=b"old lines\n"):
        stamp = datetime.date.fromtimestamp(now - age_days * day).isoformat()
        path = log / f"lumeport-{stamp}{suffix}"
        path.write_bytes(content)
        os.utime(path, (now - age_days * day, now - age_days * day))
        return path

    closed = made(1, ".log", b"yesterday's lines\n")
    old_zip = made(20, ".log.zip")
    old_log = made(20, ".log")
    recent_zip = made(3, ".log.zip")
    # A version query or a usage error only writes its start lines.
    for args in (["-v"], ["nonsense"]):
        run(args, workdir)
        assert closed.exists() and old_zip.exists() and old_log.exists(), args
    result = run(["single", "-run"], workdir)
    assert result.returncode == 0, result.stderr

    assert not closed.exists()
    with zipfile.ZipFile(f"{closed}.zip") as packed:
        assert packed.namelist() == [f"log/{closed.name}"]
        assert packed.read(f"log/{closed.name}") == b"yesterday's lines\n"
    assert not old_zip.exists() and not old_log.exists()
    assert not pathlib.Path(f"{old_log}.zip").exists()
    assert recent_zip.read_bytes() == b"old lines\n"
    # The day's file of the run: the test may have begun the day before.
    today = [p for p in log.iterdir() if p.name in {f"lumeport-{date}.log" for date in local_dates()}]
    assert len(today) == 1 and sorted(p.name for p in log.iterdir()) == sorted(
        [f"{closed.name}.zip", recent_zip.name, today[0].name])
    assert "running Lumeport with command line" in today[0].read_text()


def spoilt(change):
    """demo_config with `change` applied to it, a mistake an operator makes."""
    cfg = demo_config()
    change(cfg)
    return cfg


def rename_key(section, old, new):
    def change(cfg):
        section_of = cfg["trackingimport"] if section == "trackingimport" else cfg["global"]
        section_of[new] = section_of.pop(old)
    return change


CONFIG_MISTAKES = [
    # (name, change, exit code, lines on the console)
    ("kuser missing", lambda c: c["trackingimport"].pop("kuser"), 4,
     ['error: the setting "trackingimport.kuser" in config.json is missing or 0; it must be the '
      'number of the ERP user under which the shipping data is written']),
    ("watchpath misspelt", rename_key("trackingimport", "watchpath", "watchpfad"), 4,
     ['warning: unknown setting "trackingimport.watchpfad" in config.json is ignored; '
      'did you mean "trackingimport.watchpath"?',
      'error: the setting "trackingimport.watchpath" in config.json is missing or empty']),
    ("folder missing", lambda c: c["trackingimport"].update(watchpath="./eingang"), 125,
     ["cannot import: the watched folder ./eingang does not exist"]),
    ("level Error", lambda c: c["global"].update(errormaillevel="Error"), 0,
     ["files imported: 1, rows written: 0, rows refused: 0, files set aside: 0"]),
    ("level errors", lambda c: c["global"].update(errormaillevel="errors"), 4,
     ['error: the setting "global.errormaillevel" in config.json is "errors"; allowed are '
      '"error", "fatal" and "none"']),
    ("smtpHost", lambda c: c["global"].update(smtpHost="localhost"), 0,
     ["files imported: 1, rows written: 0, rows refused: 0, files set aside: 0"]),
    ("delimiter a word", lambda c: c["trackingimport"].update(delimiter="Semikolon"), 4,
     ['error: the setting "trackingimport.delimiter" in config.json is "Semikolon"; it must be '
      'one character, such as ";" or ","']),
    ("size limit 0", lambda c: c["trackingimport"].update(maxfilemb=0), 4,
     ['error: the setting "trackingimport.maxfilemb" in config.json is 0; it must be the largest '
      'size of an import file in megabytes, such as 1024']),
    ("unknown key", lambda c: c["trackingimport"].update(environment="test"), 0,
     ['warning: unknown setting "trackingimport.environment" in config.json is ignored',
      "files imported: 1, rows written: 0, rows refused: 0, files set aside: 0"]),
]


@pytest.mark.parametrize("name,change,code,lines", CONFIG_MISTAKES,
                         ids=[m[0] for m in CONFIG_MISTAKES])
def test_configuration_mistakes_are_named_before_anything_is_imported(lumeport, tmp_path, name,
                                                                     change, code, lines):
    write_config(tmp_path, spoilt(change))
    (tmp_path / "import").mkdir()
    # A file that must stay where it is unless the settings are usable.
    (tmp_path / "import" / "a.csv").write_text("Order;Tracking\n")
    install_tool(tmp_path, STANDIN)
    result = run(["single", "-run"], tmp_path)
    assert result.returncode == code, result.stdout
    out = result.stdout.decode().splitlines()
    after_banner = out[out.index(next(l for l in out if "onetime tracking info import runner" in l)) + 1:]
    for line in lines:
        assert line in after_banner
    log = log_text(tmp_path)
    if code == 4:
        assert "please correct config.json; nothing was done" in after_banner
        assert (tmp_path / "import" / "a.csv").exists()
        for line in lines:
            if line.startswith("error: "):
                assert re.search(r"^ERROR +\(Lumeport\): .* " + re.escape(line[7:]) + "$", log, re.M)
    for line in lines:
        if line.startswith("warning: "):
            assert re.search(r"^WARNING +\(Config\): .* " + re.escape(line[9:]) + "$", log, re.M)
    if code == 0:
        assert "unknown setting" not in log or name == "unknown key"


def test_settings_checked_before_a_service_is_installed_or_run_but_not_for_the_version(lumeport, tmp_path):
    write_config(tmp_path, spoilt(lambda c: c["trackingimport"].pop("kuser")))
    result = run(["service", "-install"], tmp_path)
    assert result.returncode == 4
    assert b'"trackingimport.kuser"' in result.stdout
    assert not (tmp_path / "nssm.exe").exists()
    # The service itself ends at once rather than book every row under user 0.
    result = run(["service", "-run"], tmp_path, timeout=30)
    assert result.returncode == 4
    assert "start watching" not in log_text(tmp_path)
    # The version and the manual's commands help to mend the file.
    assert run(["-v"], tmp_path).returncode == 0
