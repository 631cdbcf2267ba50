// The task list's row selection and grouping over 50,000 tasks, each beside a
// floor measured in the same run:
//   - the rows of the view "open" with a nested project filter against one
//     plain pass that only tests each row's status (target: at most 2x, and
//     within a frame of 16 ms);
//   - the items grouped by project against std::stable_sort of the same
//     rows by their group key (target: at most 1.5x).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "desktop_tasks/task_views.h"
#include "vardle_domain/iso8601.h"

namespace {

using namespace qavro::tasks;
using vardle::Json;
using vardle::JsonArray;

constexpr int kTasks = 50'000;

// Built on the first call and shared by all benchmarks here. The static vector is never changed
// afterwards, so pointers to its rows stay valid until the process ends.
const std::vector<TaskProjection>& benchTasks() {
  static const std::vector<TaskProjection> tasks = [] {
    // The fixed seed gives the same rows in every run. An added or moved draw below shifts the
    // values of all later ones.
    std::mt19937 random(7);
    const std::vector<std::string> statuses = {"todo", "in_progress", "blocked",
                                               "done", "cancelled",   "open_point"};
    std::vector<Json> projects;
    for (int i = 0; i < 200; ++i)
      projects.emplace_back("project-" + std::to_string(i));
    std::vector<TaskProjection> rows;
    rows.reserve(kTasks);
    for (int i = 0; i < kTasks; ++i) {
      TaskProjection row;
      // Twenty consecutive tasks share a document: tasks 0 to 19 get doc-0, task 49,999 gets
      // doc-2499.
      row.documentId = Json("doc-" + std::to_string(i / 20));
      row.taskId = "task-" + std::to_string(i);
      row.title = "Task " + std::to_string(random() % 1000);
      row.status = Json(statuses[random() % statuses.size()]);
      row.documentType = Json("note");
      row.projectIds = Json(JsonArray{projects[random() % projects.size()]});
      row.topicIds = Json(JsonArray{});
      row.assigneeIds = Json(JsonArray{});
      // About a third of the rows get a due date, from 10 to 18 May, so some fall before, on and
      // after the day of kBenchNow. Starting at 10 keeps the day at two digits without padding.
      if (random() % 3 == 0)
        row.due = Json::object({{"kind", Json("date")},
                                {"date", Json("2024-05-" + std::to_string(10 + random() % 9))},
                                {"timeZone", Json("Europe/Berlin")}});
      rows.push_back(std::move(row));
    }
    return rows;
  }();
  return tasks;
}

const Instant kBenchNow = vardle::iso8601::readLenient("2024-05-12T10:00:00Z")->instant();

void BM_TasksForViewProjectScope(benchmark::State& state) {
  const auto& tasks = benchTasks();
  TaskFilters filters;
  filters.projectId = "project-1";
  filters.nested = true;
  // The scope is resolved once, ahead of the timed loop. For project-1 the callback returns that
  // id and project-100 to project-139: 41 of 200 projects, so about a fifth of the rows lie in it.
  filters = scopedFilters(filters, [](const std::string& id) {
    std::unordered_set<std::string> scope{id};
    for (int i = 100; i < 140; ++i)
      scope.insert("project-" + std::to_string(i));
    return scope;
  });
  for (auto _ : state)
    benchmark::DoNotOptimize(tasksForView(tasks, TaskView::open, kBenchNow, filters, "Europe/Berlin"));
}
BENCHMARK(BM_TasksForViewProjectScope)->Unit(benchmark::kMillisecond);

void BM_FloorStatusPass(benchmark::State& state) {
  const auto& tasks = benchTasks();
  for (auto _ : state) {
    // Starts empty in each iteration and without a reserve, so the floor includes growing the list
    // of pointers.
    TaskRowRefs kept;
    for (const TaskProjection& row : tasks)
      if (isActiveStatus(row.status)) kept.push_back(&row);
    benchmark::DoNotOptimize(kept);
  }
}
BENCHMARK(BM_FloorStatusPass)->Unit(benchmark::kMillisecond);

TaskRowRefs allRows() {
  TaskRowRefs rows;
  for (const TaskProjection& row : benchTasks())
    rows.push_back(&row);
  return rows;
}

void BM_TaskItemsByProject(benchmark::State& state) {
  const TaskRowRefs rows = allRows();
  // Returns the id itself, so the time holds no real name lookup.
  const NameOf name = [](const std::string& id) { return id; };
  for (auto _ : state)
    benchmark::DoNotOptimize(taskItems(rows, TaskView::open, TaskGroup::project, kBenchNow, name));
}
BENCHMARK(BM_TaskItemsByProject)->Unit(benchmark::kMillisecond);

void BM_FloorStableSortByGroupKey(benchmark::State& state) {
  const TaskRowRefs rows = allRows();
  for (auto _ : state) {
    std::vector<std::pair<std::string, const TaskProjection*>> keyed;
    keyed.reserve(rows.size());
    for (const TaskProjection* row : rows)
      keyed.emplace_back(taskGroupKey(*row, TaskGroup::project), row);
    // Keys are computed once per row, inside the timing, not at each comparison. Comparing only
    // the key leaves rows of one project in their input order; comparing whole pairs would order
    // them by address.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    benchmark::DoNotOptimize(keyed);
  }
}
BENCHMARK(BM_FloorStableSortByGroupKey)->Unit(benchmark::kMillisecond);

}  // namespace
