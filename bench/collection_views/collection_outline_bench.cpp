// The outline of the projects section in name order over 5,000 projects and
// topics (2,500 each, mixed in one forest, up to 50 levels deep), beside its
// floor measured in the same run:
//   BM_CollectionSortFloor     tree_sort::sortTreeSiblings of the finished
//                              outline with its folded name keys given;
//   BM_CollectionOutlineSorted the outline of one kind walked from the
//                              forest, the names read and folded, and the
//                              siblings sorted;
//   BM_CollectionReselection   a rebuild with the same forest, ids and
//                              graph through the view's cache (another entry
//                              selected): the counter "computed" must stay 1;
//   BM_CollectionOutlineOnly   the walk of the forest alone
//                              (document_structure::kindOutline);
//   BM_CollectionKeysOnly      the names folded alone (tree_sort::naturalKey).
// The target: BM_CollectionOutlineSorted within 2x the floor; the last two
// rows show where the time goes when it is not.

#include <benchmark/benchmark.h>

#include "desktop_people/collection_view_model.h"

namespace {

using namespace qavro;
using people::CollectionSort;

constexpr int kEntities = 5'000;

struct OutlineInput {
  std::shared_ptr<const people::EntityStructure> structure;
  std::shared_ptr<const std::vector<std::string>> projects;
  std::map<std::string, std::string> names;
};

const OutlineInput& input() {
  static const OutlineInput built = [] {
    people::EntityStructure structure;
    std::vector<std::string> projects;
    OutlineInput made;
    std::vector<std::string> chain;  // the current path, for nesting up to 50 deep
    for (int i = 0; i < kEntities; ++i) {
      const std::string id = "e" + std::to_string(100'000 + i);
      const bool project = i % 2 == 0;
      structure.kinds[id] = project ? "project" : "topic";
      if (project) projects.push_back(id);
      made.names[id] = (i % 7 == 0 ? "Éntwurf " : "Projekt ") + std::to_string((i * 7919) % kEntities);
      if (chain.size() >= 50 || i % 11 == 0) chain.clear();
      std::optional<std::string> parent =
          chain.empty() ? std::nullopt : std::optional(chain[(i * 31) % chain.size()]);
      structure.forest[parent].push_back(id);
      chain.push_back(id);
    }
    structure.parents = state::read_models::forestParents(structure.forest);
    // The outline emits projects in walk order: the id list in that order keeps the tree.
    std::vector<std::string> ordered;
    for (const auto& row : people::collectionOutline(structure, "project", projects))
      ordered.push_back(row.documentId);
    made.structure = std::make_shared<const people::EntityStructure>(std::move(structure));
    made.projects = std::make_shared<const std::vector<std::string>>(std::move(ordered));
    return made;
  }();
  return built;
}

std::string nameOf(const std::string& id) { return input().names.at(id); }

void BM_CollectionSortFloor(benchmark::State& state) {
  const OutlineInput& in = input();
  const people::OutlineRows rows = people::collectionOutline(*in.structure, "project", *in.projects);
  std::vector<std::string> keys;
  for (const auto& row : rows)
    keys.push_back(tree_sort::naturalKey(nameOf(row.documentId)));
  for (auto _ : state)
    benchmark::DoNotOptimize(tree_sort::sortTreeSiblings(rows, keys, false));
}
BENCHMARK(BM_CollectionSortFloor)->Unit(benchmark::kMillisecond);

void BM_CollectionOutlineSorted(benchmark::State& state) {
  const OutlineInput& in = input();
  for (auto _ : state) {
    const people::OutlineRows rows = people::collectionOutline(*in.structure, "project", *in.projects);
    benchmark::DoNotOptimize(people::sortedOutline(rows, CollectionSort::name, *in.structure, nameOf, {}));
  }
}
BENCHMARK(BM_CollectionOutlineSorted)->Unit(benchmark::kMillisecond);

void BM_CollectionReselection(benchmark::State& state) {
  const OutlineInput& in = input();
  people::CollectionOutlineCache cache;
  const int graph = 0;
  for (auto _ : state) {
    const people::SharedOutline rows = cache.outline(in.structure, "project", in.projects);
    benchmark::DoNotOptimize(cache.sorted(rows, CollectionSort::name, &graph, *in.structure, nameOf, {}));
  }
  state.counters["computed"] = double(cache.sortComputations());
}
BENCHMARK(BM_CollectionReselection)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

void BM_CollectionOutlineOnly(benchmark::State& state) {
  const OutlineInput& in = input();
  for (auto _ : state)
    benchmark::DoNotOptimize(people::collectionOutline(*in.structure, "project", *in.projects));
}
BENCHMARK(BM_CollectionOutlineOnly)->Unit(benchmark::kMillisecond);

void BM_CollectionKeysOnly(benchmark::State& state) {
  const OutlineInput& in = input();
  for (auto _ : state)
    for (const std::string& id : *in.projects)
      benchmark::DoNotOptimize(tree_sort::naturalKey(nameOf(id)));
}
BENCHMARK(BM_CollectionKeysOnly)->Unit(benchmark::kMillisecond);

}  // namespace
