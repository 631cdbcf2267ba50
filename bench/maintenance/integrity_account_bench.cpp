// The integrity check's account (BM_IntegrityCheckAccount): the check of the
// maintenance vault (maintenance_vault.h) stage by stage, on the wall and in
// every thread's processor time, each stage beside a floor for the work it
// cannot avoid, all measured in the same run on the check's thread count:
//   - the stages are the check's own "integrity" line and its graph open's
//     "graph_open" line (vault_integrity.h, vault_graph_open.h), on the wall
//     ("<line>_<stage>_ms") and in every thread's processor time
//     ("<line>_<stage>_cpu_ms", noted by the clock the stages are timed
//     with each time a stage ends) with the processors a stage kept busy
//     ("<line>_<stage>_busy", for stages of 20 ms on), all from one check
//     whose graph is let go of and freed before the floors are measured;
//   - read_hash: every file of the vault read with read() into a large
//     buffer and hashed once with SHA-256 (read_hash_floor.h);
//   - parse: every transaction file read the same way into a reused buffer
//     and parsed by simdjson's DOM parser, nothing checked ("parse_*" is the
//     parses alone, summed over the threads; "read_parse_*" the whole row);
//   - copy_parse: the same for every materialized copy, beside the copies
//     read as the check reads them beside its open, alone ("copies_alone_*":
//     each entry's status, its strict parse and its claims, the canonical
//     hash of its state among them; "copies_cpu_x_floor" against the whole
//     copy_parse row's processor time);
//   - state_hash: every revision state of the graph written canonically and
//     hashed once (canonical::jsonHash, which streams the text into the
//     hash), from states held by a graph opened before, untimed.
// Floors spread their items over the threads as the read-and-hash floor
// spreads its files. "<stage>_x_floor" states a stage against the floors of
// the work it does: the open's reading ("parallel" and "read") against
// read_hash + parse + the snapshot states' share of state_hash ("read_x_floor"),
// its chain build against the rest of state_hash ("chain_x_floor"), the
// copies' read and judgement against copy_parse; the check as a whole
// against the sum of the floors ("check_x_floors").

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <simdjson.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "maintenance_vault.h"
#include "read_hash_floor.h"
#include "stage_line.h"
#include "vardle_domain/canonical.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/maintenance/vault_integrity.h"
#include "vardle_storage/writer/materialized_copy.h"
#include "vardle_worker/clock.h"
#include "vardle_worker/job_threads.h"

namespace {

using namespace vardle;

// The steady clock, noting the process's processor time (every thread's) at
// each reading: the check's and its open's stage timers read it once as they
// start and once at the end of each stage, so the readings give each stage's
// processor time beside its time on the wall, in the same round.
class ProcessorNotingClock final : public worker::Clock {
 public:
  worker::TimePoint now() const override {
    const worker::TimePoint at = std::chrono::steady_clock::now();
    const std::lock_guard lock(mutex_);
    readings_.push_back(bench_floor::processMilliseconds());
    return at;
  }
  worker::Instant wallNow() const override { return worker::systemClock()->wallNow(); }
  std::optional<worker::TimePoint> realDeadline(worker::TimePoint) const override { return std::nullopt; }
  void watch(std::weak_ptr<worker::Wakeable>) const override {}

  std::vector<double> readings() const {
    const std::lock_guard lock(mutex_);
    return readings_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<double> readings_;
};

double threadMilliseconds() {
  timespec spent{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
  return static_cast<double>(spent.tv_sec) * 1e3 + static_cast<double>(spent.tv_nsec) / 1e6;
}

// The stages of a line "<label> a=1 b=2 note=..." in order, each named
// "<label>_<stage>".
std::vector<std::pair<std::string, double>> stagesOf(const std::string& line) {
  const std::string label = line.substr(0, line.find(' '));
  auto stages = stage_line::stagesInOrder(line);
  for (auto& stage : stages)
    stage.first = label + "_" + stage.first;
  return stages;
}

// One check's stages, each on the wall ("<stage>" in `wall`) and in every
// thread's processor time (in `processor`), summed into both; returns the
// check's whole time on the wall and in processor time.
struct Stages {
  std::map<std::string, double> wall;
  std::map<std::string, double> processor;
};
std::pair<double, double> checkRound(const std::string& vault, Stages& stages) {
  std::vector<std::string> lines;
  worker::JobThreads releasing;
  const auto clock = std::make_shared<ProcessorNotingClock>();
  const vault_integrity::CheckTiming timing{
      .on = true, .clock = clock, .sink = [&](const std::string& line) { lines.push_back(line); }};
  const auto start = std::chrono::steady_clock::now();
  const double processorStart = bench_floor::processMilliseconds();
  const auto report = vault_integrity::checkVaultIntegrity(vault, FileSystem::posix(), releasing, timing);
  const double wall = bench_floor::millisecondsSince(start);
  const double processor = bench_floor::processMilliseconds() - processorStart;
  releasing.waitUntilIdle();
  if (!report.issues().empty() || report.pending() != 0 || report.assetsDamaged() != 0)
    throw std::runtime_error("the generated vault is damaged");
  if (lines.size() != 2) throw std::runtime_error("the check did not write its two stage lines");
  // The readings: the check's timer starts, then its open's; the open's
  // stages end, then the check's.
  const std::vector<double> readings = clock->readings();
  const auto open = stagesOf(lines[0]);
  const auto check = stagesOf(lines[1]);
  if (readings.size() != 2 + open.size() + check.size())
    throw std::runtime_error("the stage timers read the clock other than once per stage");
  for (std::size_t i = 0; i < open.size(); ++i) {
    stages.wall[open[i].first] += open[i].second;
    stages.processor[open[i].first] += readings[2 + i] - readings[1 + i];
  }
  for (std::size_t i = 0; i < check.size(); ++i) {
    stages.wall[check[i].first] += check[i].second;
    const double before = i == 0 ? readings[0] : readings[1 + open.size() + i];
    stages.processor[check[i].first] += readings[2 + open.size() + i] - before;
  }
  return {wall, processor};
}

// Wall and processor time of `round()`, in milliseconds.
struct Spent {
  double wall = 0;
  double processor = 0;
};
template <typename Round>
Spent spentOn(Round&& round) {
  const auto start = std::chrono::steady_clock::now();
  const double processorStart = bench_floor::processMilliseconds();
  round();
  return {bench_floor::millisecondsSince(start), bench_floor::processMilliseconds() - processorStart};
}

// Reads each file into a reused buffer and parses it with simdjson; returns
// the row's time and, as its processor time, the parses' alone summed over
// the threads. Throws when a file does not parse.
std::pair<Spent, double> parseFloor(const std::vector<std::string>& paths, std::size_t threads) {
  std::atomic<double> parsing{0};
  std::atomic<bool> refused{false};
  const Spent whole = spentOn([&] {
    bench_floor::onThreads(threads, [&](std::size_t first) {
      simdjson::dom::parser parser;
      std::vector<char> buffer;
      double spent = 0;
      for (std::size_t i = first; i < paths.size(); i += threads) {
        const int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        std::size_t filled = 0;
        for (;;) {
          if (buffer.size() < filled + 65'536 + simdjson::SIMDJSON_PADDING)
            buffer.resize((filled + 65'536 + simdjson::SIMDJSON_PADDING) * 2);
          const ssize_t got = ::read(fd, buffer.data() + filled, 65'536);
          if (got <= 0) break;
          filled += static_cast<std::size_t>(got);
        }
        ::close(fd);
        const double before = threadMilliseconds();
        simdjson::dom::element root;
        if (parser.parse(buffer.data(), filled, false).get(root) != simdjson::SUCCESS) refused = true;
        spent += threadMilliseconds() - before;
      }
      parsing = parsing + spent;
    });
  });
  if (refused) throw std::runtime_error("simdjson refused a file");
  return {whole, parsing.load()};
}

// Every copy read as the check reads it while its graph opens: its entry's
// status, its bytes read and strictly parsed, its claims taken (the state's
// canonical hash among them).
Spent copiesAlone(const std::vector<std::string>& paths, std::size_t threads) {
  FileSystem& files = *FileSystem::posix();
  return spentOn([&] {
    bench_floor::onThreads(threads, [&](std::size_t first) {
      std::size_t claimed = 0;
      for (std::size_t i = first; i < paths.size(); i += threads) {
        if (!files.linkStatus(paths[i])) continue;
        const strict_json::FileReading copy = strict_json::readVaultJsonFileBytes(files, paths[i]);
        const materialized_copy::CopyClaims claims =
            copy.reading.canonical ? materialized_copy::claimsOf(copy.reading.value, copy.bytes)
                                   : materialized_copy::claimsOf(copy.reading.value);
        claimed += claims.hashOfState ? 1 : 0;
      }
      benchmark::DoNotOptimize(claimed);
    });
  });
}

bool isTransactionFile(const std::string& path) {
  return path.find("/revisions/") != std::string::npos && path.ends_with(".json");
}
bool isCopyFile(const std::string& path) {
  return (path.find("/documents/") != std::string::npos || path.find("/entities/") != std::string::npos) &&
         path.ends_with(".json");
}

void BM_IntegrityCheckAccount(benchmark::State& state) {
  const std::string vault = maintenance_vault::benchVault();
  const bench_floor::Processors processors(state.range(0));
  const std::size_t threads = bench_floor::threadsOfOpen();
  const std::vector<std::string> files = maintenance_vault::filesOf(vault);
  std::vector<std::string> transactionFiles;
  std::vector<std::string> copyFiles;
  for (const std::string& path : files) {
    if (isTransactionFile(path)) transactionFiles.push_back(path);
    if (isCopyFile(path)) copyFiles.push_back(path);
  }
  for (auto _ : state) {
    Stages stages;
    const auto [checkMs, checkCpuMs] = checkRound(vault, stages);
    const std::map<std::string, double>& wallStages = stages.wall;
    const std::map<std::string, double>& processorStages = stages.processor;
    state.SetIterationTime(checkMs / 1e3);

    Spent readHash = spentOn([&] { bench_floor::readAndHash(files, threads); });
    const auto [readParse, parseCpu] = parseFloor(transactionFiles, threads);
    const auto [copyReadParse, copyParseCpu] = parseFloor(copyFiles, threads);
    const Spent copies = copiesAlone(copyFiles, threads);

    // Every state of a plain open, written canonically and hashed once.
    const std::shared_ptr<VaultGraph> graph = testkit::openGraph(vault);
    std::vector<Json> rebuilt;
    std::vector<Json> snapshots;
    for (const auto& entry : graph->states()) {
      const Json record = entry.second->revision();
      const Json* payload = record.find("payload");
      const bool snapshot =
          payload != nullptr && payload->isObject() && (*payload)["kind"] == Json("snapshot");
      (snapshot ? snapshots : rebuilt).push_back(entry.second->state());
    }
    const auto hashAll = [&](const std::vector<Json>& held) {
      return spentOn([&] {
        bench_floor::onThreads(threads, [&](std::size_t first) {
          std::size_t bits = 0;
          for (std::size_t i = first; i < held.size(); i += threads)
            bits += static_cast<unsigned char>(canonical::jsonHash(held[i])[0]);
          benchmark::DoNotOptimize(bits);
        });
      });
    };
    const Spent snapshotHash = hashAll(snapshots);
    const Spent rebuiltHash = hashAll(rebuilt);

    for (const auto& [stage, ms] : wallStages)
      state.counters[stage + "_ms"] = ms;
    for (const auto& [stage, ms] : processorStages) {
      state.counters[stage + "_cpu_ms"] = ms;
      const double onTheWall = wallStages.at(stage);
      if (onTheWall >= 20) state.counters[stage + "_busy"] = ms / onTheWall;
    }
    const auto stage = [](const std::map<std::string, double>& stages, const char* name) {
      const auto found = stages.find(name);
      return found == stages.end() ? 0.0 : found->second;
    };
    state.counters["check_ms"] = checkMs;
    state.counters["check_cpu_ms"] = checkCpuMs;
    state.counters["read_hash_floor_ms"] = readHash.wall;
    state.counters["read_hash_floor_cpu_ms"] = readHash.processor;
    state.counters["read_parse_floor_ms"] = readParse.wall;
    state.counters["read_parse_floor_cpu_ms"] = readParse.processor;
    state.counters["parse_floor_cpu_ms"] = parseCpu;
    state.counters["copy_read_parse_floor_ms"] = copyReadParse.wall;
    state.counters["copy_parse_floor_cpu_ms"] = copyParseCpu;
    state.counters["copies_alone_ms"] = copies.wall;
    state.counters["copies_alone_cpu_ms"] = copies.processor;
    state.counters["copies_cpu_x_floor"] = copies.processor / copyReadParse.processor;
    state.counters["snapshot_hash_floor_ms"] = snapshotHash.wall;
    state.counters["snapshot_hash_floor_cpu_ms"] = snapshotHash.processor;
    state.counters["rebuilt_hash_floor_ms"] = rebuiltHash.wall;
    state.counters["rebuilt_hash_floor_cpu_ms"] = rebuiltHash.processor;
    state.counters["graph_states"] = static_cast<double>(graph->states().size());
    state.counters["snapshot_states"] = static_cast<double>(snapshots.size());
    state.counters["rebuilt_states"] = static_cast<double>(rebuilt.size());

    const double parseWall = parseCpu / static_cast<double>(threads);
    const double floorsMs = readHash.wall + parseWall + snapshotHash.wall + rebuiltHash.wall +
                            copyParseCpu / static_cast<double>(threads);
    const double floorsCpuMs =
        readHash.processor + parseCpu + snapshotHash.processor + rebuiltHash.processor + copyParseCpu;
    state.counters["floors_ms"] = floorsMs;
    state.counters["floors_cpu_ms"] = floorsCpuMs;
    state.counters["check_x_floors"] = checkMs / floorsMs;
    state.counters["check_cpu_x_floors"] = checkCpuMs / floorsCpuMs;
    state.counters["check_x_read_hash"] = checkMs / readHash.wall;
    const double reading = stage(wallStages, "graph_open_parallel") + stage(wallStages, "graph_open_read");
    const double readingCpu =
        stage(processorStages, "graph_open_parallel") + stage(processorStages, "graph_open_read");
    state.counters["read_x_floor"] = reading / (readHash.wall + parseWall + snapshotHash.wall);
    state.counters["read_cpu_x_floor"] =
        readingCpu / (readHash.processor + parseCpu + snapshotHash.processor);
    state.counters["chain_x_floor"] = stage(wallStages, "graph_open_chain") / rebuiltHash.wall;
    state.counters["chain_cpu_x_floor"] = stage(processorStages, "graph_open_chain") / rebuiltHash.processor;
    state.counters["threads"] = static_cast<double>(threads);
  }
}
BENCHMARK(BM_IntegrityCheckAccount)
    ->ArgName("processors")
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
