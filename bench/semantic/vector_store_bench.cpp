// The passages and the vector store beside their floors, each measured in
// the same run; `x_floor` is the measured code's time over its floor's.
//
// - VectorSearch100k: `VectorMatrix::search` over 100,000 passages of 384
//   dimensions (limit 8, minimum 0.82, every document current) against a
//   plain scan of int8 dot products over the same matrix that keeps the
//   best row.
// - VectorSearchGrowth: the search's time per row over 100,000 passages
//   against its time per row over 10,000 (`growth`, 1 is linear).
// - VectorLoadMatrix100k: `VectorIndex::loadMatrix` of 100,000 rows against
//   a bare SELECT that steps the `vec` column of the same file;
//   `bytes_per_passage` is the loaded matrix's memory per row (D + 4 bytes
//   of vector and scale, then the row's ids).
// - ChunkDocuments10k: `chunker::chunkDocument` over 10,000 generated
//   working notes against extracting the same blocks' visible texts plus the
//   two SHA-256 digests of each of their chunks (id key and text).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vardle_domain/digest.h"
#include "vardle_domain/term_annotations.h"
#include "vardle_index/semantic/chunker.h"
#include "vardle_index/semantic/vector_index.h"
#include "vardle_testkit/generators.h"

namespace {

namespace fs = std::filesystem;
using vardle::Json;
using vardle::semantic::QuantizedVector;
using vardle::semantic::RevisionMap;
using vardle::semantic::StoredChunk;
using vardle::semantic::VectorIndex;
using vardle::semantic::VectorMatrix;

constexpr int kStoreBenchDimensions = 384;
constexpr int kPassagesPerDocument = 4;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of a few rounds of `work`, in seconds.
double bestSeconds(int rounds, const std::function<void()>& work) {
  double best = 1e30;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, secondsSince(start));
  }
  return best;
}

std::vector<float> randomUnitVector(vardle::testkit::Rng& rng) {
  std::vector<float> vector(kStoreBenchDimensions);
  double sum = 0;
  for (float& v : vector) {
    v = static_cast<float>(static_cast<double>(rng.below(2'000'001)) / 1'000'000.0 - 1.0);
    sum += static_cast<double>(v) * v;
  }
  const double inverse = 1 / std::sqrt(sum);
  for (float& v : vector)
    v = static_cast<float>(v * inverse);
  return vector;
}

// A store of `passages` random passages in its own folder, its matrix and
// a query close to one of its passages.
struct BenchStore {
  fs::path folder;
  std::unique_ptr<VectorIndex> store;
  RevisionMap heads;
  std::vector<float> query;
  VectorMatrix matrix;  // after what `fill` sets

  explicit BenchStore(int passages)
      : folder(fs::temp_directory_path() /
               ("qavro-bench-vectors-" + std::to_string(::getpid()) + "-" + std::to_string(passages))),
        store(openFresh(folder)),
        matrix(fill(passages)) {}
  ~BenchStore() {
    store->close();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  static std::unique_ptr<VectorIndex> openFresh(const fs::path& folder) {
    fs::remove_all(folder);
    return std::make_unique<VectorIndex>(
        VectorIndex::open(folder / "vectors.sqlite", kStoreBenchDimensions, "bench"));
  }

  VectorMatrix fill(int passages) {
    vardle::testkit::Rng rng(static_cast<std::uint64_t>(passages));
    for (int d = 0; d < passages / kPassagesPerDocument; ++d) {
      const std::string id = rng.uuid();
      std::vector<StoredChunk> chunks;
      for (int p = 0; p < kPassagesPerDocument; ++p) {
        const std::vector<float> vector = randomUnitVector(rng);
        if (d == 7 && p == 1) {
          query = vector;
          for (float& v : query)
            v *= 0.97f;
          query[0] += 0.05f;
        }
        StoredChunk chunk;
        chunk.chunkId = vardle::digest::sha256Hex(id + std::to_string(p)).substr(0, 32);
        chunk.firstBlockId = rng.uuid();
        chunk.ordinal = p;
        chunk.sourceHash = rng.digest();
        chunk.preview = rng.sentence() + rng.sentence();
        chunk.vector = QuantizedVector::of(vector);
        chunks.push_back(std::move(chunk));
      }
      const std::string revision = rng.digest();
      store->replaceDocument(id, revision, chunks);
      heads[id] = revision;
    }
    return store->loadMatrix();
  }
};

BenchStore& store100k() {
  static BenchStore instance(100'000);
  return instance;
}

BenchStore& store10k() {
  static BenchStore instance(10'000);
  return instance;
}

// The floor: every row's dot product with the quantised query, the best kept.
std::size_t plainInt8Scan(const VectorMatrix& matrix, const QuantizedVector& query) {
  std::int32_t best = INT32_MIN;
  std::size_t bestRow = 0;
  for (std::size_t row = 0; row < matrix.rows(); ++row) {
    const std::int8_t* values = matrix.values(row).data();
    std::int32_t sum = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(kStoreBenchDimensions); ++i)
      sum += static_cast<std::int32_t>(values[i]) * static_cast<std::int32_t>(query.values[i]);
    if (sum > best) {
      best = sum;
      bestRow = row;
    }
  }
  return bestRow;
}

double searchSeconds(BenchStore& store, int repeats) {
  return bestSeconds(3, [&] {
    for (int i = 0; i < repeats; ++i) {
      const auto found = store.matrix.search(store.query, store.heads, 8, 0.82);
      if (found.empty()) throw std::runtime_error("the benchmark query found nothing");
      benchmark::DoNotOptimize(found.data());
    }
  });
}

void BM_VectorSearch100k(benchmark::State& state) {
  auto& store = store100k();
  const QuantizedVector query = QuantizedVector::of(store.query);
  constexpr int kRepeats = 20;
  // Floor and measured code take turns, so that both see the same load.
  double floor = 0;
  double measured = 0;
  for (auto _ : state) {
    floor += bestSeconds(3, [&] {
      for (int i = 0; i < kRepeats; ++i)
        benchmark::DoNotOptimize(plainInt8Scan(store.matrix, query));
    });
    measured += searchSeconds(store, kRepeats);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["x_floor"] = measured / floor;
  state.counters["ms_per_search"] = measured / iterations / kRepeats * 1e3;
  state.counters["floor_ms"] = floor / iterations / kRepeats * 1e3;
}
BENCHMARK(BM_VectorSearch100k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_VectorSearchGrowth(benchmark::State& state) {
  auto& small = store10k();
  auto& large = store100k();
  double growth = 0;
  for (auto _ : state) {
    const double perRowSmall = searchSeconds(small, 200) / (200.0 * static_cast<double>(small.matrix.rows()));
    const double perRowLarge = searchSeconds(large, 20) / (20.0 * static_cast<double>(large.matrix.rows()));
    growth += perRowLarge / perRowSmall;
  }
  state.counters["growth"] = growth / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VectorSearchGrowth)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_VectorLoadMatrix100k(benchmark::State& state) {
  auto& store = store100k();
  const fs::path file = store.folder / "vectors.sqlite";
  const auto bareSelect = [&] {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open the bench store");
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(raw, "SELECT vec FROM vector_chunks", -1, &select, nullptr);
    std::size_t bytes = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_blob(select, 0));
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(select, 0));
    }
    benchmark::DoNotOptimize(bytes);
    sqlite3_finalize(select);
    sqlite3_close(raw);
  };
  // Floor and measured code take turns, so that both see the same load.
  double floor = 0;
  double measured = 0;
  std::size_t bytesPerPassage = 0;
  for (auto _ : state) {
    floor += bestSeconds(1, bareSelect);
    const auto start = std::chrono::steady_clock::now();
    const VectorMatrix matrix = store.store->loadMatrix();
    measured += secondsSince(start);
    bytesPerPassage = matrix.memoryBytes() / matrix.rows();
  }
  state.counters["x_floor"] = measured / floor;
  state.counters["floor_ms"] = floor / static_cast<double>(state.iterations()) * 1e3;
  state.counters["bytes_per_passage"] = static_cast<double>(bytesPerPassage);
}
BENCHMARK(BM_VectorLoadMatrix100k)->Unit(benchmark::kMillisecond)->Iterations(10);

struct ChunkBench {
  std::vector<Json> states;
  std::vector<std::string> ids;
  // Per document the two texts that are hashed per chunk.
  std::vector<std::vector<std::pair<std::string, std::string>>> digestInputs;
  std::size_t chunks = 0;

  ChunkBench() {
    vardle::testkit::Rng rng(10'000);
    for (int d = 0; d < 10'000; ++d) {
      states.push_back(vardle::testkit::documentState(rng.between(4, 40), static_cast<std::uint64_t>(d) + 1));
      ids.push_back(rng.uuid());
      std::vector<std::pair<std::string, std::string>> inputs;
      for (const auto& chunk : vardle::semantic::chunker::chunkDocument(ids.back(), states.back()))
        inputs.emplace_back(ids.back() + "|" + chunk.firstBlockId + "|0", chunk.text);
      chunks += inputs.size();
      digestInputs.push_back(std::move(inputs));
    }
  }

  static void visibleTexts(const Json& blocks, const Json& ids, std::size_t& bytes) {
    for (const Json& id : ids.asArray()) {
      const Json& block = blocks[id.asString()];
      bytes += vardle::term_annotations::visibleBlockText(block).size();
      visibleTexts(blocks, block["children"], bytes);
    }
  }

  double floorSeconds() {
    return bestSeconds(1, [&] {
      std::size_t bytes = 0;
      for (std::size_t d = 0; d < states.size(); ++d) {
        const Json& data = states[d]["data"];
        visibleTexts(data["blocksById"], data["rootBlockIds"], bytes);
        for (const auto& [key, text] : digestInputs[d]) {
          benchmark::DoNotOptimize(vardle::digest::sha256Hex(key));
          benchmark::DoNotOptimize(vardle::digest::sha256Hex(text));
        }
      }
      benchmark::DoNotOptimize(bytes);
    });
  }
};

void BM_ChunkDocuments10k(benchmark::State& state) {
  static ChunkBench bench;
  // Floor and measured code take turns, so that both see the same load.
  double floor = 0;
  double measured = 0;
  for (auto _ : state) {
    floor += bench.floorSeconds();
    measured += bestSeconds(1, [&] {
      for (std::size_t d = 0; d < bench.states.size(); ++d)
        benchmark::DoNotOptimize(
            vardle::semantic::chunker::chunkDocument(bench.ids[d], bench.states[d]).data());
    });
  }
  state.counters["x_floor"] = measured / floor;
  state.counters["floor_ms"] = floor / static_cast<double>(state.iterations()) * 1e3;
  state.counters["chunks"] = static_cast<double>(bench.chunks);
}
BENCHMARK(BM_ChunkDocuments10k)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
