#!/usr/bin/env python3
"""Prints every skipped test case of the last ctest run with its reason.

Usage: list_skipped_tests.py <build folder>
Reads <build folder>/Testing/Temporary/LastTest.log, where ctest keeps the
output of every test it ran, and finds the cases GoogleTest reported as
skipped.
"""
import pathlib
import re
import sys

log = pathlib.Path(sys.argv[1]) / "Testing" / "Temporary" / "LastTest.log"
if not log.exists():
    sys.exit(0)

case = re.compile(r"^\[ RUN      \] (\S+)\n(.*?)^\[  SKIPPED \] \1 \(", re.S | re.M)
skipped = {}
for match in case.finditer(log.read_text(errors="replace")):
    body = match.group(2)
    reason = body.split(": Skipped\n", 1)[1].strip() if ": Skipped\n" in body else "(no reason given)"
    skipped[match.group(1)] = reason or "(no reason given)"

if skipped:
    print(f"{len(skipped)} skipped test case(s):")
    for name, reason in sorted(skipped.items()):
        print(f"  {name}: {reason}")
