"""A scratch server for the ERP write tool, and library builds for it.

A Site is one scratch folder: runner.exe copied to .tmp (as Lumeport places it,
apart from every ERP file), a private mono registry, and ERP installation
folders. Libraries compiles JTLwawiExtern.dll variants with mcs, once each per
test session.
"""
import importlib.util
import json
import os
import pathlib
import shutil
import subprocess
from typing import NamedTuple

from .registry import Registry

BUILD = pathlib.Path(os.environ.get("LUMEPORT_BUILD", pathlib.Path(__file__).parents[2] / "build"))
SOURCE = pathlib.Path(os.environ.get("LUMEPORT_SOURCE", pathlib.Path(__file__).parents[2]))
RUNNER = BUILD / "erpwritetool" / "runner.exe"
SANDBOX = BUILD / "erp-sandbox" / "JTLwawiExtern.dll"
MONO = shutil.which("mono")
MCS = shutil.which("mcs")
LEDGER = "ledger.jsonl"
ROWS_MARKER = "--rows-on-stdin"


# The tool's word that it holds a row, and the go-ahead to write it.
READ_WORD = "read"
WRITE_WORD = "write"


def field(text):
    """One field of the rows form: byte length, colon, UTF-8 bytes, comma."""
    data = text.encode("utf-8") if isinstance(text, str) else text
    return str(len(data)).encode() + b":" + data + b","


def fields(data):
    """The fields at the start of `data`, and the bytes after the last whole
    one."""
    found = []
    while True:
        colon = data.find(b":")
        if colon <= 0 or not data[:colon].isdigit():
            return found, data
        end = colon + 1 + int(data[:colon])
        if len(data) <= end or data[end:end + 1] != b",":
            return found, data
        found.append(data[colon + 1:end].decode("utf-8"))
        data = data[end + 1:]


class Result(NamedTuple):
    code: int
    out: bytes

    @property
    def text(self):
        return self.out.decode("utf-8")


class Site:
    def __init__(self, folder):
        self.folder = pathlib.Path(folder)
        self.registry = Registry(self.folder / "registry")
        self.runner = self.folder / ".tmp" / "runner.exe"
        self.runner.parent.mkdir(parents=True)
        shutil.copyfile(RUNNER, self.runner)
        (self.folder / "home").mkdir()

    def install(self, name, dll):
        """An ERP installation folder holding `dll` as JTLwawiExtern.dll."""
        folder = self.folder / name
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(dll, folder / "JTLwawiExtern.dll")
        return folder

    def env(self, culture="de_DE.UTF-8"):
        """The environment of runner.exe on this site: its private registry and
        the given regional settings."""
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("LC_", "LANG", "MONO_"))}
        env.update(LC_ALL=culture, MONO_REGISTRY_PATH=str(self.registry.root),
                   HOME=str(self.folder / "home"))
        return env

    def run(self, args, culture="de_DE.UTF-8", stdin=b""):
        """Runs runner.exe with `args`, from the site's folder, under the given
        regional settings."""
        done = subprocess.run([MONO, str(self.runner), *args], cwd=self.folder, env=self.env(culture),
                              input=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
        return Result(done.returncode, done.stdout)

    def run_rows(self, settings, rows, culture="de_DE.UTF-8"):
        """Runs runner.exe in its rows form: the five settings, then the rows
        of four values, each followed by the go-ahead, as fields on standard
        input. Gives the exit code, the answers as (code, text) pairs, and
        what followed them. Every answer must come after the tool's word that
        it has read the row."""
        data = b"".join(field(v) for v in settings) + b"".join(
            b"".join(field(v) for v in row) + field(WRITE_WORD) for row in rows)
        result = self.run([ROWS_MARKER], culture, stdin=data)
        found, rest = fields(result.out)
        assert found[::3] == [READ_WORD] * len(found[::3]), found
        answers = [(int(found[i + 1]), found[i + 2]) for i in range(0, len(found) - 2, 3)]
        return result.code, answers, rest


def ledger(folder):
    """The records the sandbox library in `folder` has booked; None when it
    never opened its ledger."""
    path = pathlib.Path(folder) / LEDGER
    if not path.exists():
        return None
    # A last line without its line end is a booking still being written.
    text = path.read_text(encoding="utf-8")
    return [json.loads(line) for line in text[:text.rfind("\n") + 1].splitlines()]


class Libraries:
    """JTLwawiExtern.dll variants, built on demand into `folder`."""

    def __init__(self, folder):
        self.folder = pathlib.Path(folder)
        self._built = {}

    def sandbox(self, file_version):
        """The sandbox library with this file version."""
        return self._build(("sandbox", file_version), lambda out: self._sandbox(out, file_version))

    def faulty(self, symbol):
        """The misbehaving library of fault_extern.cs, compiled with `symbol`."""
        source = pathlib.Path(__file__).parent / "fault_extern.cs"
        return self._build(("faulty", symbol),
                           lambda out: mcs("-target:library", f"-define:{symbol}", f"-out:{out}", source))

    def with_version_text(self, file_version):
        """A library whose version resource holds this FileVersion text
        verbatim (mcs would replace a text that is not a dotted version);
        None gives a library with no version resource at all."""
        def build(out):
            res = out.with_suffix(".res")
            res.write_bytes(win32_resources(file_version))
            mcs("-target:library", f"-win32res:{res}", f"-out:{out}",
                pathlib.Path(__file__).parent / "fault_extern.cs")
        return self._build(("text", file_version), build)

    def _sandbox(self, out, file_version):
        sources = SOURCE / "erp-sandbox"
        template = (sources / "AssemblyInfo.cs.in").read_text(encoding="utf-8")
        info = out.parent / "AssemblyInfo.cs"
        info.write_text(template.replace("@ERP_SANDBOX_FILE_VERSION@", file_version), encoding="utf-8")
        mcs("-target:library", f"-out:{out}", info, *sorted(sources.glob("*.cs")))

    def _build(self, key, build):
        if key not in self._built:
            out = self.folder.joinpath(*(part or "none" for part in key)) / "JTLwawiExtern.dll"
            out.parent.mkdir(parents=True)
            build(out)
            self._built[key] = out
        return self._built[key]


def mcs(*args):
    done = subprocess.run([MCS, "-nowarn:7035", *map(str, args)], capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise RuntimeError(f"mcs failed:\n{done.stdout}{done.stderr}")


def win32_resources(file_version):
    """A .res file with a version resource whose string table says
    `file_version`, or an empty one for None."""
    module_spec = importlib.util.spec_from_file_location("win32res", SOURCE / "erpwritetool" / "win32res.py")
    res = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(res)
    out = res.res_entry(0, 0, b"", flags=0)
    if file_version is None:
        return out
    info = res.version_resource([("FileVersion", file_version)], "1.5.55.4", "1.5.55.4")
    return out + res.res_entry(res.RT_VERSION, 1, info)
