#!/usr/bin/env python3
"""Shares of a profile's samples that go to allocating, freeing value trees
and first touches of fresh pages, from `perf script` output of a recording
with call graphs (`perf record --call-graph dwarf`).

    perf script -i perf.data | perf_buckets.py --scope 'vault_graph::open'

Only samples whose call chain holds a frame matching --scope (all of them
without it) and none matching --exclude count; --during keeps the samples of
every thread from the first to the last one with a matching frame. Each
sample counts once in every chain bucket its chain matches; the innermost
frame buckets look at the innermost frame only. The allocator's and the page
clearing's samples are also split by the work they serve (the first context
whose pattern a frame of the chain matches).
"""

import argparse
import re
import sys
from collections import Counter

# Innermost-frame buckets, first match wins.
SELF_BUCKETS = [
    ("kernel: clearing pages", re.compile(r"clear_page|clear_user|clear_huge_page|folio_zero|zero_user")),
    ("kernel: other", re.compile(r"\[kernel\.kallsyms\]")),
    ("allocator", re.compile(r"\b(mi_\w+|_mi_\w+|operator new|operator delete|malloc|calloc|realloc|free|"
                             r"__libc_free|cfree)\b|libmimalloc")),
    ("memcpy/memmove/memset", re.compile(r"__mem(cpy|move|set)\w*|\bmem(cpy|move|set)\b")),
]

# Whole-chain buckets: a sample counts when any frame matches.
CHAIN_BUCKETS = [
    ("page faults (kernel, any)", re.compile(r"asm_exc_page_fault|exc_page_fault|do_user_addr_fault")),
    ("freeing value trees", re.compile(r"vardle::Json::destroy|vardle::JsonObject::~JsonObject|"
                                       r"json_detail::(Object|Array|String)Rep::~")),
    ("parsing (strict reader)", re.compile(r"vardle::json_reader::|json_reader\.cpp|\(anonymous namespace\)::Parser::")),
]


# What the allocator's and the page clearing's samples serve, first match wins.
CONTEXTS = [
    ("freeing value trees", re.compile(r"vardle::Json::destroy|vardle::JsonObject::~JsonObject")),
    ("parsing", re.compile(r"json_reader")),
    ("chain resolution", re.compile(r"vardle::chain::")),
    ("accepting and sharing", re.compile(r"snapshot_blocks|acceptTransaction|shared_texts")),
    ("validation and contract", re.compile(r"vardle::validation::|contract_schema")),
    ("canonical text and hashes", re.compile(r"vardle::canonical::")),
    ("verified cache", re.compile(r"verified_cache|VerifiedCache|lean_shards")),
    ("file reads", re.compile(r"readInto|readCappedRegularFile|readRegularFile")),
]
SPLIT_BUCKETS = ("allocator", "kernel: clearing pages")


def context_of(frames):
    for name, pattern in CONTEXTS:
        if any(pattern.search(f) for f in frames):
            return name
    return "other"


HEADER_TIME = re.compile(r"\s(\d+\.\d+):")


def samples(lines):
    """Yields each sample's time and frames (innermost first) as
    'symbol (dso)' texts."""
    frames = []
    time = None
    in_sample = False
    for line in lines:
        if not line.strip():
            if in_sample:
                yield time, frames
            frames, in_sample = [], False
            continue
        if line[0] in " \t":
            if in_sample:
                parts = line.strip().split(None, 1)
                frames.append(parts[1] if len(parts) > 1 else parts[0])
        else:
            if in_sample:
                yield time, frames
            found = HEADER_TIME.search(line)
            time = float(found.group(1)) if found else None
            frames, in_sample = [], True
    if in_sample:
        yield time, frames


def window(all_samples, pattern):
    """The samples from the first to the last one whose chain matches
    `pattern` (any thread), so that the other threads of that stretch count
    too."""
    kept = list(all_samples)
    times = [t for t, frames in kept if t is not None and any(pattern.search(f) for f in frames)]
    if not times:
        return []
    first, last = min(times), max(times)
    return [(t, frames) for t, frames in kept if t is not None and first <= t <= last]


def classify(frames):
    """Returns the self bucket and the set of chain buckets of one sample."""
    leaf = frames[0] if frames else ""
    self_bucket = "rest"
    for name, pattern in SELF_BUCKETS:
        if pattern.search(leaf):
            self_bucket = name
            break
    chain = {name for name, pattern in CHAIN_BUCKETS if any(pattern.search(f) for f in frames)}
    return self_bucket, chain


def tally(lines, scope=None, exclude=None, during=None):
    scope_pattern = re.compile(scope) if scope else None
    exclude_pattern = re.compile(exclude) if exclude else None
    chosen = window(samples(lines), re.compile(during)) if during else samples(lines)
    total = 0
    own = Counter()
    chains = Counter()
    crossed = Counter()
    contexts = Counter()
    for _, frames in chosen:
        if scope_pattern and not any(scope_pattern.search(f) for f in frames):
            continue
        if exclude_pattern and any(exclude_pattern.search(f) for f in frames):
            continue
        total += 1
        self_bucket, chain = classify(frames)
        own[self_bucket] += 1
        if self_bucket in SPLIT_BUCKETS:
            contexts[(self_bucket, context_of(frames))] += 1
        for name in chain:
            chains[name] += 1
            crossed[(name, self_bucket)] += 1
    return total, own, chains, crossed, contexts


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scope", help="regular expression a frame of a counted sample matches")
    parser.add_argument("--exclude", help="regular expression no frame of a counted sample matches")
    parser.add_argument("--during", help="regular expression of a frame: only samples from the first to the "
                        "last sample (of any thread) whose chain matches it count")
    args = parser.parse_args()
    total, own, chains, crossed, contexts = tally(sys.stdin, args.scope, args.exclude, args.during)
    if total == 0:
        print("no samples in scope")
        return 1
    print(f"samples in scope: {total}")
    print("innermost frame (and what the allocator and the page clearing serve):")
    for name, count in own.most_common():
        print(f"  {100.0 * count / total:5.1f} %  {name}")
        for (bucket, context), n in contexts.most_common():
            if bucket == name:
                print(f"      {100.0 * n / total:5.1f} %  {context}")
    print("anywhere in the chain (and its innermost-frame split):")
    for name, count in chains.most_common():
        print(f"  {100.0 * count / total:5.1f} %  {name}")
        for (chain_name, self_bucket), n in sorted(crossed.items(), key=lambda item: -item[1]):
            if chain_name == name:
                print(f"      {100.0 * n / total:5.1f} %  {self_bucket}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
