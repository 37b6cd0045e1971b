"""`lumeport doc`: the manual served over HTTP as one page, the browser opened at
its address, the end of the program after the page in production mode, and the
page as a real browser shows it.

The browser is opened through xdg-open; every test puts a stand-in of it first
on the PATH, which records the address it is given."""
import html
import html.parser
import http.client
import os
import pathlib
import re
import shutil
import signal
import socket
import struct
import subprocess
import time
import zlib

import pytest

from conftest import (BUILD, PROGRAM, SANITIZED, SOURCE, clean_env, demo_config, local_dates, log_text,
                      write_config)

DOC_ASSETS = SOURCE / "src" / "assets" / "doc"
HEAD = (DOC_ASSETS / "header.html").read_bytes()
FOOT = (DOC_ASSETS / "footer.html").read_bytes()
MANUAL = (DOC_ASSETS / "README.md").read_text(encoding="utf-8")

OMITTED = "<!-- raw HTML omitted -->"
UNSET = object()  # APP_ENV not in the environment at all

OPENER = """#!/bin/sh
printf '%s\\n' "$@" >> "{record}"
"""

RENDER_LINE = re.compile(r"^INFO +\(Documentation\): \S+ \S+ rednering documentation$", re.M)
LOG_FILE = re.compile(r"log(/lumeport-[0-9-]+\.log)?|lumeport-current\.log")
QUIT_LINE = re.compile(r"^INFO +\(Documentation\): \S+ \S+ quitting app$", re.M)


class Viewer:
    """A running `lumeport doc` in `folder`, with the recording stand-in opener
    unless `opener` is False (then the PATH holds no xdg-open at all)."""

    def __init__(self, program, folder, app_env=UNSET, opener=True):
        self.folder = pathlib.Path(folder)
        bin_dir = self.folder / "bin"
        bin_dir.mkdir(exist_ok=True)
        self.record = self.folder / "opened.txt"
        if opener:
            script = bin_dir / "xdg-open"
            script.write_text(OPENER.format(record=self.record))
            script.chmod(0o755)
            path = f"{bin_dir}{os.pathsep}{os.environ.get('PATH', '')}"
        else:
            path = str(bin_dir)
        env = clean_env(PATH=path)
        if app_env is not UNSET:
            env["APP_ENV"] = app_env
        self.output = self.folder / "output.txt"
        with open(self.output, "wb") as out:
            self.proc = subprocess.Popen([str(program), "doc"], cwd=self.folder, env=env,
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=out)

    def opened(self, timeout=20):
        """The arguments the opener was started with, once it has run."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.record.exists() and self.record.read_text().endswith("\n"):
                return self.record.read_text().splitlines()
            assert self.proc.poll() is None, f"ended with {self.proc.returncode}: {self.output.read_text()}"
            time.sleep(0.05)
        pytest.fail("the browser was not opened")

    @property
    def port(self):
        (address,) = self.opened()
        match = re.fullmatch(r"http://127\.0\.0\.1:(\d+)", address)
        assert match, address
        return int(match.group(1))

    def connection(self):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)

    def request(self, method="GET", path="/", body=None, headers=None, connection=None):
        conn = connection or self.connection()
        conn.request(method, path, body=body, headers=headers or {})
        response = conn.getresponse()
        return response.status, response.getheader("Content-Type"), response.getheader("Content-Length"), response.read()

    def page(self):
        status, _, _, body = self.request()
        assert status == 200
        return body

    def log(self):
        return log_text(self.folder)

    def wait(self, timeout):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


@pytest.fixture
def viewers(lumeport, workdir):
    """Starts viewers in sub-folders of the scratch folder; kills what still runs."""
    started = []

    def start(app_env=UNSET, opener=True, name="viewer"):
        folder = workdir / name
        folder.mkdir()
        write_config(folder, demo_config())
        viewer = Viewer(lumeport, folder, app_env=app_env, opener=opener)
        started.append(viewer)
        return viewer

    yield start
    for viewer in started:
        viewer.stop()


@pytest.fixture(scope="module")
def dev_viewer(tmp_path_factory):
    """One viewer in development mode, shared by the tests that only read the page."""
    if not PROGRAM.exists():
        pytest.fail(f"program not built: {PROGRAM}")
    folder = tmp_path_factory.mktemp("doc")
    write_config(folder, demo_config())
    viewer = Viewer(PROGRAM, folder, app_env="development")
    yield viewer
    viewer.stop()


# --- The page maker of the build -----------------------------------------------------


def highlight_data():
    cache = (BUILD / "CMakeCache.txt").read_text()
    return re.search(r"^LUMEPORT_HIGHLIGHT_DATA:PATH=(.*)$", cache, re.M).group(1)


def test_page_maker_writes_head_converted_manual_and_foot_or_nothing(tmp_path):
    head, manual, foot = tmp_path / "head.html", tmp_path / "manual.md", tmp_path / "foot.html"
    head.write_bytes(b"<!DOCTYPE html>\n<body>\n")
    manual.write_bytes(b"# Title\n\n```json\n{\"key\": true}\n```\n")
    foot.write_bytes(b"</body>\n")
    page = tmp_path / "page.html"

    def make(data):
        return subprocess.run([str(BUILD / "lumeport_page_maker"), head, manual, foot, data, page],
                              capture_output=True, text=True, timeout=60)

    made = make(highlight_data())
    assert made.returncode == 0, made.stderr
    body = page.read_bytes()[len(head.read_bytes()):-len(foot.read_bytes())]
    assert page.read_bytes() == head.read_bytes() + body + foot.read_bytes()
    assert body.startswith(b"<h1>Title</h1>\n<pre style=\"background-color:#ffffff")
    assert b'<span style="color:#0550ae">&quot;key&quot;</span>' in body
    # Without the language data the build fails and finds no page to embed.
    page.unlink()
    failed = make(tmp_path / "missing")
    assert failed.returncode == 1 and "cannot convert" in failed.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["foot.html", "head.html", "manual.md"]


# --- Serving and the opened browser -------------------------------------------------


def test_opens_the_browser_once_at_the_address_it_serves(viewers):
    viewer = viewers(app_env="development")
    assert len(viewer.opened()) == 1  # one argument: the address, nothing else
    status, content_type, _, body = viewer.request()
    assert (status, content_type) == (200, "text/html; charset=utf-8")
    assert body.startswith(HEAD)
    output = viewer.output.read_bytes()
    assert f"the manual is served at http://127.0.0.1:{viewer.port}\nlook for opened browser window\n".encode() in output
    assert viewer.proc.poll() is None


def non_loopback_addresses():
    """The IPv4 addresses of this machine other than loopback ones."""
    found = set()
    try:
        for info in socket.getaddrinfo(socket.gethostname(), None, socket.AF_INET):
            found.add(info[4][0])
    except OSError:
        pass
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.connect(("192.0.2.1", 80))  # a UDP connect sends nothing
        found.add(probe.getsockname()[0])
    except OSError:
        pass
    finally:
        probe.close()
    return sorted(a for a in found if not a.startswith("127.") and a != "0.0.0.0")


def listening_addresses(port):
    """The local addresses of the TCP sockets listening on `port`, from the kernel's tables."""
    addresses = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        for line in pathlib.Path(table).read_text().splitlines()[1:]:
            local, state = line.split()[1], line.split()[3]
            address, hex_port = local.split(":")
            if state == "0A" and int(hex_port, 16) == port:
                addresses.append(address)
    return addresses


def test_serves_on_the_loopback_address_only(viewers):
    viewer = viewers(app_env="development")
    assert viewer.page().startswith(HEAD)
    # 127.0.0.1 as the kernel writes it: in the host's byte order.
    assert listening_addresses(viewer.port) == [socket.inet_aton("127.0.0.1")[::-1].hex().upper()]
    for address in non_loopback_addresses():
        with pytest.raises(ConnectionRefusedError):
            socket.create_connection((address, viewer.port), timeout=5).close()


def test_no_other_program_can_listen_on_the_viewers_port(viewers):
    """The browser opens the address by number, and the port is the viewer's
    alone: a program of another user on [::1], or of the same account asking
    to share the port, cannot answer in its place."""
    viewer = viewers(app_env="development")
    assert viewer.page().startswith(HEAD)
    for family, address, options in [
            (socket.AF_INET, "127.0.0.1", [socket.SO_REUSEADDR, socket.SO_REUSEPORT]),
            (socket.AF_INET, "0.0.0.0", [socket.SO_REUSEADDR, socket.SO_REUSEPORT])]:
        rival = socket.socket(family, socket.SOCK_STREAM)
        try:
            for option in options:
                rival.setsockopt(socket.SOL_SOCKET, option, 1)
            with pytest.raises(OSError):
                rival.bind((address, viewer.port))
                rival.listen()
        finally:
            rival.close()
    assert viewer.page().startswith(HEAD)


# How long strace holds each write to the log in the test below.
LOG_WRITE_HELD = 0.3


def traced(pid):
    status = pathlib.Path(f"/proc/{pid}/status").read_text()
    return re.search(r"^TracerPid:\s+(\d+)$", status, re.M).group(1) != "0"


def test_every_request_is_logged_before_it_is_answered(viewers):
    viewer = viewers(app_env="development")
    viewer.opened()
    strace = shutil.which("strace")
    if not strace:
        pytest.fail("strace is missing (tools/install-deps installs it)")
    # Every write to the day's log is held for a while: an answer that waits
    # for its line cannot come sooner than that after its request. The next
    # day's file too, for a test that runs across midnight.
    day_files = [arg for date in local_dates()
                 for arg in ("-P", str(viewer.folder / "log" / f"lumeport-{date}.log"))]
    tracer = subprocess.Popen(
        [strace, "-f", "-qq", "-o", "/dev/null", *day_files, "-e", "trace=write",
         "-e", f"inject=write:delay_exit={int(LOG_WRITE_HELD * 1e6)}", "-p", str(viewer.proc.pid)],
        stdin=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while not traced(viewer.proc.pid):
            assert time.monotonic() < deadline, "strace did not attach"
            time.sleep(0.02)
        for answered in range(1, 4):
            asked = time.monotonic()
            viewer.page()
            took = time.monotonic() - asked
            assert took >= LOG_WRITE_HELD, f"answered {took:.3f} s after the request"
            assert len(RENDER_LINE.findall(viewer.log())) == answered
        assert not QUIT_LINE.search(viewer.log())
    finally:
        viewer.stop()
        tracer.wait(timeout=30)


def test_writes_nothing_into_its_working_folder_but_the_log(viewers):
    viewer = viewers(app_env="development")
    for path in ("/", "/favicon.ico", "/deeper/path"):
        assert viewer.request(path=path)[0] == 200
    test_files = {"config.json", "bin", "bin/xdg-open", "opened.txt", "output.txt"}
    written = sorted(p.relative_to(viewer.folder).as_posix() for p in viewer.folder.rglob("*"))
    written = [name for name in written if name not in test_files]
    assert written and all(LOG_FILE.fullmatch(name) for name in written), written


def test_without_a_browser_the_address_is_shown_and_served_until_stopped(viewers):
    # Production mode: with a browser the viewer would end after the first page.
    viewer = viewers(opener=False)
    deadline = time.monotonic() + 20
    while b"Ctrl+C" not in viewer.output.read_bytes() and time.monotonic() < deadline:
        assert viewer.proc.poll() is None, viewer.output.read_text()
        time.sleep(0.05)
    output = viewer.output.read_text()
    served, said = re.search(r"^the manual is served at (http://127\.0\.0\.1:(\d+))\n"
                             r"no browser could be opened \((.*)\); open \1 in a browser; "
                             r"the page is served until you press Ctrl\+C\n", output, re.M).group(2, 3)
    assert "xdg-open" in said and "No such file or directory" in said
    assert "look for opened browser window" not in output
    for wait in (0, 6):  # a reload, too, after the time a viewer with a browser would end
        time.sleep(wait)
        conn = http.client.HTTPConnection("127.0.0.1", int(served), timeout=30)
        conn.request("GET", "/")
        response = conn.getresponse()
        assert response.status == 200 and response.read().startswith(HEAD)
        conn.close()
    assert viewer.proc.poll() is None
    log = viewer.log()
    assert "FATAL" not in log and not QUIT_LINE.search(log)
    assert re.search(r"^WARNING +\(Documentation\): .* cannot open a browser: .*xdg-open", log, re.M)
    viewer.proc.send_signal(signal.SIGINT)
    assert viewer.wait(20) is not None


# --- The page -----------------------------------------------------------------------


@pytest.fixture(scope="module")
def page(dev_viewer):
    return dev_viewer.page()


def body_of(page_bytes):
    """The converted manual between the stored head and foot."""
    assert page_bytes.startswith(HEAD) and page_bytes.endswith(FOOT)
    return page_bytes[len(HEAD):len(page_bytes) - len(FOOT)].decode("utf-8")


def test_page_is_the_stored_head_the_manual_and_the_stored_foot(page):
    assert page[:len(HEAD)] == HEAD
    assert page[len(page) - len(FOOT):] == FOOT
    body = body_of(page)
    assert "<h1>Synopsis</h1>" in body and "<h1>Importdatei</h1>" in body
    assert "<html" not in body and "</body>" not in body


def test_title_block_shows_the_logo_as_preformatted_text(page):
    body = body_of(page)
    logo = (SOURCE / "src" / "assets" / "banner" / "logo.txt").read_text()
    assert body.startswith("<pre><code>" + html.escape(logo, quote=False) + "</code></pre>\n<blockquote>")


def test_warnings_are_block_quotes_with_their_label(page):
    body = body_of(page)
    quotes = re.findall(r"<blockquote>\n(.*?)</blockquote>", body, re.S)
    labelled = [q for q in quotes if q.startswith("<p><strong>")]
    labels = [re.match(r"<p><strong>(.*?)</strong>", q).group(1) for q in labelled]
    assert labels == [m.group(1) for m in re.finditer(r"^> \*\*(.*?)\*\*", MANUAL, re.M)]
    assert any("Administratorrechten" in q for q in labelled)


def test_json_example_is_coloured_inline_on_white(page):
    body = body_of(page)
    blocks = re.findall(r"<pre([^>]*)><code([^>]*)>(.*?)</code></pre>", body, re.S)
    coloured = [b for b in blocks if "global" in b[2] and "trackingimport" in b[2]]
    assert len(coloured) == 1, "one JSON example"
    pre_attributes, code_attributes, code = coloured[0]
    assert re.fullmatch(r' style="background-color:#(fff|ffffff);[^"]*"', pre_attributes, re.I)
    assert code_attributes == ""
    assert "class=" not in code
    colours = set(re.findall(r'<span style="color:(#[0-9a-fA-F]{3,6})">', code))
    assert len(colours) >= 2, "keys and values in their own colours"
    # Highlighting changes nothing of the text itself.
    fence = re.search(r"```json\n(.*?)```", MANUAL, re.S).group(1)
    assert html.unescape(re.sub(r"<[^>]+>", "", code)) == fence


def test_command_examples_are_plain_blocks(page):
    body = body_of(page)
    commands = [line for line in MANUAL.splitlines() if line.startswith("C:\\Lumeport> ")]
    assert len(commands) >= 8
    for command in commands:
        escaped = html.escape(command, quote=False)
        block = re.search(r"<pre([^>]*)><code([^>]*)>((?:(?!</code>).)*)" + re.escape(escaped), body, re.S)
        assert block, command
        assert block.group(1) == "" and block.group(2) == "", f"{command}: {block.group(0)[:80]}"
        assert "<span" not in block.group(3)


REQUESTS = [
    ("GET", "/", None),
    ("GET", "/favicon.ico", None),
    ("GET", "/some/deeper/path.html?query=1&x=%20", None),
    ("HEAD", "/", None),
    ("POST", "/", b"name=value&other=1"),
    ("PUT", "/upload", b"x" * 4096),
    ("PATCH", "/", b"{}"),
    ("DELETE", "/anything", None),
    ("OPTIONS", "*", None),
    ("OPTIONS", "/", None),
]


@pytest.mark.parametrize("method,path,body", REQUESTS, ids=[f"{m} {p[:20]}" for m, p, _ in REQUESTS])
def test_every_method_and_path_gets_the_same_page(dev_viewer, page, method, path, body):
    conn = dev_viewer.connection()
    status, content_type, length, answer = dev_viewer.request(method, path, body, connection=conn)
    assert (status, content_type) == (200, "text/html; charset=utf-8")
    assert int(length) == len(page)
    assert answer == (b"" if method == "HEAD" else page)
    # The request's body was read away: the connection serves the next request.
    assert dev_viewer.request(connection=conn)[3] == page


def status_of(viewer, name):
    """A figure of the viewer's process from /proc (VmHWM in kB, Threads)."""
    for line in pathlib.Path(f"/proc/{viewer.proc.pid}/status").read_text().splitlines():
        if line.startswith(name + ":"):
            return int(line.split()[1])
    raise KeyError(name)


def raw_answer(sock):
    """The status line of what the server sent back before it closed."""
    sock.settimeout(30)
    data = b""
    try:
        while not data.endswith(b"\r\n\r\n") and b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    except ConnectionResetError:
        pass
    return data.split(b"\r\n", 1)[0]


MB = 1024 * 1024


# Each: the request's head, what follows it (blocks of 1 MB), the answer and
# how much the viewer's peak memory may grow meanwhile.
FLOODS = [
    ("a long body", b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % (300 * MB),
     [b"x" * MB] * 300, b"HTTP/1.1 413 Payload Too Large", 32 * 1024),
    ("38 MB of header lines", b"GET / HTTP/1.1\r\nHost: x\r\n",
     [(b"X-Filler: " + b"y" * 118 + b"\r\n") * 8192] * 38 + [b"\r\n"],
     b"HTTP/1.1 400 Bad Request", 8 * 1024),
    ("one endless header line", b"GET / HTTP/1.1\r\nHost: x\r\nX-Filler: ", [b"y" * MB] * 38,
     b"HTTP/1.1 400 Bad Request", 8 * 1024),
]


@pytest.mark.parametrize("head,blocks,answer,growth_kb", [f[1:] for f in FLOODS],
                         ids=[f[0] for f in FLOODS])
def test_a_request_too_large_is_refused_without_being_kept(dev_viewer, page, head, blocks, answer,
                                                           growth_kb):
    dev_viewer.page()
    peak_before = status_of(dev_viewer, "VmHWM")
    with socket.create_connection(("127.0.0.1", dev_viewer.port)) as sock:
        sock.sendall(head)
        try:
            for block in blocks:
                sock.sendall(block)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the server stopped reading: that is the point
        assert raw_answer(sock) == answer
    grown = status_of(dev_viewer, "VmHWM") - peak_before
    print(f"peak memory grew by {grown} kB")
    assert grown < growth_kb, f"the peak memory grew by {grown} kB"
    assert dev_viewer.page() == page


@pytest.mark.parametrize("head", [
    b"PUT / HTTP/1.1\r\nHost: x\r\nContent-Length: 4097\r\n\r\n",
    b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999\r\n\r\n",
    b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n",
    b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n",
])
def test_bodies_too_long_or_of_unknown_length_are_refused(dev_viewer, head):
    with socket.create_connection(("127.0.0.1", dev_viewer.port)) as sock:
        sock.sendall(head)
        assert raw_answer(sock) in (b"HTTP/1.1 413 Payload Too Large", b"HTTP/1.1 411 Length Required")


def test_idle_connections_are_closed_and_bounded(viewers):
    viewer = viewers(app_env="development", name="idle")
    page = viewer.page()
    threads_before = status_of(viewer, "Threads")
    idle = []
    for _ in range(300):
        sock = socket.socket()
        sock.setblocking(False)
        sock.connect_ex(("127.0.0.1", viewer.port))  # some wait in the system's queue
        idle.append(sock)
    try:
        time.sleep(1)
        threads = status_of(viewer, "Threads")
        print(f"threads: {threads_before} before, {threads} with 300 idle connections")
        assert threads <= threads_before + 32
        # The silent connections end after their time-out; then the page is
        # served again at once.
        deadline = time.monotonic() + 60
        answered = None
        while time.monotonic() < deadline and answered is None:
            try:
                conn = http.client.HTTPConnection("127.0.0.1", viewer.port, timeout=2)
                conn.request("GET", "/")
                answered = conn.getresponse().read()
            except (TimeoutError, OSError):
                time.sleep(0.5)
        assert answered == page
        first = idle[0]
        first.settimeout(30)
        assert first.recv(1) == b""  # closed by the server after its idle time
    finally:
        for sock in idle:
            sock.close()


# --- Production mode ----------------------------------------------------------------

# APP_ENV, whether a request is made, whether the program then ends by itself.
MODES = [
    (UNSET, True, True),
    ("production", True, True),
    ("Production", True, False),
    ("", True, False),
    ("development", True, False),
    (UNSET, False, False),
]


def mode_name(app_env, requested):
    name = "APP_ENV unset" if app_env is UNSET else f"APP_ENV={app_env!r}"
    return name + ("" if requested else ", no request")


def test_production_mode_ends_five_seconds_after_the_page(viewers):
    # All cases run side by side, so the waiting is shared.
    cases = []
    for index, (app_env, requested, ends) in enumerate(MODES):
        viewer = viewers(app_env=app_env, name=f"mode{index}")
        viewer.port  # serving and the browser opened
        cases.append((viewer, app_env, requested, ends))
    served = {}
    for viewer, _, requested, _ in cases:
        if requested:
            served[viewer] = time.monotonic()
            assert viewer.page().startswith(HEAD)
    watch_from = time.monotonic()
    ended = {}
    while time.monotonic() < watch_from + 7 and len(ended) < len(cases):
        for viewer, *_ in cases:
            if viewer not in ended and viewer.proc.poll() is not None:
                ended[viewer] = time.monotonic()
        time.sleep(0.05)

    for viewer, app_env, requested, ends in cases:
        name = mode_name(app_env, requested)
        log = viewer.log()
        if ends:
            assert viewer in ended, f"{name}: still running 7 s after the page"
            assert viewer.proc.returncode == 0, name
            assert ended[viewer] - served[viewer] >= 4.9, f"{name}: ended too early"
            assert len(QUIT_LINE.findall(log)) == 1, name
        else:
            assert viewer not in ended, f"{name}: ended with {viewer.proc.returncode}"
            assert not QUIT_LINE.search(log), name
            assert viewer.page().startswith(HEAD), f"{name}: no longer answers"


def test_a_second_request_does_not_postpone_the_end(viewers):
    viewer = viewers()
    viewer.port
    first = time.monotonic()
    viewer.page()
    time.sleep(3)
    # Still answering while it waits to end.
    assert viewer.page().startswith(HEAD)
    code = viewer.wait(15)
    gone = time.monotonic()
    assert code == 0
    # The second request's own end would come 8 s after the first at the earliest.
    assert 4.9 <= gone - first < 7.5
    log = viewer.log()
    assert len(RENDER_LINE.findall(log)) == 2
    assert len(QUIT_LINE.findall(log)) == 1


# --- In a real browser --------------------------------------------------------------

CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync"]


def chromium(url, profile, *flags):
    if SANITIZED:
        # The browser runs no instrumented code, and the program's part, the
        # page it serves, is fetched by the tests above in every build.
        pytest.skip("the page in a real browser is left to the normal build")
    program = shutil.which("chromium")
    if not program:
        pytest.fail("chromium is missing (tools/install-deps installs it)")
    result = subprocess.run([program, *CHROMIUM_FLAGS, f"--user-data-dir={profile}", *flags, url],
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=180)
    assert result.returncode == 0, result.stderr.decode(errors="replace")[-2000:]
    return result.stdout.decode("utf-8")


class Dom(html.parser.HTMLParser):
    """The parts of the rendered document that the checks look at."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.title = ""
        self.headings = []  # (level, text)
        self.tables = []  # [[cell texts of a row], ...] per table; row 0 the header
        self.pres = []  # (pre attributes, code attributes, text, spans)
        self.body_children = []  # (tag, attributes) of the body's element children
        self.comments = []
        self.quotes = []  # (text, [texts of its strong children])
        self.prose = []  # text shown outside preformatted blocks, code, head and style

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if self.stack and self.stack[-1][0] == "body":
            self.body_children.append((tag, attrs))
        if tag in ("br", "img", "hr", "meta", "link", "input"):
            return
        self.stack.append((tag, attrs, []))
        if tag == "table":
            self.tables.append([])
        elif tag == "tr":
            self.tables[-1].append([])
        elif tag == "pre":
            self.pres.append([attrs, None, [], 0])
        elif tag == "code" and self.inside("pre"):
            self.pres[-1][1] = attrs
        elif tag == "span" and self.inside("pre") and "style" in attrs:
            self.pres[-1][3] += 1
        elif tag == "blockquote":
            self.strong_in_quote = []

    def handle_endtag(self, tag):
        if not self.inside(tag):
            return
        while self.stack:
            open_tag, attrs, text = self.stack.pop()
            content = "".join(text)
            if self.stack:
                self.stack[-1][2].append(content)
            if open_tag == "title":
                self.title = content
            elif re.fullmatch(r"h[1-6]", open_tag):
                self.headings.append((int(open_tag[1]), content.strip()))
            elif open_tag in ("th", "td"):
                self.tables[-1][-1].append(content.strip())
            elif open_tag == "blockquote":
                self.quotes.append((" ".join(content.split()), self.strong_in_quote))
            elif open_tag == "strong" and self.inside("blockquote"):
                self.strong_in_quote.append(content)
            if open_tag == tag:
                break

    def handle_data(self, data):
        if self.stack:
            self.stack[-1][2].append(data)
        if self.inside("pre"):
            self.pres[-1][2].append(data)
        elif self.inside("body") and not any(self.inside(t) for t in ("code", "style", "script")):
            self.prose.append(data)

    def handle_comment(self, data):
        self.comments.append(data)

    def inside(self, tag):
        return any(t == tag for t, _, _ in self.stack)


def manual_headings():
    headings, fenced = [], False
    for line in MANUAL.splitlines():
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and (m := re.match(r"(#{1,6}) (.*)", line)):
            headings.append((len(m.group(1)), m.group(2)))
    return headings


def manual_quotes():
    """The block quotes of the manual outside code blocks, as plain text."""
    quotes, current, fenced = [], [], False
    for line in MANUAL.splitlines() + [""]:
        if line.startswith("```"):
            fenced = not fenced
        if not fenced and line.startswith(">"):
            current.append(line[1:].strip())
            continue
        if current:
            quotes.append(" ".join(" ".join(current).replace("**", "").replace("`", "").split()))
        current = []
    return quotes


def manual_tables():
    """The pipe tables of the manual: runs of "|" lines whose second line is the
    delimiter row (the ASCII-art logo also has lines that begin with "|")."""
    tables, current = [], []
    for line in MANUAL.splitlines() + [""]:
        if line.startswith("|"):
            current.append(line)
            continue
        if len(current) > 1 and re.fullmatch(r"\|(\s*:?-+:?\s*\|)+", current[1]):
            rows = [current[0]] + current[2:]
            tables.append([[cell.replace("`", "").strip() for cell in row.strip("|").split("|")]
                           for row in rows])
        current = []
    return tables


@pytest.fixture(scope="module")
def dom(dev_viewer, tmp_path_factory):
    url = f"http://localhost:{dev_viewer.port}"
    parsed = Dom()
    parsed.feed(chromium(url, tmp_path_factory.mktemp("chromium-dom"), "--dump-dom"))
    parsed.close()
    return parsed


def test_browser_builds_the_whole_document(dom):
    assert dom.title == "Lumeport"
    tags = [(tag, attrs.get("class")) for tag, attrs in dom.body_children]
    assert tags[0] == ("img", "logo")
    assert tags[-1] == ("p", "copy")
    # Comments for the manual's writers are all the raw HTML it holds.
    assert dom.comments.count(" raw HTML omitted ") == len(re.findall(r"^<!--", MANUAL, re.M))


def test_browser_shows_every_heading_and_table_of_the_manual(dom):
    assert dom.headings == manual_headings()
    assert dom.tables == manual_tables()


def test_browser_shows_the_warnings_as_block_quotes_and_no_markup_as_text(dom):
    assert [text for text, _ in dom.quotes] == manual_quotes()
    warnings = [(text, strong) for text, strong in dom.quotes if strong]
    labels = [m.group(1) for m in re.finditer(r"^> \*\*(.*?)\*\*", MANUAL, re.M)]
    assert labels and [strong[0] for _, strong in warnings] == labels
    assert any("Administratorrechten" in text for text, _ in warnings)
    # Markup that the page dropped would show as its bare words; markup that
    # it passed on as text would show with its angle brackets.
    prose = "".join(dom.prose)
    assert "Achtung:" in prose
    assert not re.search(r"</?[A-Za-z][A-Za-z0-9]*(\s[^<>]*)?>", prose), "markup shown as text"


def test_browser_shows_the_highlighted_block(dom):
    coloured = [p for p in dom.pres if "style" in p[0]]
    assert len(coloured) == 1
    attrs, code_attrs, text, spans = coloured[0]
    assert re.match(r"background-color:#(fff|ffffff);", attrs["style"], re.I)
    assert code_attrs == {}
    assert spans >= 20
    assert "".join(text) == re.search(r"```json\n(.*?)```", MANUAL, re.S).group(1)
    plain = [p for p in dom.pres if "style" not in p[0]]
    assert plain and all(p[1] == {} and p[3] == 0 for p in plain)


def png_rows(path, count):
    """The first `count` pixel rows of an 8-bit, non-interlaced RGB(A) PNG, and its size."""
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, chunk = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + length
    assert depth == 8 and colour in (2, 6) and interlace == 0
    bpp = 4 if colour == 6 else 3
    raw, stride, rows, prev = zlib.decompress(idat), width * bpp, [], bytearray(width * bpp)
    for y in range(min(count, height)):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b, c = prev[x], (prev[x - bpp] if x >= bpp else 0)
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, bpp)])
        prev = line
    return (width, height), rows


def test_browser_screenshot(dev_viewer, tmp_path):
    artifacts = BUILD / "artifacts"
    artifacts.mkdir(exist_ok=True)
    shot = artifacts / "doc.png"
    shot.unlink(missing_ok=True)
    chromium(f"http://localhost:{dev_viewer.port}", tmp_path / "chromium-profile",
             f"--screenshot={shot}", "--window-size=1280,4000")
    size, rows = png_rows(shot, 520)
    assert size == (1280, 4000)
    # The style sheet's dark page, and the pictures of the head decoded and drawn:
    # the maker's orange logo above the first heading, the red pin of its map.
    assert rows[0][0] == (0x22, 0x22, 0x22)
    pixels = [p for row in rows for p in row]
    assert any(r > 200 and 90 < g < 160 and b < 60 for r, g, b in pixels), "no orange logo"
    assert any(r > 180 and g < 60 and b < 60 for r, g, b in pixels[len(rows[0]) * 300:]), "no red pin"


# --- The manual against the program's texts ----------------------------------------

# A code span of the manual that quotes a message: it begins with a lower-case
# English word and holds at least one more word; commands, keys, paths,
# file names and values do not look like that.
MESSAGE_SPAN = re.compile(r"^[a-z][a-z']*(?: \S+)+$")
COMMAND_WORDS = ("lumeport", "nssm", "cd", "set", "echo", "mkdir", "notepad", "sc", "service", "single", "status", "check")


def quoted_messages(manual):
    """The message texts that the manual quotes, as they stand in it."""
    text = re.sub(r"```.*?```", "", manual, flags=re.S)  # examples, not quotes
    spans = re.findall(r"`([^`\n]+)`", text)
    return sorted({span for span in spans
                   if MESSAGE_SPAN.match(span) and span.split()[0] not in COMMAND_WORDS
                   and "\\" not in span})


def program_texts():
    """Every string literal of the program and its ERP write tool, unescaped."""
    texts = []
    files = [*SOURCE.glob("src/**/*.cc"), *SOURCE.glob("src/**/*.h"), *SOURCE.glob("erpwritetool/*.cs")]
    for path in files:
        if path.name.endswith("_test.cc"):
            continue
        code = path.read_text(encoding="utf-8")
        texts += re.findall(r'R"\((.*?)\)"', code, flags=re.S)
        for literal in re.findall(r'"((?:[^"\\\n]|\\.)*)"', code):
            texts.append(re.sub(r"\\(.)", r"\1", literal))
    return texts


PLACEHOLDER = re.compile(r"\{[^{}]*\}")


def found_in(piece, texts):
    """Whether `piece` is part of a text, or of a text with a word in each
    place of its "{}" placeholders; most of the piece must be the text's own."""
    if any(piece in text for text in texts):
        return True
    any_suffix = lambda s: "(?:" + "|".join(re.escape(s[k:]) for k in range(len(s) + 1)) + ")"
    any_prefix = lambda s: "(?:" + "|".join(re.escape(s[:k]) for k in range(len(s) + 1)) + ")"
    for text in texts:
        fixed = PLACEHOLDER.split(text)
        for first in range(len(fixed) - 1):
            for last in range(first + 1, len(fixed)):
                middle = "".join(r"(\S+)" + re.escape(f) for f in fixed[first + 1:last])
                pattern = any_suffix(fixed[first]) + middle + r"(\S+)" + any_prefix(fixed[last])
                match = re.fullmatch(pattern, piece)
                if match and sum(map(len, match.groups())) * 2 <= len(piece):
                    return True
    return False


def test_every_message_the_manual_quotes_is_a_text_of_the_program():
    manual = (SOURCE / "src" / "assets" / "doc" / "README.md").read_text(encoding="utf-8")
    messages = quoted_messages(manual)
    # The table of messages and the answers of the write tool at least.
    assert {"cannot read csv file", "empty csv file given", "wrong number of fields",
            'extraneous or missing "', 'bare " in non-quoted-field', "invalid shipping date",
            "unable to start service: exit status 1"} <= set(messages), messages
    texts = program_texts()
    # A message is made of texts and values: "row … was not written" and
    # "exit status 1" quote a value where the text has its place, and a
    # reason follows its message after ": ". Each piece between is a part of
    # a text, with a word in each place of its values ("unable to {} service").
    missing = [message for message in messages
               if not all(found_in(piece.strip(), texts)
                          for piece in message.replace("…", "X").split(": ") if piece.strip())]
    assert missing == []
