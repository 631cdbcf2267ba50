#!/usr/bin/env python3
"""Reads what one bench mode run wrote to standard error and prints its figures.

    python3 scripts/bench_results.py MODE LOG [READY_MS]

MODE is the VD_BENCH value ("start", "idle", "background", "interact"), LOG
the file of the program's standard error, READY_MS the milliseconds until
"VD_BENCH ready" as the bench script measured them. Prints "start ready_ms
<n>" for "start", "idle ready" for "idle", and for a measuring mode one line
"<mode> <list> p50 <n> p95 <n> max <n>" per non-empty list of its result
(plus "<mode> load <name> load_ms <n|null>" for "background"). Exits 1 with
the reason on standard error when a line is missing, malformed or an error
line was written.
"""
import json
import sys

RESULT_KEYS = {
    "interact": ["palette_us", "open_document_us", "open_long_document_us"],
    "background": ["load", "load_ms", "save_us", "search_us", "slow_frames_ms"],
}
PREFIX = "VD_BENCH"
RESULT = "VD_BENCH result "


class Malformed(Exception):
    pass


def bench_lines(text):
    lines = [line for line in text.splitlines() if line.startswith(PREFIX)]
    for line in lines:
        if line.startswith("VD_BENCH error"):
            raise Malformed(line)
    return lines


def integers(key, value):
    if not isinstance(value, list) or any(type(v) is not int for v in value):
        raise Malformed(f"{key} is not a list of integers")
    return value


def result_of(mode, lines):
    results = [line for line in lines if line.startswith(RESULT)]
    if len(results) != 1:
        raise Malformed(f"{len(results)} result lines")
    try:
        pairs = json.loads(results[0][len(RESULT):], object_pairs_hook=list)
    except json.JSONDecodeError as error:
        raise Malformed(f"result is no JSON: {error}")
    if not isinstance(pairs, list) or [key for key, _ in pairs] != RESULT_KEYS[mode]:
        raise Malformed(f"result keys are not {RESULT_KEYS[mode]}")
    result = dict(pairs)
    for key in RESULT_KEYS[mode]:
        if key.endswith("_us") or (key.endswith("_ms") and key != "load_ms"):
            integers(key, result[key])
    if mode == "background":
        if not isinstance(result["load"], str):
            raise Malformed("load is not a text")
        if result["load_ms"] is not None and type(result["load_ms"]) is not int:
            raise Malformed("load_ms is neither an integer nor null")
    return result


def pick(ordered, q):
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def figures(mode, text, ready_ms=None):
    """The printed lines of a run; raises Malformed."""
    lines = bench_lines(text)
    if "VD_BENCH ready" not in lines:
        raise Malformed("no VD_BENCH ready line")
    if mode == "start":
        if lines != ["VD_BENCH ready"]:
            raise Malformed("start wrote more than VD_BENCH ready")
        return [f"start ready_ms {ready_ms}"]
    if mode == "idle":
        if "VD_BENCH idle" not in lines:
            raise Malformed("no VD_BENCH idle line")
        return ["idle ready"]
    if mode not in RESULT_KEYS:
        raise Malformed(f"unknown mode {mode}")
    if mode == "background" and "VD_BENCH load-start" not in lines:
        raise Malformed("no VD_BENCH load-start line")
    result = result_of(mode, lines)
    printed = []
    if mode == "background":
        load_ms = "null" if result["load_ms"] is None else result["load_ms"]
        printed.append(f"background load {result['load'] or '-'} load_ms {load_ms}")
    for key in RESULT_KEYS[mode]:
        values = result[key]
        if isinstance(values, list) and values:
            ordered = sorted(values)
            printed.append(f"{mode} {key} p50 {pick(ordered, 0.5)} p95 {pick(ordered, 0.95)} max {ordered[-1]}")
    return printed


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    mode, log = argv[1], argv[2]
    ready_ms = argv[3] if len(argv) == 4 else None
    try:
        with open(log, encoding="utf-8", errors="replace") as file:
            text = file.read()
        for line in figures(mode, text, ready_ms):
            print(line)
    except (Malformed, OSError) as error:
        print(f"{mode} failed: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
