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

namespace {

using qavro::editor_integration::LinkTargetEntry;
using Steady = std::chrono::steady_clock;

constexpr int kTargets = 50000;

std::vector<LinkTargetEntry> targets() {
  static const char* words[] = {"Plan", "Müller", "Bericht", "Straße", "Angebot", "Projekt", "Über", "Notiz"};
  std::mt19937 random(7);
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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <typename Work>
double timed(Work&& work) {
  const auto started = Steady::now();
  work();
  return std::chrono::duration<double, std::micro>(Steady::now() - started).count();
}

void BM_LinkMatchesPerKeystroke(benchmark::State& state) {
  const std::vector<LinkTargetEntry> sorted = targets();
  const std::u16string wanted = u"ericht 4";
  std::vector<double> rows, floors;
  for (auto _ : state) {
    rows.push_back(timed(
        [&] { benchmark::DoNotOptimize(qavro::editor_integration::linkMatches(sorted, "ericht 4", "")); }));
    floors.push_back(timed([&] {
      std::size_t found = 0;
      for (const LinkTargetEntry& target : sorted)
        found += target.folded.find(wanted) != std::u16string::npos;
      benchmark::DoNotOptimize(found);
    }));
  }
  state.counters["row_us"] = median(rows);
  state.counters["floor_us"] = median(floors);
  state.counters["ratio"] = median(rows) / median(floors);
}
BENCHMARK(BM_LinkMatchesPerKeystroke)->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_LinkTargetsFirstCallAfterANewGraph(benchmark::State& state) {
  std::vector<std::string> names;
  for (const LinkTargetEntry& target : targets())
    names.push_back(target.name);
  std::vector<double> rows, floors;
  for (auto _ : state) {
    rows.push_back(timed([&] {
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
    floors.push_back(timed([&] {
      std::sort(folded.begin(), folded.end());
      benchmark::DoNotOptimize(folded);
    }));
  }
  state.counters["row_us"] = median(rows);
  state.counters["floor_us"] = median(floors);
  state.counters["ratio"] = median(rows) / median(floors);
}
BENCHMARK(BM_LinkTargetsFirstCallAfterANewGraph)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
