// Block rows of the editor, each beside a floor measured in the same run:
//   BM_ScanFloor/N          one pass over N code units, counting blanks (the
//                           least any tokenizer does);
//   BM_HighlightSync        tokens of 1,000 units of code (the synchronous
//                           path; gate 4 ms);
//   BM_HighlightWorker      tokens of 20,000 units (the pool's path; 50 ms);
//   BM_Detect               language detection over 3,000 units (20 ms);
//   BM_TableScrollFrame     one frame of horizontal scrolling of a 50 x 100
//                           table (the model's widest): offset moved, rows
//                           re-laid, viewport painted (8 ms);
//   BM_PaintFloor           painting the same viewport over plain rows;
//   BM_ScrollImages         scrolling past 200 image blocks; counters give
//                           the cache's bytes and the decoded pictures kept.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>
#include <map>

#include "bench_application.h"
#include "bench_document.h"
#include "vardle_editor_core/controller.h"
#include "vardle_editor_core/engine.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_editor_ui/syntax.h"

namespace {

using namespace vardle;
using namespace vardle::editor;

std::u16string codeOf(std::size_t length, int variant) {
  const std::u16string lines[] = {u"def handle(request, *args):\n",
                                  u"    # look the user up first\n",
                                  u"    user = users.get(request.id) or None\n",
                                  u"    if user is None:\n",
                                  u"        return 'missing: %s' % request.id\n",
                                  u"    total += 3.25 * len(args)\n"};
  std::u16string text = u"# run " + std::u16string(1, char16_t(u'a' + variant % 26)) + u"\n";
  for (std::size_t i = 0; text.size() < length; ++i)
    text += lines[i % 6];
  return text.substr(0, length);
}

void BM_ScanFloor(benchmark::State& state) {
  const auto text = codeOf(static_cast<std::size_t>(state.range(0)), 0);
  for (auto _ : state) {
    std::size_t blanks = 0;
    for (char16_t c : text)
      blanks += c == u' ';
    benchmark::DoNotOptimize(blanks);
  }
}

void BM_Highlight(benchmark::State& state, std::size_t length) {
  int variant = 0;
  for (auto _ : state) {
    // A new text every time: the per-thread cache never answers.
    auto text = codeOf(length, ++variant);
    text[text.size() / 2] = char16_t(u'0' + variant % 10);
    benchmark::DoNotOptimize(syntax::syntaxTokens(text, "python"));
  }
}

void BM_Detect(benchmark::State& state) {
  int variant = 0;
  for (auto _ : state) {
    auto text = codeOf(3000, ++variant);
    text[1500] = char16_t(u'0' + variant % 10);
    benchmark::DoNotOptimize(syntax::detectCodeLanguage(text));
  }
}

struct ViewRig {
  explicit ViewRig(EditorDocument document)
      : engine(std::move(document)),
        controller(engine),
        style(EditorStyle::standard(TextStyle{}, Brightness::light, false)) {
    view = std::make_unique<BlockEditorView>(controller, timers, style);
    view->resize(800, 600);
    view->show();
    QCoreApplication::processEvents();
  }
  void paint() {
    QImage target(800, 600, QImage::Format_ARGB32_Premultiplied);
    view->viewport()->render(&target);
  }
  NoTimers timers;
  EditorEngine engine;
  EditorController controller;
  EditorStyle style;
  std::unique_ptr<BlockEditorView> view;
};

// The model's widest table: 50 columns (a grid of more is no table to the
// editor core), 100 rows.
constexpr int kTableColumns = 50;

EditorDocument wideTable() {
  Doc doc;
  doc.add("t", "table", "", {}, u"");
  for (int r = 0; r < 100; ++r) {
    const std::string row = "r" + std::to_string(r);
    doc.add(row, "table_row", "t", {}, u"");
    for (int c = 0; c < kTableColumns; ++c) {
      const std::string cell = row + "c" + std::to_string(c);
      doc.add(cell, "table_cell", row, {}, u"");
      const std::string label = std::to_string(r) + ":" + std::to_string(c);
      doc.add(cell + "p", "paragraph", cell, {}, std::u16string(label.begin(), label.end()));
    }
  }
  return doc.document();
}

void BM_TableScrollFrame(benchmark::State& state) {
  application();
  ViewRig rig(wideTable());
  double dx = 40;
  for (auto _ : state) {
    if (rig.view->tableOffset("t") + dx > kTableColumns * 160 - 800 || rig.view->tableOffset("t") + dx < 0)
      dx = -dx;
    rig.view->scrollTable("t", dx);
    rig.paint();
  }
}

void BM_PaintFloor(benchmark::State& state) {
  application();
  Doc doc;
  for (int i = 0; i < 100; ++i)
    doc.add("p" + std::to_string(i), "paragraph", "", {}, u"a plain row of text in the editor");
  ViewRig rig(doc.document());
  for (auto _ : state)
    rig.paint();
}

void BM_ScrollImages(benchmark::State& state) {
  application();
  Doc doc;
  for (int i = 0; i < 200; ++i) {
    JsonObject attrs;
    std::string hash = std::to_string(i);
    hash.insert(0, 64 - hash.size(), 'a');
    attrs.set(
        "asset",
        Json::object({{"hash", Json(hash)}, {"length", Json(std::int64_t(i))}, {"name", Json("p.png")}}));
    attrs.set("alt", Json(""));
    doc.add("i" + std::to_string(i), "image", "", std::move(attrs), u"");
  }
  ViewRig rig(doc.document());
  QImage picture(1600, 1000, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "png");
  EditorDelegate delegate;
  delegate.loadImage = [png](const Json&, auto done) { done(png); };
  rig.view->setDelegate(delegate);
  std::int64_t peak = 0;
  std::int64_t decodedPeak = 0;
  for (auto _ : state) {
    for (int step = 0; step <= rig.view->verticalScrollBar()->maximum(); step += 300) {
      rig.view->verticalScrollBar()->setValue(step);
      rig.paint();
      // Let the pool decode what the rows show before moving on.
      QElapsedTimer waited;
      waited.start();
      while (rig.view->decodedPictureBytes() == 0 && waited.elapsed() < 500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        rig.paint();
      }
      peak =
          std::max(peak, rig.view->assetCache().totalBytes() + std::int64_t(rig.view->decodedPictureBytes()));
      decodedPeak = std::max(decodedPeak, std::int64_t(rig.view->decodedPictureBytes()));
    }
    rig.view->verticalScrollBar()->setValue(0);
  }
  state.counters["cacheBytes"] = static_cast<double>(rig.view->assetCache().totalBytes());
  state.counters["peakBytes"] = static_cast<double>(peak);
  state.counters["decodedPeak"] = static_cast<double>(decodedPeak);
  state.counters["budget"] = static_cast<double>(AssetCache::kByteBudget);
}

}  // namespace

BENCHMARK(BM_ScanFloor)->Arg(1000)->Arg(3000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Highlight, HighlightSync, 1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Highlight, HighlightWorker, 20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Detect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableScrollFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollImages)->Unit(benchmark::kMillisecond)->Iterations(2);
