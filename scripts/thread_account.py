#!/usr/bin/env python3
"""Where a program's processor time goes, thread by thread, until a line.

    python3 scripts/thread_account.py [--cores 8,9] [--line usable] [--bin MS]
        [--env NAME=VALUE ...] -- PROGRAM [ARGUMENT ...]

Starts PROGRAM pinned to the given cores (taskset) and, until it writes the
line (standard output or standard error; "usable" unless told), reads every
thread's scheduler account (/proc/PID/task/TID/schedstat: time on a
processor and time spent runnable but waiting for one) about once a
millisecond. Run it on a core of its own, away from the measured ones:

    taskset -c 7 python3 scripts/thread_account.py --env VD_OPEN_TIMING=1 \\
        -- build/bench/apps/desktop/linux/qavro VAULT --exit-when-usable

Prints the lines the program wrote, each stamped with its arrival
(milliseconds from the start); the milliseconds to the awaited line; one
line per thread with its name, processor time, runnable wait and the span
in which it was seen; the sum; and with --bin MS how busy the cores were in
each MS-millisecond bin, and which threads ran in it. A thread that lived
less than a millisecond may be missed; its time is then in no line. Exits 1
when the program ended without the line.
"""
import argparse
import collections
import os
import select
import subprocess
import sys
import time


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cores", default="8,9")
    parser.add_argument("--line", default="usable")
    parser.add_argument("--bin", type=int, default=0)
    parser.add_argument("--env", action="append", default=[])
    parser.add_argument("command", nargs=argparse.REMAINDER)
    given = parser.parse_args()
    if given.command and given.command[0] == "--":
        given.command = given.command[1:]
    if not given.command:
        parser.error("no program given")
    return given


class Account:
    """The last scheduler account seen of every thread, and its history."""

    def __init__(self, pid):
        self.tasks = f"/proc/{pid}/task"
        self.threads = {}  # tid -> [name, run ns, wait ns, first ms, last ms]
        self.history = []  # (ms, tid, run ns)

    def read(self, ms):
        try:
            tids = os.listdir(self.tasks)
        except OSError:
            return
        for tid in tids:
            try:
                with open(f"{self.tasks}/{tid}/schedstat") as stat:
                    run, wait, _ = stat.read().split()
                with open(f"{self.tasks}/{tid}/comm") as comm:
                    name = comm.read().strip()
            except (OSError, ValueError):
                continue
            self.history.append((ms, tid, int(run)))
            seen = self.threads.get(tid)
            if seen is None:
                self.threads[tid] = [name, int(run), int(wait), ms, ms]
            else:
                seen[0:3] = [name, int(run), int(wait)]
                seen[4] = ms


def main():
    given = arguments()
    environment = dict(os.environ)
    for setting in given.env:
        name, _, value = setting.partition("=")
        environment[name] = value
    start = time.monotonic()
    child = subprocess.Popen(["taskset", "-c", given.cores] + given.command, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=environment)
    since = lambda: (time.monotonic() - start) * 1000
    pipes = [child.stdout.fileno(), child.stderr.fileno()]
    for pipe in pipes:
        os.set_blocking(pipe, False)
    pending = {pipe: b"" for pipe in pipes}
    account = Account(child.pid)
    lines = []
    arrived = None
    while arrived is None and pipes:
        account.read(since())
        ready, _, _ = select.select(pipes, [], [], 0.001)
        for pipe in ready:
            chunk = os.read(pipe, 65536)
            if not chunk:
                pipes.remove(pipe)
                continue
            pending[pipe] += chunk
            while b"\n" in pending[pipe]:
                line, pending[pipe] = pending[pipe].split(b"\n", 1)
                text = line.decode(errors="replace")
                lines.append((since(), text))
                if text.strip() == given.line and arrived is None:
                    arrived = since()
    account.read(since())
    child.kill()
    child.wait()
    for ms, text in lines:
        print(f"[{ms:6.0f}] {text}")
    if arrived is None:
        print(f"the program ended without the line {given.line!r}", file=sys.stderr)
        return 1
    print(f"{given.line}_ms {arrived:.0f}")
    total = 0
    for tid, (name, run, wait, first, last) in sorted(account.threads.items(), key=lambda item: -item[1][1]):
        total += run
        print(f"{name:16s} {tid:>7s}  cpu {run / 1e6:7.1f} ms  runnable wait {wait / 1e6:6.1f} ms"
              f"  seen {first:5.0f}-{last:5.0f} ms")
    print(f"total cpu {total / 1e6:.1f} ms in {len(account.threads)} threads")
    if given.bin > 0:
        cores = len(given.cores.split(",")) if "-" not in given.cores else 1
        earlier = {}
        bins = collections.defaultdict(lambda: collections.defaultdict(float))
        for ms, tid, run in account.history:
            bins[int(ms // given.bin)][account.threads[tid][0]] += (run - earlier.get(tid, 0)) / 1e6
            earlier[tid] = run
        for index in sorted(bins):
            row = bins[index]
            busy = sum(row.values()) / (cores * given.bin)
            names = " ".join(f"{name}={ms:.0f}" for name, ms in sorted(row.items(), key=lambda item: -item[1])
                             if ms >= 1)
            print(f"{index * given.bin:5d} ms  busy {busy:4.2f}  {names}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
