#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks in Release and runs them.
# Extra arguments go to every benchmark executable (for example
# --benchmark_filter=Canonical). Under CI (CI set) warnings are errors, as in
# the test build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQAVRO_WERROR="${CI:+ON}" -DQAVRO_BUILD_TESTS=OFF -DQAVRO_BUILD_BENCH=ON
cmake --build build/bench --parallel "$(nproc)"
# The shared benchmark program and those of the areas, each in its folder.
for bench in build/bench/bench/qavro_bench build/bench/bench/*/qavro_bench_*; do
  [ -x "$bench" ] && "$bench" "$@"
done
