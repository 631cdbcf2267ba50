// The editor view over a document of 10,000 paragraphs (words of varied
// length, some rows wrapping), in a shown 800 x 600 window on the offscreen
// platform, each beside a QPlainTextEdit holding the same text (one line per
// block) measured in the same run:
//   BM_OpenFrame_PlainText  a QPlainTextEdit made, given the text, shown and
//                           its first frame painted (the floor)
//   BM_OpenFrame_View       the editor view made over a controller holding
//                           the document, shown and its first frame painted
//                           (target: at most 0.5x the floor)
//   BM_ScrollFrame_PlainText  one viewport down (up again at the end) and
//                           the frame painted (the floor)
//   BM_ScrollFrame_View     the same in the editor view (target: within
//                           8 ms per frame)
// Counters: x_floor on the view rows, paints per frame (a frame was
// painted), rows laid out per frame, blocks.

#include <benchmark/benchmark.h>

#include <QAbstractScrollArea>
#include <QPlainTextEdit>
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

using namespace vardle;
using namespace vardle::editor;
using Clock = std::chrono::steady_clock;

constexpr int kBlocks = 10000;
constexpr QSize kEditorSize(800, 600);

// Block i: 20 to 180 units of words.
std::u16string paragraph(int i) {
  static const std::u16string words[] = {u"note", u"the",  u"project", u"review", u"a",   u"meeting",
                                         u"with", u"plan", u"draft",   u"for",    u"and", u"vault"};
  std::u16string text;
  const std::size_t length = 20 + static_cast<std::size_t>(i * 37 % 160);
  for (std::size_t w = static_cast<std::size_t>(i); text.size() < length; w = w * 7 + 3)
    text += words[w % 12] + u" ";
  text.pop_back();
  return text;
}

struct Content {
  Content() {
    QStringList lines;
    for (int i = 0; i < kBlocks; ++i) {
      const std::u16string text = paragraph(i);
      doc.add("b" + std::to_string(i), "paragraph", "", {}, text);
      lines << QString::fromStdU16String(text);
    }
    plainText = lines.join('\n');
  }
  mutable Doc doc;  // its document is made anew for each controller
  QString plainText;
};

const Content& content() {
  static const Content* made = new Content;  // ends with the process
  return *made;
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Posted work (layout requests, the window's update request, which paints
// and flushes the backing store) done until none is left.
void finishFrame() {
  for (int round = 0; round < 4; ++round)
    QCoreApplication::sendPostedEvents();
}

// Counts the paint events a widget receives; it may outlive the widget.
class PaintCounter final : public QObject {
 public:
  explicit PaintCounter(QWidget* watched) { watched->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// The shown top-level window the editors are made in.
QWidget& hostWindow() {
  static QWidget* window = [] {
    application();
    auto* made = new QWidget;
    made->resize(kEditorSize);
    made->show();
    // The platform exposes the window through posted events.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!(made->windowHandle() && made->windowHandle()->isExposed()) && Clock::now() < deadline)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    finishFrame();
    return made;
  }();
  return *window;
}

// The editor made by `make` inside the host, shown, until its viewport was
// painted; the time is the iteration's.
template <typename Make>
void openRow(benchmark::State& state, Make make) {
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::unique_ptr<QAbstractScrollArea> editor = make();
    editor->setGeometry(QRect(QPoint(0, 0), kEditorSize));
    PaintCounter paints(editor->viewport());
    editor->show();
    finishFrame();
    const double ms = millisecondsSince(start);
    if (paints.paints == 0) {
      state.SkipWithError("no frame was painted");
      return;
    }
    state.SetIterationTime(ms / 1000.0);
    total += ms;
    editor.reset();
    finishFrame();
  }
  state.counters["open_ms"] = total / static_cast<double>(state.iterations());
  state.counters["blocks"] = kBlocks;
}

// The floors measured so far in this run, in milliseconds.
struct Floors {
  double open = 0;
  double scroll = 0;
};
Floors& floors() {
  static Floors measured;
  return measured;
}

void BM_OpenFrame_PlainText(benchmark::State& state) {
  hostWindow();
  openRow(state, [] {
    auto edit = std::make_unique<QPlainTextEdit>(&hostWindow());
    edit->setPlainText(content().plainText);
    return edit;
  });
  floors().open = state.counters["open_ms"];
}
BENCHMARK(BM_OpenFrame_PlainText)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// The controller of an opened document; the views come and go over it.
struct Opened {
  NoTimers timers;
  EditorEngine engine{content().doc.document()};
  EditorController controller{engine};
  EditorStyle style = EditorStyle::standard(TextStyle{}, Brightness::light, false);
};

void BM_OpenFrame_View(benchmark::State& state) {
  hostWindow();
  Opened opened;
  openRow(state, [&opened] {
    return std::make_unique<BlockEditorView>(opened.controller, opened.timers, opened.style, &hostWindow());
  });
  if (floors().open > 0) state.counters["x_floor"] = state.counters["open_ms"] / floors().open;
}
BENCHMARK(BM_OpenFrame_View)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// One viewport down per frame, up again from the end; the mean per frame.
void scrollRow(benchmark::State& state, QAbstractScrollArea& editor) {
  editor.setGeometry(QRect(QPoint(0, 0), kEditorSize));
  editor.show();
  finishFrame();
  PaintCounter paints(editor.viewport());
  QScrollBar* bar = editor.verticalScrollBar();
  int direction = 1;
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (bar->value() + direction * bar->pageStep() > bar->maximum() ||
        bar->value() + direction * bar->pageStep() < bar->minimum())
      direction = -direction;
    bar->setValue(bar->value() + direction * bar->pageStep());
    finishFrame();
    const double ms = millisecondsSince(start);
    state.SetIterationTime(ms / 1000.0);
    total += ms;
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["frame_ms"] = total / frames;
  state.counters["paints_per_frame"] = paints.paints / frames;
  state.counters["blocks"] = kBlocks;
}

void BM_ScrollFrame_PlainText(benchmark::State& state) {
  hostWindow();
  QPlainTextEdit edit(&hostWindow());
  edit.setPlainText(content().plainText);
  scrollRow(state, edit);
  floors().scroll = state.counters["frame_ms"];
}
BENCHMARK(BM_ScrollFrame_PlainText)->UseManualTime()->Iterations(400)->Unit(benchmark::kMicrosecond);

void BM_ScrollFrame_View(benchmark::State& state) {
  hostWindow();
  Opened opened;
  BlockEditorView view(opened.controller, opened.timers, opened.style, &hostWindow());
  view.setGeometry(QRect(QPoint(0, 0), kEditorSize));
  view.show();
  finishFrame();
  const std::size_t layoutsBefore = view.rowLayouts();
  scrollRow(state, view);
  state.counters["layouts_per_frame"] =
      static_cast<double>(view.rowLayouts() - layoutsBefore) / static_cast<double>(state.iterations());
  if (floors().scroll > 0) state.counters["x_floor"] = state.counters["frame_ms"] / floors().scroll;
}
BENCHMARK(BM_ScrollFrame_View)->UseManualTime()->Iterations(400)->Unit(benchmark::kMicrosecond);

}  // namespace
