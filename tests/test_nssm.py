"""The service commands: install, start, stop and uninstall through the
nssm.exe in the working folder, and the deletion of nssm.exe by powershell.

A recording stand-in nssm.exe (a script) and a stand-in powershell on the PATH
take the place of the Windows programs."""
import hashlib
import json
import os
import shutil
import stat
import sys
import time

import pytest

from conftest import PROGRAM, clean_env, demo_config, log_text, run, write_config

NSSM_SHA256 = "f689ee9af94b00e9e3f0bb072b34caaf207f32dcb4f5782fc9ca351df9a06c97"
NSSM_SIZE = 331264
DESCRIPTION = ("Liest Sendungsnummern aus den CSV-Dateien des Importordners und schreibt sie "
               "in die Versanddaten der JTL-Wawi.")

# Exit code of the stand-in by sub-command; "set" is keyed by its parameter.
STANDIN_NSSM = """#!{python}
import json, os, sys
args = sys.argv[1:]
with open({record!r}, "a", encoding="utf-8") as f:
    f.write(json.dumps({{"program": "nssm", "args": args, "cwd": os.getcwd()}}) + "\\n")
key = " ".join(args[:3:2]) if args[:1] == ["set"] else args[0]
print("nssm-out " + key, flush=True)
print("nssm-err " + key, file=sys.stderr, flush=True)
sys.exit({codes!r}.get(key, 0))
"""

# Deletes nssm.exe like "powershell del nssm.exe", once the file `release`
# exists when one is given, so a test can tell whether anyone waited for it.
STANDIN_POWERSHELL = """#!{python}
import json, os, sys, time
with open({record!r}, "a", encoding="utf-8") as f:
    f.write(json.dumps({{"program": "powershell", "args": sys.argv[1:], "cwd": os.getcwd()}}) + "\\n")
release = {release!r}
while release and not os.path.exists(release):
    time.sleep(0.05)
if sys.argv[1:] == ["del", "nssm.exe"] and os.path.exists("nssm.exe"):
    os.remove("nssm.exe")
"""


class Site:
    """A working folder (with a blank in its name) and the stand-ins' record."""

    def __init__(self, tmp_path):
        self.dir = tmp_path / "Lumeport Dienst"
        self.dir.mkdir()
        write_config(self.dir, demo_config())
        (self.dir / "import").mkdir()
        self.bin = tmp_path / "bin"
        self.bin.mkdir()
        self.record = tmp_path / "calls.jsonl"
        self.nssm = self.dir / "nssm.exe"
        # The service may only be installed from the program's own folder.
        self.program = self.dir / "lumeport"
        try:
            os.link(PROGRAM, self.program)
        except OSError:
            shutil.copy2(PROGRAM, self.program)

    def put_nssm(self, **codes):
        # NSSM's answer to "status" for a service that is not installed.
        codes.setdefault("status", 3)
        _script(self.nssm, STANDIN_NSSM.format(python=sys.executable, record=str(self.record),
                                                codes=codes))

    def put_powershell(self, release=None):
        _script(self.bin / "powershell",
                STANDIN_POWERSHELL.format(python=sys.executable, record=str(self.record),
                                          release=str(release) if release else None))

    def run(self, command, path=None):
        env = clean_env(PATH=path if path is not None else f"{self.bin}:{os.environ['PATH']}")
        return run(["service", command], cwd=self.dir, env=env, program=self.program)

    def calls(self, program="nssm"):
        if not self.record.exists():
            return []
        lines = [json.loads(line) for line in self.record.read_text(encoding="utf-8").splitlines()]
        for line in lines:
            assert line["cwd"] == str(self.dir)
        return [line["args"] for line in lines if line["program"] == program]

    def nssm_deleted(self, seconds=20):
        """Whether nssm.exe disappears within `seconds` (nobody waits for the deletion)."""
        deadline = time.monotonic() + seconds
        while self.nssm.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        return not self.nssm.exists()

    def errors(self):
        return [line for line in log_text(self.dir).splitlines() if line.startswith("ERROR ")]


def _script(path, text):
    path.write_text(text, encoding="utf-8")
    path.chmod(0o755)


@pytest.fixture
def site(tmp_path, lumeport):
    return Site(tmp_path)


def after_banner(out):
    """What the command printed after the banner's title and its closing line."""
    return out.split("service manager", 1)[1].split("\n", 2)[2]


def install_calls(site):
    return [
        ["status", "Lumeport"],
        ["install", "Lumeport", f"{site.dir}/lumeport.exe"],
        ["set", "Lumeport", "AppDirectory", str(site.dir)],
        ["set", "Lumeport", "AppParameters", "service --run"],
        ["set", "Lumeport", "Description", DESCRIPTION],
        # NSSM waits the stop's grace time (30 s) and 5 s more after its
        # Ctrl+C, so that the row in flight can finish.
        ["set", "Lumeport", "AppStopMethodConsole", "35000"],
    ]


def test_install_registers_and_configures_with_the_existing_nssm(site):
    site.put_nssm()
    before = site.nssm.read_bytes()

    result = site.run("-install")

    assert result.returncode == 0, result.stdout
    # Working folder and program path are those of the folder the command ran
    # in (no lumeport.exe lies there); every value arrives as one argument.
    assert site.calls() == install_calls(site)
    out = result.stdout.decode()
    assert out.count("nssm-out install\n") == 1
    assert "nssm-out set" not in out and "nssm-out status" not in out
    # NSSM's standard error shows only for the registration itself.
    assert result.stderr.decode() == "nssm-err install\n"
    assert "installing Lumeport service" in log_text(site.dir)
    assert site.errors() == []
    assert site.nssm.read_bytes() == before


def test_failed_registration_ends_with_one_line_before_any_configuration(site):
    site.put_nssm(install=1)

    result = site.run("-install")

    assert result.returncode == 5
    assert site.calls() == install_calls(site)[:2]
    out = result.stdout.decode()
    # One line after the banner, no fatal error and no stack; NSSM's reason on
    # the console beside it.
    assert after_banner(out) == "unable to install service: exit status 1\n"
    assert "FATAL" not in out and "FATAL" not in log_text(site.dir)
    assert result.stderr.decode() == "nssm-err install\n"
    assert " unable to install service: exit status 1\nnssm-out install\n" in log_text(site.dir)
    assert site.nssm.exists()


def test_install_of_an_installed_service_says_so_in_one_line(site):
    site.put_nssm(status=0)

    result = site.run("-install")

    assert result.returncode == 5
    assert site.calls() == [["status", "Lumeport"]]
    line = ('unable to install service: the service Lumeport is installed already; to install it '
            'anew, run "lumeport service -uninstall" first')
    assert after_banner(result.stdout.decode()) == line + "\n"
    assert len(site.errors()) == 1 and site.errors()[0].endswith(" " + line)
    assert "FATAL" not in log_text(site.dir)


@pytest.mark.parametrize("parameter", ["AppDirectory", "AppParameters", "Description",
                                       "AppStopMethodConsole"])
def test_failed_configuration_step_is_logged_and_the_others_still_run(site, parameter):
    site.put_nssm(**{f"set {parameter}": 4})

    result = site.run("-install")

    assert result.returncode == 0
    assert site.calls() == install_calls(site)
    errors = site.errors()
    assert len(errors) == 1
    assert errors[0].startswith("ERROR    (Service Manager): ")
    assert errors[0].endswith(f" unable to configure service({parameter}): exit status 4")
    assert f"exit status 4\nnssm-out set {parameter}\n" in log_text(site.dir)


CONTROL = [
    # command, NSSM's arguments, log text, failure text
    ("-start", ["start", "Lumeport"], "starting Lumeport service", "unable to start service"),
    ("-stop", ["stop", "Lumeport"], "stopping Lumeport service", "unable to stop service"),
    ("-uninstall", ["remove", "Lumeport", "confirm"], "uninstalling Lumeport service",
     "unable to uninstall service"),
]


@pytest.mark.parametrize("code", [0, 3])
@pytest.mark.parametrize("command,args,info,failure", CONTROL)
def test_control_commands_pass_nssm_output_through_and_fail_with_it(site, command, args, info,
                                                                    failure, code):
    site.put_nssm(**{args[0]: code})
    site.put_powershell()

    result = site.run(command)

    assert result.returncode == (0 if code == 0 else 5)
    assert site.calls() == [args]
    out = result.stdout.decode()
    # After the banner, as NSSM printed it; its reasons come on standard error.
    assert out.index("service manager") < out.index(f"nssm-out {args[0]}\n")
    assert result.stderr.decode() == f"nssm-err {args[0]}\n"
    assert info in log_text(site.dir)
    errors = site.errors()
    if code == 0:
        assert errors == []
        assert failure not in out
    else:
        assert len(errors) == 1 and errors[0].endswith(f" {failure}: exit status {code}")
        assert out.endswith(f"nssm-out {args[0]}\n{failure}: exit status {code}\n")
    # Uninstall deletes nssm.exe also when the removal failed.
    if command == "-uninstall":
        assert site.nssm_deleted()
        assert site.calls("powershell") == [["del", "nssm.exe"]]
    else:
        assert site.nssm.exists()
        assert site.calls("powershell") == []


@pytest.mark.parametrize("command,args,info,failure", CONTROL)
def test_control_commands_without_nssm_do_not_extract_it(site, command, args, info, failure):
    site.put_powershell()

    result = site.run(command)

    assert result.returncode == 5
    errors = site.errors()
    assert len(errors) == 1
    assert errors[0].endswith(
        f" {failure}: fork/exec {site.dir}/nssm.exe: No such file or directory")
    assert f"{failure}: fork/exec" in result.stdout.decode()
    assert not site.nssm.exists()
    assert site.calls("powershell") == []


def test_uninstall_does_not_wait_for_the_deletion(site, tmp_path):
    release = tmp_path / "release"
    site.put_nssm()
    site.put_powershell(release=release)

    result = site.run("-uninstall")

    # The deletion process is still waiting for its release: nobody waited.
    assert result.returncode == 0
    assert site.nssm.exists()
    release.touch()
    assert site.nssm_deleted()
    assert site.calls("powershell") == [["del", "nssm.exe"]]


def test_uninstall_without_powershell_logs_and_keeps_nssm(site):
    site.put_nssm()

    result = site.run("-uninstall", path=str(site.bin))

    assert result.returncode == 0
    assert site.calls() == [["remove", "Lumeport", "confirm"]]
    errors = site.errors()
    assert len(errors) == 1
    assert errors[0].startswith("ERROR    (NSSM): ")
    assert errors[0].endswith(" cannot delete nssm.exe: fork/exec powershell: No such file or directory")
    assert site.nssm.exists()


@pytest.mark.parametrize("left", [None, b"", b"\0" * NSSM_SIZE, b"\0" * 4096],
                         ids=["missing", "empty", "zeros", "a block of zeros"])
def test_install_without_nssm_extracts_the_embedded_one(site, left):
    # What a power loss can leave of an earlier extraction (nothing, or
    # blocks the device had not written yet) is no program: written anew.
    # Without mono on the PATH the Windows executable cannot run here, so the
    # registration fails after the extraction, which keeps the file.
    if left is not None:
        site.nssm.write_bytes(left)
    result = site.run("-install", path=str(site.bin))

    data = site.nssm.read_bytes()
    assert len(data) == NSSM_SIZE
    assert hashlib.sha256(data).hexdigest() == NSSM_SHA256
    assert stat.S_IMODE(site.nssm.stat().st_mode) == 0o744 & ~_umask()
    assert result.returncode == 5
    assert f"unable to install service: fork/exec {site.dir}/nssm.exe: " in log_text(site.dir)


def test_unwritable_nssm_ends_the_process(site):
    # A link into a missing folder cannot be read; the file is written under
    # a temporary name first, and a folder in that name's way cannot go.
    site.nssm.symlink_to(site.dir / "missing" / "nssm.exe")
    (site.dir / "nssm.exe.new").mkdir()
    (site.dir / "nssm.exe.new" / "kept").write_text("")

    result = site.run("-install")

    assert result.returncode == 125
    assert (" !!!FATAL!!! cannot write nssm.exe: unlink nssm.exe.new: Is a directory"
            in result.stdout.decode())
    assert "ERROR    (NSSM): " in log_text(site.dir)
    assert not (site.dir / "missing").exists()


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def test_install_from_another_folder_than_the_programs_is_refused(site):
    # The build's program, run in the site: the folder holds no program.
    site.put_nssm()
    env = clean_env(PATH=f"{site.bin}:{os.environ['PATH']}")

    result = run(["service", "-install"], cwd=site.dir, env=env)

    assert result.returncode == 5
    line = (f"unable to install service: the current folder {site.dir} is not the folder of the "
            f"running program, {PROGRAM.parent}; change into the program's folder and run "
            '"lumeport service -install" there\n')
    assert line in result.stdout.decode()
    assert site.calls() == []
    assert not (site.dir / ".tmp").exists()


def test_install_writes_the_tool_anew_over_what_was_planted(site):
    """A tool (with or without a record) and other files put into .tmp before
    the installation would run with the service's rights: the installation
    leaves only the carried tool and its record there."""
    site.put_nssm()
    tmp = site.dir / ".tmp"
    tmp.mkdir()
    planted = tmp / "runner.exe"
    _script(planted, "#!/bin/sh\necho planted\n")
    (tmp / "runner.exe.written").write_text(hashlib.sha256(planted.read_bytes()).hexdigest())
    (tmp / "helper.dll").write_bytes(b"MZ planted")
    (tmp / "sub").mkdir()
    (tmp / "sub" / "more").write_text("x")

    result = site.run("-install")

    assert result.returncode == 0, result.stdout
    assert sorted(p.name for p in tmp.iterdir()) == ["runner.exe", "runner.exe.written"]
    tool = planted.read_bytes()
    assert tool.startswith(b"MZ") and b"planted" not in tool
    assert (tmp / "runner.exe.written").read_text() == hashlib.sha256(tool).hexdigest()
    assert stat.S_IMODE(tmp.stat().st_mode) == 0o700
