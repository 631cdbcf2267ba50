// A document's first access after a lean open: the head state of every
// document of the small vault (small_vault.h) read once from a freshly
// opened lean graph, which keeps no states and rebuilds each from its
// transaction files. The floor in the same run does the least such a
// rebuild can: for each document, every transaction file of its head's state
// chain (the head, then each revision its state is built on, down to a
// snapshot) read with read(), hashed with SHA-256 and parsed, on one thread
// as the access runs. The lean open itself is not timed (lean_open_bench.cpp
// measures it).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "measured_child.h"
#include "small_vault.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/json_reader.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/writer_sources.h"

namespace {

using namespace vardle;

std::string readWhole(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

// Per document, the files of its head's state chain, head first.
std::vector<std::vector<std::string>> stateChainFiles() {
  const std::string& vault = bench_vault::smallVault();
  std::map<std::string, std::string, std::less<>> fileOfRevision;
  for (const std::string& file : bench_vault::regularFilesOf(vault + "/revisions/loose")) {
    const Json transaction = json_reader::parse(readWhole(file));
    for (const Json& revision : transaction["revisions"].asArray())
      fileOfRevision[revision["revisionHash"].asString()] = file;
  }
  const auto graph = vardle::testkit::openGraph(vault);
  std::vector<std::vector<std::string>> chains;
  for (const auto& [objectId, head] : graph->currentDocumentHeads()) {
    std::vector<std::string> chain;
    for (std::optional<std::string> hash = head; hash; hash = graph->stateBaseOf(*hash))
      chain.push_back(fileOfRevision.at(*hash));
    chains.push_back(std::move(chain));
  }
  return chains;
}

double firstAccessFloorMs = 0;

void BM_FirstAccessFloorReadHashParse(benchmark::State& state) {
  const std::vector<std::vector<std::string>> chains = stateChainFiles();
  std::size_t files = 0;
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    files = 0;
    for (const std::vector<std::string>& chain : chains)
      for (const std::string& file : chain) {
        const std::string bytes = readWhole(file);
        digest::Sha256 hasher;
        hasher.update(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(hasher.finish());
        benchmark::DoNotOptimize(json_reader::parse(bytes));
        ++files;
      }
    total += measured_child::millisecondsSince(start);
  }
  firstAccessFloorMs = bench_vault::meanOver(state, total);
  state.counters["documents"] = static_cast<double>(chains.size());
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_FirstAccessFloorReadHashParse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FirstAccessAfterLeanOpen(benchmark::State& state) {
  vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
  options.lean = true;
  std::size_t documents = 0;
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::shared_ptr<VaultGraph> graph = vault_graph::open(bench_vault::smallVault(), options);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    documents = 0;
    for (const auto& [objectId, head] : graph->currentDocumentHeads()) {
      benchmark::DoNotOptimize(graph->heads(objectId).front()->state());
      ++documents;
    }
    total += measured_child::millisecondsSince(start);
    state.PauseTiming();
    graph.reset();
    state.ResumeTiming();
  }
  bench_vault::reportAgainst(state, bench_vault::meanOver(state, total), firstAccessFloorMs);
  state.counters["documents"] = static_cast<double>(documents);
}
BENCHMARK(BM_FirstAccessAfterLeanOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
