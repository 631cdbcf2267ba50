// The semantic index sync on the 10,000-document bench vault, beside its
// floors, each measured in the same run (`x_floor` = the sync's time over
// its floor's):
// - a sync with nothing changed (lean open and sync) beside the lean open
//   of the same vault alone;
// - a first sync into an empty store, with the deterministic fake embedder,
//   beside chunking the same documents and inserting their rows into a bare
//   store (the same vectors, no revision bookkeeping).

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "fake_text_embedder.h"
#include "large_vault.h"
#include "vardle_index/semantic/chunker.h"
#include "vardle_index/semantic/semantic_indexer.h"
#include "vardle_index/semantic/vector_index.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/writer_sources.h"

namespace {

namespace fs = std::filesystem;
namespace vs = vardle::semantic;

constexpr int kSyncBenchDimensions = 384;

double syncBenchSeconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::shared_ptr<vardle::VaultGraph> leanGraphOf(const std::string& vault) {
  auto options = vardle::testkit::realOpenOptions();
  options.lean = true;
  return vardle::vault_graph::open(vault, options);
}

vs::VectorIndex freshStore(const fs::path& file, const std::string& vaultId) {
  fs::remove(file);
  return vs::VectorIndex::open(file, kSyncBenchDimensions, vaultId);
}

void BM_SemanticSyncUnchanged10k(benchmark::State& state) {
  const auto& vault = vardle::bench_vault::graphOpenVault();
  vardle::testkit::ScratchDirectory scratch;
  vs::testing::FakeTextEmbedder embedder(kSyncBenchDimensions);
  const auto first = leanGraphOf(vault.directory);
  vs::VectorIndex store = freshStore(scratch / "vectors.sqlite", first->vaultId());
  vs::semantic_indexer::syncSemanticIndex(embedder, *first, store, {});

  double floor = 0;
  double measured = 0;
  for (auto _ : state) {
    floor += syncBenchSeconds([&] { benchmark::DoNotOptimize(leanGraphOf(vault.directory).get()); });
    measured += syncBenchSeconds([&] {
      const auto graph = leanGraphOf(vault.directory);
      benchmark::DoNotOptimize(
          vs::semantic_indexer::syncSemanticIndex(embedder, *graph, store, {}).indexed.size());
    });
  }
  state.counters["x_floor"] = measured / floor;
  state.counters["floor_ms"] = floor / static_cast<double>(state.iterations()) * 1e3;
}
BENCHMARK(BM_SemanticSyncUnchanged10k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SemanticFirstSync10k(benchmark::State& state) {
  const auto& vault = vardle::bench_vault::graphOpenVault();
  vardle::testkit::ScratchDirectory scratch;
  vs::testing::FakeTextEmbedder embedder(kSyncBenchDimensions);
  const auto graph = leanGraphOf(vault.directory);

  // The floor: every live document chunked, its vectors made and its rows
  // inserted, in bulk order.
  const auto bareInsert = [&] {
    vs::VectorIndex store = freshStore(scratch / "bare.sqlite", graph->vaultId());
    for (const auto& [id, hash] : graph->currentDocumentHeads()) {
      auto& head = *graph->heads(id).front();
      const auto chunks = vs::chunker::chunkDocument(id, head.state());
      head.release();
      std::vector<std::string> texts;
      for (const auto& chunk : chunks)
        texts.push_back(chunk.text);
      const auto vectors = embedder.embedPassages(texts);
      std::vector<vs::StoredChunk> rows;
      for (std::size_t i = 0; i < chunks.size(); ++i)
        rows.push_back({chunks[i].id, chunks[i].firstBlockId, chunks[i].ordinal, chunks[i].sourceHash,
                        chunks[i].preview, vs::QuantizedVector::of(vectors[i])});
      store.replaceDocument(id, hash, rows);
    }
  };
  double floor = 0;
  double measured = 0;
  std::size_t documents = 0;
  for (auto _ : state) {
    floor += syncBenchSeconds(bareInsert);
    measured += syncBenchSeconds([&] {
      vs::VectorIndex store = freshStore(scratch / "vectors.sqlite", graph->vaultId());
      documents = vs::semantic_indexer::syncSemanticIndex(embedder, *graph, store, {}).embeddedDocuments;
    });
  }
  state.counters["x_floor"] = measured / floor;
  state.counters["floor_ms"] = floor / static_cast<double>(state.iterations()) * 1e3;
  state.counters["documents"] = static_cast<double>(documents);
}
BENCHMARK(BM_SemanticFirstSync10k)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
