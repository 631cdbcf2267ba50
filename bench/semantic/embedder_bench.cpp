// Embedding 256 passages with a generated model of 384 dimensions, beside
// its floor: the runtime's own run calls on the same prepared tensors, batch
// by batch. `x_floor` is embedPassages' time over the floor's, so the rest
// (tokenising, building tensors, pooling, normalising) shows as the part
// above 1, and `overhead_ms` is that rest in milliseconds; `padding_share` is
// the share of token positions that were padding. The argument is the
// number of dense 384 x 384 layers after the model's table look-up: 0 gives
// the runtime almost nothing to do (the overhead alone), 2 some of the work
// of a real model (whose transformer layers cost many times more).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop_semantic/onnx_text_embedder.h"
#include "large_vault.h"
#include "onnx_runtime.h"
#include "vardle_index/semantic/semantic_indexer.h"
#include "vardle_index/semantic/vector_index.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/writer_sources.h"

namespace {

namespace fs = std::filesystem;
using qavro::semantic::OnnxTextEmbedder;

struct Batch {
  std::vector<std::int64_t> ids, mask, types;
  std::int64_t rows = 0, columns = 0;
};

struct EmbedderBench {
  fs::path folder;
  std::unique_ptr<OnnxTextEmbedder> embedder;
  std::unique_ptr<qavro::semantic::ort::ModelSession> floorSession;
  std::vector<std::string> passages;
  std::vector<Batch> batches;

  explicit EmbedderBench(int denseLayers) {
    const std::string source = QAVRO_SOURCE_DIR;
    folder = fs::temp_directory_path() /
             ("qavro-bench-embedder-" + std::to_string(::getpid()) + "-" + std::to_string(denseLayers));
    const std::string command = "/usr/bin/python3 '" + source +
                                "/apps/desktop/semantic/tests/make_test_model.py' '" + folder.string() +
                                "' 384 --dense-layers " + std::to_string(denseLayers);
    if (std::system(command.c_str()) != 0) throw std::runtime_error("generating the model failed");
    fs::create_symlink(QAVRO_ONNXRUNTIME_LIBRARY, folder / "libonnxruntime.so.1");
    embedder = OnnxTextEmbedder::tryOpen(folder);
    if (!embedder) throw std::runtime_error("the generated model folder is incomplete");
    floorSession = std::make_unique<qavro::semantic::ort::ModelSession>(
        qavro::semantic::ort::Runtime::load(fs::canonical(QAVRO_ONNXRUNTIME_LIBRARY)),
        folder / "model_quantized.onnx");

    // Passages of 40 to 400 letters in words of 2 to 9 (the model's
    // vocabulary has single letters, so ids are about one per letter).
    std::uint32_t seed = 12345;
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < 256; ++i) {
      std::string passage;
      const std::size_t length = 40 + next() % 360;
      while (passage.size() < length) {
        if (!passage.empty()) passage += ' ';
        for (std::size_t letters = 2 + next() % 8; letters > 0; --letters)
          passage += static_cast<char>('a' + next() % 26);
      }
      passages.push_back(passage);
    }

    // The floor's tensors: the same batches the embedder makes, prepared
    // once (shortest passages first, 8 at a time).
    std::vector<std::size_t> order(passages.size());
    for (std::size_t i = 0; i < order.size(); ++i)
      order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return passages[a].size() < passages[b].size(); });
    for (std::size_t first = 0; first < order.size(); first += 8) {
      std::vector<std::vector<std::int64_t>> encoded;
      std::size_t columns = 0;
      for (std::size_t i = first; i < std::min(first + 8, order.size()); ++i) {
        encoded.push_back(embedder->tokenizer().encode("passage: " + passages[order[i]]));
        columns = std::max(columns, encoded.back().size());
      }
      Batch batch;
      batch.rows = static_cast<std::int64_t>(encoded.size());
      batch.columns = static_cast<std::int64_t>(columns);
      for (const auto& row : encoded)
        for (std::size_t c = 0; c < columns; ++c) {
          batch.ids.push_back(c < row.size() ? row[c] : embedder->tokenizer().paddingId());
          batch.mask.push_back(c < row.size() ? 1 : 0);
          batch.types.push_back(0);
        }
      batches.push_back(std::move(batch));
    }
  }
  ~EmbedderBench() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  double floorSeconds() {
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
      const auto start = std::chrono::steady_clock::now();
      for (const auto& batch : batches)
        floorSession->run(
            batch.ids, batch.mask, batch.types, batch.rows, batch.columns,
            [](const qavro::semantic::ort::TokenStates& states) { benchmark::DoNotOptimize(states.values); });
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
  }
};

void BM_EmbedPassages256(benchmark::State& state) {
  static std::map<int, std::unique_ptr<EmbedderBench>> benches;
  auto& slot = benches[static_cast<int>(state.range(0))];
  if (!slot) slot = std::make_unique<EmbedderBench>(static_cast<int>(state.range(0)));
  EmbedderBench& bench = *slot;
  const double floor = bench.floorSeconds();
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(bench.embedder->embedPassages(bench.passages));
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["x_floor"] = mean / floor;
  state.counters["overhead_ms"] = (mean - floor) * 1000;
  state.counters["padding_share"] = static_cast<double>(bench.embedder->paddedPositions()) /
                                    static_cast<double>(bench.embedder->totalPositions());
}
BENCHMARK(BM_EmbedPassages256)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5);

// A first sync of the 10,000-document bench vault into an empty store with
// the real runtime and the generated model of two dense layers: documents
// per second, reported (no target). Measured (Release, shared machine):
// 258 documents per second.
void BM_FirstSyncWithTheRuntime10k(benchmark::State& state) {
  EmbedderBench bench(2);
  const auto& vault = vardle::bench_vault::graphOpenVault();
  auto options = vardle::testkit::realOpenOptions();
  options.lean = true;
  const auto graph = vardle::vault_graph::open(vault.directory, options);
  vardle::testkit::ScratchDirectory scratch;
  double seconds = 0;
  std::int64_t documents = 0;
  for (auto _ : state) {
    fs::remove(scratch / "vectors.sqlite");
    auto store = vardle::semantic::VectorIndex::open(scratch / "vectors.sqlite", 384, graph->vaultId());
    const auto start = std::chrono::steady_clock::now();
    const auto report =
        vardle::semantic::semantic_indexer::syncSemanticIndex(*bench.embedder, *graph, store, {});
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    documents += static_cast<std::int64_t>(report.embeddedDocuments);
  }
  state.counters["documents_per_s"] = static_cast<double>(documents) / seconds;
  state.counters["documents"] = static_cast<double>(documents) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FirstSyncWithTheRuntime10k)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
