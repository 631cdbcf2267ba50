// The account of the start to a usable window with caches: where the time of
// `qavro VAULT --exit-when-usable` goes, stage by stage, on the large vault
// (large_vault.h, 10,000 documents, 100,000 transactions) with the
// per-device caches an earlier start left, each stage beside the floor of the
// work it cannot avoid, all measured in the same run. Run it on two cores, as
// a user's laptop gives the program two:
//   taskset -c 2,3 qavro_bench_host --benchmark_filter=UsableWindowAccount
//
// The program runs with VD_OPEN_TIMING=1; its stage lines on standard error
// are stamped with their arrival (milliseconds from fork). Stages:
//   - start_ms: fork to the opening of the vault (process, toolkit, window,
//     start-up sequence), against the bare window's first frame
//     (`bare_window_ms`, bare_window_start);
//   - gate_ms: the vault format check;
//   - fingerprint_ms: the wait for the vault's fingerprint (names, sizes,
//     times of every transaction file), which the start's early load takes
//     from its lean open once that has listed the folders and taken their
//     statuses: the first part of that open, not a pass of its own (beside
//     `find VAULT -type f | wc -l`, `find_ms`);
//   - contents_ms: the wait for the rest of the vault's contents: the lean
//     open with its caches and the projections (the "graph" stage of
//     "open_parts"); with fingerprint_ms against the lean open alone
//     (`open_floor_ms`, graph_open_start);
//   - activate_ms: the writer, the opened-documents record and the session
//     (activate_writer_ms, activate_documents_ms, activate_session_ms);
//   - paint_ms: the session to the first painted row of the list.
// `usable_ms` is fork to "usable"; `x_open` is it over the lean open floor
// (target: at most 1.3), `stages_x_floors` it over the sum of the floors.
// Each counter is the median of the iterations, each iteration starting
// every program once in turn.
//
// BM_UsableWindowWithoutCachesAccount is the same start on a machine that
// never opened the vault (the per-device data forgotten before each program),
// against the cold lean open alone. Both programs run with VD_GRAPH_TIMING=1
// as well, so the open inside `qavro` is set beside the floor's own open
// stage by stage:
//   - open_<stage>_ms and floor_<stage>_ms: the stages of each "graph_open"
//     line (list, fast, parallel, read, packs, fingerprint, chain, spill,
//     resolve, owners), with <stage>_x_floor;
//   - open_begin_ms / floor_begin_ms: fork to the open's start, with what
//     the open does after its stages before it writes its line (the head
//     facts an inspecting open gathers after the build: `qavro`'s only);
//   - open_rest_ms / floor_rest_ms: what the open does after its line
//     before it returns (the memo's record; what the open found waits in
//     the verified cache until the cache is saved, which the floor never
//     does and `qavro` does after the contents are handed on);
//   - open_end_ms: fork to the open's return inside `qavro`, against the
//     floor's whole time (open_end_x_floor);
//   - tail_ms: the open's return to "usable" (the projection run after the
//     open, activation, the first paint);
//   - qavro_peak_MiB and floor_peak_MiB, with peak_x_floor.
//
// BM_UsableWindowAccount30k is the same on a vault three times as large
// (30,000 documents, generated once under /tmp like the large vault); it
// is registered only with QAVRO_BENCH_LARGE=1 set, as the vault takes
// minutes to write and 2 GB of disk.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cache/verified_cache.h"
#include "desktop_device/local_device_store.h"
#include "large_vault.h"
#include "program_run.h"
#include "stage_line.h"

namespace {

using qavro::bench_program::FreshHome;
using qavro::bench_program::runUntilLine;
using qavro::bench_program::runWithTimedErrors;
using qavro::bench_program::TimedRun;

// The large vault, or one with `documents` documents of the same kind.
std::string accountVault(int documents) {
  namespace bv = vardle::bench_vault;
  if (documents == bv::kDocuments) return bv::benchVaultIn("/tmp/qavro-bench-graph-open").directory;
  const std::string folder = "/tmp/qavro-bench-graph-open-d" + std::to_string(documents) + "-e" +
                             std::to_string(bv::kEditsPerDocument) + "-s" +
                             std::to_string(bv::kSnapshotEvery) + bv::kFilesVersion;
  if (!std::filesystem::exists(folder + "/.complete"))
    vardle::testkit::writeEditedVault(folder, documents, bv::kEditsPerDocument, bv::kSnapshotEvery);
  return folder;
}

// The numbers of a stage line "name key12_key34..." or "name key12 key34":
// key -> milliseconds.
std::map<std::string, double> stagesOf(const std::string& line) {
  std::map<std::string, double> stages;
  std::string text = line.substr(line.find(' ') + 1);
  std::replace(text.begin(), text.end(), '_', ' ');
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    const std::size_t digits = word.find_first_of("0123456789");
    if (digits == 0 || digits == std::string::npos) continue;
    stages[word.substr(0, digits)] = std::atof(word.c_str() + digits);
  }
  return stages;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double sumOf(const std::map<std::string, double>& stages) {
  double sum = 0;
  for (const auto& [stage, ms] : stages)
    sum += ms;
  return sum;
}

// The stages of a "graph_open" line among `lines` as "<prefix><stage>_ms",
// with "<prefix>begin_ms" (fork to the open's start) and the line's arrival;
// a negative arrival when there is none.
double openStagesOf(const std::vector<qavro::bench_program::TimedLine>& lines, const std::string& prefix,
                    std::map<std::string, std::vector<double>>& samples, double& stagesSum) {
  for (const auto& line : lines) {
    if (line.text.rfind("graph_open ", 0) != 0) continue;
    const auto stages = stagesOf(line.text);
    for (const auto& [stage, ms] : stages)  // "list=3": the stage is "list"
      samples[prefix + stage.substr(0, stage.find('=')) + "_ms"].push_back(ms);
    stagesSum = sumOf(stages);
    samples[prefix + "begin_ms"].push_back(line.milliseconds - stagesSum);
    return line.milliseconds;
  }
  return -1;
}

// One timed start of the program; false when it did not report its stages.
bool accountStart(const std::string& vault, std::map<std::string, std::vector<double>>& samples,
                  bool graphTiming = false) {
  std::vector<std::string> environment{"VD_OPEN_TIMING=1"};
  if (graphTiming) environment.emplace_back("VD_GRAPH_TIMING=1");
  const TimedRun timed =
      runWithTimedErrors(QAVRO_PROGRAM, {vault, "--exit-when-usable"}, "usable", environment);
  if (!timed.run.ok()) return false;
  bool found = false;
  double openStages = 0;
  const double openLine = graphTiming ? openStagesOf(timed.errorLines, "open_", samples, openStages) : -1;
  for (const auto& line : timed.errorLines) {
    if (line.text.rfind("open_parts ", 0) == 0) {
      const auto parts = stagesOf(line.text);
      const double gate = parts.count("gate") ? parts.at("gate") : 0;
      const double fingerprint = parts.count("fingerprint") ? parts.at("fingerprint") : 0;
      const double contents = parts.count("graph") ? parts.at("graph") : 0;
      const double activate = parts.count("activate") ? parts.at("activate") : 0;
      samples["start_ms"].push_back(line.milliseconds - gate - fingerprint - contents - activate);
      samples["gate_ms"].push_back(gate);
      samples["fingerprint_ms"].push_back(fingerprint);
      samples["contents_ms"].push_back(contents);
      samples["activate_ms"].push_back(activate);
      for (const char* part : {"writer", "documents", "session"})
        if (parts.count(part)) samples[std::string("activate_") + part + "_ms"].push_back(parts.at(part));
      samples["paint_ms"].push_back(timed.run.milliseconds - line.milliseconds);
      found = true;
    } else if (line.text.rfind("graph_projections ", 0) == 0) {
      const auto stages = stagesOf(line.text);
      for (const auto& [stage, ms] : stages)
        samples["projections_" + stage + "_ms"].push_back(ms);
      if (openLine >= 0 && stages.count("open")) {
        const double openEnd = line.milliseconds - (sumOf(stages) - stages.at("open"));
        samples["open_end_ms"].push_back(openEnd);
        samples["open_rest_ms"].push_back(openEnd - openLine);
        samples["tail_ms"].push_back(timed.run.milliseconds - openEnd);
      }
    }
  }
  samples["usable_ms"].push_back(timed.run.milliseconds);
  samples["qavro_peak_MiB"].push_back(timed.run.peakMiB);
  return found;
}

void usableWindowAccount(benchmark::State& state, int documents) {
  const std::string vault = accountVault(documents);
  FreshHome home;
  // A first start leaves the per-device caches behind, as a user's first session does.
  if (!runUntilLine(QAVRO_PROGRAM, {vault, "--exit-when-usable"}, "usable").ok()) {
    state.SkipWithError("qavro did not become usable with the vault");
    return;
  }
  const qavro::device::LocalDeviceStore store(
      qavro::device::DeviceStoreSeams{.environment = qavro::device::processEnvironment()});
  if (!std::filesystem::exists(std::filesystem::path(store.graphCacheFor(vault)) /
                               vardle::verified_cache::kFileName)) {
    state.SkipWithError("qavro wrote no caches for the vault");
    return;
  }
  std::map<std::string, std::vector<double>> samples;
  for (auto _ : state) {
    const auto floor = runUntilLine(GRAPH_OPEN_PROGRAM, {vault}, "graph-open");
    const auto bare = runUntilLine(BARE_WINDOW_PROGRAM, {}, "first-frame");
    const double find = vardle::stage_line::findMilliseconds(vault);
    if (!floor.ok() || !bare.ok() || find < 0 || !accountStart(vault, samples)) {
      state.SkipWithError("a program did not report its line or its stages");
      return;
    }
    samples["open_floor_ms"].push_back(floor.milliseconds);
    samples["bare_window_ms"].push_back(bare.milliseconds);
    samples["find_ms"].push_back(find);
    state.SetIterationTime(samples["usable_ms"].back() / 1000.0);
  }
  for (const auto& [name, values] : samples)
    state.counters[name] = median(values);
  const double usable = median(samples["usable_ms"]);
  const double floors =
      median(samples["bare_window_ms"]) + median(samples["find_ms"]) + median(samples["open_floor_ms"]);
  state.counters["x_open"] = usable / median(samples["open_floor_ms"]);
  state.counters["stages_x_floors"] = usable / floors;
  state.counters["fingerprint_x_find"] = median(samples["fingerprint_ms"]) / median(samples["find_ms"]);
  state.counters["contents_x_open"] = median(samples["contents_ms"]) / median(samples["open_floor_ms"]);
  state.counters["start_x_bare"] = median(samples["start_ms"]) / median(samples["bare_window_ms"]);
}
void BM_UsableWindowWithoutCachesAccount(benchmark::State& state) {
  const std::string vault = accountVault(vardle::bench_vault::kDocuments);
  FreshHome home;
  std::map<std::string, std::vector<double>> samples;
  for (auto _ : state) {
    home.forget();
    const TimedRun floor =
        runWithTimedErrors(GRAPH_OPEN_PROGRAM, {vault}, "graph-open", {"VD_GRAPH_TIMING=1"});
    home.forget();
    if (!floor.run.ok() || !accountStart(vault, samples, true)) {
      state.SkipWithError("a program did not report its line or its stages");
      return;
    }
    double floorStages = 0;
    const double floorLine = openStagesOf(floor.errorLines, "floor_", samples, floorStages);
    if (floorLine >= 0) samples["floor_rest_ms"].push_back(floor.run.milliseconds - floorLine);
    samples["floor_ms"].push_back(floor.run.milliseconds);
    samples["floor_peak_MiB"].push_back(floor.run.peakMiB);
    state.SetIterationTime(samples["usable_ms"].back() / 1000.0);
  }
  for (const auto& [name, values] : samples)
    state.counters[name] = median(values);
  const double floor = median(samples["floor_ms"]);
  state.counters["x_open"] = median(samples["usable_ms"]) / floor;
  state.counters["peak_x_floor"] = median(samples["qavro_peak_MiB"]) / median(samples["floor_peak_MiB"]);
  if (samples.count("open_end_ms"))
    state.counters["open_end_x_floor"] = median(samples["open_end_ms"]) / floor;
  for (const auto& [name, values] : samples) {
    if (name.rfind("floor_", 0) != 0 || name == "floor_ms" || name == "floor_peak_MiB") continue;
    const std::string stage = name.substr(6, name.size() - 6 - 3);  // floor_<stage>_ms
    const auto own = samples.find("open_" + stage + "_ms");
    if (own != samples.end() && median(values) > 0)
      state.counters[stage + "_x_floor"] = median(own->second) / median(values);
  }
}
BENCHMARK(BM_UsableWindowWithoutCachesAccount)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_UsableWindowAccount(benchmark::State& state) {
  usableWindowAccount(state, vardle::bench_vault::kDocuments);
}
BENCHMARK(BM_UsableWindowAccount)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

[[maybe_unused]] const bool kLargeAccountRegistered = [] {
  const char* large = std::getenv("QAVRO_BENCH_LARGE");
  if (large == nullptr || std::string(large) != "1") return false;
  benchmark::RegisterBenchmark("BM_UsableWindowAccount30k",
                               [](benchmark::State& state) { usableWindowAccount(state, 30'000); })
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
