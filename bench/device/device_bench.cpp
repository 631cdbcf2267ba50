// Recording an operation must stay cheap and never wait for the disk: the
// caller only encodes its line and queues it. The floor is encoding the same
// line alone; the record benchmark adds the queueing and, every 4096 lines,
// lets the writer append the batch outside the timed region.
//
// The recent-vault list is rewritten durably at every opening of a vault:
// BM_RecentListAtOpening measures what that holds the window's thread for,
// the rewrite on the calling thread (the store's `remember`, as the window
// ran it before) against the change handed to a job (RecentVaultUpdates,
// as it runs now), on this machine's disk (argument 0) and on a disk whose
// folder flush takes the given milliseconds more (the slow twin). Its
// floor, measured in the same run, is encoding the list the file holds.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "desktop_device/diagnostic_log.h"
#include "desktop_device/recent_vaults.h"
#include "vardle_domain/json_text.h"
#include "vardle_testkit/forwarding_file_system.h"

namespace {

using namespace qavro::device;

const LogEvent kEvent{"open_document", "ok", std::nullopt, std::chrono::microseconds{1234},
                      LogIds{{"vault", "3f2b8c1e-9d4a-4b6e-8f00-1a2b3c4d5e6f"},
                             {"document", "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d"}}};

// Keeps posted work, from any thread, until the benchmark runs it.
class HeldExecutor final : public vardle::worker::ExecutorTarget {
 public:
  bool post(vardle::worker::Task work) override {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    return true;
  }
  void runAll() {
    for (;;) {
      vardle::worker::Task work;
      {
        const std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }

 private:
  std::mutex mutex_;
  std::deque<vardle::worker::Task> queue_;
};

void BM_LogLineFloor(benchmark::State& state) {
  const Instant at = vardle::worker::systemClock()->wallNow();
  for (auto _ : state)
    benchmark::DoNotOptimize(vardle::json_text::compact(logEntry(kEvent, at)) + '\n');
}
BENCHMARK(BM_LogLineFloor);

void BM_LogRecord(benchmark::State& state) {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/qavro-bench-log-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  auto writer = std::make_shared<HeldExecutor>();
  {
    DiagnosticLog log(pattern + "/logs", vardle::worker::systemClock(), Executor(writer));
    std::size_t queued = 0;
    for (auto _ : state) {
      benchmark::DoNotOptimize(log.record(kEvent));
      if (++queued % 4096 == 0) {
        state.PauseTiming();
        writer->runAll();
        state.ResumeTiming();
      }
    }
    writer->runAll();
  }
  std::filesystem::remove_all(pattern);
}
BENCHMARK(BM_LogRecord);

// A disk whose folder flush takes `delay` more.
class SlowFlushes final : public vardle::testkit::ForwardingFileSystem {
 public:
  explicit SlowFlushes(std::chrono::milliseconds delay) : delay_(delay) {}
  void flushDirectory(const std::string& directory) override {
    std::this_thread::sleep_for(delay_);
    ForwardingFileSystem::flushDirectory(directory);
  }

 private:
  std::chrono::milliseconds delay_;
};

double microsecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

void BM_RecentListAtOpening(benchmark::State& state) {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/qavro-bench-recent-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const auto clock = vardle::worker::systemClock();
  const std::chrono::milliseconds delay(state.range(0));
  std::shared_ptr<vardle::FileSystem> files = vardle::FileSystem::posix();
  if (delay.count() > 0) files = std::make_shared<SlowFlushes>(delay);
  const RecentVaultStore store(pattern + "/recent-vaults.json", clock, files);
  // A full list of twenty, each opened in turn.
  const auto vaultAt = [&](int n) {
    return RecentVault::create("Tresor " + std::to_string(n), clock->wallNow(),
                               pattern + "/vault" + std::to_string(n),
                               "3f2b8c1e-9d4a-4b6e-8f00-1a2b3c4d5e" + std::to_string(10 + n));
  };
  for (int n = 0; n < 20; ++n)
    store.remember(vaultAt(n));
  auto caller = std::make_shared<HeldExecutor>();
  RecentVaultUpdates updates(store, Executor(std::make_shared<OneShotJobs>()), caller);
  double floorUs = 0, inlineUs = 0, movedUs = 0;
  int rounds = 0;
  for (auto _ : state) {
    const RecentVault opened = vaultAt(rounds % 20);
    auto start = std::chrono::steady_clock::now();
    {
      vardle::JsonArray items;
      for (const RecentVault& entry : store.load())
        items.push_back(entry.toJson());
      vardle::JsonObject list;
      list.set("formatVersion", vardle::Json(1));
      list.set("entries", vardle::Json(std::move(items)));
      benchmark::DoNotOptimize(vardle::json_text::pretty(vardle::Json(std::move(list))));
    }
    floorUs += microsecondsSince(start);
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(store.remember(opened));
    inlineUs += microsecondsSince(start);
    start = std::chrono::steady_clock::now();
    const AsyncResult<std::vector<RecentVault>> answer =
        updates.rememberOpened(opened.path(), opened.vaultId(), opened.displayName(), clock->wallNow(), {});
    movedUs += microsecondsSince(start);
    // The answer's wait is the job's, not the caller's.
    while (!answer.ready()) {
      caller->runAll();
      std::this_thread::yield();
    }
    ++rounds;
  }
  state.counters["floor_us"] = floorUs / rounds;
  state.counters["inline_caller_us"] = inlineUs / rounds;
  state.counters["moved_caller_us"] = movedUs / rounds;
  state.counters["inline_x_floor"] = inlineUs / floorUs;
  state.counters["moved_x_floor"] = movedUs / floorUs;
  std::filesystem::remove_all(pattern);
}
BENCHMARK(BM_RecentListAtOpening)->Arg(0)->Arg(20)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
