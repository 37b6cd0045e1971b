#!/usr/bin/env python3
"""Writes the Win32 resource file (.res) of runner.exe for mono's mcs.

usage: win32res.py ASSEMBLYINFO.cs APP.manifest OUTPUT.res

csc.exe embeds a manifest (-win32manifest) and makes the version resource
from the assembly attributes by itself; mcs does neither and only takes a
finished .res file (-win32res). This script builds that file: the version
resource from the attributes of ASSEMBLYINFO.cs and the manifest, so both
compilers give runner.exe the same version texts and the same manifest.
"""
import re
import struct
import sys

RT_VERSION = 16
RT_MANIFEST = 24
LANG_NEUTRAL = 0
MOVEABLE_PURE = 0x0030
CODEPAGE_UNICODE = 1200


def attributes(source):
    found = {}
    for name, value in re.findall(r'\[assembly:\s*Assembly(\w+)\(\s*"((?:[^"\\]|\\.)*)"\s*\)\]', source):
        found[name] = value.replace('\\"', '"').replace("\\\\", "\\")
    return found


def version_numbers(text):
    parts = [int(p) for p in text.split(".")]
    if not 1 <= len(parts) <= 4 or any(p < 0 or p > 0xFFFF for p in parts):
        raise ValueError("not a Windows version: %r" % text)
    return (parts + [0, 0, 0])[:4]


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def utf16z(text):
    return (text + "\0").encode("utf-16-le")


def block(key, value=b"", text=False, children=()):
    """One VS_VERSIONINFO block: length, value length (characters for text),
    type, key, value, then the children, each on a 32-bit boundary."""
    data = struct.pack("<HHH", 0, 0, 1 if text else 0) + utf16z(key)
    data = pad4(data)
    if value:
        data += value
    for child in children:
        data = pad4(data) + child
    value_length = len(value) // 2 if text else len(value)
    return struct.pack("<HH", len(data), value_length) + data[4:]


def version_resource(strings, file_version, product_version):
    """RT_VERSION data: the fixed part with the numeric versions, and one
    language-neutral Unicode string table with `strings` (name, text)."""
    fv = version_numbers(file_version)
    pv = version_numbers(product_version)
    fixed = struct.pack(
        "<13I",
        0xFEEF04BD, 0x00010000,
        (fv[0] << 16) | fv[1], (fv[2] << 16) | fv[3],
        (pv[0] << 16) | pv[1], (pv[2] << 16) | pv[3],
        0x3F, 0,          # file flags mask, flags
        0x00000004,       # VOS__WINDOWS32
        0x00000001,       # VFT_APP
        0, 0, 0)
    table = block("%04x%04x" % (LANG_NEUTRAL, CODEPAGE_UNICODE), children=[
        block(name, utf16z(value), text=True) for name, value in strings])
    string_info = block("StringFileInfo", text=True, children=[table])
    translation = block("Translation", struct.pack("<HH", LANG_NEUTRAL, CODEPAGE_UNICODE))
    var_info = block("VarFileInfo", text=True, children=[translation])
    return block("VS_VERSION_INFO", fixed, children=[var_info, string_info])


def runner_version_resource(attrs):
    file_version = attrs.get("FileVersion") or attrs["Version"]
    product_version = attrs.get("InformationalVersion") or file_version
    strings = [
        ("Comments", attrs.get("Description", "")),
        ("CompanyName", attrs.get("Company", "")),
        ("FileDescription", attrs.get("Title", "")),
        ("FileVersion", file_version),
        ("InternalName", "runner.exe"),
        ("LegalCopyright", attrs.get("Copyright", "")),
        ("OriginalFilename", "runner.exe"),
        ("ProductName", attrs.get("Product", "")),
        ("ProductVersion", product_version),
        ("Assembly Version", attrs.get("Version", "")),
    ]
    return version_resource(strings, file_version, product_version)


def res_entry(type_id, name_id, data, lang=LANG_NEUTRAL, flags=MOVEABLE_PURE):
    header = struct.pack("<HHHH", 0xFFFF, type_id, 0xFFFF, name_id)
    header += struct.pack("<IHHII", 0, flags, lang, 0, 0)
    return pad4(struct.pack("<II", len(data), 8 + len(header)) + header + data)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[2])
    info_path, manifest_path, out_path = sys.argv[1:]
    with open(info_path, encoding="utf-8") as f:
        attrs = attributes(f.read())
    with open(manifest_path, "rb") as f:
        manifest = f.read()
    out = res_entry(0, 0, b"", flags=0)  # the empty entry that opens every .res file
    out += res_entry(RT_VERSION, 1, runner_version_resource(attrs))
    out += res_entry(RT_MANIFEST, 1, manifest)
    with open(out_path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
