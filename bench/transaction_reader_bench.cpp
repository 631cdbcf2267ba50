// Reading and checking loose transaction files as a graph open does on a
// cold start: strict read, contract, hashes and snapshot state verification.
// The vault holds 64 transactions of one document snapshot each, of 20 to 400
// blocks, so the files differ in size as they do in use. Rows: one file after
// another in this thread, and spread over the reading workers.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "graph/transaction_reader.h"
#include "vardle_testkit/vault_fixture.h"

namespace {

using namespace vardle;

struct BenchVault {
  std::string root;
  std::unique_ptr<testkit::VaultFolder> folder;
  std::vector<std::string> paths;
  std::uint64_t bytes = 0;

  BenchVault() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qavro-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    folder = std::make_unique<testkit::VaultFolder>(root + "/vault", 7);
    for (int i = 0; i < 64; ++i) {
      const Json document = folder->newDocument(20 + (i * 37) % 381);
      const Json tx = folder->commit({testkit::snapshotRevision(document, {}, folder->author())});
      paths.push_back(folder->transactionPath(tx));
      bytes += std::filesystem::file_size(paths.back());
    }
  }
  ~BenchVault() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

const BenchVault& benchVault() {
  static const BenchVault vault;
  return vault;
}

void BM_ReadAndCheckSequential(benchmark::State& state) {
  const BenchVault& vault = benchVault();
  for (auto _ : state) {
    auto results = transaction_reader::readAndCheck(vault.paths, vault.folder->vaultId(), {},
                                                    *vardle::FileSystem::posix());
    benchmark::DoNotOptimize(results);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * vault.bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * vault.paths.size()));
}
BENCHMARK(BM_ReadAndCheckSequential)->Unit(benchmark::kMillisecond);

void BM_ReadInParallel(benchmark::State& state) {
  const BenchVault& vault = benchVault();
  for (auto _ : state) {
    auto results = transaction_reader::readInParallel(vault.paths, {}, vault.folder->vaultId(),
                                                      *vardle::FileSystem::posix());
    benchmark::DoNotOptimize(results);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * vault.bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * vault.paths.size()));
}
BENCHMARK(BM_ReadInParallel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
