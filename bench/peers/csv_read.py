"""The CSV peer in Python: reads the whole file with the csv module and keeps
every record; prints the seconds the read took.
    csv_read.py FILE"""
import csv
import sys
import time

start = time.perf_counter()
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    records = list(csv.reader(f, delimiter=";"))
elapsed = time.perf_counter() - start
print(f"{elapsed:.6f} {len(records)}")
