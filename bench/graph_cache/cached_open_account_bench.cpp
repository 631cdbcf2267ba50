// The cached lean open's account: where the time of a new process's lean
// open with a full cache folder goes, stage by stage, each stage beside the
// floor of the work it cannot avoid, all measured in the same run on the
// same vault (large_vault.h, 10,000 documents, 100,000 transaction files).
// Run it on two cores, as a user's laptop gives the program two:
//   taskset -c 0,1 qavro_bench_graph_cache --benchmark_filter=CachedLeanOpen
//
// The open is the vault worker's: lean, a fresh memo, the per-device cache
// folder an earlier open filled (verified cache and lean shards), in a
// forked child of its own each time, after one untimed open of the same
// kind brought the files into memory. Its stage timings come from its timing
// line. It runs before the floors of its iteration: they grow this
// process's heap, which the allocator keeps, and a child forked after them
// would write into pages it shares with this process, each copied on its
// first write and, with a second thread running, forgotten by the other
// processor too, a cost the program, opening in a process of its own, never
// pays (it doubled stage "fast" on a loaded machine). The floors:
//   - find_ms: `find VAULT -type f | wc -l` as a process, the peer a user
//     would compare with;
//   - listing_floor_ms: readdir of the two revision folders, recursively,
//     types from the entries, no status (what find does);
//   - status_floor_ms: lstat of every listed transaction file, on the open's
//     threads: an unchanged file costs at least this;
//   - cache_read_floor_ms: every byte of the verified cache and the eight
//     lean shards read, nothing decoded;
//   - cache_decode_floor_ms: those files read, unframed and decoded into
//     values (the verified cache with the binary codec, each shard's header
//     with it and its records from the in-memory form), on the open's
//     threads: what taking the cache's word costs before anything is looked
//     up;
//   - chain_floor_ms: every revision numbered by its hash and one pass over
//     the revisions' parent links into a flat vector of numbers, on one
//     thread with a standard hash map: the least a chain build does
//     (`chain_x_floor` is stage "chain" over it).
// Beside them, what the shards' records save: every lean transaction of the
// decoded shards written in the graph's in-memory form (`dense_encode_ms`,
// which the open did for each while the shards held the tree form), and
// those bytes decoded again (`dense_decode_ms`, what taking a shard's record
// costs).
// The window's start takes the vault's fingerprint from this open, which
// gives it right after its listing and statuses (the measured open is given
// a fingerprint sink as the window's is, so stage "list" holds it); beside
// it, that fingerprint alone over a listing and statuses taken before
// (`listed_fingerprint_ms`), and the fingerprint's own pass over the folder
// that the change monitor's scans take (`vault_fingerprint_ms`, against the
// listing and status floors: `vault_fingerprint_x_floor`).
// The open's own listing and statuses, each alone in this process
// (`open_listing_ms`, `open_status_ms`), stand beside their floors
// (`open_listing_x_floor`, `open_status_x_floor`; the statuses are asked
// relative to each folder, so they may cost less than the floor's lstat of
// whole paths).
// Counters: each stage of the open as `<stage>_ms`, `open_ms` (the whole
// open in the child), `open_cpu_ms` (the processor time of its threads, which
// a loaded machine sways less than the time), the floors, and the ratios `open_x_find`,
// `list_x_floor` (stage "list" over listing and status floors), `fast_x_floor`
// (stage "fast" over the decode floor) and `open_x_floors` (the open over
// the sum of the floors).

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cache/verified_cache.h"
#include "graph/dense_record.h"
#include "graph/listed_fingerprint.h"
#include "large_vault.h"
#include "measured_child.h"
#include "read_hash_floor.h"
#include "stage_line.h"
#include "vardle_storage/cache/binary_value.h"
#include "vardle_storage/cache/cache_file.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/maintenance/vault_fingerprint.h"
#include "vardle_testkit/writer_sources.h"

namespace {

using namespace vardle;
namespace fs = std::filesystem;

// The large vault with a cache folder of this process beside it.
class CachedVault {
 public:
  CachedVault()
      : vault_(bench_vault::benchVaultIn("/tmp/qavro-bench-graph-open")),
        cache_("/tmp/qavro-bench-cached-account-" + std::to_string(::getpid()) + "-cache") {}
  ~CachedVault() {
    std::error_code ignored;
    fs::remove_all(cache_, ignored);
  }
  CachedVault(const CachedVault&) = delete;
  CachedVault& operator=(const CachedVault&) = delete;

  const std::string& directory() const { return vault_.directory; }
  const std::vector<std::string>& files() const { return vault_.files; }
  const std::string& cache() const { return cache_; }

  std::vector<std::string> cacheFiles() const {
    std::vector<std::string> paths{cache_ + "/" + std::string(verified_cache::kFileName)};
    for (std::uint32_t shard = 0; shard < verified_cache::kLeanShards; ++shard)
      paths.push_back(cache_ + "/lean-transactions-" + std::to_string(shard) + ".bin");
    return paths;
  }

 private:
  bench_vault::BenchVault vault_;
  std::string cache_;
};

// The worker's open: lean, with the cache folder; a fresh memo unless the
// open is to save the cache itself (without a memo it does).
vault_graph::OpenOptions workerOptions(const CachedVault& vault, bool withMemo) {
  vault_graph::OpenOptions options = testkit::realOpenOptions();
  options.lean = true;
  options.cacheDirectory = vault.cache();
  if (withMemo) options.memo = std::make_shared<VaultGraphMemo>();
  options.folderFingerprint = [](const std::string& fingerprint) { benchmark::DoNotOptimize(fingerprint); };
  return options;
}

// The processor time this process has taken, all its threads, in
// milliseconds.
double processorMilliseconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) * 1000.0 + static_cast<double>(time.tv_usec) / 1000.0;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The open in a child: its time and its timing line with the processor time
// of the open after it, "<ms> <line> open_cpu=<ms>".
std::optional<std::string> openInChild(const CachedVault& vault, bool withMemo) {
  return measured_child::bytesFromChild([&] {
    vault_graph::OpenOptions options = workerOptions(vault, withMemo);
    std::string line;
    options.timing = true;
    options.timingSink = [&line](const std::string& text) { line = text; };
    const double processorBefore = processorMilliseconds();
    const auto start = std::chrono::steady_clock::now();
    const std::shared_ptr<VaultGraph> graph = vault_graph::open(vault.directory(), options);
    const double ms = measured_child::millisecondsSince(start);
    const double processor = processorMilliseconds() - processorBefore;
    if (graph->isIncomplete()) throw std::runtime_error("the vault opened incomplete");
    // The graph stays to the end of the child, as the worker keeps it.
    std::fflush(stderr);
    std::string result = std::to_string(ms) + " " + line + " open_cpu=" + std::to_string(processor);
    return result;
  });
}

// Every regular file below `directory`, as readdir reports them.
void listBelow(const std::string& directory, std::vector<std::string>& out) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (entry->d_type == DT_DIR)
      listBelow(directory + "/" + name, out);
    else if (entry->d_type == DT_REG)
      out.push_back(directory + "/" + name);
  }
  ::closedir(dir);
}

double listingMilliseconds(const std::string& directory, std::vector<std::string>& listed) {
  const auto start = std::chrono::steady_clock::now();
  listBelow(directory + "/revisions/loose", listed);
  listBelow(directory + "/revisions/packs", listed);
  return measured_child::millisecondsSince(start);
}

double statusMilliseconds(const std::vector<std::string>& paths, std::size_t threads) {
  std::atomic<std::size_t> seen{0};
  const auto start = std::chrono::steady_clock::now();
  bench_floor::onThreads(threads, [&](std::size_t first) {
    std::size_t mine = 0;
    struct stat status {};
    for (std::size_t i = first; i < paths.size(); i += threads)
      if (::lstat(paths[i].c_str(), &status) == 0) mine += static_cast<std::size_t>(status.st_size > 0);
    seen += mine;
  });
  const double ms = measured_child::millisecondsSince(start);
  if (seen.load() != paths.size()) throw std::runtime_error("a listed file has no status");
  return ms;
}

double cacheReadMilliseconds(const CachedVault& vault) {
  FileSystem& files = *FileSystem::posix();
  std::size_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& path : vault.cacheFiles())
    bytes += files.readRegularFile(path, verified_cache::kMaxFileBytes).value_or("").size();
  const double ms = measured_child::millisecondsSince(start);
  if (bytes == 0) throw std::runtime_error("the cache folder is empty");
  return ms;
}

double cacheDecodeMilliseconds(const CachedVault& vault, std::size_t threads) {
  const std::vector<std::string> paths = vault.cacheFiles();
  std::atomic<std::size_t> decoded{0};
  const auto start = std::chrono::steady_clock::now();
  bench_floor::onThreads(threads, [&](std::size_t first) {
    FileSystem& files = *FileSystem::posix();
    for (std::size_t i = first; i < paths.size(); i += threads) {
      const cache_file::Kind& kind = i == 0 ? verified_cache::kFileKind : verified_cache::kLeanKind;
      const cache_file::Read read = cache_file::read(files, paths[i], kind);
      if (read.outcome != cache_file::Read::Outcome::read) continue;
      const Json value = i == 0 ? binary_value::decodeBinaryValue(read.payload())
                                : verified_cache::VerifiedCache::leanShardValue(read.payload());
      decoded += value.isObject() ? 1 : 0;
    }
  });
  const double ms = measured_child::millisecondsSince(start);
  if (decoded.load() != paths.size()) throw std::runtime_error("a cache file did not decode");
  return ms;
}

// The lean transactions of the decoded shards, spread over `threads` lists.
std::vector<std::vector<Json>> leanTransactionsOf(const CachedVault& vault, std::size_t threads) {
  std::vector<std::vector<Json>> slices(threads);
  FileSystem& files = *FileSystem::posix();
  std::size_t next = 0;
  for (const std::string& path : vault.cacheFiles()) {
    const cache_file::Read read = cache_file::read(files, path, verified_cache::kLeanKind);
    if (read.outcome != cache_file::Read::Outcome::read) continue;
    const Json value = verified_cache::VerifiedCache::leanShardValue(read.payload());
    const Json& entries = value["entries"];
    if (!entries.isObject()) continue;
    for (const auto& [key, entry] : entries.asObject())
      if (entry["tx"].isObject()) slices[next++ % threads].push_back(entry["tx"]);
  }
  return slices;
}

// The in-memory form's cost for those transactions: writing it, then
// reading it back, each on `threads` threads.
std::pair<double, double> denseMilliseconds(const CachedVault& vault, std::size_t threads) {
  const std::vector<std::vector<Json>> slices = leanTransactionsOf(vault, threads);
  std::vector<std::vector<std::string>> encoded(threads);
  const auto start = std::chrono::steady_clock::now();
  bench_floor::onThreads(threads, [&](std::size_t t) {
    encoded[t].reserve(slices[t].size());
    for (const Json& tx : slices[t])
      encoded[t].push_back(dense_record::encode(tx));
  });
  const double encodeMs = measured_child::millisecondsSince(start);
  std::atomic<std::size_t> decoded{0};
  const auto again = std::chrono::steady_clock::now();
  bench_floor::onThreads(threads, [&](std::size_t t) {
    std::size_t mine = 0;
    for (const std::string& bytes : encoded[t])
      mine += dense_record::decode(bytes).isObject() ? 1 : 0;
    decoded += mine;
  });
  const double decodeMs = measured_child::millisecondsSince(again);
  if (decoded.load() == 0) throw std::runtime_error("the shards hold no lean transaction");
  return {encodeMs, decodeMs};
}

// The open's own listing of the revision folders and its statuses of the
// listed files, each alone, in this process (the measured open takes them
// inside stage "list", beside the cache's loading).
std::pair<double, double> openListingAndStatusMilliseconds(const CachedVault& vault) {
  FileSystem& files = *FileSystem::posix();
  const auto start = std::chrono::steady_clock::now();
  const vault_graph::VaultListing listing = vault_graph::listRevisionFolders(vault.directory(), files);
  const double listingMs = measured_child::millisecondsSince(start);
  const auto statusStart = std::chrono::steady_clock::now();
  const vault_graph::ListedStatuses statuses = vault_graph::listedStatusesOf(listing, files);
  const double statusMs = measured_child::millisecondsSince(statusStart);
  if (statuses.statuses.empty()) throw std::runtime_error("the open listed no file");
  return {listingMs, statusMs};
}

// The open's fingerprint of what it listed, from a listing and statuses
// taken before.
double listedFingerprintMilliseconds(const CachedVault& vault) {
  FileSystem& files = *FileSystem::posix();
  const vault_graph::VaultListing listing = vault_graph::listRevisionFolders(vault.directory(), files);
  const vault_graph::ListedStatuses statuses = vault_graph::listedStatusesOf(listing, files);
  const auto start = std::chrono::steady_clock::now();
  const std::optional<std::string> fingerprint =
      vault_graph::listedFingerprint(vault.directory(), listing, statuses, files);
  const double ms = measured_child::millisecondsSince(start);
  if (!fingerprint) throw std::runtime_error("no listed fingerprint");
  return ms;
}

// The least a chain build does: every revision numbered by its hash, then
// one pass over the revisions' parent links into a flat vector of numbers,
// on one thread with a standard hash map (the revisions of the shards'
// lean transactions, gathered untimed).
double chainFloorMilliseconds(const CachedVault& vault) {
  std::vector<std::string> hashes;
  std::vector<std::vector<std::string>> parents;
  for (const std::vector<Json>& slice : leanTransactionsOf(vault, 1))
    for (const Json& tx : slice)
      for (const Json& revision : tx["revisions"].asArray()) {
        hashes.push_back(revision["revisionHash"].asString());
        parents.emplace_back();
        for (const Json& parent : revision["parents"].asArray())
          parents.back().push_back(parent.asString());
      }
  if (hashes.empty()) throw std::runtime_error("the shards hold no revision");
  const auto start = std::chrono::steady_clock::now();
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  numbers.reserve(hashes.size());
  for (std::size_t r = 0; r < hashes.size(); ++r)
    numbers.emplace(hashes[r], static_cast<std::uint32_t>(r));
  std::vector<std::uint32_t> links;
  std::vector<std::uint32_t> ends;
  links.reserve(hashes.size());
  ends.reserve(hashes.size());
  for (const std::vector<std::string>& list : parents) {
    for (const std::string& parent : list) {
      const auto found = numbers.find(parent);
      links.push_back(found == numbers.end() ? 0xFFFFFFFFu : found->second);
    }
    ends.push_back(static_cast<std::uint32_t>(links.size()));
  }
  const double ms = measured_child::millisecondsSince(start);
  benchmark::DoNotOptimize(links.data());
  return ms;
}

void BM_CachedLeanOpenAccount(benchmark::State& state) {
  const CachedVault vault;
  // The first open fills and saves the cache; the second brings the cache
  // files into memory as a measured open finds them.
  if (!openInChild(vault, false) || !openInChild(vault, true)) {
    state.SkipWithError("an open failed");
    return;
  }
  const std::size_t threads = std::max<std::size_t>(1, std::min<std::size_t>(2, worker::processorCount()));
  for (auto _ : state) {
    const std::optional<std::string> opened = openInChild(vault, true);
    const double find = stage_line::findMilliseconds(vault.directory());
    std::vector<std::string> listed;
    const double listing = listingMilliseconds(vault.directory(), listed);
    const double status = statusMilliseconds(listed, threads);
    const double cacheRead = cacheReadMilliseconds(vault);
    const double cacheDecode = cacheDecodeMilliseconds(vault, threads);
    const auto [denseEncode, denseDecode] = denseMilliseconds(vault, threads);
    const double chainFloor = chainFloorMilliseconds(vault);
    const auto fingerprintStart = std::chrono::steady_clock::now();
    if (vault_fingerprint::vaultFingerprint(vault.directory(), *FileSystem::posix()).empty())
      throw std::runtime_error("no fingerprint");
    const double fingerprint = measured_child::millisecondsSince(fingerprintStart);
    const double listedFingerprint = listedFingerprintMilliseconds(vault);
    const auto [openListing, openStatus] = openListingAndStatusMilliseconds(vault);
    if (!opened) {
      state.SkipWithError("the measured open failed");
      return;
    }
    const double openMs = std::strtod(opened->c_str(), nullptr);
    state.SetIterationTime(openMs / 1000.0);
    const std::map<std::string, double> stages =
        stage_line::stagesByName(opened->substr(opened->find(' ') + 1));
    for (const auto& [stage, ms] : stages)
      state.counters[stage + "_ms"] = ms;
    const auto stage = [&stages](const char* name) {
      const auto found = stages.find(name);
      return found == stages.end() ? 0.0 : found->second;
    };
    state.counters["open_ms"] = openMs;
    state.counters["find_ms"] = find;
    state.counters["listing_floor_ms"] = listing;
    state.counters["status_floor_ms"] = status;
    state.counters["cache_read_floor_ms"] = cacheRead;
    state.counters["cache_decode_floor_ms"] = cacheDecode;
    state.counters["dense_encode_ms"] = denseEncode;
    state.counters["dense_decode_ms"] = denseDecode;
    state.counters["vault_fingerprint_ms"] = fingerprint;
    state.counters["listed_fingerprint_ms"] = listedFingerprint;
    state.counters["vault_fingerprint_x_floor"] = fingerprint / (listing + status);
    state.counters["open_x_find"] = openMs / find;
    state.counters["list_x_floor"] = stage("list") / (listing + status);
    state.counters["open_listing_ms"] = openListing;
    state.counters["open_status_ms"] = openStatus;
    state.counters["open_listing_x_floor"] = openListing / listing;
    state.counters["open_status_x_floor"] = openStatus / status;
    state.counters["fast_x_floor"] = stage("fast") / cacheDecode;
    state.counters["open_x_floors"] = openMs / (listing + status + cacheDecode);
    state.counters["chain_floor_ms"] = chainFloor;
    state.counters["chain_x_floor"] = stage("chain") / chainFloor;
    state.counters["threads"] = static_cast<double>(threads);
  }
}
BENCHMARK(BM_CachedLeanOpenAccount)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
