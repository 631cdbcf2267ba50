#!/usr/bin/env bash
# Runs the program's bench mode on a generated vault and prints what it
# measured. The vault is a fresh copy in a temporary folder that carries the
# marker file ".qavro-bench-vault": bench mode types into the vault it runs
# on and refuses any vault without that marker.
#
#   bash scripts/bench_mode.sh [MODE...]        modes: start (default)
#
#   QAVRO_PROGRAM          the qavro program (default: the test tree's)
#   QAVRO_VAULT_GENERATOR  qavro-vault-generator (default: the test tree's)
#   QAVRO_BENCH_DOCUMENTS  documents of the generated vault (default 10000)
#   QAVRO_BENCH_TIMEOUT    seconds a mode may take (default 600)
#
# Each mode prints one line: "start ready_ms <n>", or for a measuring mode
# "<mode> <list> p50 <n> p95 <n> max <n>" per list of its result. The
# measuring modes ("idle", "background", "interact") are not built yet and
# are reported as such.
set -euo pipefail
cd "$(dirname "$0")/.."

program="${QAVRO_PROGRAM:-$PWD/build/test/apps/desktop/linux/qavro}"
generator="${QAVRO_VAULT_GENERATOR:-$PWD/build/test/tools/qavro-vault-generator}"
documents="${QAVRO_BENCH_DOCUMENTS:-10000}"
limit="${QAVRO_BENCH_TIMEOUT:-600}"
modes=("$@")
[ ${#modes[@]} -eq 0 ] && modes=(start)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$generator" --output "$work/vault" --device "$work/generator-device" --documents "$documents" > /dev/null 2>&1
printf 'bench copy\n' > "$work/vault/.qavro-bench-vault"
export XDG_DATA_HOME="$work/data"

# The bench starts after the start-up opens the most recent vault: one
# launch makes the copy the most recent one.
xvfb-run -a timeout "$limit" "$program" --exit-when-usable "$work/vault" > /dev/null 2>&1

percentiles() {
  python3 - "$1" "$2" <<'PY'
import json, sys
mode, line = sys.argv[1], sys.argv[2]
result = json.loads(line[len("VD_BENCH result "):])
for key, values in result.items():
    if not isinstance(values, list) or not values:
        continue
    ordered = sorted(values)
    pick = lambda q: ordered[min(len(ordered) - 1, int(q * len(ordered)))]
    print(f"{mode} {key} p50 {pick(0.5)} p95 {pick(0.95)} max {ordered[-1]}")
PY
}

for mode in "${modes[@]}"; do
  case "$mode" in
    start) ;;
    idle | background | interact)
      echo "$mode not built yet"
      continue
      ;;
    *)
      echo "unknown mode $mode" >&2
      exit 2
      ;;
  esac
  log="$work/$mode.log"
  started=$(date +%s%N)
  # A session of its own, so that the whole run (xvfb-run, the display, the
  # program) ends with it.
  VD_BENCH="$mode" setsid xvfb-run -a timeout "$limit" "$program" 2> "$log" > /dev/null &
  runner=$!
  outcome=""
  while kill -0 "$runner" 2> /dev/null; do
    if grep -q '^VD_BENCH \(ready\|error\)' "$log"; then
      outcome=$(grep -m1 '^VD_BENCH \(ready\|error\)' "$log")
      break
    fi
    sleep 0.1
  done
  ready=$(( ($(date +%s%N) - started) / 1000000 ))
  kill -- -"$runner" 2> /dev/null || true
  wait "$runner" 2> /dev/null || true
  [ -z "$outcome" ] && outcome=$(grep -m1 '^VD_BENCH \(ready\|error\)' "$log" || true)
  case "$outcome" in
    "VD_BENCH ready") echo "start ready_ms $ready" ;;
    *)
      echo "$mode failed: ${outcome:-no VD_BENCH line}" >&2
      exit 1
      ;;
  esac
  while IFS= read -r line; do percentiles "$mode" "$line"; done < <(grep '^VD_BENCH result ' "$log" || true)
done
