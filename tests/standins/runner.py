#!/usr/bin/env python3
"""A recording stand-in for the ERP write tool at .tmp/runner.exe.

Appends its arguments as one JSON line to $STANDIN_RECORD. Rejects (prints a
message, exit 1) rows whose order reference is listed in $STANDIN_REJECT
(comma-separated); $STANDIN_SLEEP seconds are slept first, and start and end
times are recorded to $STANDIN_RECORD.times when set.
"""
import json
import os
import sys
import time

args = sys.argv[1:]
record = os.environ.get("STANDIN_RECORD")
start = time.time()
time.sleep(float(os.environ.get("STANDIN_SLEEP", "0")))
if record:
    with open(record, "a", encoding="utf-8") as f:
        f.write(json.dumps(args, ensure_ascii=False) + "\n")
    with open(record + ".times", "a") as f:
        f.write(f"{start} {time.time()}\n")
rejected = [r for r in os.environ.get("STANDIN_REJECT", "").split(",") if r]
if len(args) > 5 and args[5] in rejected:
    sys.stdout.write(f"Auftrag {args[5]} nicht gefunden")
    sys.exit(1)
sys.exit(int(os.environ.get("STANDIN_EXIT", "0")))
