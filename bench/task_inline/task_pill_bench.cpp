// The pill lines of task blocks, each row beside its floor measured in the
// same run:
//   BM_Rows_Plain       an editor of 500 task blocks (due, priority,
//                       reminder, assignee each) opened tall enough to
//                       build every row, without accessories (the floor)
//   BM_Rows_PillLines   the same with a pill line under every task
//                       (target: at most 2x the floor)
//   BM_Status_Alone     50 status changes of one task as editor
//                       transactions, in an editor of window size with pill
//                       lines (the floor)
//   BM_Status_PillLine  the same 50 changes chosen on the task's pill line,
//                       each followed by the refresh of every line built (a
//                       window's worth), as the pane does after an edit
//                       (target: at most 1.5x)
// Counters: x_floor on the measured rows.

#include <benchmark/benchmark.h>

#include <QWidget>
#include <QWindow>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "bench_application.h"
#include "bench_document.h"
#include "bench_floor.h"
#include "desktop_document_pane/task_pill_line.h"
#include "vardle_editor_core/controller.h"
#include "vardle_editor_core/engine.h"
#include "vardle_editor_core/task_commands.h"
#include "vardle_editor_ui/block_editor_view.h"

namespace {

using namespace vardle::editor;
using qavro::pane::TaskAccessory;
using qavro::pane::TaskPillLine;
using vardle::JsonObject;
using Clock = std::chrono::steady_clock;

constexpr int kTasks = 500;
constexpr int kChanges = 50;
constexpr QSize kSize(800, kTasks * 64);  // every row built
constexpr QSize kWindow(800, 600);

Doc makeDocument() {
  Doc doc;
  for (int i = 0; i < kTasks; ++i) {
    JsonObject task = newTaskFields();
    task.set("due",
             vardle::Json::object({{"kind", "date"}, {"date", "2026-04-02"}, {"timeZone", "Europe/Berlin"}}));
    task.set("priority", vardle::Json(i % 2 ? "high" : "normal"));
    task.set("reminders", vardle::Json::array({vardle::Json::object(
                              {{"id", "r"}, {"at", "2026-04-02T07:00:00.000Z"}, {"enabled", true}})}));
    task.set("assigneeIds", vardle::Json::array({"00000000-0000-4000-8000-00000000000a"}));
    const std::string id = "t" + std::to_string(i);
    doc.add(id, "task", "", JsonObject{{"task", vardle::Json(std::move(task))}}, u"");
    // A text run as the editor writes it, marks included.
    JsonObject block = doc.blocks.get(id).asObject();
    block.set("runs",
              vardle::Json::array({vardle::Json::object(
                  {{"kind", "text"}, {"text", "Aufgabe " + std::to_string(i)}, {"marks", JsonObject{}}})}));
    doc.blocks.set(id, vardle::Json(std::move(block)));
  }
  return doc;
}

QWidget& hostWindow() { return floorBenchWindow(kSize); }

void finishFrame(QWidget& view) {
  view.repaint();
  for (int round = 0; round < 4; ++round)
    QCoreApplication::sendPostedEvents();
}

// The accessory of a task as the pane builds it: its fields and an edit
// that runs through the controller.
TaskAccessory accessoryOf(EditorController& controller, const std::string& id,
                          const std::function<void()>& afterEdit) {
  TaskAccessory accessory;
  accessory.taskId = id;
  if (auto task = taskOf(controller.engine().document(), id)) accessory.task = *task;
  accessory.personName = [](const std::string&) { return std::optional<std::string>("Anna Alt"); };
  accessory.onStatus = [&controller, id, afterEdit](const std::string& status) {
    controller.run([&](EditorEngine& engine) { return setTaskStatus(engine, id, status); });
    afterEdit();
  };
  return accessory;
}

struct Opened {
  Doc doc = makeDocument();
  EditorEngine engine{doc.document()};
  EditorController controller{engine};
  std::unique_ptr<BlockEditorView> view;
  std::vector<TaskPillLine*> lines;
};

NoTimers& timers() {
  static NoTimers made;
  return made;
}

std::unique_ptr<Opened> open(bool withLines, QSize size = kSize) {
  QWidget& window = hostWindow();
  static const EditorStyle standard = EditorStyle::standard(TextStyle{}, Brightness::light, false);
  auto opened = std::make_unique<Opened>();
  opened->view = std::make_unique<BlockEditorView>(opened->controller, timers(), standard, &window);
  if (withLines) {
    EditorDelegate delegate;
    Opened* self = opened.get();
    delegate.taskAccessory = [self](QWidget* parent, const Block& block) -> QWidget* {
      const std::string id = block.id();
      auto* line = new TaskPillLine(
          [self, id] {
            return accessoryOf(self->controller, id, [self] {
              for (TaskPillLine* each : self->lines)
                each->refresh();
            });
          },
          [] { return vardle::worker::Instant(std::chrono::sys_days(std::chrono::year(2026) / 3 / 29)); }, {},
          parent);
      self->lines.push_back(line);
      return line;
    };
    opened->view->setDelegate(delegate);
  }
  opened->view->setGeometry(QRect(QPoint(0, 0), size));
  opened->view->show();
  finishFrame(*opened->view);
  return opened;
}

void openRows(benchmark::State& state, bool withLines) {
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::unique_ptr<Opened> opened = open(withLines);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.SetIterationTime(ms / 1000.0);
    total += ms;
    if (withLines && opened->lines.size() < static_cast<std::size_t>(kTasks))
      state.SkipWithError("not every row built its pill line");
    opened.reset();
    QCoreApplication::sendPostedEvents();
  }
  record(state, total / static_cast<double>(state.iterations()), "rows", !withLines);
}

void changeStatus(benchmark::State& state, bool fromLine) {
  std::unique_ptr<Opened> opened = open(true, kWindow);
  TaskPillLine* first = opened->lines.front();
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kChanges; ++i) {
      const char* status = i % 2 ? "todo" : "in_progress";
      if (fromLine) {
        first->chooseEdit(QStringLiteral("status:") + status, first);
      } else {
        opened->controller.run([&](EditorEngine& engine) { return setTaskStatus(engine, "t0", status); });
      }
      finishFrame(*opened->view);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.SetIterationTime(ms / 1000.0);
    total += ms;
  }
  record(state, total / static_cast<double>(state.iterations()), "status", !fromLine);
}

void BM_Rows_Plain(benchmark::State& state) { openRows(state, false); }
void BM_Rows_PillLines(benchmark::State& state) { openRows(state, true); }
void BM_Status_Alone(benchmark::State& state) { changeStatus(state, false); }
void BM_Status_PillLine(benchmark::State& state) { changeStatus(state, true); }
BENCHMARK(BM_Rows_Plain)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rows_PillLines)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Status_Alone)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Status_PillLine)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
