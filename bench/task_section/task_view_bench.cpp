// Changing the status filter of the task screen over 50,000 tasks: the new
// query, its rows and items and the visible rows built (target: within a
// 16 ms frame and at most 2x the floor), against the floor of `tasksForView`
// alone for the same query. The counter "built" shows that only the visible
// rows become widgets, "list_paints_per_change" how often the list is
// painted per change. Offscreen, software raster.
//
// Measured (Release, shared machine under load, one core, the build before
// and after run in turn, three runs each; the floor itself moves by half
// under the load): while every filter change made the visible rows' widgets
// and the view tabs anew, and the new filter strip, shown by Qt only after a
// first layout pass, had the list laid out and filled twice, a change took
// 27.0 to 33.5 ms beside `tasksForView` alone of 1.72 to 2.99 ms, 9.7 to 17
// times the floor (median 11.2). Now the rows' widgets are filled again with
// the new tasks, the tabs stay while they would look the same and the strips
// are placed in one pass (counter "list_paints_per_change": 1): 10.0 to
// 12.6 ms beside 2.81 to 3.62 ms, 3.5 to 4.0 times the floor (median 3.6).
// Still above the target of 2: `tasksForView` with the rows' order is about
// a third of what remains, painting the screen with its new rows over a
// third.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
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

// Counts the paint events of the widgets it watches.
class PaintCounter final : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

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
  PaintCounter counter;
  auto* list = view.findChild<document_list::LazyRowList*>("task-list");
  if (list) list->viewport()->installEventFilter(&counter);
  for (auto _ : state) {
    tasks::TaskFilters next;
    next.status = filters[turn++ % filters.size()];
    query.setFilters(next);
    settle();
  }
  state.counters["list_paints_per_change"] =
      static_cast<double>(counter.paints) /
      static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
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
