"""lumeport check: the set-up tried before the first file (the real ERP write
tool under mono against the sandbox ERP, a real SMTP server on loopback),
and import files read as the import reads them, compared with a real
single -run of the same file into the sandbox. Neither form changes the
watched folder, the work area, the archive or the log."""
import datetime
import email
import email.policy
import json
import os
import pathlib
import re
import shutil
import subprocess

import pytest

from conftest import PROGRAM, clean_env, demo_config, install_tool, log_text, write_config
from test_errormail import PASSWORD as MAIL_PASSWORD, certs, program_config, smtp_server  # noqa: F401
from test_import_tool import HEADER, PASSWORD, Erp

WRONG_LOGIN = ('Es konnte keine Verbindung zur Datenbank hergestellt werden: Anmeldung '
               'fehlgeschlagen für Benutzer "sa".')


def tree(folder, leave_out=("registry",)):
    """Every path below `folder` with what it holds: bytes of a file, None
    for a folder; `leave_out` names top-level entries not compared (mono
    notes the boot time in its private registry)."""
    found = {}
    for path in sorted(pathlib.Path(folder).rglob("*")):
        rel = path.relative_to(folder)
        if rel.parts[0] in leave_out:
            continue
        found[str(rel)] = (None if path.is_dir() else path.read_bytes(), path.stat().st_mode)
    return found


def check(site, *args, env=None):
    return subprocess.run([str(PROGRAM), "check", *args], cwd=site.folder, env=env or site.env(),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=180)


def lines_of(result):
    """The item lines after the banner: {item: text}, in order."""
    text = result.stdout.decode()
    found = {}
    for line in text.splitlines():
        m = re.match(r"^(settings|watched folder|ERP|mail): (.*)$", line)
        if m:
            found.setdefault(m.group(1), []).append(m.group(2))
    return found


# --- check: the set-up ---------------------------------------------------------------

def sandbox_site(folder, case):
    site = Erp(folder)
    watch = site.folder / "import"
    (watch / "waiting.csv").write_text(HEADER + "A-1;T;i;05.03.2024\n")
    (watch / ".lumeport").mkdir(mode=0o700)
    (watch / "archive").mkdir()
    (site.folder / "log").mkdir()
    (site.folder / "log" / "lumeport-2027-01-01.log").write_text("INFO     (Lumeport): earlier\n")
    if case == "wrong password":
        (site.erp / "password").write_text("das richtige\n", encoding="utf-8")
    elif case == "the password the database takes":
        (site.erp / "password").write_text(PASSWORD + "\n", encoding="utf-8")
    elif case == "library missing":
        (site.erp / "JTLwawiExtern.dll").unlink()
    return site


@pytest.mark.parametrize("case,code,erp", [
    ("ok", 0, "ok: the ERP's shipping-data importer opened (database \"eazybusiness\" on "
              "\"srv\\\\SQL 1\" as \"sa\", user 1) and was closed again; nothing was written"),
    ("the password the database takes", 0, "ok: the ERP's shipping-data importer opened"),
    ("wrong password", 7, f"cannot be opened (database \"eazybusiness\" on \"srv\\\\SQL 1\" as "
                          f"\"sa\"): {WRONG_LOGIN}; check \"trackingimport.db\" in config.json "
                          f"and that the database server runs"),
    ("library missing", 7, "the ERP write tool did not take the request to open the ERP (exit "
                           "status 1): JTLwawiExtern.dll not found: "),
])
def test_check_opens_the_erp_and_writes_nothing(tmp_path, case, code, erp):
    site = sandbox_site(tmp_path, case)
    before = tree(site.folder, leave_out=(".tmp", "registry"))

    result = check(site)

    assert result.returncode == code, result.stdout.decode()
    items = lines_of(result)
    assert list(items) == ["settings", "watched folder", "ERP", "mail"]
    assert items["settings"] == ["ok"]
    assert items["watched folder"] == ["ok: ./import, 1 file waiting"]
    assert len(items["ERP"]) == 1 and items["ERP"][0].startswith(erp), items["ERP"]
    assert items["mail"] == ['error mails are off: "errormaillevel" is none or missing']
    # No record, no log line, no file claimed or moved; the carried tool is
    # the one thing written, where the import would write it.
    assert site.ledger() is None
    assert tree(site.folder, leave_out=(".tmp", "registry")) == before
    assert (site.folder / ".tmp" / "runner.exe").exists()
    assert result.stderr == b""


def test_check_json_gives_the_items_and_the_exit_code(tmp_path):
    site = sandbox_site(tmp_path, "wrong password")
    result = check(site, "-json")
    assert result.returncode == 7
    doc = json.loads(result.stdout)
    assert [(i["item"], i["verdict"]) for i in doc["items"]] == [
        ("settings", "ok"), ("watched folder", "ok"), ("ERP", "unreachable"), ("mail", "note")]
    assert doc["exit_code"] == 7
    assert WRONG_LOGIN in doc["items"][2]["text"]


def plain_site(folder, config=None):
    folder.mkdir(exist_ok=True)
    if config is not None:
        write_config(folder, config)
    return folder


@pytest.mark.parametrize("change,code,expected", [
    ("no config.json", 4, {"settings": ["{work}/config.json is missing; start lumeport once to "
                                        "have the default file written, then edit it"]}),
    ("kuser 0", 4, {"settings": ['the setting "trackingimport.kuser" in config.json is missing or '
                                 '0; it must be the number of the ERP user under which the '
                                 'shipping data is written'],
                    "ERP": ['not tried: the database settings or "kuser" above are missing']}),
    ("no watched folder", 4, {"watched folder": ['./import does not exist; create it, or correct '
                                                 '"trackingimport.watchpath" in config.json']}),
    ("a work area others may write", 4, {"watched folder": [
        "the work area of ./import is not safe to use: ./import/.lumeport may be written by other "
        "users; remove it (or let the account that imports own it alone)"]}),
    ("unknown key", None, {"settings": ['warning: unknown setting "trackingimport.watchpfad" in '
                                        'config.json is ignored; did you mean '
                                        '"trackingimport.watchpath"?', "ok"]}),
])
def test_check_names_what_is_wrong_and_changes_nothing(tmp_path, fast_runner, change, code,
                                                        expected):
    config = demo_config()
    folder = tmp_path / "work"
    if change == "kuser 0":
        config["trackingimport"]["kuser"] = 0
    if change == "unknown key":
        config["trackingimport"]["watchpfad"] = "./x"
    plain_site(folder, None if change == "no config.json" else config)
    if change != "no watched folder":
        (folder / "import").mkdir()
    if change == "a work area others may write":
        (folder / "import" / ".lumeport").mkdir()
        os.chmod(folder / "import" / ".lumeport", 0o777)
    install_tool(folder, fast_runner)
    before = tree(folder)

    result = subprocess.run([str(PROGRAM), "check"], cwd=folder, env=clean_env(),
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=60)

    items = lines_of(result)
    for item, texts in expected.items():
        assert items[item] == [t.replace("{work}", str(folder)) for t in texts], items
    if code is not None:
        assert result.returncode == code, result.stdout.decode()
    assert tree(folder) == before
    assert not (folder / "config.json").exists() or change != "no config.json"


# --- check: the mail server ----------------------------------------------------------

@pytest.mark.parametrize("password,mail,code,text", [
    (MAIL_PASSWORD, False, 0, "ok: connected to localhost:{port} and logged in as "
                              "lumeport@example.test; no mail sent (-mail sends one)"),
    (MAIL_PASSWORD, True, 0, "ok: connected to localhost:{port} and logged in as "
                             "lumeport@example.test; a test mail was sent"),
    ("falsch", False, 7, 'SMTP server localhost:{port}: Login denied (server replied "535 5.7.8 '
                         'Authentication credentials invalid")'),
], ids=["login", "test mail", "wrong password"])
def test_check_logs_in_to_the_mail_server_and_mails_only_when_asked(
        tmp_path, certs, smtp_server, password, mail, code, text):
    server = smtp_server(auth_required=True)
    site = Erp(tmp_path)
    config = program_config(certs, server.port)
    config["trackingimport"]["db"]["password"] = PASSWORD
    write_config(site.folder, config)

    result = check(site, *(["-mail"] if mail else []),
                   env={**site.env(), "LUMEPORT_SMTP_PASSWORD": password})

    assert result.returncode == code, result.stdout.decode()
    assert lines_of(result)["mail"] == [text.format(port=server.port)]
    # The password reaches neither the console nor the tool.
    assert password.encode() not in result.stdout
    logins = server.events("auth")
    assert [e["ok"] for e in logins] == [password == MAIL_PASSWORD] * (2 if mail else 1)
    messages = server.messages()
    assert len(messages) == (1 if mail else 0)
    if mail:
        message = email.message_from_string(messages[0]["data"], policy=email.policy.default)
        assert message["Subject"].startswith("Test mail from Lumeport on ")
        assert "sent by \"lumeport check -mail\"" in message.get_content()
    assert not (site.folder / "log").exists()


def test_a_test_mail_with_mails_off_is_a_setting_to_mend(tmp_path):
    site = Erp(tmp_path)
    result = check(site, "-mail")
    assert result.returncode == 4
    assert lines_of(result)["mail"] == [
        'no test mail sent: error mails are off: "errormaillevel" is none or missing']


# --- check FILE: read as the import reads it -----------------------------------------

def iso(date):
    """The shipping date as the sandbox books it."""
    text = date.strip()
    for form in ("%d.%m.%Y", "%d.%m.%Y %H:%M", "%d.%m.%Y %H:%M:%S", "%Y-%m-%d", "%Y-%m-%d %H:%M",
                 "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S"):
        try:
            return datetime.datetime.strptime(text, form).strftime("%Y-%m-%dT%H:%M:%S")
        except ValueError:
            pass
    raise AssertionError(f"no date the tool reads: {date!r}")


ROWS = "A-1;00340434161094027318;DHL Paket;05.03.2024\nA-2;T2;;\n"
FILES = {
    "good": (HEADER + ROWS).encode(),
    "BOM and CRLF": ("\ufeff" + HEADER + ROWS).replace("\n", "\r\n").encode(),
    "cp1252": (HEADER + "Müller-1;T1;Größe: 2 Stück € ;5.3.2024\n").encode("cp1252"),
    "wrong separator": (HEADER + ROWS).replace(";", ",").encode(),
    "missing column": ("Order;cVersandInformationen;cVersandDatum\nA-1;x;05.03.2024\n").encode(),
    "bad date": (HEADER + "A-1;T1;x;31.02.2024\nA-2;T2;x;5.3.24\nA-3;T3;x;2024-03-05T14:30:00\n"
                 "A-4;T4;x; 6.3.2024 9:05 \nA-5;T5;x;2024-3-5\nA-6;T6;x;07.03.2024 24:00\n"
                 "A-7;T7;x;29.02.2024 23:59:59\n").encode(),
    "quoted line break": (HEADER + 'A-1;"T 1";"Zeile 1\r\nZeile ""2""; ok";05.03.2024\n').encode(),
    "wrong field count": (HEADER + "A-1;T1;x;05.03.2024\nA-2;T2;x\n").encode(),
    "stray quote": (HEADER + 'A-1;T"1;x;05.03.2024\n').encode(),
    "empty": b"",
}


@pytest.mark.parametrize("case", list(FILES))
def test_check_file_gives_the_rows_or_the_error_of_a_real_import(tmp_path, case):
    site = Erp(tmp_path)
    watch = site.folder / "import"
    (watch / "x.csv").write_bytes(FILES[case])
    before = tree(site.folder)

    result = check(site, "-json", "import/x.csv")
    lines = check(site, "import/x.csv")

    # Nothing written anywhere, the file where it was, the ERP not asked
    # (no tool even written to .tmp).
    assert tree(site.folder) == before
    assert site.ledger() is None
    (checked,) = json.loads(result.stdout)["files"]
    assert checked["file"] == "import/x.csv"

    run = site.single()
    log = log_text(site.folder)
    if checked["error"] is not None:
        assert result.returncode == 125 and lines.returncode == 125
        assert checked["rows"] == [] and checked["imported"] is False
        # The import's Error says besides where it put the file.
        assert re.search(r"^ERROR +\(importer\): \S+ \S+ " + re.escape(checked["error"])
                         + r"(; it is set aside as import/failed/\S+-x\.csv)?$", log,
                         re.M), (checked["error"], log)
        assert run.returncode == 125
        assert site.ledger() is None
        assert [p.name.split("-", 3)[-1] for p in (watch / "failed").iterdir()] == ["x.csv"]
        assert lines.stdout.decode().endswith(f"import/x.csv: error: {checked['error']}\n")
        return
    refused = [r for r in checked["rows"] if r["refusal"]]
    assert result.returncode == (125 if refused else 0)
    assert run.returncode == result.returncode, run.stdout
    written = [r for r in checked["rows"] if not r["refusal"]]
    assert [b[5:] for b in site.ledger() or []] == [
        [r["order"], iso(r["shipping_date"]), r["tracking_code"], r["shipping_information"]]
        for r in written]
    for r in refused:
        assert (f"cannot execute import runner: exit status 1\n{r['refusal']}\n"
                f"row {r['row']} of import/x.csv") in log, (r, log)
    assert log.count("cannot execute import runner") == len(refused)
    # The lines say the same, one per row.
    out = lines.stdout.decode()
    assert f"import/x.csv: {len(checked['rows'])} row" in out
    for r in checked["rows"]:
        assert f"import/x.csv: row {r['row']}: order {json.dumps(r['order'], ensure_ascii=False)}" in out


def test_check_file_reads_several_files_and_names_one_a_pass_passes_over(tmp_path):
    site = Erp(tmp_path)
    (site.folder / "a.csv").write_text(HEADER + ROWS)
    (site.folder / "B.CSV").write_text(HEADER + ROWS)
    os.symlink(site.folder / "a.csv", site.folder / "link.csv")
    before = tree(site.folder)

    result = check(site, "-json", "a.csv", "B.CSV", "link.csv", "missing.csv")

    assert tree(site.folder) == before
    assert result.returncode == 125
    files = json.loads(result.stdout)["files"]
    assert [(f["file"], f["imported"], len(f["rows"])) for f in files] == [
        ("a.csv", True, 2), ("B.CSV", False, 2), ("link.csv", False, 0), ("missing.csv", False, 0)]
    assert files[1]["notes"] == ['B.CSV is not imported: only names ending in ".csv" in lower case '
                                 'are; it is read here all the same']
    assert files[2]["error"] == "link.csv is not imported: it is a link, which is not followed"
    assert files[3]["error"].startswith("cannot open input file missing.csv: ")
    # An empty date is the day of the check, as it would be the import's.
    assert files[0]["rows"][1]["shipping_date"] == datetime.date.today().strftime("%d.%m.%Y")


def test_check_file_without_usable_settings_reads_nothing(tmp_path):
    folder = plain_site(tmp_path / "work", demo_config(delimiter=";;"))
    (folder / "a.csv").write_text(HEADER + ROWS)
    result = subprocess.run([str(PROGRAM), "check", "a.csv"], cwd=folder, env=clean_env(),
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    assert result.returncode == 4
    assert result.stdout.decode().endswith(
        'settings: the setting "trackingimport.delimiter" in config.json is ";;"; it must be one '
        'character, such as ";" or ","\n')
    assert sorted(p.name for p in folder.iterdir()) == ["a.csv", "config.json"]


def test_a_tool_that_cannot_be_written_is_the_erps_line_not_the_end_of_the_check(tmp_path):
    site = Erp(tmp_path)
    (site.folder / ".tmp").write_text("a file where the tool's folder belongs")
    before = tree(site.folder)

    result = check(site)

    assert result.returncode == 7, result.stdout.decode()
    (erp,) = lines_of(result)["ERP"]
    assert erp.startswith(f"cannot write {site.folder}/.tmp/runner.exe: "), erp
    assert lines_of(result)["mail"]  # the items after it are still checked
    assert tree(site.folder) == before
    assert result.stderr == b""


def test_check_file_on_a_console_is_a_table(tmp_path):
    """Standard output a terminal: the rows as a table, a refusal below it."""
    import pty
    site = Erp(tmp_path)
    (site.folder / "a.csv").write_text(HEADER + "AU-1;0034;DHL Paket;05.03.2024\n"
                                       "Müller-2;T2;\"Zeile 1\nZeile 2\";11.07.23\n")
    primary, secondary = pty.openpty()
    try:
        done = subprocess.run([str(PROGRAM), "check", "a.csv"], cwd=site.folder,
                              env=clean_env(NO_COLOR="1"), stdin=subprocess.DEVNULL,
                              stdout=secondary, stderr=subprocess.PIPE, timeout=60)
        os.close(secondary)
        secondary = None
        out = b""
        while True:
            try:
                chunk = os.read(primary, 65536)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
    finally:
        if secondary is not None:
            os.close(secondary)
        os.close(primary)
    assert done.returncode == 125
    text = out.decode().replace("\r\n", "\n")
    assert text.endswith(
        "a.csv: 2 rows\n"
        "  row  order     shipping date  tracking code  shipping information\n"
        "    1  AU-1      05.03.2024     0034           DHL Paket\n"
        "    2  Müller-2  11.07.23       T2             \"Zeile 1\\nZeile 2\"\n"
        "  row 2 is refused by the ERP write tool: invalid shipping date \"11.07.23\": write it "
        "as TT.MM.JJJJ, T.M.JJJJ or JJJJ-MM-TT, optionally followed by a time H:mm or H:mm:ss\n"), text
