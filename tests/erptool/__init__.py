"""Helpers for running the ERP write tool (runner.exe) for real under mono:
a private registry with Uninstall entries, ERP installation folders holding a
JTLwawiExtern.dll, and builds of library variants from the sources."""
from .registry import Registry, UNINSTALL, WOW64_UNINSTALL
from .site import (Site, Libraries, MONO, MCS, RUNNER, SANDBOX, ROWS_MARKER, READ_WORD, WRITE_WORD, ledger,
                   field, fields)
from . import pe

__all__ = ["Registry", "UNINSTALL", "WOW64_UNINSTALL", "Site", "Libraries", "MONO", "MCS", "RUNNER", "SANDBOX", "ROWS_MARKER", "READ_WORD", "WRITE_WORD", "ledger", "field", "fields", "pe"]
