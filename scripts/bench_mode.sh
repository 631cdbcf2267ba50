#!/usr/bin/env bash
# Runs the program's bench mode on a generated vault and prints what it
# measured. Every mode runs on a fresh copy of the vault in a temporary
# folder that carries the marker file ".qavro-bench-vault": bench mode types
# into the vault it runs on and refuses any vault without that marker.
#
#   bash scripts/bench_mode.sh [MODE...]
#
#   modes: start (default), idle, interact, background (no load),
#          background-pack, background-import (VD_BENCH_LOAD "pack"/"import")
#
#   QAVRO_PROGRAM          the qavro program (default: the test tree's)
#   QAVRO_VAULT_GENERATOR  qavro-vault-generator (default: the test tree's)
#   QAVRO_BENCH_VAULT      a vault to copy instead of generating one
#   QAVRO_BENCH_DOCUMENTS  documents of the generated vault (default 10000)
#   QAVRO_BENCH_CACHE      where generated vaults are kept (build/bench-mode)
#   QAVRO_BENCH_IMPORT_DIR the folder that "background-import" imports
#   QAVRO_BENCH_SETTLE_MS  the wait after "VD_BENCH ready" (default 20000)
#   QAVRO_BENCH_TIMEOUT    seconds a mode may take (default 600)
#   QAVRO_BENCH_PLATFORM   "offscreen": Qt's offscreen platform instead of a
#                          virtual X display of xvfb-run (as the road tests run)
#
# Each mode prints its figures (scripts/bench_results.py): "start ready_ms
# <n>", "idle ready", or per list of a result "<mode> <list> p50 <n> p95 <n>
# max <n>" ("background load <name> load_ms <n>" first). A missing or
# malformed line fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

program="${QAVRO_PROGRAM:-$PWD/build/test/apps/desktop/linux/qavro}"
generator="${QAVRO_VAULT_GENERATOR:-$PWD/build/test/tools/qavro-vault-generator}"
documents="${QAVRO_BENCH_DOCUMENTS:-10000}"
limit="${QAVRO_BENCH_TIMEOUT:-600}"
cache="${QAVRO_BENCH_CACHE:-$PWD/build/bench-mode}"
results="$PWD/scripts/bench_results.py"
modes=("$@")
[ ${#modes[@]} -eq 0 ] && modes=(start)
for mode in "${modes[@]}"; do
  case "$mode" in
    start | idle | interact | background | background-pack | background-import) ;;
    *)
      echo "unknown mode $mode" >&2
      exit 2
      ;;
  esac
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The generated vault is made once per size and kept (a marker file tells a
# whole one from an interrupted one); every run copies it.
if [ -z "${QAVRO_BENCH_VAULT:-}" ]; then
  QAVRO_BENCH_VAULT="$cache/vault-d$documents"
  if [ ! -f "$cache/vault-d$documents.complete" ]; then
    rm -rf "$QAVRO_BENCH_VAULT" "$cache/device-d$documents"
    mkdir -p "$cache"
    "$generator" --output "$QAVRO_BENCH_VAULT" --device "$cache/device-d$documents" --documents "$documents" \
      > /dev/null 2>&1
    touch "$cache/vault-d$documents.complete"
  fi
fi
cp -a "$QAVRO_BENCH_VAULT" "$work/source"
printf 'bench copy\n' > "$work/source/.qavro-bench-vault"
export VD_BENCH_SETTLE_MS="${QAVRO_BENCH_SETTLE_MS:-20000}"

# The line that ends a mode's run.
final_line() {
  case "$1" in
    start) echo '^VD_BENCH \(ready\|error\)' ;;
    idle) echo '^VD_BENCH \(idle\|error\)' ;;
    *) echo '^VD_BENCH \(result\|error\)' ;;
  esac
}

# How the program runs: on a virtual X display of its own, or offscreen.
if [ "${QAVRO_BENCH_PLATFORM:-}" = offscreen ]; then
  launch=(env QT_QPA_PLATFORM=offscreen timeout "$limit" "$program")
else
  launch=(xvfb-run -a timeout "$limit" "$program")
fi

for mode in "${modes[@]}"; do
  bench="${mode%%-*}"
  load=""
  [ "$mode" != "$bench" ] && load="${mode#*-}"
  # A fresh copy and device folder: the bench starts after the start-up
  # opens the most recent vault, and one launch makes the copy that.
  # A home of its own, so that no running program, setting or session bus
  # of the user's takes part.
  rm -rf "$work/vault" "$work/home"
  cp -a "$work/source" "$work/vault"
  mkdir -p -m 700 "$work/home/run"
  export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
  export XDG_RUNTIME_DIR="$work/home/run" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/home/no-bus"
  "${launch[@]}" --exit-when-usable "$work/vault" > /dev/null 2>&1
  log="$work/$mode.log"
  : > "$log"
  ending="$(final_line "$bench")"
  started=$(date +%s%N)
  ready=""
  # A session of its own, so that the whole run (xvfb-run, the display, the
  # program) ends with it.
  VD_BENCH="$bench" VD_BENCH_LOAD="$load" VD_BENCH_IMPORT_DIR="${QAVRO_BENCH_IMPORT_DIR:-}" \
    setsid "${launch[@]}" 2> "$log" > /dev/null &
  runner=$!
  while kill -0 "$runner" 2> /dev/null; do
    if [ -z "$ready" ] && grep -q '^VD_BENCH ready' "$log"; then
      ready=$(( ($(date +%s%N) - started) / 1000000 ))
    fi
    grep -q "$ending" "$log" && break
    sleep 0.1
  done
  [ -z "$ready" ] && ready=$(( ($(date +%s%N) - started) / 1000000 ))
  kill -- -"$runner" 2> /dev/null || true
  wait "$runner" 2> /dev/null || true
  python3 "$results" "$bench" "$log" "$ready" | sed "s/^$bench /$mode /"
  [ "${PIPESTATUS[0]}" -eq 0 ] || exit 1
done
