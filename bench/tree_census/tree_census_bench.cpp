// How many allocations the opens, the integrity check and the pack read make,
// how many of them build the value trees they read, and what those trees
// would cost in a layout that keeps each value's contents inside its one
// record (tree_census.h). Every row runs once and reports counts, not times:
// this program counts every operator new and delete, which the timed
// benchmark programs must not pay for.
//
// Rows:
//   - the census checked against the allocator: a parsed transaction file's
//     tree is dropped and the frees counted ("frees_on_drop" must equal
//     "census_allocations");
//   - per transaction file of the large vault, by payload kind: allocations
//     while reading and parsing it, those its tree keeps (records and
//     contents by kind) and the compact layout's;
//   - a full open, a lean open, a full open with the verified cache, the
//     integrity check and the read of a 1,024-transaction pack: allocations
//     and frees while they run, and the census of the trees they keep.
//
// The vaults are the ones the graph open and maintenance benchmarks generate
// (same folders under /tmp, built when missing).

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "heap_hooks.h"
#include "large_vault.h"
#include "packs/pack_vault.h"
#include "read_hash_floor.h"
#include "tree_census.h"
#include "vardle_storage/cache/binary_value.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/maintenance/vault_integrity.h"
#include "vardle_storage/packs/revision_pack.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"

// --- Counting every operator new and delete ------------------------------------

namespace {

struct AllocationCounters {
  std::atomic<std::uint64_t> news{0}, deletes{0}, newBytes{0}, freedBytes{0};
  // Bytes held now, and the most held since the mark was last reset.
  std::atomic<std::int64_t> live{0}, highWater{0};
  // Allocations by usable size: up to 16, 32, 48, 64, 128, 512, 4096 bytes, more.
  std::atomic<std::uint64_t> bySize[8]{};
};

AllocationCounters& counters() {
  static AllocationCounters instance;
  return instance;
}

int sizeBin(std::size_t bytes) {
  constexpr std::size_t kBounds[] = {16, 32, 48, 64, 128, 512, 4096};
  int bin = 0;
  while (bin < 7 && bytes > kBounds[bin])
    ++bin;
  return bin;
}

}  // namespace

void heap_hooks::taken(std::size_t usable) noexcept {
  AllocationCounters& c = counters();
  c.news.fetch_add(1, std::memory_order_relaxed);
  c.newBytes.fetch_add(usable, std::memory_order_relaxed);
  c.bySize[sizeBin(usable)].fetch_add(1, std::memory_order_relaxed);
  const std::int64_t live = c.live.fetch_add(static_cast<std::int64_t>(usable), std::memory_order_relaxed) +
                            static_cast<std::int64_t>(usable);
  std::int64_t mark = c.highWater.load(std::memory_order_relaxed);
  while (live > mark && !c.highWater.compare_exchange_weak(mark, live, std::memory_order_relaxed)) {
  }
}

void heap_hooks::given(std::size_t usable) noexcept {
  AllocationCounters& c = counters();
  c.deletes.fetch_add(1, std::memory_order_relaxed);
  c.freedBytes.fetch_add(usable, std::memory_order_relaxed);
  c.live.fetch_sub(static_cast<std::int64_t>(usable), std::memory_order_relaxed);
}

namespace {

using namespace vardle;
namespace fs = std::filesystem;

struct Counts {
  std::uint64_t news = 0, deletes = 0, newBytes = 0, freedBytes = 0;
  std::uint64_t bySize[8]{};
  static Counts now() {
    const AllocationCounters& c = counters();
    Counts taken{c.news.load(), c.deletes.load(), c.newBytes.load(), c.freedBytes.load()};
    for (int i = 0; i < 8; ++i)
      taken.bySize[i] = c.bySize[i].load();
    return taken;
  }
  Counts since(const Counts& before) const {
    Counts d{news - before.news, deletes - before.deletes, newBytes - before.newBytes,
             freedBytes - before.freedBytes};
    for (int i = 0; i < 8; ++i)
      d.bySize[i] = bySize[i] - before.bySize[i];
    return d;
  }
};

constexpr double kMiB = 1024.0 * 1024.0;

void reportCounts(benchmark::State& state, const Counts& counts, double per = 1.0,
                  const std::string& prefix = {}) {
  state.counters[prefix + "news"] = static_cast<double>(counts.news) / per;
  state.counters[prefix + "deletes"] = static_cast<double>(counts.deletes) / per;
  state.counters[prefix + "new_MiB"] = static_cast<double>(counts.newBytes) / kMiB / per;
  constexpr const char* kBins[] = {"le16", "le32", "le48", "le64", "le128", "le512", "le4k", "gt4k"};
  if (per == 1.0 && counts.news > 0) {
    for (int i = 0; i < 8; ++i)
      state.counters[prefix + "share_" + kBins[i]] =
          static_cast<double>(counts.bySize[i]) / static_cast<double>(counts.news);
  }
}

void reportCensus(benchmark::State& state, const tree_census::Census& census, double per = 1.0,
                  const std::string& prefix = {}) {
  const tree_census::Layout& today = census.today();
  const auto put = [&](const std::string& name, const tree_census::Tally& tally) {
    state.counters[prefix + name] = static_cast<double>(tally.count) / per;
    state.counters[prefix + name + "_KiB"] = static_cast<double>(tally.bytes) / 1024.0 / per;
  };
  put("str_rec", today.stringRecords);
  put("str_text", today.stringTexts);
  put("arr_rec", today.arrayRecords);
  put("arr_items", today.arrayItems);
  put("obj_rec", today.objectRecords);
  put("obj_members", today.objectMembers);
  put("obj_keys", today.objectKeys);
  put("obj_large", today.largeObjectParts);
  put("tree_records", today.records());
  put("tree_contents", today.contents());
  put("tree_today", today.total());
  put("tree_compact", census.compact());
  put("compact_str", census.compactByKind().strings);
  put("compact_arr", census.compactByKind().arrays);
  put("compact_obj", census.compactByKind().objects);
  state.counters[prefix + "strings"] = static_cast<double>(census.strings()) / per;
  state.counters[prefix + "arrays"] = static_cast<double>(census.arrays()) / per;
  state.counters[prefix + "objects"] = static_cast<double>(census.objects()) / per;
  state.counters[prefix + "members"] = static_cast<double>(census.members()) / per;
}

const bench_vault::BenchVault& largeVault() {
  static const bench_vault::BenchVault vault = bench_vault::benchVaultIn("/tmp/qavro-bench-graph-open");
  return vault;
}

// "snapshot" or "delta" after the payload of a transaction's first revision.
bool holdsSnapshot(const Json& transaction) {
  const Json* revisions = transaction.find("revisions");
  if (revisions == nullptr || !revisions->isArray() || revisions->size() == 0) return false;
  const Json& payload = (*revisions)[0]["payload"];
  return payload.isObject() && payload["kind"].isString() && payload["kind"].asString() == "snapshot";
}

// --- The census against the allocator -----------------------------------------

void BM_CensusAgainstFrees(benchmark::State& state) {
  const auto& files = largeVault().files;
  std::uint64_t censusCount = 0, censusBytes = 0, frees = 0, freedBytes = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < files.size() && i < 2000; ++i) {
      Json tree = strict_json::readVaultJsonFile(*FileSystem::posix(), files[i]);
      tree_census::Census census;
      census.add(tree);
      censusCount += census.today().total().count;
      censusBytes += census.today().total().bytes;
      const Counts before = Counts::now();
      tree = Json();
      const Counts dropped = Counts::now().since(before);
      frees += dropped.deletes;
      freedBytes += dropped.freedBytes;
    }
  }
  state.counters["census_allocations"] = static_cast<double>(censusCount);
  state.counters["frees_on_drop"] = static_cast<double>(frees);
  state.counters["census_MiB"] = static_cast<double>(censusBytes) / kMiB;
  state.counters["freed_MiB"] = static_cast<double>(freedBytes) / kMiB;
  if (censusCount != frees) state.SkipWithError("the census does not count what dropping the trees frees");
}
BENCHMARK(BM_CensusAgainstFrees)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- Per transaction file -------------------------------------------------------

void BM_PerTransactionFile(benchmark::State& state) {
  const auto& files = largeVault().files;
  const bool snapshots = state.range(0) == 1;
  tree_census::Census census;
  Counts reading;
  std::uint64_t fileCount = 0, fileBytes = 0;
  for (auto _ : state) {
    for (const std::string& path : files) {
      const Counts before = Counts::now();
      strict_json::FileReading read = strict_json::readVaultJsonFileBytes(*FileSystem::posix(), path);
      const Counts after = Counts::now().since(before);
      if (holdsSnapshot(read.reading.value) != snapshots) continue;
      ++fileCount;
      fileBytes += read.bytes.size();
      reading.news += after.news;
      reading.newBytes += after.newBytes;
      reading.deletes += after.deletes;
      tree_census::Census ofFile;
      ofFile.add(read.reading.value);
      census.addCounts(ofFile);
    }
  }
  const double per = static_cast<double>(fileCount);
  state.counters["files"] = per;
  state.counters["file_bytes"] = static_cast<double>(fileBytes) / per;
  reportCounts(state, reading, per, "read_");
  reportCensus(state, census, per);
}
BENCHMARK(BM_PerTransactionFile)
    ->ArgName("snapshot")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// --- Whole opens -----------------------------------------------------------------

// The census of what a graph keeps as value trees: the transaction table
// (unless it is kept encoded) and every loaded revision and state.
tree_census::Census censusOf(const VaultGraph& graph) {
  tree_census::Census census;
  if (!graph.transactions().isEncoded()) census.addMembers(graph.transactions().trees());
  for (const auto& [hash, revision] : graph.states()) {
    if (!revision->isEncoded()) census.add(revision->revision());
    census.add(revision->cachedState());
  }
  return census;
}

// The compact text deflated on its own after a preset dictionary: the text
// of the first transaction, whose keys and fixed values the others repeat.
std::size_t deflatedSize(const std::string& text, const std::string& dictionary) {
  z_stream stream{};
  if (deflateInit(&stream, 1) != Z_OK) throw std::runtime_error("deflateInit failed");
  deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(dictionary.data()),
                       static_cast<uInt>(dictionary.size()));
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  const std::size_t size = stream.total_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return size;
}

// What the graph's transaction records would take in an encoded form
// instead of trees: their value trees alone (whatever revisions and states
// share with them counted here too), their compact text, the binary cache
// form of each on its own, and the text deflated after a dictionary.
void reportEncodedTransactions(benchmark::State& state, const VaultGraph& graph) {
  tree_census::Census transactions;
  transactions.addMembers(graph.transactions().trees());
  double kept = 0;
  graph.transactions().forEachHash([&](const std::string& id, const Json&) {
    if (const EncodedTransactionPtr encoded = graph.transactions().encodedOf(id))
      kept += static_cast<double>(encoded->byteSize());
  });
  double text = 0;
  double binary = 0;
  double deflated = 0;
  std::string dictionary;
  for (const auto& [id, transaction] : graph.transactions()) {
    const std::string compact = transaction.dump();
    if (dictionary.empty()) dictionary = compact;
    text += static_cast<double>(compact.size());
    binary += static_cast<double>(binary_value::encodeBinaryValue(transaction).size());
    deflated += static_cast<double>(deflatedSize(compact, dictionary));
  }
  state.counters["tx_tree_KiB"] = static_cast<double>(transactions.today().total().bytes) / 1024.0;
  // The bytes of the transactions a lean graph keeps encoded (0 for trees).
  state.counters["tx_kept_encoded_KiB"] = kept / 1024.0;
  state.counters["tx_text_KiB"] = text / 1024.0;
  state.counters["tx_binary_KiB"] = binary / 1024.0;
  state.counters["tx_deflated_KiB"] = deflated / 1024.0;
}

// The system's clocks, whose steady time also marks the heap: each reading
// notes the most the heap held since the one before (over `base`) and what
// it holds now, then starts the next span. An open's stage timer reads the
// clock once when it starts and once as each stage ends, so the marks give
// each stage's own peak.
class HeapMarkingClock : public worker::Clock {
 public:
  struct Mark {
    double peakMiB = 0;
    double liveMiB = 0;
  };
  explicit HeapMarkingClock(std::int64_t base) : base_(base) {}
  worker::TimePoint now() const override {
    AllocationCounters& c = counters();
    const std::int64_t live = c.live.load();
    {
      std::lock_guard lock(mutex_);
      marks_.push_back(
          {static_cast<double>(c.highWater.load() - base_) / kMiB, static_cast<double>(live - base_) / kMiB});
    }
    c.highWater.store(live);
    return worker::systemClock()->now();
  }
  worker::Instant wallNow() const override { return worker::systemClock()->wallNow(); }
  std::optional<worker::TimePoint> realDeadline(worker::TimePoint deadline) const override {
    return worker::systemClock()->realDeadline(deadline);
  }
  void watch(std::weak_ptr<worker::Wakeable>) const override {}
  std::vector<Mark> marks() const {
    std::lock_guard lock(mutex_);
    return marks_;
  }

 private:
  const std::int64_t base_;
  mutable std::mutex mutex_;
  mutable std::vector<Mark> marks_;
};

// The stage names of a timing line ("label name=ms ... note=\"...\""), in
// order, notes left out.
std::vector<std::string> stageNamesOf(const std::string& line) {
  std::vector<std::string> names;
  std::size_t at = line.find(' ');
  while (at != std::string::npos) {
    const std::size_t start = at + 1;
    at = line.find(' ', start);
    const std::string entry = line.substr(start, at == std::string::npos ? std::string::npos : at - start);
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos || entry.compare(0, equals, "note") == 0) continue;
    if (entry.find_first_not_of("0123456789", equals + 1) != std::string::npos) continue;
    names.push_back(entry.substr(0, equals));
  }
  return names;
}

// Options that mark the heap at every stage of the open (`clock` keeps the
// marks, `line` receives the longest timing line: the open's own).
void markStages(vault_graph::OpenOptions& options, const std::shared_ptr<HeapMarkingClock>& clock,
                std::string& line) {
  options.timing = true;
  options.clock = clock;
  options.timingSink = [&line](const std::string& text) {
    if (text.size() > line.size()) line = text;
  };
}

// Each stage's own heap peak and what the heap held as it ended, over what
// it held before the open ("stage_<name>_peak_MiB", "stage_<name>_live_MiB").
void reportStages(benchmark::State& state, const HeapMarkingClock& clock, const std::string& line) {
  const std::vector<HeapMarkingClock::Mark> marks = clock.marks();
  const std::vector<std::string> names = stageNamesOf(line);
  // The first mark is the timer's start; each later one ends a stage.
  for (std::size_t i = 0; i < names.size() && i + 1 < marks.size(); ++i) {
    state.counters["stage_" + std::to_string(i) + "_" + names[i] + "_peak_MiB"] = marks[i + 1].peakMiB;
    state.counters["stage_" + std::to_string(i) + "_" + names[i] + "_live_MiB"] = marks[i + 1].liveMiB;
  }
}

// Counts the open's allocations, the trees the graph keeps, and the frees of
// dropping it. Two reading threads, as on a two-core machine. `open` takes
// the clock and the timing sink that mark each stage's heap.
template <typename Open>
void countOpen(benchmark::State& state, Open open) {
  const bench_floor::Processors processors(2);
  for (auto _ : state) {
    AllocationCounters& c = counters();
    const std::int64_t liveBefore = c.live.load();
    c.highWater.store(liveBefore);
    std::int64_t highest = liveBefore;
    const auto clock = std::make_shared<HeapMarkingClock>(liveBefore);
    std::string line;
    const Counts before = Counts::now();
    auto graph = open([&](vault_graph::OpenOptions& options) { markStages(options, clock, line); });
    for (const HeapMarkingClock::Mark& mark : clock->marks())
      highest = std::max(highest, liveBefore + static_cast<std::int64_t>(mark.peakMiB * kMiB));
    const Counts opened = Counts::now().since(before);
    reportCounts(state, opened);
    // The most the open held at once through operator new, and what the
    // graph keeps: the heap alone, free of what the allocator keeps around
    // and of other work on the machine.
    highest = std::max(highest, c.highWater.load());
    state.counters["heap_peak_MiB"] = static_cast<double>(highest - liveBefore) / kMiB;
    reportStages(state, *clock, line);
    state.counters["heap_kept_MiB"] = static_cast<double>(c.live.load() - liveBefore) / kMiB;
    const tree_census::Census census = censusOf(*graph);
    reportCensus(state, census);
    reportEncodedTransactions(state, *graph);
    const Counts beforeDrop = Counts::now();
    graph.reset();
    const Counts dropped = Counts::now().since(beforeDrop);
    state.counters["drop_deletes"] = static_cast<double>(dropped.deletes);
    state.counters["drop_MiB"] = static_cast<double>(dropped.freedBytes) / kMiB;
  }
}

void BM_FullOpen(benchmark::State& state) {
  countOpen(state, [](const auto& mark) {
    vault_graph::OpenOptions options = testkit::realOpenOptions();
    mark(options);
    return vault_graph::open(largeVault().directory, options);
  });
}
BENCHMARK(BM_FullOpen)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LeanOpen(benchmark::State& state) {
  countOpen(state, [](const auto& mark) {
    vault_graph::OpenOptions options = testkit::realOpenOptions();
    options.lean = true;
    mark(options);
    return vault_graph::open(largeVault().directory, options);
  });
}
BENCHMARK(BM_LeanOpen)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FullOpenWithVerifiedCache(benchmark::State& state) {
  const std::string cache = "/tmp/qavro-bench-tree-census-cache-" + std::to_string(::getpid());
  fs::remove_all(cache);
  vault_graph::OpenOptions options = testkit::realOpenOptions();
  options.cacheDirectory = cache;
  {
    const bench_floor::Processors processors(2);
    vault_graph::open(largeVault().directory, options);  // fills the cache
  }
  countOpen(state, [&](const auto& mark) {
    options.memo = std::make_shared<VaultGraphMemo>();  // as a new process has
    mark(options);
    return vault_graph::open(largeVault().directory, options);
  });
  fs::remove_all(cache);
}
BENCHMARK(BM_FullOpenWithVerifiedCache)->Iterations(1)->Unit(benchmark::kMillisecond);

// The maintenance benchmark's vault (copies and assets beside the large
// vault's history); skipped when that benchmark has not generated it.
void BM_IntegrityCheck(benchmark::State& state) {
  const std::string vault = "/tmp/qavro-bench-maintenance-d" + std::to_string(bench_vault::kDocuments) +
                            "-e" + std::to_string(bench_vault::kEditsPerDocument) + "-s" +
                            std::to_string(bench_vault::kSnapshotEvery) + "-a100" +
                            bench_vault::kFilesVersion;
  if (!fs::exists(vault + "/.complete")) {
    state.SkipWithError("run qavro_bench_maintenance once to generate its vault");
    return;
  }
  const bench_floor::Processors processors(2);
  for (auto _ : state) {
    const Counts before = Counts::now();
    const auto report = vault_integrity::checkVaultIntegrity(vault, FileSystem::posix());
    reportCounts(state, Counts::now().since(before));
    benchmark::DoNotOptimize(report.issues().size());
  }
}
BENCHMARK(BM_IntegrityCheck)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- Pack read ---------------------------------------------------------------

void BM_PackRead1024(benchmark::State& state) {
  const bench_packs::PackVault& pack = bench_packs::packVault();
  for (auto _ : state) {
    const Counts before = Counts::now();
    auto records = revision_pack::readPackArchive(pack.bytes, pack.vaultId);
    reportCounts(state, Counts::now().since(before));
    tree_census::Census census;
    for (const revision_pack::PackedTransaction& record : records)
      census.add(record.record);
    reportCensus(state, census);
    const Counts beforeDrop = Counts::now();
    records.clear();
    const Counts dropped = Counts::now().since(beforeDrop);
    state.counters["drop_deletes"] = static_cast<double>(dropped.deletes);
  }
}
BENCHMARK(BM_PackRead1024)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
