#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it
# (the tree's .clang-format); prints the files. Only checks, never rewrites:
# `git ls-files '*.cpp' '*.h' | xargs clang-format -i` formats them.
set -euo pipefail
cd "$(dirname "$0")/.."
unformatted=$(git ls-files -z '*.cpp' '*.h' | xargs -0 -n 64 -P "$(nproc)" clang-format --dry-run 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$unformatted" ]; then
  echo "These files are not formatted (run clang-format -i on them):"
  echo "$unformatted"
  exit 1
fi
