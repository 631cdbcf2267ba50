// Encoding and decoding a large document state in the binary cache form,
// each beside its floor in the same run: the canonical JSON text of the same
// value, and the strict reader parsing that text. The lean graph's in-memory
// form of the same value (graph/dense_record.h) beside the binary one.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "graph/dense_record.h"
#include "vardle_domain/canonical.h"
#include "vardle_storage/cache/binary_value.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_testkit/generators.h"

namespace {

// Times three encodings of the same generated document state, and two of them again over many
// small transactions. Inputs come from fixed seeds and are held in function-local statics, so the
// benchmarks of a group work on identical values. Encode benchmarks serialize inside the timed
// loop. Decode benchmarks encode once before it, so only parsing and releasing the result are
// measured. Each one ends in reportBytes, which turns the encoded size into throughput and a size
// counter.
constexpr int kBlocks = 5'000;

// Built on the first call and returned by reference afterwards, so the benchmarks share one value
// and must not modify it.
const vardle::Json& largeState() {
  static const vardle::Json state = vardle::testkit::documentState(kBlocks, 42);
  return state;
}

// Expects the encoded size of one iteration and must run after the timing loop, when the iteration
// count is final: 10 iterations of 2,000 bytes give 20,000 bytes processed, while the counter
// stays at 2,000. Throughput is relative to each format's own size, so compare formats by time.
void reportBytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_EncodeBinary(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string encoded = vardle::binary_value::encodeBinaryValue(largeState());
    bytes = encoded.size();
    // Keeps the compiler from discarding an encoding whose result is otherwise unused.
    benchmark::DoNotOptimize(encoded.data());
  }
  reportBytes(state, bytes);
}

void BM_EncodeFloor_CanonicalJson(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = vardle::canonical::canonicalJson(largeState());
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  reportBytes(state, bytes);
}

void BM_DecodeBinary(benchmark::State& state) {
  const std::string encoded = vardle::binary_value::encodeBinaryValue(largeState());
  for (auto _ : state) {
    // The value is destroyed at the end of each pass, so freeing the tree counts towards the
    // decode time.
    vardle::Json value = vardle::binary_value::decodeBinaryValue(encoded);
    benchmark::DoNotOptimize(value);
  }
  reportBytes(state, encoded.size());
}

void BM_DecodeFloor_StrictJson(benchmark::State& state) {
  const std::string text = vardle::canonical::canonicalJson(largeState());
  for (auto _ : state) {
    vardle::Json value = vardle::strict_json::parseVaultJson(text);
    benchmark::DoNotOptimize(value);
  }
  reportBytes(state, text.size());
}

void BM_EncodeDense(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string encoded = vardle::dense_record::encode(largeState());
    bytes = encoded.size();
    benchmark::DoNotOptimize(encoded.data());
  }
  reportBytes(state, bytes);
}

void BM_DecodeDense(benchmark::State& state) {
  const std::string encoded = vardle::dense_record::encode(largeState());
  for (auto _ : state) {
    vardle::Json value = vardle::dense_record::decode(encoded);
    benchmark::DoNotOptimize(value);
  }
  reportBytes(state, encoded.size());
}

// A thousand generated transactions of one revision each, each value on
// its own, as a lean graph decodes its records.
const std::vector<vardle::Json>& transactions() {
  static const std::vector<vardle::Json> made = [] {
    std::vector<vardle::Json> all;
    // The seed is the only thing that varies, so every run decodes the same thousand values.
    for (std::uint64_t seed = 1; seed <= 1000; ++seed)
      all.push_back(vardle::testkit::transaction(seed, 1));
    return all;
  }();
  return made;
}

template <typename Encode, typename Decode>
void decodeTransactions(benchmark::State& state, Encode encode, Decode decode) {
  std::vector<std::string> encoded;
  std::size_t bytes = 0;
  for (const vardle::Json& transaction : transactions()) {
    encoded.push_back(encode(transaction));
    // Sums all records, because one iteration decodes the whole set.
    bytes += encoded.back().size();
  }
  // Per-record overhead shows here, as each record is a separate decode call; the reported time
  // covers a full pass of 1,000.
  for (auto _ : state)
    for (const std::string& one : encoded) {
      vardle::Json value = decode(one);
      benchmark::DoNotOptimize(value);
    }
  reportBytes(state, bytes);
}

void BM_DecodeBinaryTransactions(benchmark::State& state) {
  decodeTransactions(state, vardle::binary_value::encodeBinaryValue, vardle::binary_value::decodeBinaryValue);
}

void BM_DecodeDenseTransactions(benchmark::State& state) {
  decodeTransactions(state, vardle::dense_record::encode, vardle::dense_record::decode);
}

// Benchmarks run in registration order by default, which puts the two transaction decoders side by
// side in the output.
BENCHMARK(BM_DecodeBinaryTransactions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeDenseTransactions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeDense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeDense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeFloor_CanonicalJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFloor_StrictJson)->Unit(benchmark::kMillisecond);

}  // namespace
