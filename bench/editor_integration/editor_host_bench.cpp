// The editor host, each row beside its floor measured in the same run:
//   BM_Open_PlainEditor    a document of 2,000 blocks of every text kind
//                          opened in an editor with an empty delegate and
//                          the standard look, shown and painted (the floor)
//   BM_Open_HostEditor     the same with the host's delegate, texts and look
//                          (target: at most 1.1x the floor)
//   BM_Look_Build          texts and look built anew, 10,000 times (the floor)
//   BM_Look_Cached         texts and look asked of the host with nothing
//                          changed, 10,000 times (target: at most 0.01x)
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
#include "desktop_editor_integration/editor_host.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/controller.h"
#include "vardle_editor_core/engine.h"
#include "vardle_editor_ui/block_editor_view.h"

namespace {

using namespace vardle::editor;
using qavro::editor_integration::EditorAppearance;
using qavro::editor_integration::EditorHost;
using Clock = std::chrono::steady_clock;

constexpr int kBlocks = 2000;
constexpr int kAsks = 10000;
constexpr QSize kSize(800, 600);

Doc makeDocument() { return everyTextKind(kBlocks); }

QWidget& hostWindow() { return floorBenchWindow(kSize); }

void finishFrame() {
  for (int round = 0; round < 4; ++round)
    QCoreApplication::sendPostedEvents();
}

EditorHost& host() {
  static EditorHost* made = new EditorHost({}, {});
  return *made;
}

void openEditor(benchmark::State& state, bool withHost) {
  QWidget& window = hostWindow();
  NoTimers timers;
  const EditorStyle standard = EditorStyle::standard(TextStyle{}, Brightness::light, false);
  double total = 0;
  for (auto _ : state) {
    Doc doc = makeDocument();
    EditorEngine engine(doc.document());
    EditorController controller(engine);
    const auto start = Clock::now();
    std::unique_ptr<BlockEditorView> view;
    if (withHost) {
      view = std::make_unique<BlockEditorView>(controller, timers, *host().editorStyle(EditorAppearance{}),
                                               &window);
      view->setDelegate(host().editorDelegate());
      view->setStrings(*host().editorStrings());
    } else {
      view = std::make_unique<BlockEditorView>(controller, timers, standard, &window);
    }
    view->setGeometry(QRect(QPoint(0, 0), kSize));
    view->show();
    finishFrame();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.SetIterationTime(ms / 1000.0);
    total += ms;
    view.reset();
    finishFrame();
  }
  record(state, total / static_cast<double>(state.iterations()), "open", !withHost);
}

void BM_Open_PlainEditor(benchmark::State& state) { openEditor(state, false); }
void BM_Open_HostEditor(benchmark::State& state) { openEditor(state, true); }
BENCHMARK(BM_Open_PlainEditor)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open_HostEditor)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);

void askLook(benchmark::State& state, bool cached) {
  application();
  const EditorAppearance appearance;
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kAsks; ++i) {
      if (cached) {
        benchmark::DoNotOptimize(host().editorStrings());
        benchmark::DoNotOptimize(host().editorStyle(appearance));
      } else {
        benchmark::DoNotOptimize(qavro::editor_integration::editorStringsFor(true));
        benchmark::DoNotOptimize(qavro::editor_integration::buildEditorStyle(appearance));
      }
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.SetIterationTime(ms / 1000.0);
    total += ms;
  }
  record(state, total / static_cast<double>(state.iterations()), "look", !cached);
}

void BM_Look_Build(benchmark::State& state) { askLook(state, false); }
void BM_Look_Cached(benchmark::State& state) { askLook(state, true); }
BENCHMARK(BM_Look_Build)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Look_Cached)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
