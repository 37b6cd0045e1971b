"""The power-cut check: one small import (two files, one refused row) is
recorded with strace; every state that a power cut after one of its
persistent operations may leave on the device (crash_states.py: the prefix
model and the harsh one) is laid down in a folder of its own, with the
ERP's ledger as it was at that point, and finished by `single -run`. The
ledger then judges: every row booked, a row booked twice only where the log
names it, the refused row in one retry file, and the ERP write tool in
.tmp whole, never a torn copy kept.

On a new site (config.json and import/ only: the first start writes the
carried tool, the work area, archive/, failed/ and log/) and on a site that
imported a file before; with the nine-argument stand-in and with the
carried tool under mono against the sandbox ERP."""
import collections
import concurrent.futures
import os
import re
import shutil
import subprocess

import pytest

from conftest import (PROGRAM, SANITIZED, claimed, clean_env, demo_config, install_tool, log_text,
                      read_records, write_config)
from crash_states import TRACE_OPTIONS, SiteModel, distinct, lay_down, read_tree, readable
from erptool.registry import UNINSTALL, Registry
from erptool.site import RUNNER, SANDBOX, ledger
from service_site import HEADER

STRACE = shutil.which("strace")
# States finished at once: each is a folder of its own.
WORKERS = 4


def line(order):
    return f"{order};T{order or 'X'};i;01.02.2024\n"


class NineArguments:
    """The compiled stand-in (standins/runner.c) as the operator's tool; its
    record is the ledger, and it refuses the row "B2"."""
    name = "nine arguments"
    refused = "B2;TB2;i;01.02.2024"

    def __init__(self, standin):
        self.tool = standin.read_bytes()
        self.standin = standin

    def files(self):
        return {"a.csv": HEADER + "".join(map(line, ["A1", "A2", "A3"])),
                "b.csv": HEADER + "".join(map(line, ["B1", "B2", "B3"]))}

    def outside(self, place):
        """What lies beside the working folder `place`/site."""

    def site(self, place):
        site = place / "site"
        site.mkdir()
        write_config(site, demo_config())
        (site / "import").mkdir()
        install_tool(site, self.standin)
        return site

    def ledger_path(self, place):
        return place / "ledger.jsonl"

    def env(self, place):
        return clean_env(STANDIN_RECORD=str(self.ledger_path(place)), STANDIN_ACTIONS="B2=reject")

    def booked(self, place):
        return [r["args"][5] for r in read_records(self.ledger_path(place))]


class RowsForm:
    """The tool the program carries, under mono, writing into the sandbox ERP
    beside the working folder, which refuses the row without an order."""
    name = "rows form"
    refused = ";TX;i;01.02.2024"

    def __init__(self):
        self.tool = RUNNER.read_bytes()

    def files(self):
        return {"a.csv": HEADER + "".join(map(line, ["A1", "A2", "A3"])),
                "b.csv": HEADER + "".join(map(line, ["B1", "", "B3"]))}

    def outside(self, place):
        erp = place / "erp"
        erp.mkdir()
        shutil.copyfile(SANDBOX, erp / "JTLwawiExtern.dll")
        Registry(place / "registry").uninstall_entry(UNINSTALL, "{WAWI}", DisplayName="JTL-Wawi",
                                                     InstallLocation=str(erp) + os.sep)
        (place / "home").mkdir()

    def site(self, place):
        self.outside(place)
        site = place / "site"
        site.mkdir()
        write_config(site, demo_config())
        (site / "import").mkdir()
        return site

    def ledger_path(self, place):
        return place / "erp" / "ledger.jsonl"

    def env(self, place):
        return clean_env(MONO_REGISTRY_PATH=str(place / "registry"), HOME=str(place / "home"),
                         LC_ALL="en_US.UTF-8")

    def booked(self, place):
        return [r[5] for r in ledger(place / "erp") or []]


def single(site, env, strace=()):
    command = [str(PROGRAM), "single", "-run"]
    if strace:
        command = [STRACE, *strace, "--", *command]
    return subprocess.run(command, cwd=site, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=300)


def prepared(form, place, used):
    """A new site, or one that imported a file before (its ledger emptied
    again, so that the ledger holds the recorded run's rows only)."""
    place.mkdir()
    site = form.site(place)
    if used:
        (site / "import" / "before.csv").write_text(HEADER + line("U1") + line("U2"))
        first = single(site, form.env(place))
        assert first.returncode == 0, first.stdout
        assert sorted(form.booked(place)) == ["U1", "U2"]
        form.ledger_path(place).unlink()
    for name, text in form.files().items():
        (site / "import" / name).write_text(text)
    return site


def recorded(form, place, used, edit=lambda lines: lines):
    """The model of the site replayed from a trace of one import (changed by
    `edit`, which takes and gives its lines)."""
    site = prepared(form, place, used)
    model = SiteModel(site, form.ledger_path(place))
    trace = place / "trace.txt"
    result = single(site, form.env(place), ["-o", str(trace), *TRACE_OPTIONS])
    assert result.returncode == 125, result.stdout  # the refused row
    with open(trace, encoding="latin-1") as lines:
        model.replay(edit(line.rstrip("\n") for line in lines))
    # The model follows the run exactly, or its states would be made up.
    modelled, real = set(model.tree_now()), set(read_tree(site))
    assert modelled == real, (sorted(modelled - real)[:3], sorted(real - modelled)[:3])
    assert model.ledger == form.ledger_path(place).read_bytes()
    return model


def named(order, log):
    """Whether a log line names `order` as possibly booked twice (the text of
    a row in doubt, and of a claim whose journal was lost)."""
    mention = re.compile(rf"order {re.escape(order)}\b")
    return any("double record of" in text and mention.search(text) for text in log.splitlines())


def finish(form, state, place):
    """Lays down `state` in `place`, runs single -run until nothing is left
    (a few times at most), and gives what the ledger and the folder show
    against what must hold."""
    place.mkdir(parents=True)
    form.outside(place)
    site = place / "site"
    lay_down(state, site)
    if state.ledger:
        form.ledger_path(place).write_bytes(state.ledger)
    imp = site / "import"
    inputs = list(form.files())
    runs = []
    for _ in range(4):
        result = single(site, form.env(place))
        runs.append(result.returncode)
        left = claimed(imp) != {} or any((imp / name).exists() for name in inputs)
        if result.returncode in (0, 125) and not left:
            break
    booked = collections.Counter(form.booked(place))
    log = log_text(site)
    orders = [text.split(";")[0] for body in form.files().values()
              for text in body.splitlines()[1:]]
    refused_order = form.refused.split(";")[0]
    failed = imp / "failed"
    kept = sorted(p.name for p in failed.iterdir()) if failed.is_dir() else []
    retry_rows = [text for name in kept if ".refused-" in name
                  for text in (failed / name).read_text().splitlines()[1:] if text]
    tool = site / ".tmp" / "runner.exe"
    problems = {
        "lost": [o for o in orders if o != refused_order and booked[o] == 0],
        "unnamed doubles": [o for o, n in booked.items() if n > 1 and not named(o, log)],
        "refused rows outside one retry file": retry_rows != [form.refused],
        "set aside": [name for name in kept if ".refused-" not in name],
        "left": left,
        "torn tool kept": not tool.exists() or tool.read_bytes() != form.tool,
    }
    problems = {what: found for what, found in problems.items() if found}
    if problems:
        problems["runs"] = runs
    else:
        shutil.rmtree(place)
    return problems


def failures_of(form, states, tmp_path):
    """(state, problems) of each state that finishing does not mend."""
    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        found = list(pool.map(lambda n: (states[n], finish(form, states[n], tmp_path / f"s{n}")),
                              range(len(states))))
    return [(state, problems) for state, problems in found if problems]


def check(form, tmp_path, used):
    model = recorded(form, tmp_path / "recorded", used)
    prefix = distinct(model.states(harsh=False))
    harsh = distinct(model.states(harsh=True))
    # Every prefix state is a harsh one too: the harsh ones are finished.
    failures = [(state.cut, state.reverted, problems)
                for state, problems in failures_of(form, harsh, tmp_path)]
    print(f"\npower cuts, {'used' if used else 'new'} site, {form.name}: "
          f"{len(model.cuts)} cut points; {len(prefix)} states under the prefix model, "
          f"{len(harsh)} under the harsh one; failures: {len(failures)}")
    assert failures == [], "\n".join(
        f"cut after {cut}\n  gone back: {', '.join(reverted) or 'nothing'}\n  {problems}"
        for cut, reverted, problems in failures[:5])


needs_strace = pytest.mark.skipif(STRACE is None, reason="strace is not installed")
slow = pytest.mark.skipif(SANITIZED, reason="hundreds of program runs; the normal build runs them")


@needs_strace
@slow
@pytest.mark.parametrize("used", [False, True], ids=["new site", "used site"])
def test_every_state_a_power_cut_leaves_is_finished_with_every_row_once_nine_arguments(
        tmp_path, fast_runner, used):
    check(NineArguments(fast_runner), tmp_path, used)


def without_the_sync_after_making(folder):
    """A trace edit: the first sync after the making of `folder` left out,
    as if the program had not made it."""
    def edit(lines):
        made = False
        for line in lines:
            shown = readable(line, most=None)
            if re.search(rf'mkdir(at)?\(.*"{re.escape(folder)}", 0\d+\) += 0', shown):
                made = True
            elif made and re.search(r" fsync\(", shown):
                made = False
                continue
            yield line
    return edit


@needs_strace
@slow
def test_the_check_finds_the_rows_that_a_missing_folder_sync_loses(tmp_path, fast_runner):
    """The check's own proof: the same import as if the watched folder had
    not been synced after its work area was made."""
    form = NineArguments(fast_runner)
    model = recorded(form, tmp_path / "recorded", False, without_the_sync_after_making(".lumeport"))
    found = failures_of(form, distinct(model.states(harsh=True)), tmp_path)
    lost = [state.reverted for state, problems in found if "lost" in problems]
    assert any("the entry .lumeport of import" in reverted for reverted in lost), found[:3]
    # Everything before a cut kept: nothing can be lost.
    assert failures_of(form, distinct(model.states(harsh=False)), tmp_path / "prefix") == []


@needs_strace
@slow
@pytest.mark.parametrize("used", [False, True], ids=["new site", "used site"])
def test_every_state_a_power_cut_leaves_is_finished_with_every_row_once_rows_form(tmp_path, used):
    if not SANDBOX.exists() or not RUNNER.exists():
        pytest.skip("the sandbox ERP or the ERP write tool is not built")
    check(RowsForm(), tmp_path, used)


# A writer that syncs its file but not at once the folders it made and moved
# it into, then moves it into another folder and syncs the new folder first.
MOVES = """
import os
def sync(folder):
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    os.fsync(fd)
    os.close(fd)
os.mkdir("d")
with open("d/f.new", "wb") as f:
    f.write(b"rows")
    f.flush()
    os.fdatasync(f.fileno())
os.rename("d/f.new", "d/f")
with open("d/f", "ab") as f:
    f.write(b" and more")
sync("d")
sync(".")
os.mkdir("e")
sync(".")
os.rename("d/f", "e/f")
sync("e")
sync("d")
"""


@needs_strace
def test_the_model_loses_what_no_sync_covers_and_keeps_what_one_does(tmp_path):
    site = tmp_path / "site"
    site.mkdir()
    model = SiteModel(site, tmp_path / "ledger")
    trace = tmp_path / "trace.txt"
    subprocess.run([STRACE, "-o", str(trace), *TRACE_OPTIONS, "--", "python3", "-c", MOVES],
                   cwd=site, check=True, capture_output=True, timeout=60)
    with open(trace, encoding="latin-1") as lines:
        model.replay(line.rstrip("\n") for line in lines)
    assert model.tree_now() == read_tree(site)

    def files(state):
        return {path: data for path, kind, _, data, _ in state.tree if kind == "file"}

    def after(call, path, which=0):
        """The files of each harsh state of the cut right after `call`
        ("fsync" of a folder, or "rename" to a path): its first, or which."""
        def made(line):
            name, _, rest = line.split(None, 1)[1].partition("(")
            if call == "fsync":
                synced = re.match(r"\d+<(.*?)>", rest)
                return name == "fsync" and synced.group(1) == os.path.normpath(site / path)
            return name.startswith("rename") and f'"{path}"' in rest
        cut = [i for i, c in enumerate(model.cuts) if made(c.after)][which]
        return [files(state) for state in model.states(harsh=True) if state.at == cut]

    prefix = [files(state) for state in model.states(harsh=False)]
    harsh = [files(state) for state in model.states(harsh=True)]
    # The prefix model never loses the file once it is written, nor the
    # appended bytes once they are.
    first = prefix.index({"d/f.new": b"rows"})
    assert all(len(f) == 1 for f in prefix[first:])
    assert prefix[-1] == {"e/f": b"rows and more"}
    # The harsh model loses the folder, the file's new name and the
    # appended bytes, each on its own, until the folders are synced.
    assert {} in harsh and {"d/f": b"rows"} in harsh
    assert after("fsync", ".")[0] == {"d/f": b"rows and more"}
    # A move goes back whole before either folder is synced; after the new
    # folder's sync the old name may come back (the file under both), never
    # the file under neither.
    assert {tuple(sorted(f)) for f in after("rename", "e/f")} == {("d/f",), ("e/f",)}
    assert ["d/f", "e/f"] in map(sorted, after("fsync", "e"))
    assert all("e/f" in f for f in after("fsync", "e"))
    assert all(sorted(f) == ["e/f"] for f in after("fsync", "d", -1))
