// Aggregate validation and document deltas on one generated 5,000-block
// document: what every commit and every state rebuilt from a delta costs.
// Validation of the whole document should stay under 10 ms; applying a
// one-block delta should cost under 1% of that.

#include <benchmark/benchmark.h>

#include <string>

#include "vardle_domain/document_delta.h"
#include "vardle_domain/json.h"
#include "vardle_domain/validation.h"
#include "vardle_testkit/generators.h"

namespace {

using namespace vardle;

const std::string kBaseHash(64, 'a');

struct DeltaFixture {
  Json base;
  Json next;   // the base with the text of one block changed
  Json delta;  // from base to next
};

const DeltaFixture& fixture() {
  static const DeltaFixture f = [] {
    DeltaFixture d;
    d.base = testkit::documentState(5000, 20261216);
    d.next = d.base;
    JsonObject& blocks = d.next.mutableObject()
                             .findMutable("data")
                             ->mutableObject()
                             .findMutable("blocksById")
                             ->mutableObject();
    Json& block = *blocks.findMutable(blocks.at(blocks.size() / 2).first);
    block.mutableObject().set(
        "runs",
        Json::array({Json::object({{"kind", "text"}, {"text", "Geändert"}, {"marks", Json::object()}})}));
    d.delta = document_delta::makeDocumentDelta(kBaseHash, d.base, d.next);
    return d;
  }();
  return f;
}

void BM_Domain_ValidateAggregate(benchmark::State& state) {
  const Json& document = fixture().base;
  for (auto _ : state)
    validation::validateAggregate(document);
}
BENCHMARK(BM_Domain_ValidateAggregate)->Unit(benchmark::kMillisecond);

// The aggregate rules alone, as the revision graph runs them on states whose
// transaction it already matched against the contract.
void BM_Domain_ValidateAggregateRulesOnly(benchmark::State& state) {
  const Json& document = fixture().base;
  for (auto _ : state)
    validation::validateAggregate(document, /*contractChecked=*/true);
}
BENCHMARK(BM_Domain_ValidateAggregateRulesOnly)->Unit(benchmark::kMillisecond);

void BM_Domain_ApplyDocumentDeltaOneBlock(benchmark::State& state) {
  const DeltaFixture& f = fixture();
  for (auto _ : state)
    benchmark::DoNotOptimize(document_delta::applyDocumentDelta(f.base, f.delta));
}
BENCHMARK(BM_Domain_ApplyDocumentDeltaOneBlock)->Unit(benchmark::kMicrosecond);

// Making the delta compares every block; shared blocks cost no text.
void BM_Domain_MakeDocumentDeltaOneBlock(benchmark::State& state) {
  const DeltaFixture& f = fixture();
  for (auto _ : state)
    benchmark::DoNotOptimize(document_delta::makeDocumentDelta(kBaseHash, f.base, f.next));
}
BENCHMARK(BM_Domain_MakeDocumentDeltaOneBlock)->Unit(benchmark::kMicrosecond);

}  // namespace
