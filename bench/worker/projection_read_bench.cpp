// The read of a vault's projection files that a fresh worker makes beside the
// graph open (the object facts of `projections.bin` and
// `projections-recent.bin`, the list orders and the task order), on the files
// the worker leaves after projecting the large vault (large_vault.h, 10,000
// documents). Those files are made once into a folder under /tmp, by a
// worker in a forked child on a hard-linked copy of the vault, and reused by
// later runs.
//
//   BM_ProjectionCacheRead  the three reads as the worker makes them, each
//                           iteration from the files (warm in the page
//                           cache). Counters: the median `ms` of the
//                           iterations with its parts `facts_ms`,
//                           `lists_ms` and `tasks_ms`, `facts` (objects
//                           read); `floor_ms`: the same files read into
//                           memory and their payloads checksummed, the work
//                           no reader that believes a file can skip;
//                           `x_floor`.
//                           Memory, from one read in a forked child made
//                           before anything else grows the heap:
//                           `peak_MiB` (how far the resident size rose
//                           during the read) and `held_MiB` (how far it
//                           stands above its start with what was read
//                           still held, once the allocator has given
//                           freed pages back).
//
// Run it on quiet cores, one process per measurement:
//   taskset -c 8,9 qavro_bench_projection_read

#include <benchmark/benchmark.h>
#include <mimalloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop_vault_worker/graph_command.h"
#include "desktop_vault_worker/list_orders.h"
#include "desktop_vault_worker/projection_cache.h"
#include "desktop_vault_worker/vault_worker_client.h"
#include "large_vault.h"
#include "measured_child.h"
#include "vardle_storage/cache/binary_value.h"
#include "vardle_worker/event_loop.h"

using namespace qavro::vault_worker;
namespace fs = std::filesystem;

namespace {

using vardle::measured_child::millisecondsSince;

constexpr char kCacheFolder[] = "/tmp/qavro-bench-projection-read-v1";
constexpr int kRounds = 15;

// Projects a hard-linked copy of the large vault in a worker of its own with
// `cacheFolder` as its graph cache folder, and waits until the worker has
// saved its cache files.
void projectInto(const std::string& cacheFolder) {
  const std::string vault = vardle::bench_vault::benchVaultIn("/tmp/qavro-bench-graph-open").directory;
  const std::string copy = cacheFolder + "-vault-" + std::to_string(::getpid());
  fs::copy(vault, copy, fs::copy_options::recursive | fs::copy_options::create_hard_links);
  {
    vardle::worker::EventLoop loop;
    VaultWorkerClient client(loop.executor(), VaultWorkerOptions{.files = vardle::FileSystem::posix()});
    GraphClientCache cache;
    std::optional<vardle::worker::Outcome<GraphLoad>> load;
    graphInWorker(client, cache, copy, cacheFolder,
                  [&](vardle::worker::Outcome<GraphLoad> outcome) { load = std::move(outcome); });
    loop.runUntil([&] { return load.has_value(); });
    std::move(*load).get();
    // A request queued behind the saves the graph reply left.
    std::optional<vardle::worker::Outcome<Value>> reply;
    client.call("state", {Json(copy), Json(std::string(64, '0'))},
                [&](vardle::worker::Outcome<Value> outcome) { reply = std::move(outcome); });
    loop.runUntil([&] { return reply.has_value(); });
  }
  fs::remove_all(copy);
}

// The folder of the projection files, made in a forked child when missing so
// that none of that work stays in this process's heap.
const std::string& cacheFolder() {
  static const std::string folder = [] {
    const std::string marker = std::string(kCacheFolder) + "/.complete";
    if (!fs::exists(marker)) {
      const auto made = vardle::measured_child::bytesFromChild([&] {
        fs::remove_all(kCacheFolder);
        projectInto(kCacheFolder);
        std::ofstream(marker) << "complete\n";
        return std::string("made");
      });
      if (!made || !fs::exists(marker)) throw std::runtime_error("the projection files could not be made");
    }
    return std::string(kCacheFolder);
  }();
  return folder;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Reads each file whole and checksums what follows its frame's header.
std::size_t readAndChecksum(vardle::FileSystem& files, const std::vector<std::string>& paths) {
  std::size_t sum = 0;
  for (const std::string& path : paths) {
    const vardle::CappedFileBytes file = files.readCappedRegularFileBytes(path, kMaxCacheFileBytes);
    const std::string_view bytes = file.bytes.view();
    // Magic, frame version, the kind's length and name, format version,
    // payload length and checksum.
    const std::size_t header = bytes.size() > 5 ? 6 + static_cast<unsigned char>(bytes[5]) + 16 : 0;
    if (bytes.size() < header) throw std::runtime_error("a projection file is cut short");
    sum += vardle::binary_value::checksumOf(bytes.substr(header));
  }
  return sum;
}

void BM_ProjectionCacheRead(benchmark::State& state) {
  const std::string& folder = cacheFolder();
  vardle::FileSystem& files = *vardle::FileSystem::posix();
  std::vector<std::string> paths;
  for (const char* name : {kProjectionFile, kRecentProjectionFile, "list-order.bin", "task-order.bin"})
    if (fs::exists(cacheFileIn(folder, name))) paths.push_back(cacheFileIn(folder, name));
  const vardle::measured_child::Figures memory = vardle::measured_child::inChild(
      [] {},
      [&] {
        const auto start = std::chrono::steady_clock::now();
        // Held past the measure, as the worker holds what it read.
        benchmark::DoNotOptimize(new ProjectionCacheRead(readProjectionCache(files, folder)));
        benchmark::DoNotOptimize(new std::optional<ListOrders>(loadListOrders(files, folder)));
        benchmark::DoNotOptimize(new std::optional<IdList>(loadTaskOrder(files, folder)));
        const double ms = millisecondsSince(start);
        // Freed pages given back now rather than after the allocator's
        // delay, so that what stays resident is what the results and the
        // holes between them hold.
        mi_collect(true);
        return ms;
      });
  if (!memory.ok) state.SkipWithError("the read in a child failed");
  std::vector<double> reads, factsMs, listsMs, tasksMs, floors;
  std::size_t facts = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      auto start = std::chrono::steady_clock::now();
      const ProjectionCacheRead read = readProjectionCache(files, folder);
      factsMs.push_back(millisecondsSince(start));
      auto part = std::chrono::steady_clock::now();
      const std::optional<ListOrders> lists = loadListOrders(files, folder);
      listsMs.push_back(millisecondsSince(part));
      part = std::chrono::steady_clock::now();
      const std::optional<IdList> tasks = loadTaskOrder(files, folder);
      tasksMs.push_back(millisecondsSince(part));
      reads.push_back(millisecondsSince(start));
      if (read.objects.empty() || !lists || !tasks) state.SkipWithError("a projection file did not read");
      facts = read.objects.size();
      start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(readAndChecksum(files, paths));
      floors.push_back(millisecondsSince(start));
    }
  }
  state.counters["ms"] = median(reads);
  state.counters["facts_ms"] = median(factsMs);
  state.counters["lists_ms"] = median(listsMs);
  state.counters["tasks_ms"] = median(tasksMs);
  state.counters["facts"] = static_cast<double>(facts);
  state.counters["floor_ms"] = median(floors);
  state.counters["x_floor"] = median(reads) / median(floors);
  state.counters["peak_MiB"] = memory.peakMiB;
  state.counters["held_MiB"] = memory.retainedMiB;
}
BENCHMARK(BM_ProjectionCacheRead)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
