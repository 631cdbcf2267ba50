// The ids people stand for over 10,000 people with 1,000 merges, each beside
// a floor measured in the same run:
//   - the merges scanned anew, against one plain scan of the redirect
//     objects that reads their `fromId` and `toId` (target: at most 2x);
//     and the same with every merged person resolved;
//   - a reload that changed people but no redirect: the merges are taken
//     over; the counter "scans" is the number of recomputations per reload
//     (target: 0).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "desktop_people/person_names.h"
#include "people_graphs.h"

namespace {

using namespace qavro::people;
using namespace qavro::people::test;

constexpr int kPeople = 10'000;
constexpr int kMerges = 1'000;

std::string redirectId(int n) { return personUid(100'000 + n); }

GraphBuilder benchVault() {
  GraphBuilder vault;
  for (int i = 0; i < kPeople; ++i)
    vault.add(person(personUid(i), "Person " + std::to_string(i)));
  // Person 2k merged into 2k + 1 for the first thousand pairs.
  for (int i = 0; i < kMerges; ++i)
    vault.add(redirect(redirectId(i), personUid(2 * i), personUid(2 * i + 1)));
  return vault;
}

struct BenchGraphs {
  GraphBuilder vault = benchVault();
  std::shared_ptr<vardle::VaultGraph> graph = [this] {
    auto built = vault.build();
    built->attachSummaries(vault.summaries(), nullptr, std::nullopt);
    return built;
  }();
};

BenchGraphs& graphs() {
  static BenchGraphs shared;
  return shared;
}

void BM_PeopleRedirectScanFloor(benchmark::State& state) {
  const auto& graph = *graphs().graph;
  for (auto _ : state) {
    std::size_t found = 0;
    for (const std::string& id : graph.objectIds()) {
      const vardle::ObjectSummary* summary = graph.attachedSummary(id);
      if (!summary || summary->kind != "link_redirect") continue;
      const auto heads = graph.heads(id);
      const vardle::Json state = heads.front()->state();
      found += state["data"]["fromId"].asString().size() + state["data"]["toId"].asString().size();
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_PeopleRedirectScanFloor)->Unit(benchmark::kMillisecond);

void BM_PeopleMergesRecomputedAndResolved(benchmark::State& state) {
  const qavro::state::VaultContents contents = contentsOf(graphs().graph);
  for (auto _ : state) {
    PersonNames names;
    std::size_t merged = 0;
    for (int i = 0; i < 2 * kMerges; i += 2)
      merged += names.resolvedPersonId(contents, personUid(i)).size();
    benchmark::DoNotOptimize(merged);
  }
}
BENCHMARK(BM_PeopleMergesRecomputedAndResolved)->Unit(benchmark::kMillisecond);

void BM_PeopleMergesRecomputed(benchmark::State& state) {
  const qavro::state::VaultContents contents = contentsOf(graphs().graph);
  for (auto _ : state) {
    PersonNames names;
    benchmark::DoNotOptimize(names.activePersonMerges(contents).size());
  }
}
BENCHMARK(BM_PeopleMergesRecomputed)->Unit(benchmark::kMillisecond);

void BM_PeopleReloadWithoutRedirectChange(benchmark::State& state) {
  BenchGraphs& shared = graphs();
  // The next graph: one person renamed, derived from the shared one.
  GraphBuilder next = benchVault();
  next.add(person(personUid(kPeople - 1), "Renamed"), "renamed");
  const auto renamed = next.build(shared.graph.get(), {personUid(kPeople - 1)});
  renamed->attachSummaries(next.summaries(), nullptr, std::nullopt);
  std::size_t scans = 0;
  for (auto _ : state) {
    PersonNames names;
    names.activePersonMerges(contentsOf(shared.graph));
    const std::size_t before = names.mergeRecomputations();
    benchmark::DoNotOptimize(names.resolvedPersonId(contentsOf(renamed), personUid(0)));
    scans += names.mergeRecomputations() - before;
  }
  state.counters["scans"] = benchmark::Counter(double(scans), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PeopleReloadWithoutRedirectChange)->Unit(benchmark::kMillisecond);

}  // namespace
