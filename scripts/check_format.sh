#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it
# (the tree's .clang-format); prints the files. Only checks, never rewrites:
# `git ls-files '*.cpp' '*.h' | xargs clang-format -i` formats them.
# Should clang-format itself fail (it reports unformatted files as warnings
# and still succeeds), its own messages are shown.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
output=$(git ls-files -z '*.cpp' '*.h' | xargs -0 -n 64 -P "$(nproc)" clang-format --dry-run 2>&1) || status=$?
pattern='^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*'
if [ "$status" -ne 0 ]; then
  grep -v -e "$pattern" -e '^ ' -e '^\s*^' <<<"$output" | head -40 || true
  echo "clang-format failed (xargs exit status $status)." >&2
  exit 1
fi
unformatted=$(sed -n "s/$pattern/\1/p" <<<"$output" | sort -u)
if [ -n "$unformatted" ]; then
  echo "These files are not formatted (run clang-format -i on them):"
  echo "$unformatted"
  exit 1
fi
