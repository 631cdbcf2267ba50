// Object summaries of a vault's heads and their compact transfer form: the
// vault worker summarises every head it inspects and sends the summaries in
// bulk to the interface side, which rebuilds them.

#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/graph/object_summary.h"
#include "vardle_testkit/generators.h"

namespace {

using namespace vardle;

// 1,000 states of every kind, generated once.
const std::vector<Json>& states() {
  static const std::vector<Json> all = [] {
    std::vector<Json> out;
    std::uint64_t seed = 1;
    for (int round = 0; round < 100; ++round) {
      for (std::string_view kind : testkit::aggregateKinds())
        out.push_back(testkit::aggregate(kind, seed++));
    }
    return out;
  }();
  return all;
}

void BM_ObjectSummaryOf(benchmark::State& state) {
  const std::vector<Json>& all = states();
  for (auto _ : state) {
    for (const Json& s : all)
      benchmark::DoNotOptimize(ObjectSummary::of(s));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}
BENCHMARK(BM_ObjectSummaryOf);

void BM_ObjectSummaryCompactRoundTrip(benchmark::State& state) {
  std::vector<ObjectSummary> summaries;
  for (const Json& s : states())
    summaries.push_back(ObjectSummary::of(s));
  for (auto _ : state) {
    for (const ObjectSummary& s : summaries)
      benchmark::DoNotOptimize(ObjectSummary::fromCompact(s.toCompact()));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * summaries.size()));
}
BENCHMARK(BM_ObjectSummaryCompactRoundTrip);

void BM_OwnerSummaryOfDocument(benchmark::State& state) {
  const Json document = testkit::documentState(5000, 7);
  for (auto _ : state)
    benchmark::DoNotOptimize(OwnerSummary::of(document));
  state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_OwnerSummaryOfDocument);

}  // namespace
