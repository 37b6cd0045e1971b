"""Error mails against a real SMTP server on loopback (aiosmtpd, tests/smtp/server.py).

Most cases run the notifier through errormail_send_driver (a program of the test
build) in a scratch folder with its own config.json; the last ones run the built program.
Certificates (a CA, a server certificate for "localhost" and one for another name)
are made with openssl for the run.
"""
import concurrent.futures
import datetime
import email
import email.policy
import email.utils
import json
import pathlib
import re
import signal
import socket
import subprocess
import time

import pytest

from conftest import (BUILD, clean_env, complete_lines, demo_config, install_tool, log_text, run,
                      write_config)
from service_site import HEADER, Site

SERVER_SCRIPT = pathlib.Path(__file__).parent / "smtp" / "server.py"
DRIVER = BUILD / "errormail_send_driver"
PASSWORD = "s3cret-Pa55 wörd"
SENDER = "lumeport@example.test"
TEXT = ("import failed: order 4711 – Größe unbekannt\n"
        "key=value with = signs and trailing blanks   \n"
        ".a line that starts with a dot\n"
        + "long " * 40 + "\n"
        "\tindented\nlast line")


# --- certificates and the server ---------------------------------------------------------

def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("certs")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "2", "-subj", "/CN=Lumeport Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    for name in ("localhost", "otherhost"):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key",
                "-out", f"{name}.csr", "-subj", f"/CN={name}", cwd=folder)
        (folder / f"{name}.ext").write_text(
            f"subjectAltName=DNS:{name}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", f"{name}.pem", "-days", "2",
                "-extfile", f"{name}.ext", cwd=folder)
    return folder


class Server:
    def __init__(self, process, port, outdir):
        self.process, self.port, self.outdir = process, port, outdir

    def _lines(self, name):
        path = self.outdir / name
        if not path.exists():
            return []
        # The server may be writing its last line: what is whole counts.
        return [json.loads(line) for line in complete_lines(path.read_text(encoding="utf-8"))]

    def messages(self):
        return self._lines("messages.jsonl")

    def events(self, kind=None):
        return [e for e in self._lines("events.jsonl") if kind is None or e["event"] == kind]


@pytest.fixture
def smtp_server(certs, tmp_path):
    """Starts servers on loopback; each is stopped at the end of the test."""
    started = []

    def start(tls="starttls", cert="localhost", auth="PLAIN,LOGIN,CRAM-MD5", port=0,
              auth_required=False, **options):
        outdir = tmp_path / f"server{len(started)}"
        outdir.mkdir()
        args = ["/usr/bin/python3", str(SERVER_SCRIPT), "--outdir", str(outdir),
                "--port", str(port), "--tls", tls, "--auth", auth,
                "--user", SENDER, "--password", PASSWORD]
        if tls != "none":
            args += ["--cert", str(certs / f"{cert}.pem"), "--key", str(certs / f"{cert}.key")]
        if auth_required:
            args.append("--auth-required")
        for key, value in options.items():
            args += [f"--{key.replace('_', '-')}", str(value)]
        process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   text=True)
        started.append(process)
        line = process.stdout.readline()
        assert line.startswith("READY "), f"SMTP server did not start: {line!r}"
        return Server(process, int(line.split()[1]), outdir)

    yield start
    for process in started:
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


@pytest.fixture
def stuck_listener():
    """A loopback port whose accept queue is full: a connection there never completes."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    port = listener.getsockname()[1]
    fillers = []
    for _ in range(3):
        filler = socket.socket()
        filler.setblocking(False)
        try:
            filler.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        fillers.append(filler)
    time.sleep(0.2)
    yield port
    for s in fillers + [listener]:
        s.close()


# --- the notifier through the driver ---------------------------------------------------

def mail_config(certs, port, **global_settings):
    settings = {"errormailto": ["ops@example.test"], "errormaillevel": "error",
                "smtphost": "localhost", "smtpport": port, "smtpfrom": SENDER,
                "smtpcafile": str(certs / "ca.pem")}
    settings.update(global_settings)
    return {"global": {k: v for k, v in settings.items() if v is not None},
            "trackingimport": {"kuser": 1}}


class Sent:
    def __init__(self, completed):
        self.output = completed.stdout + completed.stderr
        result = re.search(r"^MAILTEST RESULT (.*)$", completed.stdout, re.M)
        seconds = re.search(r"^MAILTEST SECONDS (\S+)$", completed.stdout, re.M)
        assert result and seconds, f"driver did not run:\n{self.output}"
        self.result = result.group(1)
        self.seconds = float(seconds.group(1))

    @property
    def ok(self):
        return self.result == "ok"


def send(folder, config, level="error", text=TEXT, password=PASSWORD):
    """Runs Init and one Send in `folder` (config None: no config.json)."""
    if not DRIVER.exists():
        pytest.fail(f"test program not built: {DRIVER}")
    folder.mkdir(exist_ok=True)
    if config is not None:
        write_config(folder, config)
    env = clean_env()
    if password is not None:
        env["LUMEPORT_SMTP_PASSWORD"] = password
    completed = subprocess.run([str(DRIVER), "send", level, text],
                               cwd=folder, env=env, capture_output=True, text=True, timeout=120)
    sent = Sent(completed)
    assert PASSWORD not in sent.output
    return sent


def outbound_address():
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.connect(("8.8.8.8", 80))
        return probe.getsockname()[0]
    except OSError:
        return ""
    finally:
        probe.close()


def parse(message):
    return email.message_from_string(message["data"], policy=email.policy.default)


def test_starttls_with_login_delivers_the_whole_mail(smtp_server, certs, tmp_path):
    server = smtp_server(auth_required=True)
    before = datetime.datetime.now().replace(microsecond=0)
    sent = send(tmp_path / "w", mail_config(certs, server.port,
                                            smtpfrom=f"Lumeport Überwachung <{SENDER}>"))
    after = datetime.datetime.now()
    assert sent.ok, sent.result

    [message] = server.messages()
    assert message["tls"] == "starttls"
    assert message["ehlo"] == "localhost"
    assert (message["login"], message["mechanism"]) == (SENDER, "CRAM-MD5")
    assert message["mail_from"] == SENDER
    assert message["rcpt_tos"] == ["ops@example.test"]

    mail = parse(message)
    host = socket.gethostname()
    assert mail["From"] == f"Lumeport Überwachung <{SENDER}>"
    assert "=?UTF-8?q?" in message["data"].split("\r\n\r\n")[0]  # non-ASCII name as encoded words
    assert mail["To"] == "ops@example.test"
    assert mail["Subject"] == f"Error in Lumeport on {host}"
    assert mail["MIME-Version"] == "1.0"
    date = email.utils.parsedate_to_datetime(mail["Date"])
    assert before.astimezone() <= date <= after.astimezone()
    assert mail.get_content_type() == "text/plain"
    assert mail.get_content_charset() == "utf-8"
    assert mail["Content-Transfer-Encoding"] == "quoted-printable"
    assert all(len(line) <= 78 for line in message["data"].split("\r\n"))

    body = mail.get_content().replace("\r\n", "\n")
    first, rest = body.split("\n", 1)
    assert rest.rstrip("\n") == "\n\n" + TEXT
    match = re.fullmatch(
        r"The following error occurred in Lumeport on (.*)\((.*)\) at "
        r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)(\.\d?[1-9])?", first)
    assert match, first
    assert match.group(1) == host
    assert match.group(2) == outbound_address()
    shown = datetime.datetime.strptime(match.group(3), "%Y-%m-%d %H:%M:%S")
    assert before <= shown <= after


def test_implicit_tls_on_port_465(smtp_server, certs, tmp_path):
    server = smtp_server(tls="implicit", port=465, auth="LOGIN", auth_required=True)
    sent = send(tmp_path / "w", mail_config(certs, 465))
    assert sent.ok, sent.result
    [message] = server.messages()
    assert message["tls"] == "implicit"
    assert (message["login"], message["mechanism"]) == (SENDER, "LOGIN")


@pytest.mark.parametrize("offered, password, used", [
    ("CRAM-MD5,PLAIN,LOGIN,DIGEST-MD5", PASSWORD, "CRAM-MD5"),
    ("PLAIN,LOGIN", PASSWORD, "PLAIN"),
    ("PLAIN,DIGEST-MD5", PASSWORD, "PLAIN"),
    ("LOGIN", PASSWORD, "LOGIN"),
    ("", PASSWORD, None),              # no AUTH announced: no login
    ("PLAIN,LOGIN", None, None),       # no password: no login
])
def test_login_mechanism_follows_what_the_server_announces(smtp_server, certs, tmp_path,
                                                           offered, password, used):
    server = smtp_server(auth=offered)
    sent = send(tmp_path / "w", mail_config(certs, server.port), password=password)
    assert sent.ok, sent.result
    [message] = server.messages()
    assert message["mechanism"] == used
    assert [e["mechanism"] for e in server.events("auth")] == ([used] if used else [])


def test_refused_login_fails_without_showing_the_password(smtp_server, certs, tmp_path):
    server = smtp_server(auth="PLAIN", auth_required=True)
    sent = send(tmp_path / "w", mail_config(certs, server.port), password="wrong " + PASSWORD[:4])
    assert not sent.ok
    assert "535" in sent.result
    assert "wrong" not in sent.output
    assert server.messages() == []


@pytest.mark.parametrize("case", ["no starttls", "other host name", "no ca file"])
def test_unverified_or_unencrypted_servers_get_nothing(smtp_server, certs, tmp_path, case):
    if case == "no starttls":
        server = smtp_server(tls="none")
        expected = "STARTTLS"
    elif case == "other host name":
        server = smtp_server(cert="otherhost")
        expected = "host name"
    else:
        server = smtp_server()
        expected = "certificate"
    config = mail_config(certs, server.port,
                         smtpcafile=None if case == "no ca file" else str(certs / "ca.pem"))
    sent = send(tmp_path / "w", config)
    assert not sent.ok
    assert sent.result.startswith(f"error: SMTP server localhost:{server.port}: ")
    assert expected in sent.result
    # Neither credentials nor the envelope went out.
    assert server.events("auth") == [] and server.events("mail") == []
    assert server.messages() == []


def test_refused_port_fails_at_once(certs, tmp_path):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    sent = send(tmp_path / "w", mail_config(certs, port))
    assert sent.result.startswith(f"error: SMTP server localhost:{port}: ")
    assert sent.seconds < 3


def test_closed_at_mail_from_connects_again_once(smtp_server, certs, tmp_path):
    server = smtp_server(mail_from="close-once")
    sent = send(tmp_path / "w", mail_config(certs, server.port))
    assert sent.ok, sent.result
    assert len(server.events("connect")) == 2
    assert len(server.events("mail")) == 2
    assert len(server.messages()) == 1


def test_a_server_that_does_not_answer_is_given_up_on_in_time(smtp_server, stuck_listener, certs,
                                                              tmp_path):
    # The three wait out real time limits: side by side they take the longest one.
    silent = smtp_server(stall_greeting=60)
    stalled = smtp_server(mail_from="stall")
    cases = {
        # A connection that never completes: 10 s for it.
        "never connected": (mail_config(certs, stuck_listener, smtphost="127.0.0.1"),
                            f"error: SMTP server 127.0.0.1:{stuck_listener}: no connection within 10 s",
                            (9.5, 12)),
        # Connected, then no greeting: 10 s after connecting.
        "silent": (mail_config(certs, silent.port),
                   f"error: SMTP server localhost:{silent.port}: no answer within 10 s", (9.5, 12)),
        # No answer to MAIL FROM, once more after connecting again: each
        # attempt a fresh 10 s from the start of the transaction.
        "stalled": (mail_config(certs, stalled.port),
                    f"error: SMTP server localhost:{stalled.port}: "
                    "no answer within 10 s (after connecting again)", (19.5, 23)),
    }
    with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
        futures = {name: pool.submit(send, tmp_path / name, config)
                   for name, (config, _, _) in cases.items()}
        sent = {name: future.result() for name, future in futures.items()}
    for name, (_, result, (shortest, longest)) in cases.items():
        assert sent[name].result == result, name
        assert shortest <= sent[name].seconds <= longest, (name, sent[name].seconds)
    assert len(stalled.events("connect")) == 2
    assert stalled.messages() == []


@pytest.mark.parametrize("mail_level, level, mailed", [
    ("error", "error", True),
    ("error", "fatal", True),
    ("fatal", "error", False),
    ("fatal", "fatal", True),
    # In any letter case, as every setting is read.
    ("Error", "error", True),
    ("FATAL", "error", False),
    ("none", "fatal", False),
    (None, "fatal", False),
])
def test_mail_level_decides(smtp_server, certs, tmp_path, mail_level, level, mailed):
    server = smtp_server()
    sent = send(tmp_path / "w", mail_config(certs, server.port, errormaillevel=mail_level),
                level=level)
    assert sent.ok, sent.result
    assert len(server.messages()) == (1 if mailed else 0)
    if not mailed:
        assert server.events("connect") == []


@pytest.mark.parametrize("config", [
    None,                                     # no config.json
    "{not json",
    {"global": "errormaillevel=error"},
])
def test_no_usable_settings_mean_no_mail_and_no_complaint(certs, tmp_path, config):
    folder = tmp_path / "w"
    folder.mkdir()
    if isinstance(config, str):
        (folder / "config.json").write_text(config)
        config = None
    sent = send(folder, config, level="fatal")
    assert sent.ok, sent.result


@pytest.mark.parametrize("errormailto", [
    ["a@example.test", "b@example.test", "a@example.test"],
    "a@example.test b@example.test a@example.test",
    "[a@example.test b@example.test <a@example.test>]",
])
def test_recipients_as_array_or_text_each_address_once(smtp_server, certs, tmp_path, errormailto):
    server = smtp_server()
    sent = send(tmp_path / "w", mail_config(certs, server.port, errormailto=errormailto))
    assert sent.ok, sent.result
    [message] = server.messages()
    assert message["rcpt_tos"] == ["a@example.test", "b@example.test"]
    assert [e["address"] for e in server.events("rcpt")] == ["a@example.test", "b@example.test"]
    to = parse(message)["To"]
    assert [a.addr_spec for a in to.addresses] == ["a@example.test", "b@example.test",
                                                   "a@example.test"]


@pytest.mark.parametrize("errormailto, bad", [
    (["a@example.test", "not-an-address"], "not-an-address"),
    (["a@example.test", "Ops <b@example.test>"], "Ops"),   # falls apart at the blank
    ("a@example.test  b@example.test", ""),               # two blanks: an empty piece
    ([], ""),
])
def test_an_invalid_recipient_turns_mails_off(smtp_server, certs, tmp_path, errormailto, bad):
    server = smtp_server()
    sent = send(tmp_path / "w", mail_config(certs, server.port, errormailto=errormailto))
    # A setting, not a failure of the server: mails are off, no server is asked.
    assert sent.result.startswith(f'off: invalid recipient "{bad}"'), sent.result
    assert server.events("connect") == []
    assert server.messages() == []


@pytest.mark.parametrize("change, reason", [
    ({"smtphost": None}, 'no SMTP server configured ("smtphost" in "global" of config.json)'),
    ({"smtpfrom": None}, 'no sender address configured ("smtpfrom" in "global" of config.json)'),
    ({"smtpport": "587"}, '"smtpport" in config.json is not a port number: "587"'),
])
def test_missing_server_settings_are_the_reason(certs, tmp_path, change, reason):
    sent = send(tmp_path / "w", mail_config(certs, 2525, **change))
    assert sent.result == "off: " + reason


# --- the built program --------------------------------------------------------------------

needs_program = pytest.mark.usefixtures("lumeport")  # fails when the program is not built


def fatal_config(certs, port):
    """Valid JSON whose kuser is a text: the notifier reads it, the loader then fails."""
    config = mail_config(certs, port)
    config["trackingimport"] = {"db": {"host": "srv", "user": "sa", "password": "", "name": "x"},
                                "kuser": "1", "watchpath": "./import", "delimiter": ";"}
    return config


@needs_program
def test_fatal_of_the_program_sends_one_mail(smtp_server, certs, tmp_path):
    server = smtp_server(auth_required=True)
    write_config(tmp_path, fatal_config(certs, server.port))
    done = run(["single", "-run"], cwd=tmp_path,
               env=clean_env(LUMEPORT_SMTP_PASSWORD=PASSWORD))
    assert done.returncode == 125
    [message] = server.messages()
    assert message["login"] == SENDER
    body = parse(message).get_content()
    assert " !!!FATAL!!! error parsing config.json: " in body
    # What happened follows the subject's usual beginning.
    assert parse(message)["Subject"] == f"Error in Lumeport on {socket.gethostname()}: Lumeport ended"
    assert body.startswith("The following error occurred in Lumeport on ")
    assert "cannot send error mail" not in log_text(tmp_path)
    assert PASSWORD.encode() not in done.stdout + done.stderr
    assert PASSWORD not in log_text(tmp_path)


@needs_program
def test_fatal_with_unreachable_server_warns_and_still_ends_with_125(certs, tmp_path):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    write_config(tmp_path, fatal_config(certs, port))
    started = time.monotonic()
    done = run(["single", "-run"], cwd=tmp_path, env=clean_env(LUMEPORT_SMTP_PASSWORD=PASSWORD))
    assert done.returncode == 125
    assert time.monotonic() - started < 10
    warnings = [line for line in log_text(tmp_path).splitlines()
                if "cannot send error mail: " in line]
    assert len(warnings) == 1
    assert warnings[0].startswith("WARNING ")
    assert f"SMTP server localhost:{port}: " in warnings[0]
    assert PASSWORD not in log_text(tmp_path)


# --- mails leave in the background and a burst becomes one mail ---------------------------

ENTRY = re.compile(r"^(\w+) +\((.+?)\): \d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} ", re.M)
GATHERED = re.compile(r"\n\n\n(?=Then at |… and )")
THEN = re.compile(r"Then at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d?[1-9])?:\n\n(.*)", re.S)
UNLISTED = re.compile(r"… and (\d+) more errors?, see the log")


def logged(folder, level):
    """The messages of the log entries at `level`, in order, with their lines."""
    text = log_text(folder)
    starts = list(ENTRY.finditer(text))
    messages = []
    for i, match in enumerate(starts):
        end = starts[i + 1].start() if i + 1 < len(starts) else len(text)
        if match.group(1) == level:
            messages.append(text[match.end():end].removesuffix("\n"))
    return messages


def mail_warnings(folder):
    """The warnings of the log but the one a stand-in tool earns at every start."""
    return [w for w in logged(folder, "WARNING")
            if "is not the ERP write tool this version carries" not in w]


def mail_errors(message):
    """What a mail says of its errors, in order: each listed text, and in its
    place the number of those it only counts."""
    body = parse(message).get_content().replace("\r\n", "\n").rstrip("\n")
    first_line, rest = body.split("\n\n\n", 1)
    assert first_line.startswith("The following error occurred in Lumeport on "), first_line
    first, *more = GATHERED.split(rest)
    items = [first]
    for part in more:
        if counted := UNLISTED.fullmatch(part):
            items.append(int(counted.group(1)))
        else:
            then = THEN.fullmatch(part)
            assert then, part
            items.append(then.group(2))
    return items


def assert_every_error_mailed_in_order(messages, errors):
    """Each mail carries the next errors in order, listed or counted, and its
    subject says how many; together the mails account for every error."""
    host = socket.gethostname()
    position = 0
    for message in messages:
        count = 0
        for item in mail_errors(message):
            if isinstance(item, int):
                count += item
            else:
                assert item == errors[position + count]
                count += 1
        subject = parse(message)["Subject"]
        beginning = (f"Error in Lumeport on {host}" if count == 1
                     else f"{count} errors in Lumeport on {host}")
        # What happened may follow; a fatal error ends the program.
        fatal = any(isinstance(i, str) and "!!!FATAL!!!" in i for i in mail_errors(message))
        assert subject == (beginning + ": Lumeport ended" if fatal else beginning)
        position += count
    assert position == len(errors)


def program_config(certs, port, **global_settings):
    config = demo_config()
    config["global"] = mail_config(certs, port, **global_settings)["global"]
    return config


@pytest.fixture
def failing_site(tmp_path, fast_runner):
    """A working folder whose ERP write tool refuses every row."""
    (tmp_path / "import").mkdir()
    return install_tool(tmp_path, fast_runner)


def drop_rows(folder, count):
    rows = "".join(f"A{i};T{i};info;01.02.2024\n" for i in range(1, count + 1))
    (folder / "import" / "rows.csv").write_text(HEADER + rows)


def import_failing_rows(folder, certs, server, count):
    """`single -run` over `count` rows that all fail, mailing through `server`;
    gives the errors it logged: one per row (the tool's, ending with the line
    that names the file and the order), then the one that names the file in
    which the refused rows are kept."""
    write_config(folder, program_config(certs, server.port))
    drop_rows(folder, count)
    done = run(["single", "-run"], cwd=folder, timeout=120,
               env=clean_env(LUMEPORT_SMTP_PASSWORD=PASSWORD, STANDIN_ACTIONS="*=reject",
                             STANDIN_RECORD=str(folder / "calls.jsonl")))
    assert done.returncode == 125
    errors = logged(folder, "ERROR")
    assert len(errors) == count + 1 and "that were not written" in errors[-1]
    assert errors[0].endswith("\nrow 1 of import/rows.csv was not written into the ERP: order A1, "
                              "tracking T1")
    return errors


@needs_program
def test_single_run_ends_after_the_mail_of_its_failing_row(smtp_server, certs, failing_site):
    server = smtp_server(auth_required=True)
    errors = import_failing_rows(failing_site, certs, server, 1)
    assert "Auftrag A1 nicht gefunden" in errors[0]
    # One incident, one mail, there when the process has ended: the row's
    # error and the one naming the file that keeps the refused row.
    [message] = server.messages()
    assert mail_errors(message) == errors
    assert "row 1 of import/rows.csv was not written into the ERP: order A1" in errors[0]
    [kept] = (failing_site / "import" / "failed").glob("*.refused-rows.csv")
    assert f"are kept in import/failed/{kept.name}" in errors[1]
    assert parse(message)["Subject"] == f"2 errors in Lumeport on {socket.gethostname()}"
    assert mail_warnings(failing_site) == []


@needs_program
def test_a_flood_of_errors_gives_few_mails_that_account_for_all(smtp_server, certs,
                                                                 failing_site):
    server = smtp_server(auth_required=True)
    errors = import_failing_rows(failing_site, certs, server, 500)
    messages = server.messages()
    assert 1 <= len(messages) <= 3
    assert_every_error_mailed_in_order(messages, errors)
    # The first mail begins with the first error (and those that came while
    # it gathered its incident), without waiting for the window.
    assert mail_errors(messages[0])[0] == errors[0]
    assert mail_warnings(failing_site) == []


@needs_program
def test_a_server_that_never_answers_holds_up_no_row(smtp_server, certs, failing_site):
    server = smtp_server(stall_greeting=3600)
    import_failing_rows(failing_site, certs, server, 100)
    warnings = mail_warnings(failing_site)
    # One warning per mail that could not be sent, not one per error: the
    # first error's mail (once it has gathered its incident, or at the end),
    # then the rest gathered and sent at the end.
    assert len(server.events("connect")) == len(warnings)
    assert 1 <= len(warnings) <= 2
    assert all(w == f"cannot send error mail: SMTP server localhost:{server.port}: "
                    "no answer within 10 s" for w in warnings)
    # Every row had run before the first mail gave up waiting for the server.
    log = log_text(failing_site)
    assert log.rindex("running import of A100,") < log.index("cannot send error mail")


@needs_program
def test_a_stopped_service_mails_the_errors_still_waiting(smtp_server, certs, tmp_path,
                                                          fast_runner):
    server = smtp_server(auth_required=True)
    site = Site(tmp_path, tool=fast_runner, STANDIN_ACTIONS="*=reject",
                LUMEPORT_SMTP_PASSWORD=PASSWORD)
    write_config(tmp_path, program_config(certs, server.port))
    try:
        site.start()
        drop_rows(tmp_path, 3)
        site.wait_for("that were not written")
        # The first incident's mail goes once it has gathered; the next
        # incident's errors wait for the window.
        deadline = time.monotonic() + 20
        while not server.messages() and time.monotonic() < deadline:
            time.sleep(0.1)
        [first] = server.messages()
        assert len(mail_errors(first)) == 4
        (tmp_path / "import" / "more.csv").write_text(HEADER + "B1;T;info;01.02.2024\n")
        site.wait_for("that were not written", count=2)
        time.sleep(1)
        assert len(server.messages()) == 1
        assert site.stop(signal.SIGTERM) == 0
    finally:
        site.kill()
    messages = server.messages()
    assert len(messages) == 2
    assert_every_error_mailed_in_order(messages, logged(tmp_path, "ERROR"))


def test_fatal_right_after_a_burst_mails_everything_before_the_end(smtp_server, certs,
                                                                   tmp_path):
    if not DRIVER.exists():
        pytest.fail(f"test program not built: {DRIVER}")
    server = smtp_server(auth_required=True)
    write_config(tmp_path, mail_config(certs, server.port))
    done = subprocess.run([str(DRIVER), "burst", "150"],
                          cwd=tmp_path, capture_output=True, text=True, timeout=120,
                          env=clean_env(LUMEPORT_SMTP_PASSWORD=PASSWORD))
    assert done.returncode == 125, done.stdout + done.stderr
    errors = logged(tmp_path, "ERROR")
    assert len(errors) == 151 and errors[-1].startswith(" !!!FATAL!!! after the burst\n")
    messages = server.messages()
    # The first error's mail, and the fatal one with the rest of the burst
    # (those beyond the limit counted) and the fatal error last, in full.
    assert 1 <= len(messages) <= 2
    assert_every_error_mailed_in_order(messages, errors)
    last = mail_errors(messages[-1])
    assert last[-1] == errors[-1]
    assert sum(1 for item in last if isinstance(item, str)) <= 101
    assert mail_warnings(tmp_path) == []
