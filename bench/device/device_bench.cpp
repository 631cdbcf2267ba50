// Recording an operation must stay cheap and never wait for the disk: the
// caller only encodes its line and queues it. The floor is encoding the same
// line alone; the record benchmark adds the queueing and, every 4096 lines,
// lets the writer append the batch outside the timed region.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <functional>

#include "desktop_device/diagnostic_log.h"
#include "vardle_domain/json_text.h"

namespace {

using namespace qavro::device;

const LogEvent kEvent{"open_document", "ok", std::nullopt, std::chrono::microseconds{1234},
                      LogIds{{"vault", "3f2b8c1e-9d4a-4b6e-8f00-1a2b3c4d5e6f"},
                             {"document", "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d"}}};

class HeldExecutor final : public vardle::worker::ExecutorTarget {
 public:
  bool post(vardle::worker::Task work) override {
    queue_.push_back(std::move(work));
    return true;
  }
  void runAll() {
    while (!queue_.empty()) {
      auto work = std::move(queue_.front());
      queue_.pop_front();
      work();
    }
  }

 private:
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

}  // namespace
