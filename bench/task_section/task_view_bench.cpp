// Changing the status filter of the task screen over 50,000 tasks: the new
// query, its rows and items and the visible rows built (target: within a
// 16 ms frame and at most 2x the floor), against the floor of `tasksForView`
// alone for the same query. The counter "built" shows that only the visible
// rows become widgets. Offscreen, software raster.
//
// Measured (Release, shared machine under load, one core, the build before
// and after run in turn, three runs each): while every filter change made
// the visible rows' widgets and the view tabs anew, a change took 20.7 to
// 24.9 ms (median 21.2) beside `tasksForView` alone of 1.25 to 2.11 ms, 12
// to 17 times the floor (median 14.5). The rows' widgets are now filled
// again with the new tasks and the tabs stay while they would look the same:
// 10.0 to 14.4 ms (median 11.0) beside 1.03 to 1.54 ms, 6.5 to 14 times the
// floor (median 9.3); the floor itself moves by half under the load. Still
// above the target of 2: of what remains about a third is `tasksForView`
// with the rows' order, over a third is painting the screen with its new
// rows, the rest laying out and filling the rows and the filter chips.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <random>

#include "desktop_document_list/lazy_row_list.h"
#include "desktop_state/container.h"
#include "desktop_task_section/task_list_view.h"
#include "desktop_tasks/task_views.h"
#include "ui/ui_bench_app.h"

namespace {

using namespace qavro;
using vardle::Json;
using vardle::JsonArray;

constexpr int kTasks = 50'000;
const tasks::Instant kNow = std::chrono::sys_days(std::chrono::year(2024) / 5 / 12) + std::chrono::hours(10);

std::shared_ptr<const state::VaultContents> benchContents() {
  static const auto contents = [] {
    std::mt19937 random(11);
    const std::vector<std::string> statuses = {"todo", "in_progress", "blocked", "done", "cancelled"};
    auto made = std::make_shared<state::VaultContents>();
    made->tasks.reserve(kTasks);
    for (int i = 0; i < kTasks; ++i) {
      vardle::TaskProjection row;
      row.documentId = Json("doc-" + std::to_string(i / 20));
      row.taskId = "task-" + std::to_string(i);
      row.title = "Task " + std::to_string(random() % 1000);
      row.status = Json(statuses[random() % statuses.size()]);
      row.priority = Json("none");
      row.documentType = Json("note");
      row.projectIds = Json(JsonArray{});
      row.topicIds = Json(JsonArray{});
      row.assigneeIds = Json(JsonArray{});
      made->tasks.push_back(std::move(row));
    }
    return std::shared_ptr<const state::VaultContents>(made);
  }();
  return contents;
}

void settle() {
  for (int i = 0; i < 3; ++i)
    QCoreApplication::processEvents();
}

void BM_TaskScreenFilterChange(benchmark::State& state) {
  bench::application();
  state::Container container;
  task_section::TaskListView view(container, {}, [] { return kNow; });
  view.resize(1200, 800);
  view.show();
  view.present({.contents = benchContents()}, {.writable = true});
  settle();
  auto& query = container.notifier(tasks::task_list_state::taskListQueryProvider);
  const std::array<const char*, 2> filters = {"todo", "blocked"};
  std::size_t turn = 0;
  for (auto _ : state) {
    tasks::TaskFilters next;
    next.status = filters[turn++ % filters.size()];
    query.setFilters(next);
    settle();
  }
  auto* list = view.findChild<document_list::LazyRowList*>("task-list");
  state.counters["built"] = list ? static_cast<double>(list->builtCount()) : -1;
  state.counters["rows"] = static_cast<double>(view.items().size());
}
BENCHMARK(BM_TaskScreenFilterChange)->Unit(benchmark::kMillisecond);

// A second floor: the same screen painted again without any change.
void BM_FloorScreenRepaint(benchmark::State& state) {
  bench::application();
  state::Container container;
  task_section::TaskListView view(container, {}, [] { return kNow; });
  view.resize(1200, 800);
  view.show();
  view.present({.contents = benchContents()}, {.writable = true});
  settle();
  for (auto _ : state) {
    view.repaint();
    settle();
  }
}
BENCHMARK(BM_FloorScreenRepaint)->Unit(benchmark::kMillisecond);

void BM_FloorTasksForView(benchmark::State& state) {
  const auto contents = benchContents();
  const std::array<const char*, 2> filters = {"todo", "blocked"};
  std::size_t turn = 0;
  for (auto _ : state) {
    tasks::TaskFilters next;
    next.status = filters[turn++ % filters.size()];
    benchmark::DoNotOptimize(tasks::tasksForView(contents->tasks, tasks::TaskView::open, kNow, next));
  }
}
BENCHMARK(BM_FloorTasksForView)->Unit(benchmark::kMillisecond);

}  // namespace
