#!/usr/bin/env bash
# Installs what is missing, configures, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test case as a CTest test of its
# own, spread over the cores. Skipped tests are listed with their reasons at
# the end. Under CI (CI set) warnings are errors and missing outside test data
# fails the tests that need it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQAVRO_SANITIZE=ON \
  -DQAVRO_WERROR="${CI:+ON}" -DQAVRO_BUILD_TESTS=ON -DQAVRO_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
cmake --build build/test --parallel "$jobs"

status=0
ctest --test-dir build/test --output-on-failure --parallel "$jobs" || status=$?
python3 scripts/list_skipped_tests.py build/test
exit "$status"
