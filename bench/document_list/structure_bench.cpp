// The pure parts of the document list, each beside its floor:
//   - the tree rows of 10,000 documents under 300 projects and topics, all
//     rows open (target: 20 ms), against copying the finished row list;
//   - natural keys and the sibling sort of 100,000 flat rows (target: 0.5 s,
//     at most 3x the floor), against std::sort of the precomputed keys: once
//     as plain calls, once the program's way (keys built in slices on an
//     event loop, the sort in a one-shot worker, the result back on the loop).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "desktop_document_list/list_panel.h"
#include "desktop_structure/flat_order.h"
#include "desktop_structure/structure_rows.h"
#include "desktop_structure/tree_sort.h"
#include "vardle_worker/event_loop.h"

namespace {

namespace ds = qavro::document_structure;
namespace ts = qavro::tree_sort;

struct Vault {
  ds::Forest forest;
  std::map<std::string, std::string> kinds;
  ds::FiledDocuments documents;
  ds::IdListMap children;
  std::unordered_map<std::string, std::string> parents;
  ds::IdList pinned;
  ds::IdList unfiled;
  ds::KeySet expanded;
  ds::KeySet collapsed;

  // 300 entities (150 projects, 150 topics; a third nested), 10,000 documents
  // filed under them, a fifth of them under a parent document.
  Vault() {
    std::mt19937 random(11);
    std::vector<std::string> entities;
    for (int i = 0; i < 300; ++i) {
      std::string id = "entity-" + std::to_string(i);
      kinds[id] = i % 2 ? "topic" : "project";
      std::optional<std::string> parent;
      if (i > 10 && i % 3 == 0) parent = entities[random() % entities.size()];
      forest[parent].push_back(id);
      entities.push_back(id);
    }
    for (int d = 0; d < 10000; ++d) {
      std::string id = "document-" + std::to_string(d);
      const std::string& entity = entities[random() % entities.size()];
      auto& filed = documents[entity];
      if (!filed.empty() && d % 5 == 0) {
        parents[id] = filed[random() % filed.size()];
        children[parents[id]].push_back(id);
      }
      filed.push_back(id);
    }
    pinned = {entities[0], entities[7]};
    for (int pass = 0; pass < 12; ++pass) {
      for (const auto& row : rows()) {
        if (row.expandable) expanded.insert(row.key);
      }
    }
  }

  std::vector<ds::StructureRow> rows() const {
    ds::StructureInputs in;
    in.children = &children;
    in.collapsed = &collapsed;
    in.documents = &documents;
    in.expanded = &expanded;
    in.forest = &forest;
    in.isDone = [](const std::string&) { return false; };
    in.kindOf = [this](const std::string& id) { return kinds.at(id); };
    in.parentOf = [this](const std::string& id) -> ds::MaybeId {
      auto found = parents.find(id);
      return found == parents.end() ? ds::MaybeId() : ds::MaybeId(found->second);
    };
    in.pinned = &pinned;
    in.primaryOf = [](const std::string&) { return ds::MaybeId(); };
    in.unfiled = &unfiled;
    return ds::structureRows(in);
  }
};

const Vault& vault() {
  static const Vault instance;
  return instance;
}

void StructureRows10k(benchmark::State& state) {
  const Vault& v = vault();
  std::size_t count = 0;
  for (auto _ : state) {
    auto rows = v.rows();
    count = rows.size();
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["rows"] = static_cast<double>(count);
}
BENCHMARK(StructureRows10k)->Unit(benchmark::kMillisecond);

void StructureRows10kFloorCopy(benchmark::State& state) {
  const auto rows = vault().rows();
  for (auto _ : state) {
    auto copy = rows;
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(StructureRows10kFloorCopy)->Unit(benchmark::kMillisecond);

struct Flat {
  ts::TreeRows rows;
  std::vector<std::string> titles;
  Flat() {
    static const char* const kWords[] = {"Äpfel", "Straße",    "notiz", "Plan", "São",
                                         "Õhtu",  "  Bericht", "Zebra", "über"};
    std::mt19937 random(5);
    int depth = 0;
    for (int i = 0; i < 100000; ++i) {
      depth = i == 0 ? 0 : std::clamp(depth + static_cast<int>(random() % 3) - 1, 0, 4);
      rows.push_back({"d" + std::to_string(i), depth});
      titles.push_back(std::string(kWords[random() % 9]) + " " + std::to_string(random() % 100000));
    }
  }
};

const Flat& flat() {
  static const Flat instance;
  return instance;
}

void NaturalKeysAndSiblingSort100k(benchmark::State& state) {
  const Flat& f = flat();
  for (auto _ : state) {
    std::vector<std::string> keys;
    keys.reserve(f.titles.size());
    for (const auto& title : f.titles)
      keys.push_back(ts::naturalKey(title));
    auto sorted = ts::sortTreeSiblings(f.rows, keys, false);
    benchmark::DoNotOptimize(sorted.data());
  }
}
BENCHMARK(NaturalKeysAndSiblingSort100k)->Unit(benchmark::kMillisecond);

void SiblingSortOnly100k(benchmark::State& state) {
  const Flat& f = flat();
  std::vector<std::string> keys;
  for (const auto& title : f.titles)
    keys.push_back(ts::naturalKey(title));
  for (auto _ : state) {
    auto sorted = ts::sortTreeSiblings(f.rows, keys, false);
    benchmark::DoNotOptimize(sorted.data());
  }
}
BENCHMARK(SiblingSortOnly100k)->Unit(benchmark::kMillisecond);

// The flat list sorted by title the way the list does it: FlatOrder builds
// the keys in slices on the loop and sorts in a one-shot worker; the time
// runs from the request until the sorted rows are back on the loop.
void FlatOrderTitleSortInWorker100k(benchmark::State& state) {
  const Flat& f = flat();
  auto rows = std::make_shared<const ts::TreeRows>(f.rows);
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < f.rows.size(); ++i)
    index.emplace(f.rows[i].documentId, i);
  vardle::worker::EventLoop loop;
  const auto services = qavro::document_list::workerListServices(loop.executor(), nullptr);
  bool done = false;
  ts::FlatOrder::Hooks hooks;
  hooks.yield = services.post;
  hooks.sortInWorker = services.sortInWorker;
  hooks.changed = [&] { done = true; };
  ts::FlatOrder order(std::move(hooks));
  int graphs[2] = {};
  std::size_t round = 0;
  for (auto _ : state) {
    done = false;
    // A new graph identity each round starts a new sort.
    order.ordered(rows, ts::DocumentSort::title, &graphs[round++ % 2],
                  [&](const std::string& id) { return ts::naturalKey(f.titles[index.at(id)]); });
    loop.runUntil([&] { return done; });
  }
}
BENCHMARK(FlatOrderTitleSortInWorker100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void FloorStdSortPrecomputedKeys100k(benchmark::State& state) {
  const Flat& f = flat();
  std::vector<std::string> keys;
  for (const auto& title : f.titles)
    keys.push_back(ts::naturalKey(title));
  for (auto _ : state) {
    std::vector<std::pair<std::string, ts::TreeRow>> keyed;
    keyed.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
      keyed.emplace_back(keys[i], f.rows[i]);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    benchmark::DoNotOptimize(keyed.data());
  }
}
BENCHMARK(FloorStdSortPrecomputedKeys100k)->Unit(benchmark::kMillisecond);

}  // namespace
