// A batch over 1,000 documents through the commit helpers, beside its floor
// measured in the same run (the machine is shared, so absolute figures are
// noisy):
//   batch        commitBatch: save (none pending), collecting the 1,000
//                heads with a turn of the event loop after every 20, one
//                stamp, one transaction, the reload
//   commit many  commitMany of the same prepared states, then the reload
//                (a batch always reloads)
// The batch also reports the stretches the user-interface thread spent
// collecting without a turn of the loop: `first_turn_us`, the first of a run
// (it also reads the transaction file that holds the states the first time
// one is needed, where the program's vault worker reads them instead) and
// `longest_turn_us`, the longest of the later ones; and
// `twenty_entries_us`, the collect's time (from the start to the commit) per
// 20 entries on average, the longest of the runs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "desktop_documents/commit_helpers.h"
#include "pipeline_harness.h"

namespace {

using qavro::documents::CommitHelpers;
using qavro::documents::test::RealVaultAccess;
using vardle::Json;
using Steady = std::chrono::steady_clock;

constexpr int kDocuments = 1000;

// Zero-length timers as turns of the loop; each records how long the
// collect ran before it asked for the next turn.
class TurnTimers final : public qavro::ui::TimeSource {
 public:
  explicit TurnTimers(vardle::worker::Executor loop) : loop_(std::move(loop)) {}
  std::chrono::milliseconds now() const override { return {}; }
  qavro::ui::TimerId startSingleShot(std::chrono::milliseconds, std::function<void()> fire) override {
    const Steady::duration turn = Steady::now() - turnStarted;
    if (started == firstOfRun)
      first = std::max(first, turn);
    else
      longest = std::max(longest, turn);
    loop_.post([this, fire = std::move(fire)] {
      turnStarted = Steady::now();
      fire();
    });
    return ++started;
  }
  void cancel(qavro::ui::TimerId) override {}
  Steady::time_point turnStarted = Steady::now();
  // The first turn of a run, and the longest of its later ones.
  Steady::duration first{}, longest{};
  qavro::ui::TimerId started = 0, firstOfRun = 0;

 private:
  vardle::worker::Executor loop_;
};

struct BatchVault {
  vardle::testkit::TemporaryVault vault;
  vardle::worker::EventLoop loop;
  RealVaultAccess access{vault, loop.executor()};
  TurnTimers timers{loop.executor()};
  std::shared_ptr<CommitHelpers> helpers = CommitHelpers::create(access, nullptr, nullptr, &timers, {});
  std::vector<std::string> ids;
  int round = 0;

  BatchVault() {
    std::vector<Json> states;
    for (int n = 1; n <= kDocuments; ++n) {
      ids.push_back(vardle::testkit::numberedId(n));
      const std::string block = vardle::testkit::numberedId(100000 + n);
      states.push_back(vardle::testkit::smallDocument(
          ids.back(), {block}, {vardle::testkit::paragraphBlock(block, "Ein Absatz mit etwas Text.")}));
    }
    vault.writer.beginWrite().commitSnapshots(states, {}, "create_document");
    access.reloadNow();
  }
  Json titled(Json state) {
    Json data = state["data"];
    data.mutableObject().set("title", Json("Runde " + std::to_string(round)));
    state.mutableObject().set("data", std::move(data));
    return state;
  }
  template <typename T>
  T await(const qavro::device::AsyncResult<T>& result) {
    loop.runUntil([&] { return result.ready(); });
    return result.get();
  }
};

void BM_CommitBatch_Batch(benchmark::State& state) {
  BatchVault b;
  double collectUs = 0;
  for (auto _ : state) {
    ++b.round;
    b.timers.firstOfRun = b.timers.started;
    b.timers.turnStarted = Steady::now();
    Steady::time_point collected;
    b.access.beforeCommit = [&collected] { collected = Steady::now(); };
    const auto start = Steady::now();
    const bool committed = b.await(b.helpers->commitBatch(
        qavro::home::ActingSession::mainView(), b.ids,
        [&b](Json head) -> std::optional<Json> { return b.titled(std::move(head)); }, "file_documents"));
    const auto spent = Steady::now() - start;
    if (!committed) state.SkipWithError("batch not committed");
    state.SetIterationTime(std::chrono::duration<double>(spent).count());
    // The batch's collect up to its commit, for the time of 20 entries.
    collectUs = std::max(collectUs, std::chrono::duration<double, std::micro>(collected - start).count());
  }
  state.counters["first_turn_us"] = std::chrono::duration<double, std::micro>(b.timers.first).count();
  state.counters["longest_turn_us"] = std::chrono::duration<double, std::micro>(b.timers.longest).count();
  state.counters["twenty_entries_us"] = collectUs * 20 / kDocuments;
}
BENCHMARK(BM_CommitBatch_Batch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CommitBatch_CommitManyFloor(benchmark::State& state) {
  BatchVault b;
  for (auto _ : state) {
    ++b.round;
    const auto graph = b.access.vault()->contents().graph;
    std::vector<vardle::merges::MergeWrite> writes;
    for (const std::string& id : b.ids) {
      const auto head = graph->heads(id).front();
      writes.emplace_back(b.titled(head->state()), std::vector<std::string>{head->revisionHash()});
    }
    const auto start = Steady::now();
    b.await(b.helpers->commitMany(*b.access.vault()->writer(), writes, "file_documents"));
    qavro::device::AsyncPromise<void> reloaded;
    b.access.reload(
        [reloaded](vardle::worker::Outcome<vardle::worker::Nothing>) mutable { reloaded.complete(); });
    b.await(reloaded.result());
    const auto spent = Steady::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(spent).count());
  }
}
BENCHMARK(BM_CommitBatch_CommitManyFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
