// A bulk edit of 500 selected tasks in 100 notes (five each) beside its
// floor measured in the same run (target: at most 1.5x):
//   bulk edit    the writes planned from the heads (`bulkTaskWrites`), one
//                commitMany with those heads expected, then the reload
//   commit only  commitMany of the same 100 prepared states, then the reload
// The commits go off the loop's thread as the vault worker's do. Each round
// flips the tasks between done and open, so every commit changes them.

#include <benchmark/benchmark.h>

#include <chrono>
#include <unordered_set>

#include "desktop_documents/commit_helpers.h"
#include "desktop_tasks/bulk_task_edit.h"
#include "pipeline_harness.h"
#include "vardle_testkit/domain_builders.h"

namespace {

using qavro::documents::CommitHelpers;
using qavro::documents::test::RealVaultAccess;
using vardle::Json;
using Steady = std::chrono::steady_clock;

constexpr int kNotes = 100;
constexpr int kTasksEach = 5;

struct BulkTaskVault {
  vardle::testkit::TemporaryVault vault;
  vardle::worker::EventLoop loop;
  RealVaultAccess access{vault, loop.executor()};
  std::shared_ptr<CommitHelpers> helpers = CommitHelpers::create(access, nullptr, nullptr, nullptr, {});
  std::vector<vardle::TaskProjection> rows;
  std::vector<std::string> documents;
  std::unordered_set<std::string> ids;
  int round = 0;

  BulkTaskVault() {
    std::vector<Json> states;
    for (int n = 0; n < kNotes; ++n) {
      const int noteId = 1000 + n * 10;
      std::vector<std::string> roots;
      std::vector<Json> blocks;
      for (int i = 1; i <= kTasksEach; ++i) {
        const std::string taskId = vardle::testkit::numberedId(noteId + i);
        roots.push_back(taskId);
        blocks.push_back(vardle::testkit::blockWithRuns(
            taskId, "task", vardle::testkit::taskAttrs(vardle::testkit::TaskFields{}),
            Json::array({vardle::testkit::textRun("Aufgabe mit etwas Text")})));
        vardle::TaskProjection row;
        row.documentId = Json(vardle::testkit::numberedId(noteId));
        row.taskId = taskId;
        rows.push_back(row);
        ids.insert(taskId);
      }
      documents.push_back(vardle::testkit::numberedId(noteId));
      states.push_back(vardle::testkit::smallDocument(documents.back(), roots, blocks, "Notiz"));
    }
    vault.writer.beginWrite().commitSnapshots(states, {}, "create_document");
    access.reloadNow();
  }
  qavro::tasks::BulkTaskWrites plan() {
    ++round;
    return qavro::tasks::bulkTaskWrites(
        *access.vault()->contents().graph, rows, ids, documents,
        {.action = round % 2 ? "status:done" : "status:todo", .stamp = "2026-05-01T10:00:00.000Z"});
  }
  void commitAndReload(const std::vector<vardle::merges::MergeWrite>& writes) {
    const auto committed = helpers->commitMany(*access.vault()->writer(), writes, "bulk_edit_tasks");
    loop.runUntil([&] { return committed.ready(); });
    committed.get();
    qavro::device::AsyncPromise<void> reloaded;
    access.reload(
        [reloaded](vardle::worker::Outcome<vardle::worker::Nothing>) mutable { reloaded.complete(); });
    const auto done = reloaded.result();
    loop.runUntil([&] { return done.ready(); });
  }
};

void BM_BulkTaskEdit500In100Notes(benchmark::State& state) {
  BulkTaskVault b;
  for (auto _ : state) {
    const auto start = Steady::now();
    const qavro::tasks::BulkTaskWrites planned = b.plan();
    if (planned.refusal) state.SkipWithError(planned.refusal);
    b.commitAndReload(planned.writes);
    state.SetIterationTime(std::chrono::duration<double>(Steady::now() - start).count());
  }
}
BENCHMARK(BM_BulkTaskEdit500In100Notes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BulkTaskEditCommitFloor(benchmark::State& state) {
  BulkTaskVault b;
  for (auto _ : state) {
    const qavro::tasks::BulkTaskWrites planned = b.plan();
    const auto start = Steady::now();
    b.commitAndReload(planned.writes);
    state.SetIterationTime(std::chrono::duration<double>(Steady::now() - start).count());
  }
}
BENCHMARK(BM_BulkTaskEditCommitFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
