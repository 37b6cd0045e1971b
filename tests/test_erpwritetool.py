"""The ERP write tool runner.exe, run for real under mono against the sandbox
ERP library, with a private registry holding the Uninstall entries."""
import re
import xml.etree.ElementTree as ET

import pytest

from erptool import (MCS, MONO, ROWS_MARKER, RUNNER, SANDBOX, UNINSTALL, WOW64_UNINSTALL, Libraries, Site, field,
                     READ_WORD, WRITE_WORD, fields, ledger, pe)

NOT_VALID = b"assembly is not valid\n"
WRONG_COUNT = b"incorrect number of command line args\n"
ADD_REJECTED = "Der Versanddatensatz wurde abgelehnt: die Auftragsnummer fehlt."
NO_SERVER = "Es konnte keine Verbindung zur Datenbank hergestellt werden: kein Datenbankserver angegeben."


def record(**changes):
    """The nine arguments as Lumeport passes them, with some replaced."""
    values = dict(server="srv\\SQL 1", dbname="eazybusiness", dbuser="sa", dbpass='pa ss"w', kuser="1",
                  id="A-1001", date="05.03.2024", tracking="TRK 1", info="DHL Paket")
    values.update(changes)
    return list(values.values())


def booked(server="srv\\SQL 1", dbname="eazybusiness", dbuser="sa", dbpass='pa ss"w', kuser=1,
           id="A-1001", date="2024-03-05T00:00:00", tracking="TRK 1", info="DHL Paket"):
    """The ledger row the sandbox writes for a record."""
    return [server, dbname, dbuser, dbpass, kuser, id, date, tracking, info]


@pytest.fixture(scope="session")
def libraries(tmp_path_factory):
    if not (MONO and MCS):
        pytest.fail("mono and mcs are needed (tools/install-deps installs them)")
    if not (RUNNER.exists() and SANDBOX.exists()):
        pytest.fail(f"not built: {RUNNER} and {SANDBOX}")
    return Libraries(tmp_path_factory.mktemp("libraries"))


@pytest.fixture
def site(tmp_path, libraries):
    return Site(tmp_path)


@pytest.fixture
def wawi(site):
    """A valid installation under the second Uninstall key."""
    folder = site.install("JTL-Software", SANDBOX)
    site.registry.uninstall_entry(UNINSTALL, "JTL-Wawi", DisplayName="JTL-Wawi",
                                  InstallLocation=f"{folder}/")
    return folder


# --- how runner.exe is built ------------------------------------------------

def test_runner_is_a_32bit_dotnet_program_that_runs_with_its_callers_rights():
    image = pe.Image(RUNNER.read_bytes())
    assert image.machine == pe.IMAGE_FILE_MACHINE_I386
    assert image.clr_flags() & pe.COMIMAGE_FLAGS_32BITREQUIRED
    manifests = image.resources(pe.RT_MANIFEST)
    assert len(manifests) == 1
    levels = [e.attrib for e in ET.fromstring(manifests[0]).iter()
              if e.tag.endswith("}requestedExecutionLevel")]
    assert levels == [{"level": "asInvoker", "uiAccess": "false"}]


# --- finding the installation -----------------------------------------------

@pytest.mark.parametrize("args", [record()[:3], record(), []], ids=["3 args", "9 args", "no args"])
def test_without_installation_the_installation_is_reported_before_the_arguments(site, args):
    site.registry.uninstall_entry(UNINSTALL, "Other", DisplayName="Other Program", InstallLocation="/")
    assert site.run(args) == (1, NOT_VALID)


LOCATION_CASES = {
    # name: (first key's entry values or None, second key's entry values or None, folder used)
    "empty location under the first key": ({"InstallLocation": ""}, {"InstallLocation": "B"}, "B"),
    "no location value under the first key": ({}, {"InstallLocation": "B"}, "B"),
    "blank location under the first key": ({"InstallLocation": "   "}, {"InstallLocation": "B"}, "B"),
    "location that is not text under the first key": ({"InstallLocation": 7}, {"InstallLocation": "B"}, "B"),
    "both keys": ({"InstallLocation": "A"}, {"InstallLocation": "B"}, "A"),
    "only the first key": ({"InstallLocation": "A"}, None, "A"),
    "only the second key": (None, {"InstallLocation": "B"}, "B"),
    "empty location under both keys": ({"InstallLocation": ""}, {"InstallLocation": ""}, None),
}


@pytest.mark.parametrize("first,second,used", LOCATION_CASES.values(), ids=LOCATION_CASES.keys())
def test_install_location_comes_from_the_first_key_that_gives_one(site, first, second, used):
    folders = {name: site.install(name, SANDBOX) for name in "AB"}
    for base, values in ((WOW64_UNINSTALL, first), (UNINSTALL, second)):
        if values is not None:
            values = {k: (f"{folders[v]}/" if v in folders else v) for k, v in values.items()}
            site.registry.uninstall_entry(base, "JTL-Wawi", DisplayName="JTL-Wawi", **values)

    result = site.run(record())

    if used is None:
        assert (result.code, result.out) == (1, NOT_VALID)
        return
    assert (result.code, result.out) == (0, b"")
    for name, folder in folders.items():
        assert ledger(folder) == ([booked()] if name == used else None)


@pytest.mark.parametrize("display_name", [
    "jtl-wawi", "JTL-WAWI", "JTL-Wawi 1.8", "JTL-Wawi ", " JTL-Wawi", "JTL–Wawi",
    ["JTL-Wawi"], b"JTL-Wawi", 1,
], ids=repr)
def test_only_the_exact_text_display_name_marks_the_entry(site, display_name):
    folder = site.install("wawi", SANDBOX)
    site.registry.uninstall_entry(UNINSTALL, "JTL-Wawi", DisplayName=display_name, InstallLocation=f"{folder}/")
    assert site.run(record()) == (1, NOT_VALID)
    assert ledger(folder) is None


def test_first_match_in_the_registrys_order_wins(site):
    names = ["jtl-wawi", "zz wawi copy", "aa wawi", "0 other", "{7f3c2a}"]
    folders = {}
    for name in names:
        folders[name] = site.install(name, SANDBOX)
        display = "Other" if name == "0 other" else "JTL-Wawi"
        site.registry.uninstall_entry(UNINSTALL, name, DisplayName=display, InstallLocation=f"{folders[name]}/")
    # mono lists subkeys in the order the file system reads the key's folder.
    listed = [p.name for p in site.registry.folder(UNINSTALL).iterdir()]
    first = next(n for n in listed if n != "0 other")

    assert site.run(record()) == (0, b"")
    assert {n: ledger(f) for n, f in folders.items()} == {n: ([booked()] if n == first else None) for n in names}


def test_an_entry_that_cannot_be_opened_is_passed_over(site, wawi):
    # mono lists a key folder with capitals but cannot open it: an entry that
    # vanished between listing and opening, as it can on Windows.
    site.registry.uninstall_entry(WOW64_UNINSTALL, "jtl-wawi", DisplayName="JTL-Wawi", InstallLocation="/")
    folder = site.registry.folder(WOW64_UNINSTALL)
    (folder / "jtl-wawi").rename(folder / "JTL-Wawi")

    assert site.run(record()) == (0, b"")
    assert ledger(wawi) == [booked()]


# --- version of the extern library ------------------------------------------

@pytest.mark.parametrize("version,accepted", [
    ("1.1.0.11", True), ("2.0", True), ("1.2", True), ("1.5.55.4", True), ("1.1.1", True),
    ("1.1.0.10", False), ("1.1.0", False), ("1.1", False), ("0.99.99.99", False),
])
def test_the_extern_library_must_be_1_1_0_11_or_newer(site, libraries, version, accepted):
    folder = site.install("wawi", libraries.sandbox(version))
    site.registry.uninstall_entry(UNINSTALL, "JTL-Wawi", DisplayName="JTL-Wawi", InstallLocation=f"{folder}/")

    result = site.run(record())

    if accepted:
        assert (result.code, result.out, ledger(folder)) == (0, b"", [booked()])
    else:
        assert (result.code, result.out, ledger(folder)) == (1, NOT_VALID, None)


@pytest.mark.parametrize("damage,message", [
    ("no library", "JTLwawiExtern.dll not found: {folder}/JTLwawiExtern.dll"),
    ("text file", "cannot read the file version of {folder}/JTLwawiExtern.dll: no version resource"),
    ("no version resource", "cannot read the file version of {folder}/JTLwawiExtern.dll: no version resource"),
    ("version 1.5 beta", 'cannot read the file version of {folder}/JTLwawiExtern.dll: "1.5 beta" is not a dotted version'),
    ("version 1.2.3.4.5", 'cannot read the file version of {folder}/JTLwawiExtern.dll: "1.2.3.4.5" is not a dotted version'),
    ("version 1.-2", 'cannot read the file version of {folder}/JTLwawiExtern.dll: "1.-2" is not a dotted version'),
])
def test_a_library_that_cannot_be_checked_is_named_in_one_line(site, libraries, wawi, damage, message):
    if damage == "no library":
        (wawi / "JTLwawiExtern.dll").unlink()
    elif damage == "text file":
        (wawi / "JTLwawiExtern.dll").write_text("not a library\n")
    elif damage == "no version resource":
        site.install(wawi.name, libraries.with_version_text(None))
    else:
        site.install(wawi.name, libraries.with_version_text(damage.split(" ", 1)[1]))

    # The arguments do not matter: the installation is checked first.
    result = site.run(record()[:2])

    assert (result.code, result.text) == (1, message.format(folder=wawi) + "\n")


# --- arguments ---------------------------------------------------------------

@pytest.mark.parametrize("count", [0, 8, 10])
def test_with_an_installation_exactly_nine_arguments_are_needed(site, wawi, count):
    args = (record() + ["extra"])[:count]
    assert site.run(args) == (1, WRONG_COUNT)
    assert ledger(wawi) is None


@pytest.mark.parametrize("text,key", [
    ("1", 1), (" -7 ", -7), ("+12", 12), ("2147483647", 2147483647), ("-2147483648", -2147483648), ("007", 7),
])
def test_user_key_is_a_32bit_decimal_integer(site, wawi, text, key):
    assert site.run(record(kuser=text)) == (0, b"")
    assert ledger(wawi) == [booked(kuser=key)]


@pytest.mark.parametrize("text", ["2147483648", "-2147483649", "1.5", "", "0x10", "abc", "1 2"])
def test_a_user_key_that_is_no_32bit_integer_is_refused(site, wawi, text):
    quoted = '"' + text + '"'
    assert site.run(record(kuser=text)) == (1, f"invalid user key {quoted}: not a 32-bit integer\n".encode())
    assert ledger(wawi) is None


# The spellings of a shipping date, each read the same under every regional
# setting: None where the tool must refuse it.
DATES = [
    ("05.03.2024", "2024-03-05T00:00:00"),
    ("5.3.2024", "2024-03-05T00:00:00"),
    ("1.7.2023", "2023-07-01T00:00:00"),   # 7 January under English settings, once
    ("05.3.2024", "2024-03-05T00:00:00"),
    (" 31.12.2023 ", "2023-12-31T00:00:00"),
    ("29.02.2024", "2024-02-29T00:00:00"),
    ("05.03.2024 9:05", "2024-03-05T09:05:00"),
    ("05.03.2024 14:30:15", "2024-03-05T14:30:15"),
    ("2024-03-05", "2024-03-05T00:00:00"),
    ("2024-03-05 16:45", "2024-03-05T16:45:00"),
    ("2024-03-05T16:45:10", "2024-03-05T16:45:10"),
    # Spellings that one server would read one way and another another way.
    ("11.07.23", None),
    ("3/5/2024", None),
    ("05/03/2024", None),
    ("2024-3-5", None),
    ("March 5, 2024", None),
    ("5. März 2024", None),
    # No day of the calendar, or no date at all.
    ("31.02.2024", None),
    ("29.02.2023", None),
    ("05.03.2024 25:00", None),
    ("tomorrow", None),
    ("", None),
]


@pytest.mark.parametrize("culture", ["de_DE.UTF-8", "en_US.UTF-8"])
@pytest.mark.parametrize("text,iso", DATES, ids=[repr(d[0]) for d in DATES])
def test_shipping_date_spellings_are_read_alike_under_every_regional_setting(site, wawi, culture,
                                                                             text, iso):
    code, out = site.run(record(date=text), culture=culture)
    if iso is None:
        quoted = '"' + text + '"'
        assert (code, out) == (1, (f"invalid shipping date {quoted}: write it as TT.MM.JJJJ, "
                                   "T.M.JJJJ or JJJJ-MM-TT, optionally followed by a time H:mm "
                                   "or H:mm:ss\n").encode())
        assert ledger(wawi) is None
    else:
        assert (code, out) == (0, b"")
        assert ledger(wawi) == [booked(date=iso)]


# --- writing the record ------------------------------------------------------

def test_a_written_record_reaches_the_erp_with_every_value_unchanged(site, wawi):
    values = dict(server=" srv\\SQL 1 ", dbname="eazy business", dbuser="", dbpass='p"a\\ss "w" ',
                  id=" Auftrag \"Müller\" ", tracking="", info="Größe: 2 Pakete; \u00dcbergabe \u201egut\u201c\t!")

    result = site.run(record(**values))

    assert (result.code, result.out) == (0, b"")
    assert ledger(wawi) == [booked(**values)]


def test_records_of_separate_runs_are_booked_one_each(site, wawi):
    for n in range(3):
        assert site.run(record(id=f"A-{n}")) == (0, b"")
    assert ledger(wawi) == [booked(id=f"A-{n}") for n in range(3)]


@pytest.mark.parametrize("changes,message", [
    ({"id": ""}, ADD_REJECTED),
    ({"server": ""}, NO_SERVER),
])
def test_a_record_the_erp_rejects_gives_its_message_without_a_line_end(site, wawi, changes, message):
    result = site.run(record(**changes))
    assert (result.code, result.text) == (1, message)
    assert ledger(wawi) is None  # Apply, which always opens the ledger, was not called


def test_a_failure_to_apply_gives_its_message(site, wawi):
    (wawi / "ledger.jsonl").mkdir()

    result = site.run(record())

    assert result.code == 1
    assert "ledger.jsonl" in result.text and not result.text.endswith("\n")


@pytest.mark.parametrize("symbol,pattern", [
    ("CTOR_THROWS", r"cannot create the ERP entry object: Lizenz abgelaufen bitte erneuern\n"),
    ("NO_ENTRY_CLASS", r"cannot create the ERP entry object: [^\n]*JTLwawiExtern\.CJTLwawiExtern[^\n]*\n"),
    # An error without a message must not come out as the empty success output.
    ("SILENT_APPLY", r"System\.Exception"),
])
def test_a_library_failure_never_passes_for_success(site, libraries, symbol, pattern):
    folder = site.install("wawi", libraries.faulty(symbol))
    site.registry.uninstall_entry(UNINSTALL, "JTL-Wawi", DisplayName="JTL-Wawi", InstallLocation=f"{folder}/")

    result = site.run(record())

    assert result.code == 1
    assert re.fullmatch(pattern, result.text)


# --- loading the ERP's libraries ----------------------------------------------

@pytest.mark.parametrize("trailing", ["/", ""], ids=["with separator", "without separator"])
def test_libraries_load_from_the_folder_whose_library_was_checked(site, libraries, trailing):
    # The parent folder holds another JTLwawiExtern.dll (an old one) that
    # would book into its own ledger if it were loaded.
    parent = site.install("erp", libraries.sandbox("1.0"))
    folder = site.install("erp/Wawi", SANDBOX)
    site.registry.uninstall_entry(UNINSTALL, "JTL-Wawi", DisplayName="JTL-Wawi",
                                  InstallLocation=f"{folder}{trailing}")

    assert site.run(record()) == (0, b"")
    assert (ledger(folder), ledger(parent)) == ([booked()], None)


# --- an ERP library beside the tool -------------------------------------------

@pytest.mark.parametrize("planted,refused", [
    ("JTLwawiExtern.dll", True),
    ("JTLwawiExtern.exe", True),
    ("JTLwawiExtern/JTLwawiExtern.dll", True),
    ("Helper.dll", True),  # a library of the installation folder
    ("Helper/Helper.exe", True),
    ("Unrelated.dll", False),  # no library the ERP has
    ("JTLwawiExtern.dll.bak", False),
])
@pytest.mark.parametrize("form", ["nine arguments", "rows"])
def test_an_erp_library_in_the_tools_folder_makes_the_installation_invalid(site, wawi, planted, refused, form):
    (wawi / "Helper.dll").write_bytes(b"MZ")
    target = site.runner.parent / planted
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_bytes(SANDBOX.read_bytes())

    if form == "rows":
        code, answers, rest = site.run_rows(SETTINGS, [ROW])
        result = (code, rest if not answers else answers)
        written = (0, [(0, "")])
    else:
        result = tuple(site.run(record()))
        written = (0, b"")

    assert result == ((1, NOT_VALID) if refused else written)
    assert ledger(wawi) == (None if refused else [booked()])


# --- rows on standard input ---------------------------------------------------

SETTINGS = record()[:5]
ROW = record()[5:]

# Rows as (order, date, tracking, info): every kind of text, and each way a
# row can fail in the tool or in the ERP library.
ROW_CASES = [
    ["A-1", "05.03.2024", "TRK 1", "DHL Paket"],
    ["  A 2  ", " 06.03.2024 ", "  ", ""],
    ['A"3"', "07.03.2024 14:30", 'say "hi"', "\\server\\share \\\""],
    ["A-4\nzweite Zeile", "08.03.2024", "TRK\r\n4", "Zeile 1\nZeile 2\n"],
    ["A-5\t", "09.03.2024", "\tTRK\t5", "a\tb"],
    ["Müller-6", "10.03.2024", "Größe", "Übergabe \u201egut\u201c \u2713 \U0001F4E6"],
    ["A-7", "", "TRK 7", "empty date"],
    ["A-8", "31.02.2024", "TRK 8", "no date"],
    ["", "11.03.2024", "TRK 9", "no order: the library throws in Add"],
    ["A-10", "12.03.2024", "0:,3:abc,", "framing-like text"],
    ["A-11", "13.03.2024", "", ""],
]


def test_rows_give_the_answers_and_the_ledger_of_the_nine_argument_form(tmp_path, libraries):
    sites = {}
    for form in ("args", "rows"):
        sites[form] = Site(tmp_path / form)
        folder = sites[form].install("wawi", SANDBOX)
        sites[form].registry.uninstall_entry(UNINSTALL, "JTL-Wawi", DisplayName="JTL-Wawi",
                                             InstallLocation=f"{folder}/")

    one_by_one = [tuple(sites["args"].run(SETTINGS + row)) for row in ROW_CASES]
    code, answers, rest = sites["rows"].run_rows(SETTINGS, ROW_CASES)

    assert (code, rest) == (0, b"")
    assert [(c, t.encode()) for c, t in answers] == one_by_one
    assert [c for c, _ in answers] == [0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0]
    assert ledger(sites["rows"].folder / "wawi") == ledger(sites["args"].folder / "wawi")
    assert len(ledger(sites["rows"].folder / "wawi")) == 8


@pytest.mark.parametrize("variant", ["CTOR_THROWS", "NO_ENTRY_CLASS", "SILENT_APPLY"])
def test_a_failing_library_fails_each_row_as_with_nine_arguments(site, libraries, variant):
    folder = site.install("wawi", libraries.faulty(variant))
    site.registry.uninstall_entry(UNINSTALL, "JTL-Wawi", DisplayName="JTL-Wawi", InstallLocation=f"{folder}/")
    alone = site.run(record())

    code, answers, rest = site.run_rows(SETTINGS, [ROW, ROW])

    assert (code, rest) == (0, b"")
    assert answers == [(alone.code, alone.text)] * 2


@pytest.mark.parametrize("settings,answer", [
    (record(kuser="x")[:5], (1, 'invalid user key "x": not a 32-bit integer\n')),
    # The importer cannot be opened with these settings: the ERP cannot be
    # reached, which is no refusal of the row.
    (record(server="")[:5], (2, NO_SERVER)),
], ids=["refused", "cannot be opened"])
def test_settings_the_erp_cannot_use_fail_every_row(site, wawi, settings, answer):
    code, answers, rest = site.run_rows(settings, [ROW, ROW])
    assert (code, answers, rest) == (0, [answer] * 2, b"")
    assert ledger(wawi) is None


def test_without_installation_the_rows_form_answers_nothing(site):
    code, answers, rest = site.run_rows(SETTINGS, [ROW])
    assert (code, answers, rest) == (1, [], NOT_VALID)


@pytest.mark.parametrize("data,out", [
    (b"", b""),
    (b"".join(map(field, SETTINGS)), b""),
    # Lumeport ended before it let the row be written: the row stays unwritten.
    (b"".join(map(field, SETTINGS + ROW)), field(READ_WORD)),
], ids=["nothing", "settings only", "a row without its go-ahead"])
def test_the_end_of_the_input_before_a_row_is_let_through_ends_the_tool_quietly(site, wawi, data, out):
    assert site.run([ROWS_MARKER], stdin=data) == (0, out)
    assert ledger(wawi) is None


def test_anything_but_the_go_ahead_after_a_row_writes_nothing(site, wawi):
    result = site.run([ROWS_MARKER], stdin=b"".join(map(field, SETTINGS + ROW)) + field("yes"))
    assert result.code == 1
    assert result.out == field(READ_WORD) + (
        b'cannot read the rows on standard input: the record was followed by "yes" instead of '
        b'"write" or "open"\n')
    assert ledger(wawi) is None


OPEN_WORD = "open"
WRONG_LOGIN = 'Es konnte keine Verbindung zur Datenbank hergestellt werden: Anmeldung fehlgeschlagen für Benutzer "sa".'


def exchange(site, settings, requests):
    """Runs the rows form with `requests`: (row, go-ahead) pairs. Gives the
    exit code, the answers as (code, text) pairs and what followed them."""
    data = b"".join(map(field, settings)) + b"".join(
        b"".join(map(field, row)) + field(word) for row, word in requests)
    result = site.run([ROWS_MARKER], stdin=data)
    found, rest = fields(result.out)
    assert found[::3] == [READ_WORD] * len(found[::3]), found
    return result.code, [(int(found[i + 1]), found[i + 2]) for i in range(0, len(found) - 2, 3)], rest


# "open" instead of the go-ahead: the ERP's importer opened with the
# settings and let go, nothing added; each case also writes a row after it
# in the same process, which must then be the only record.
@pytest.mark.parametrize("settings,password_file,answer", [
    (SETTINGS, None, (0, "")),
    (SETTINGS, 'pa ss"w\n', (0, "")),
    (record(dbpass="falsch")[:5], 'pa ss"w', (2, WRONG_LOGIN)),
    (record(server="")[:5], None, (2, NO_SERVER)),
    (record(kuser="x")[:5], None, (1, 'invalid user key "x": not a 32-bit integer\n')),
], ids=["opens", "the password the database takes", "a wrong password", "no server", "bad user key"])
def test_open_tries_the_connection_and_adds_no_record(site, wawi, settings, password_file, answer):
    if password_file is not None:
        (wawi / "password").write_text(password_file, encoding="utf-8")
    code, answers, rest = exchange(site, settings, [(["", "", "", ""], OPEN_WORD)])
    assert (code, answers, rest) == (0, [answer], b"")
    assert ledger(wawi) is None

    code, answers, rest = exchange(site, settings, [(ROW, OPEN_WORD), (ROW, WRITE_WORD)])
    assert (code, rest) == (0, b"")
    assert answers[0] == answer
    written = answers[1][0] == 0
    assert written == (answer[0] == 0)
    assert ledger(wawi) == ([booked(dbpass=settings[3])] if written else None)


@pytest.mark.parametrize("variant", ["CTOR_THROWS", "NO_ENTRY_CLASS"])
def test_open_with_a_library_that_fails_gives_the_answer_a_row_would(site, libraries, variant):
    folder = site.install("wawi", libraries.faulty(variant))
    site.registry.uninstall_entry(UNINSTALL, "JTL-Wawi", DisplayName="JTL-Wawi", InstallLocation=f"{folder}/")
    _, [row_answer], _ = site.run_rows(SETTINGS, [ROW])
    code, answers, rest = exchange(site, SETTINGS, [(ROW, OPEN_WORD)])
    assert (code, answers, rest) == (0, [row_answer], b"")


def test_open_without_installation_is_answered_like_a_row(site):
    assert site.run([ROWS_MARKER], stdin=b"".join(map(field, SETTINGS + ROW)) + field(OPEN_WORD)) \
        == (1, NOT_VALID)


GOOD = b"".join(map(field, SETTINGS)) + b"".join(map(field, ROW)) + field(WRITE_WORD)
ANSWERED = field(READ_WORD) + field("0") + field("")

@pytest.mark.parametrize("tail", [
    b"6:A-1001,",                    # the input ends inside a row
    b"6:A-1001",                     # ... inside a field
    b"x:abc,",                       # no length
    b"06:A-1001,",                   # a leading zero
    b"3:abcd,",                      # the length does not fit
    b"1234567890:",                  # more than nine digits
    b"2:\xff\xfe,",                  # not UTF-8
], ids=repr)
def test_input_that_is_no_field_ends_the_tool_after_the_rows_before_it(site, wawi, tail):
    result = site.run([ROWS_MARKER], stdin=GOOD + tail)
    assert result.code == 1
    assert result.out.startswith(ANSWERED)
    assert result.out[len(ANSWERED):].startswith(b"cannot read the rows on standard input: ")
    assert result.out.endswith(b"\n") and result.out.count(b"\n") == 1
    assert ledger(wawi) == [booked()]


def test_a_marker_with_more_arguments_is_the_wrong_number_of_arguments(site, wawi):
    assert site.run([ROWS_MARKER, "x"]) == (1, WRONG_COUNT)
