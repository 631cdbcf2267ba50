#!/usr/bin/env bash
# Installs what is missing, checks the formatting, configures, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test case as a CTest test of its
# own, spread over the cores. Skipped tests are listed with their reasons at
# the end. Under CI (CI set) warnings are errors and missing outside test data
# fails the tests that need it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
# Formatting first: it takes seconds and fails before a long build does.
bash scripts/check_format.sh
jobs=$(nproc)

# The worker layer, the vault worker and the application's jobs run once more
# under ThreadSanitizer (at the end), in a small tree of their own that builds
# only those test programs. (GCC cannot instrument the storage library's
# atomic fences; -Wno-tsan keeps that note from failing a CI build.) Its few
# test sources parse their headers in less time than the shared precompiled
# header takes to build, so this tree builds none.
#
# That tree configures and builds in the background from the start, at the
# lowest priority: it runs on the processor time that the test tree's build
# and test run leave idle (links, the end of the build, test processes
# waiting for the disk or for each other, the last long tests) and takes
# almost nothing from them. Its output is in build/tsan.log, shown when it
# fails. It is a process group of its own (job control is on while it
# starts), so that leaving early stops all of it, yet stays in this session:
# the scheduler weighs a new session (setsid) as an equal of this one,
# whatever its niceness. It runs half as many compiles as the test tree, so
# that the two builds together hold no more memory than one and a half.
#
# The suites it runs of the vault worker's, the jobs', the search index's, the
# documents' and the semantic worker's test programs (the ones whose work
# crosses threads) are named once, here: the tree compiles only the test
# sources that define them (QAVRO_TEST_FILTERS), and the runs below select
# them.
vault_worker_thread_suites='VaultWorker*:CommitCommand*:StateCommand*:VaultWriteLock*:WriterCache*:GraphCommand*:ProjectionCacheFiles*'
jobs_thread_suites='JournalWorkerClient*:WritingJobs*:OneShotJobs*:IndexBuildPort*:BackgroundInstance*:IndexBuildJobs*'
index_thread_suites='SearchIndexBackground*'
documents_thread_suites='CommitHelpersTest*'
semantic_thread_suites='SemanticWorkerClient*'
graph_thread_suites='GraphWorkerProtocol*:GraphWorkerClient*:GraphWorkerHost*'
tsan_targets=(vardle_worker_tests desktop_vault_worker_tests desktop_jobs_tests vardle_index_tests
  desktop_documents_tests desktop_semantic_tests desktop_graph_tests)
mkdir -p build
rm -f build/tsan/configured
set -m
nice -n 19 bash -c '
  set -euo pipefail
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQAVRO_SANITIZE=OFF \
    -DQAVRO_WERROR="${CI:+ON}" -DQAVRO_BUILD_TESTS=ON -DQAVRO_BUILD_BENCH=OFF \
    -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -Wno-tsan" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16 \
    "-DQAVRO_TEST_FILTERS=desktop_vault_worker_tests=$2;desktop_jobs_tests=$3;vardle_index_tests=$4;desktop_documents_tests=$5;desktop_semantic_tests=$6;desktop_graph_tests=$7"
  touch build/tsan/configured
  compiles=$1
  shift 7
  cmake --build build/tsan --parallel "$compiles" --target "$@"' tsan-build \
  "$(((jobs + 1) / 2))" "$vault_worker_thread_suites" "$jobs_thread_suites" "$index_thread_suites" \
  "$documents_thread_suites" "$semantic_thread_suites" "$graph_thread_suites" "${tsan_targets[@]}" \
  > build/tsan.log 2>&1 &
tsan_build=$!
set +m
trap '[ -z "$tsan_build" ] || kill -- -"$tsan_build" 2>/dev/null || true' EXIT

# Line tables (-g1) are all a sanitizer report needs, and they halve the
# debug information the compiler writes. The libraries compile unoptimized,
# like the test code, except the domain library (JSON values, the strict
# reader, the canonical writer), where most tests spend most of their time:
# at -O1 it costs half a minute more of compiling and saves minutes of the
# run (QAVRO_OPTIMIZE_DOMAIN, CONTRIBUTING.md). Every library at -O1 took
# the storage library five times its compile time and ran the storage suites
# no faster than the domain library alone.
#
# This tree compiles with Clang 14, which compiles these unoptimized,
# instrumented sources in about half the time GCC 12 takes
# (CONTRIBUTING.md). The ThreadSanitizer tree above, the program and the
# benchmarks stay on GCC, so GCC still builds the libraries that tree's test
# programs link (the domain, storage and worker libraries among them) with
# warnings as errors. CMake takes the compiler from CC and CXX only when it
# creates a tree, and a compiler given to an existing tree empties its cache
# and drops the other settings of that call, so a tree made with another
# compiler is removed first.
#
# Its unity batches hold up to 48 sources (targets that set their own size
# keep it): unoptimized and instrumented, a batch spends most of its time on
# the headers and inline templates that every batch of a target compiles
# again, so fewer batches cost less; the host library's 82 sources in two
# batches take under half the processor time of six (CONTRIBUTING.md).
test_cxx=$(command -v clang++-14)
if [ -f build/test/CMakeCache.txt ] &&
  ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$test_cxx" build/test/CMakeCache.txt; then
  rm -rf build/test
fi
CC=clang-14 CXX=clang++-14 cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQAVRO_SANITIZE=ON \
  -DQAVRO_OPTIMIZE_DOMAIN=ON -DQAVRO_WERROR="${CI:+ON}" -DQAVRO_BUILD_TESTS=ON -DQAVRO_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=48
cmake --build build/test --parallel "$jobs"

status=0
ctest --test-dir build/test --output-on-failure --parallel "$jobs" || status=$?
python3 scripts/list_skipped_tests.py build/test
[ "$status" -eq 0 ] || exit "$status"

# A ThreadSanitizer build still running when the tests end would finish its
# compiles at half width on cores that are now idle: once configured, it is
# stopped and resumed at full width and normal priority (ninja keeps every
# step it finished).
tsan_status=0
if kill -0 "$tsan_build" 2>/dev/null && [ -f build/tsan/configured ]; then
  kill -INT -- -"$tsan_build" 2>/dev/null || true
  wait "$tsan_build" || true
  tsan_build=
  echo "Resumed at full width after the tests:" >>build/tsan.log
  cmake --build build/tsan --parallel "$jobs" --target "${tsan_targets[@]}" >>build/tsan.log 2>&1 ||
    tsan_status=$?
else
  wait "$tsan_build" || tsan_status=$?
  tsan_build=
fi
if [ "$tsan_status" -ne 0 ]; then
  cat build/tsan.log
  echo "The ThreadSanitizer tree failed to build (build/tsan.log)." >&2
  exit "$tsan_status"
fi
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp"
# Its fork test's child starts threads, which ThreadSanitizer does not allow
# after a fork of a process with threads (die_after_fork); the sanitizer
# tree above runs it.
build/tsan/packages/vardle_worker/vardle_worker_tests --gtest_brief=1 --gtest_filter='-JobThreadsFork.*'
build/tsan/apps/desktop/vault_worker/desktop_vault_worker_tests --gtest_brief=1 \
  --gtest_filter="$vault_worker_thread_suites"
build/tsan/apps/desktop/jobs/desktop_jobs_tests --gtest_brief=1 --gtest_filter="$jobs_thread_suites"
build/tsan/packages/vardle_index/vardle_index_tests --gtest_brief=1 --gtest_filter="$index_thread_suites"
build/tsan/apps/desktop/documents/desktop_documents_tests --gtest_brief=1 --gtest_filter="$documents_thread_suites"
build/tsan/apps/desktop/semantic/desktop_semantic_tests --gtest_brief=1 --gtest_filter="$semantic_thread_suites"
build/tsan/apps/desktop/graph/desktop_graph_tests --gtest_brief=1 --gtest_filter="$graph_thread_suites"
