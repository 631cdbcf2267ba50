// Comparing two versions of a 5,000-block document that differ in 10 blocks,
// as the history dialog does against the previous or the current version.
// The comparison should stay under 5 ms.
//
// Three pairs are measured: versions that share their unchanged blocks (as
// consecutive in-memory versions do); an older version read from its text
// and the newer one rebuilt from it through a document delta, as the graph
// rebuilds delta revisions; and a newer version read from its own text,
// which shares nothing with the older one. Floors in the same run: a plain walk over
// every block of both states, and the canonical hash of both states.

#include <benchmark/benchmark.h>

#include <string>

#include "vardle_domain/canonical.h"
#include "vardle_domain/document_delta.h"
#include "vardle_domain/json.h"
#include "vardle_domain/json_reader.h"
#include "vardle_storage/history/document_history.h"
#include "vardle_testkit/generators.h"

namespace {

using namespace vardle;

struct Versions {
  Json older;
  Json newer;        // 10 blocks with new text, the rest shared with `older`
  Json reparsed;     // `newer` read back from its text
  Json parsedOlder;  // `older` read back from its text
  Json rebuilt;      // `parsedOlder` with the delta to `newer` applied
};

const Versions& versions() {
  static const Versions v = [] {
    Versions out;
    out.older = testkit::documentState(5000, 20261216);
    out.newer = out.older;
    JsonObject& blocks = out.newer.mutableObject()
                             .findMutable("data")
                             ->mutableObject()
                             .findMutable("blocksById")
                             ->mutableObject();
    const std::size_t step = blocks.size() / 10;
    for (std::size_t i = 0; i < 10; ++i) {
      Json& block = *blocks.findMutable(blocks.at(i * step + step / 2).first);
      block.mutableObject().set(
          "runs",
          Json::array({Json::object(
              {{"kind", "text"}, {"text", "Geändert " + std::to_string(i)}, {"marks", Json::object()}})}));
    }
    out.reparsed = json_reader::parse(canonical::canonicalJson(out.newer));
    out.parsedOlder = json_reader::parse(canonical::canonicalJson(out.older));
    const Json delta = document_delta::makeDocumentDelta(std::string(64, 'a'), out.parsedOlder, out.reparsed);
    out.rebuilt = document_delta::applyDocumentDelta(out.parsedOlder, delta);
    return out;
  }();
  return v;
}

void BM_DiffSharedVersions(benchmark::State& state) {
  const Versions& v = versions();
  for (auto _ : state) {
    auto diff = document_history::diffDocumentStates(v.older, v.newer);
    benchmark::DoNotOptimize(diff);
  }
}
BENCHMARK(BM_DiffSharedVersions)->Unit(benchmark::kMicrosecond);

void BM_DiffDeltaRebuiltVersions(benchmark::State& state) {
  const Versions& v = versions();
  for (auto _ : state) {
    auto diff = document_history::diffDocumentStates(v.parsedOlder, v.rebuilt);
    benchmark::DoNotOptimize(diff);
  }
}
BENCHMARK(BM_DiffDeltaRebuiltVersions)->Unit(benchmark::kMicrosecond);

void BM_DiffParsedVersions(benchmark::State& state) {
  const Versions& v = versions();
  for (auto _ : state) {
    auto diff = document_history::diffDocumentStates(v.older, v.reparsed);
    benchmark::DoNotOptimize(diff);
  }
}
BENCHMARK(BM_DiffParsedVersions)->Unit(benchmark::kMicrosecond);

// Floor: look at every block of both states once.
void BM_FloorWalkBothStates(benchmark::State& state) {
  const Versions& v = versions();
  for (auto _ : state) {
    std::size_t runs = 0;
    for (const Json* document : {&v.older, &v.reparsed}) {
      for (const auto& [id, block] : (*document)["data"]["blocksById"].asObject())
        runs += block["runs"].size() + id.size();
    }
    benchmark::DoNotOptimize(runs);
  }
}
BENCHMARK(BM_FloorWalkBothStates)->Unit(benchmark::kMicrosecond);

// Floor: the canonical hash of both states, which every stored version pays.
void BM_FloorCanonicalHashBothStates(benchmark::State& state) {
  const Versions& v = versions();
  for (auto _ : state) {
    auto older = canonical::jsonHash(v.older);
    auto newer = canonical::jsonHash(v.reparsed);
    benchmark::DoNotOptimize(older);
    benchmark::DoNotOptimize(newer);
  }
}
BENCHMARK(BM_FloorCanonicalHashBothStates)->Unit(benchmark::kMicrosecond);

}  // namespace
