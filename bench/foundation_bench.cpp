// Throughput of the foundations every commit and vault load runs through:
// canonical text and its hash, against SHA-256 alone as the floor, and the
// strict vault reader, against simdjson as the reference parser. All rows
// work on the canonical text of one generated 5,000-block document state.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "vardle_domain/canonical.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/json.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_testkit/generators.h"

namespace {

using namespace vardle;

struct Document {
  Json state;       // as built in memory (members in insertion order)
  Json readState;   // as read back from its canonical text (members sorted)
  Json savedState;  // as an editor save builds it (see editorSaveCopy)
  std::string text;
};

// A fresh copy of `value` laid out as the editor's save builds a state it
// loaded from the vault: every value newly allocated in the order it is
// written, the members of large maps (blocks by id) in the order the vault
// listed them, which is canonical order, and small objects (a block's own
// members) in the order they are set, which is not.
Json editorSaveCopy(const Json& value) {
  if (value.isArray()) {
    JsonArray items;
    items.reserve(value.asArray().size());
    for (const Json& item : value.asArray())
      items.push_back(editorSaveCopy(item));
    return Json(std::move(items));
  }
  if (value.isString()) return Json(std::string(value.asString()));
  if (!value.isObject()) return value;
  std::vector<const JsonObject::Member*> order;
  for (const JsonObject::Member& member : value.asObject())
    order.push_back(&member);
  if (order.size() > 32) {
    std::sort(order.begin(), order.end(),
              [](const auto* a, const auto* b) { return canonical::keyPrecedes(a->first, b->first); });
  }
  std::vector<JsonObject::Member> members;
  members.reserve(order.size());
  for (const JsonObject::Member* member : order)
    members.emplace_back(member->first, editorSaveCopy(member->second));
  return Json(JsonObject::fromUniqueMembers(std::move(members)));
}

const Document& document() {
  static const Document doc = [] {
    Document d;
    d.state = testkit::documentState(5000, 20261216);
    d.text = canonical::canonicalJson(d.state);
    d.readState = strict_json::parseVaultJson(d.text);
    d.savedState = editorSaveCopy(d.state);
    return d;
  }();
  return doc;
}

// Runs `work` on the document per iteration; throughput counts the bytes of
// its canonical text.
template <typename Work>
void overDocument(benchmark::State& state, Work&& work) {
  const Document& doc = document();
  for (auto _ : state)
    benchmark::DoNotOptimize(work(doc));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(doc.text.size()));
  state.counters["bytes"] = static_cast<double>(doc.text.size());
}

// Processor time of this thread, in seconds.
double threadSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// As overDocument, with the floor (SHA-256 alone of the canonical bytes)
// run before each round of `work`: `x_floor` is the processor time of the
// rounds over that of the floor rounds, so that other load on the machine
// weighs on both alike.
template <typename Work>
void againstShaFloor(benchmark::State& state, Work&& work) {
  const Document& doc = document();
  double workSeconds = 0;
  double floorSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const double floorStart = threadSeconds();
    benchmark::DoNotOptimize(digest::sha256Hex(doc.text));
    floorSeconds += threadSeconds() - floorStart;
    state.ResumeTiming();
    const double start = threadSeconds();
    benchmark::DoNotOptimize(work(doc));
    workSeconds += threadSeconds() - start;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(doc.text.size()));
  state.counters["bytes"] = static_cast<double>(doc.text.size());
  if (floorSeconds > 0) state.counters["x_floor"] = workSeconds / floorSeconds;
}

void BM_Foundation_CanonicalJsonHash(benchmark::State& state) {
  againstShaFloor(state, [](const Document& doc) { return canonical::jsonHash(doc.state); });
}
BENCHMARK(BM_Foundation_CanonicalJsonHash)->Unit(benchmark::kMillisecond);

// The same state as a vault load sees it: read from canonical text, so every
// object's members already stand in canonical order.
void BM_Foundation_CanonicalJsonHashOfReadState(benchmark::State& state) {
  againstShaFloor(state, [](const Document& doc) { return canonical::jsonHash(doc.readState); });
}
BENCHMARK(BM_Foundation_CanonicalJsonHashOfReadState)->Unit(benchmark::kMillisecond);

// The same state as an editor save hashes it: blocks listed in vault order,
// each block's members in the order the editor sets them. The first row
// differs from this one by its block map, built in random key order, so
// that blocks are written in an order unrelated to where they lie.
void BM_Foundation_CanonicalJsonHashOfSavedState(benchmark::State& state) {
  againstShaFloor(state, [](const Document& doc) { return canonical::jsonHash(doc.savedState); });
}
BENCHMARK(BM_Foundation_CanonicalJsonHashOfSavedState)->Unit(benchmark::kMillisecond);

void BM_Foundation_CanonicalJsonText(benchmark::State& state) {
  againstShaFloor(state, [](const Document& doc) { return canonical::canonicalJson(doc.state); });
}
BENCHMARK(BM_Foundation_CanonicalJsonText)->Unit(benchmark::kMillisecond);

void BM_Foundation_CanonicalJsonTextOfReadState(benchmark::State& state) {
  againstShaFloor(state, [](const Document& doc) { return canonical::canonicalJson(doc.readState); });
}
BENCHMARK(BM_Foundation_CanonicalJsonTextOfReadState)->Unit(benchmark::kMillisecond);

// The floor for the hash row: SHA-256 over the same bytes, already written.
void BM_Foundation_Sha256Only(benchmark::State& state) {
  overDocument(state, [](const Document& doc) { return digest::sha256Hex(doc.text); });
}
BENCHMARK(BM_Foundation_Sha256Only)->Unit(benchmark::kMillisecond);

void BM_Foundation_StrictJsonParse(benchmark::State& state) {
  overDocument(state, [](const Document& doc) { return strict_json::parseVaultJson(doc.text); });
}
BENCHMARK(BM_Foundation_StrictJsonParse)->Unit(benchmark::kMillisecond);

// Per-record cost: a transaction record hashed without its own hash member,
// as the commit pipeline and the graph loader do for every file.
void BM_Foundation_EnvelopeHashTransaction(benchmark::State& state) {
  const Json record = testkit::transaction(7, 2);
  const std::size_t bytes = canonical::canonicalJson(record).size();
  for (auto _ : state)
    benchmark::DoNotOptimize(canonical::envelopeHash(record, "transactionHash"));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_Foundation_EnvelopeHashTransaction);

// The reference for the parse row: a DOM parse that builds no owned values.
void BM_Foundation_SimdjsonDomParse(benchmark::State& state) {
  const Document& doc = document();
  const simdjson::padded_string padded(doc.text);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
      state.SkipWithError("simdjson refused the canonical text");
      break;
    }
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(doc.text.size()));
}
BENCHMARK(BM_Foundation_SimdjsonDomParse)->Unit(benchmark::kMillisecond);

}  // namespace
