// The "[[" menu's matching per keystroke over 50,000 targets beside its
// floor, one linear containment scan over the same pre-folded names, and
// the first call after a new graph (folding and sorting the names) beside
// sorting the folded names alone; both in the same run (the machine is
// shared). `ratio` is the row's median over its floor's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "desktop_editor_integration/link_targets.h"
#include "link_target_names.h"

namespace {

using qavro::editor_integration::LinkTargetEntry;
using namespace qavro::bench::links;

void BM_LinkMatchesPerKeystroke(benchmark::State& state) {
  const std::vector<LinkTargetEntry> sorted = sortedTargets(7);
  const std::u16string wanted = u"ericht 4";
  std::vector<double> rows, floors;
  for (auto _ : state) {
    rows.push_back(microsecondsOf(
        [&] { benchmark::DoNotOptimize(qavro::editor_integration::linkMatches(sorted, "ericht 4", "")); }));
    floors.push_back(microsecondsOf([&] {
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
BENCHMARK(BM_LinkMatchesPerKeystroke)->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_LinkTargetsFirstCallAfterANewGraph(benchmark::State& state) {
  std::vector<std::string> names;
  for (const LinkTargetEntry& target : sortedTargets(7))
    names.push_back(target.name);
  std::vector<double> rows, floors;
  for (auto _ : state) {
    rows.push_back(microsecondsOf([&] {
      std::vector<LinkTargetEntry> made;
      made.reserve(names.size());
      for (const std::string& name : names)
        made.push_back(
            {qavro::editor_integration::foldLinkName(std::string_view(name)), name, name, "document"});
      std::sort(made.begin(), made.end(),
                [](const LinkTargetEntry& a, const LinkTargetEntry& b) { return a.folded < b.folded; });
      benchmark::DoNotOptimize(made);
    }));
    std::vector<std::u16string> folded;
    for (const std::string& name : names)
      folded.push_back(qavro::editor_integration::foldLinkName(std::string_view(name)));
    floors.push_back(microsecondsOf([&] {
      std::sort(folded.begin(), folded.end());
      benchmark::DoNotOptimize(folded);
    }));
  }
  state.counters["row_us"] = medianOf(rows);
  state.counters["floor_us"] = medianOf(floors);
  state.counters["ratio"] = medianOf(rows) / medianOf(floors);
}
BENCHMARK(BM_LinkTargetsFirstCallAfterANewGraph)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
