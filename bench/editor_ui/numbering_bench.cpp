// Laying out every row of a 10,000-block document once: the editor view
// (800 x 600, offscreen) scrolled from the top to the end a viewport at a
// time, each frame painted. Two documents, measured in the same run:
//   BM_LayoutAll_Plain     10,000 paragraphs (the floor)
//   BM_LayoutAll_Numbered  the same blocks with 3,000 of them (in the
//                          middle) one list of numbered items; target: at
//                          most 1.2x the floor (numbers are computed once
//                          per list, not by walking back for every row)
// Counters: x_floor on the numbered row, frames per pass, blocks.

#include <benchmark/benchmark.h>

#include <QScrollBar>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <memory>

#include "bench_application.h"
#include "bench_document.h"
#include "vardle_editor_core/controller.h"
#include "vardle_editor_core/engine.h"
#include "vardle_editor_ui/block_editor_view.h"

namespace {

using namespace vardle::editor;
using NumberingClock = std::chrono::steady_clock;

constexpr int kNumberingBlocks = 10000;
constexpr int kNumberedFrom = 4000;
constexpr int kNumberedItems = 3000;

Doc numberingDocument(bool numbered) {
  Doc doc;
  for (int i = 0; i < kNumberingBlocks; ++i) {
    const bool item = numbered && i >= kNumberedFrom && i < kNumberedFrom + kNumberedItems;
    doc.add("b" + std::to_string(i), item ? "numbered_item" : "paragraph", "", {},
            u"item of the list with a few words " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)));
  }
  return doc;
}

void settle() {
  for (int round = 0; round < 4; ++round)
    QCoreApplication::sendPostedEvents();
}

QWidget& numberingWindow() {
  static QWidget* window = [] {
    application();
    auto* made = new QWidget;
    made->resize(800, 600);
    made->show();
    const auto deadline = NumberingClock::now() + std::chrono::seconds(10);
    while (!(made->windowHandle() && made->windowHandle()->isExposed()) && NumberingClock::now() < deadline)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    settle();
    return made;
  }();
  return *window;
}

double& plainLayoutMilliseconds() {
  static double measured = 0;
  return measured;
}

void layoutAll(benchmark::State& state, bool numbered) {
  numberingWindow();
  Doc doc = numberingDocument(numbered);
  NoTimers timers;
  const EditorStyle style = EditorStyle::standard(TextStyle{}, Brightness::light, false);
  double total = 0;
  double frames = 0;
  for (auto _ : state) {
    EditorEngine engine(doc.document());
    EditorController controller(engine);
    const auto start = NumberingClock::now();
    auto view = std::make_unique<BlockEditorView>(controller, timers, style, &numberingWindow());
    view->setGeometry(0, 0, 800, 600);
    view->show();
    settle();
    QScrollBar* bar = view->verticalScrollBar();
    while (bar->value() < bar->maximum()) {
      bar->setValue(bar->value() + bar->pageStep());
      settle();
      ++frames;
    }
    const double ms = std::chrono::duration<double, std::milli>(NumberingClock::now() - start).count();
    state.SetIterationTime(ms / 1000.0);
    total += ms;
    view.reset();
    settle();
  }
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["pass_ms"] = mean;
  state.counters["frames"] = frames / static_cast<double>(state.iterations());
  state.counters["blocks"] = kNumberingBlocks;
  if (!numbered) plainLayoutMilliseconds() = mean;
  if (numbered && plainLayoutMilliseconds() > 0) state.counters["x_floor"] = mean / plainLayoutMilliseconds();
}

void BM_LayoutAll_Plain(benchmark::State& state) { layoutAll(state, false); }
BENCHMARK(BM_LayoutAll_Plain)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_LayoutAll_Numbered(benchmark::State& state) { layoutAll(state, true); }
BENCHMARK(BM_LayoutAll_Numbered)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
