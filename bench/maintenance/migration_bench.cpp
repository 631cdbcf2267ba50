// A format migration of the small vault (small_vault.h) against its floor,
// measured in the same run. The program knows no migration step yet, so the
// row runs one step that changes nothing: what it measures is the work every
// migration does around its steps (the safety backup of the whole vault, the
// journal, its removal). The floor copies the same vault with `cp -r` and
// hashes every copy once with `sha256sum` (the journal lists every file).

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "read_hash_floor.h"
#include "small_vault.h"
#include "vardle_storage/recovery/format_migration.h"

namespace {

using namespace vardle;
namespace fs = std::filesystem;

const std::string kWork = "/tmp/qavro-bench-migration";

double migrationFloorMs = 0;

void BM_MigrationFloorCopyAndHash(benchmark::State& state) {
  const std::string target = kWork + "-copy";
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!bench_vault::copyAndHash(bench_vault::smallVault(), target))
      state.SkipWithError("cp or sha256sum failed");
    total += bench_floor::millisecondsSince(start);
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
  }
  migrationFloorMs = bench_vault::meanOver(state, total);
}
BENCHMARK(BM_MigrationFloorCopyAndHash)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Migration(benchmark::State& state) {
  const VaultMigrator migrator(FileSystem::posix(),
                               {FormatMigration{1, 2, "unchanged", [](const std::string&) {}}}, 2);
  const std::string local = kWork + "-local";
  const std::string backup = kWork + "-backup";
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(kWork);
    fs::copy(bench_vault::smallVault(), kWork, fs::copy_options::recursive);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const VaultMigrationResult result = migrator.migrate(kWork, local, backup);
    total += bench_floor::millisecondsSince(start);
    if (!result.backup) state.SkipWithError("the migration made no safety backup");
    state.PauseTiming();
    fs::remove_all(backup);
    fs::remove_all(local);
    state.ResumeTiming();
  }
  fs::remove_all(kWork);
  bench_vault::reportAgainst(state, bench_vault::meanOver(state, total), migrationFloorMs);
}
BENCHMARK(BM_Migration)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
