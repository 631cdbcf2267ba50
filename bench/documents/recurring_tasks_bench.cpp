// Completing 1,000 selected recurring tasks with their next occurrences
// beside its floor, completing 1,000 plain tasks, in the same run (the
// machine is shared, so absolute figures are noisy). Both are one edit of
// `completeTasks` over the same document shape; `ratio` is the recurring
// time over the plain time, the median of the rounds; `rule_ms` is the time
// of the next-occurrence rule alone for the 1,000 tasks.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "desktop_documents/document_editor.h"
#include "desktop_documents/task_field_commands.h"
#include "vardle_testkit/small_documents.h"

namespace {

using vardle::Json;
namespace tk = vardle::testkit;
using Steady = std::chrono::steady_clock;

constexpr int kTasks = 1000;

std::unique_ptr<qavro::documents::DocumentEditor> tasksNote(bool recurring) {
  std::vector<Json> blocks;
  std::vector<std::string> roots;
  for (int i = 0; i < kTasks; ++i) {
    tk::TaskFields fields;
    fields.due = Json::object({{"kind", "date"}, {"date", "2026-03-02"}, {"timeZone", "Europe/Berlin"}});
    if (recurring) {
      fields.reminders = Json::array({Json::object(
          {{"id", tk::numberedId(50000 + i)}, {"at", "2026-03-02T08:00:00.000Z"}, {"enabled", true}})});
      fields.recurrence = tk::recurrenceRule(tk::numberedId(20000 + i), "2026-03-02");
    }
    const std::string id = tk::numberedId(1000 + i);
    blocks.push_back(
        tk::blockWithRuns(id, "task", tk::taskAttrs(fields), Json::array({tk::textRun("Aufgabe " + id)})));
    roots.push_back(id);
  }
  auto editor = std::make_unique<qavro::documents::DocumentEditor>(
      tk::smallDocument(tk::numberedId(1), roots, blocks), vardle::editor::EngineSources{});
  editor->setSelection(vardle::editor::DocSelection{{roots.front(), 0}, {roots.back(), 1}});
  return editor;
}

double completeOnce(bool recurring) {
  auto editor = tasksNote(recurring);
  const vardle::editor::NextOccurrence next = recurring
                                                  ? qavro::documents::nextTaskOccurrence(tk::numberedId(900))
                                                  : vardle::editor::NextOccurrence();
  const std::vector<std::string> ids = vardle::editor::selectedTaskIds(editor->engine());
  const auto started = Steady::now();
  benchmark::DoNotOptimize(vardle::editor::completeTasks(editor->engine(), ids, next));
  return std::chrono::duration<double, std::milli>(Steady::now() - started).count();
}

// The rule alone: the next occurrence of each of the 1,000 tasks.
double ruleOnce() {
  auto editor = tasksNote(true);
  const vardle::editor::NextOccurrence next = qavro::documents::nextTaskOccurrence(tk::numberedId(900));
  const auto started = Steady::now();
  for (const std::string& id : editor->document().rootBlockIds())
    benchmark::DoNotOptimize(next(editor->document().block(id)));
  return std::chrono::duration<double, std::milli>(Steady::now() - started).count();
}

void BM_CompleteRecurringTasksVsPlain(benchmark::State& state) {
  std::vector<double> ratios, recurringMs, plainMs, ruleMs;
  for (auto _ : state) {
    const double plain = completeOnce(false);
    const double recurring = completeOnce(true);
    ruleMs.push_back(ruleOnce());
    plainMs.push_back(plain);
    recurringMs.push_back(recurring);
    ratios.push_back(recurring / plain);
  }
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  state.counters["recurring_ms"] = median(recurringMs);
  state.counters["plain_ms"] = median(plainMs);
  state.counters["rule_ms"] = median(ruleMs);
  state.counters["ratio"] = median(ratios);
}
BENCHMARK(BM_CompleteRecurringTasksVsPlain)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace
