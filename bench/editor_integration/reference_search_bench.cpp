// The insert-reference dialog's work per keystroke and per document, each
// row beside its floor measured in the same run (the machine is shared):
//   BM_ReferenceNameHitsPerKeystroke  the name hits of a query over 50,000
//                                     pre-folded targets beside one linear
//                                     containment scan of the same names
//                                     (target: at most 1x)
//   BM_ReferenceBlockRows             the block list of a document of 10,000
//                                     blocks (nested, with labels) beside a
//                                     depth-first walk of the same stored
//                                     blocks (target: at most 2x)
// `ratio` is the row's median over its floor's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "desktop_editor_integration/reference_search.h"
#include "vardle_storage/graph/vault_graph.h"
#include "workflow_graphs.h"

namespace {

using qavro::editor_integration::LinkTargetEntry;
using qavro::editor_integration::ReferenceCatalog;
using vardle::Json;
using Steady = std::chrono::steady_clock;

// With 64 word pairs and 100,000 numbers, some of the 50,000 names can come out twice; their ids
// still differ, being the loop index.
constexpr int kTargets = 50000;
// Must stay a multiple of 10: longDocument() makes kBlocks / 10 roots of ten blocks each, and the
// size check after the block rows compares with kBlocks itself. 10,005 would still build 10,000
// blocks and fail it.
constexpr int kBlocks = 10000;

// The fixed seed gives the same names on each run of a binary, so rows of two runs can be
// compared. Names look like "Bericht 4711 Plan", and the list is returned in the order of the
// folded names.
std::vector<LinkTargetEntry> referenceTargets() {
  static const char* words[] = {"Plan", "Müller", "Bericht", "Straße", "Angebot", "Projekt", "Über", "Notiz"};
  std::mt19937 random(98);
  std::vector<LinkTargetEntry> made;
  for (int i = 0; i < kTargets; ++i) {
    const std::string name = std::string(words[random() % 8]) + " " + std::to_string(random() % 100000) +
                             " " + words[random() % 8];
    made.push_back({qavro::editor_integration::foldLinkName(std::string_view(name)), name, std::to_string(i),
                    "document"});
  }
  std::sort(made.begin(), made.end(),
            [](const LinkTargetEntry& a, const LinkTargetEntry& b) { return a.folded < b.folded; });
  return made;
}

// Takes a copy, so sorting leaves the caller's samples in place. For an even count this is the
// upper of the two middle values: of 30 samples, index 15. `values` must not be empty.
double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The work's result is not returned, so each caller passes it to DoNotOptimize inside the lambda;
// otherwise the compiler could drop the work being timed.
template <typename Work>
double microseconds(Work&& work) {
  const auto started = Steady::now();
  work();
  return std::chrono::duration<double, std::micro>(Steady::now() - started).count();
}

// The library's own time column covers row and floor together, as both run inside one iteration.
// Only the counters tell them apart.
void BM_ReferenceNameHitsPerKeystroke(benchmark::State& state) {
  const std::vector<LinkTargetEntry> sorted = referenceTargets();
  const ReferenceCatalog catalog(nullptr);
  // Rare enough that the walk meets fewer than 50 hits and reads every name.
  const std::u16string wanted = u"ericht 4711";
  // "ericht 4711" fits the numbers 4711 and 47110 to 47119 after one of the eight words: 50,000 x
  // 1/8 x 11/100,000, or about 0.7 expected hits.
  std::vector<double> rows, floors;
  for (auto _ : state) {
    rows.push_back(microseconds([&] { benchmark::DoNotOptimize(catalog.nameHits(sorted, "ericht 4711")); }));
    floors.push_back(microseconds([&] {
      std::size_t found = 0;
      for (const LinkTargetEntry& target : sorted)
        found += target.folded.find(wanted) != std::u16string::npos;
      benchmark::DoNotOptimize(found);
    }));
  }
  state.counters["row_us"] = medianOf(rows);
  state.counters["floor_us"] = medianOf(floors);
  state.counters["ratio"] = medianOf(rows) / medianOf(floors);
}
BENCHMARK(BM_ReferenceNameHitsPerKeystroke)->Iterations(30)->Unit(benchmark::kMillisecond);

// A document of 10,000 blocks: 1,000 roots with nine children each.
Json longDocument() {
  vardle::JsonObject blocks;
  Json roots = Json::array();
  // Children and roots go into one flat map; the nesting lives only in the id lists. Child ids
  // such as "b3-7" and root ids such as "r3" cannot collide.
  for (int root = 0; root < kBlocks / 10; ++root) {
    Json children = Json::array();
    for (int child = 0; child < 9; ++child) {
      const std::string id = "b" + std::to_string(root) + "-" + std::to_string(child);
      children.mutableArray().push_back(Json(id));
      blocks.set(
          id, Json::object(
                  {{"id", id},
                   {"type", "paragraph"},
                   {"attrs", Json::object()},
                   {"runs", Json::array({Json::object(
                                {{"kind", "text"}, {"text", "Absatz " + id}, {"marks", Json::object()}})})},
                   {"children", Json::array()}}));
    }
    const std::string id = "r" + std::to_string(root);
    roots.mutableArray().push_back(Json(id));
    // A root number divisible by 5 makes a heading: 0, 5, 10 and so on, 200 of the 1,000 roots.
    blocks.set(
        id,
        Json::object({{"id", id},
                      {"type", root % 5 ? "paragraph" : "heading"},
                      {"attrs", Json::object()},
                      {"runs", Json::array({Json::object(
                                   {{"kind", "text"}, {"text", "Kopf " + id}, {"marks", Json::object()}})})},
                      {"children", children}}));
  }
  return Json::object(
      {{"id", "doc"},
       {"kind", "document"},
       {"deletedAt", Json()},
       {"data", Json::object(
                    {{"title", "Lang"}, {"rootBlockIds", roots}, {"blocksById", Json(std::move(blocks))}})}});
}

void BM_ReferenceBlockRows(benchmark::State& state) {
  qavro::workflow::test::GraphBuilder builder;
  builder.put(longDocument());
  const std::shared_ptr<const vardle::VaultGraph> graph = builder.graph();
  const ReferenceCatalog catalog(graph);
  std::vector<double> rows, floors;
  for (auto _ : state) {
    rows.push_back(microseconds([&] { benchmark::DoNotOptimize(catalog.blocksFor("doc")); }));
    floors.push_back(microseconds([&] {
      // Held by value for the whole walk, because the stack below keeps pointers to ids inside it.
      // Fetching this state counts towards the floor's time.
      const Json stored = graph->heads("doc").front()->state();
      const Json& blocks = stored["data"]["blocksById"];
      std::vector<std::string> order;
      std::vector<const Json*> stack;
      const auto& rootIds = stored["data"]["rootBlockIds"].asArray();
      // Pushed in reverse so that the first root is on top. The order comes out as r0, b0-0 to
      // b0-8, r1 and so on.
      for (auto it = rootIds.rbegin(); it != rootIds.rend(); ++it)
        stack.push_back(&*it);
      while (!stack.empty()) {
        // Refers to the id inside `stored`, not to the stack's slot, so it stays valid after the
        // pop.
        const Json& id = *stack.back();
        stack.pop_back();
        order.push_back(id.asString());
        const auto& children = blocks[id.asString()]["children"].asArray();
        for (auto it = children.rbegin(); it != children.rend(); ++it)
          stack.push_back(&*it);
      }
      benchmark::DoNotOptimize(order);
    }));
  }
  // Checked outside the timed loop: a list that left blocks out would look fast for the wrong
  // reason.
  if (catalog.blocksFor("doc").size() != std::size_t(kBlocks)) state.SkipWithError("the list lost blocks");
  state.counters["row_us"] = medianOf(rows);
  state.counters["floor_us"] = medianOf(floors);
  state.counters["ratio"] = medianOf(rows) / medianOf(floors);
}
BENCHMARK(BM_ReferenceBlockRows)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
