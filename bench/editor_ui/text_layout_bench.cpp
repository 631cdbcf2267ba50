// Long block texts: relayout after one typed character, and painting one
// viewport, each beside its floor measured in the same run:
//   BM_WholeLayout/N       one QTextLayout over the whole text, built and laid
//                          out (what every keystroke would cost without
//                          segments);
//   BM_TypedRelayout/N     the block's render object taking a text that
//                          differs by one character in the middle and laying
//                          out again (alternately inserted and removed);
//   BM_PaintViewportFloor  the visible lines drawn from one QTextLayout laid
//                          out once over the whole text;
//   BM_PaintViewport       the render object painting the same viewport.
// The targets: typed relayout at most 0.1x the whole layout and within 8 ms
// at 1,000,000 units; viewport painting at most 2x its floor.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cstdlib>
#include <random>

#include "bench_application.h"
#include "vardle_editor_core/style.h"
#include "vardle_editor_ui/block_text.h"
#include "vardle_editor_ui/spans.h"

namespace {

using namespace vardle::editor;

constexpr double kWidth = 760;
constexpr int kViewportWidth = 800;
constexpr int kViewportHeight = 600;

std::u16string words(std::size_t length) {
  std::mt19937 random(1);
  std::u16string out;
  while (out.size() < length) {
    const std::size_t word = 1 + random() % 10;
    for (std::size_t i = 0; i < word; ++i)
      out.push_back(static_cast<char16_t>(u'a' + random() % 26));
    out.push_back(random() % 40 == 0 ? u'\n' : u' ');
  }
  out.resize(length);
  return out;
}

const EditorStyle& editorStyle() {
  static const EditorStyle style = EditorStyle::standard(TextStyle{}, Brightness::light, false);
  return style;
}

BlockTextProperties properties(const std::u16string& text) {
  BlockTextProperties p;
  p.blockId = "long";
  p.display = spans::blockDisplay(RunList(Runs{textRun(text)}), editorStyle().fields().body, editorStyle(),
                                  {}, nullptr, 0);
  p.selectionColor = Qt::blue;
  p.caretColor = Qt::red;
  return p;
}

class Host : public BlockTextHost {
 public:
  void markNeedsLayout(RenderBlockText&) override {}
  void markNeedsPaint(RenderBlockText&) override {}
  EditorTimers& timers() override { return timers_; }

 private:
  NoTimers timers_;
};

void BM_WholeLayout(benchmark::State& state) {
  application();
  const BlockTextProperties p = properties(words(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    TextPainter painter(p.display->text, p.display->plain, Qt::LeftToRight, 1.0);
    painter.layout(kWidth);
    benchmark::DoNotOptimize(painter.height());
  }
}

void BM_TypedRelayout(benchmark::State& state) {
  application();
  const std::u16string text = words(static_cast<std::size_t>(state.range(0)));
  std::u16string typed = text;
  typed.insert(text.size() / 2, u"x");
  const BlockTextProperties before = properties(text);
  const BlockTextProperties after = properties(typed);
  Host host;
  RenderBlockText render(host, before);
  render.layout(0, kWidth);
  bool inserted = false;
  for (auto _ : state) {
    inserted = !inserted;
    render.update(inserted ? after : before);
    benchmark::DoNotOptimize(render.layout(0, kWidth));
  }
}

QImage viewportImage() {
  QImage image(kViewportWidth, kViewportHeight, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  return image;
}

void BM_PaintViewportFloor(benchmark::State& state) {
  application();
  const BlockTextProperties p = properties(words(1000000));
  TextPainter painter(p.display->text, p.display->plain, Qt::LeftToRight, 1.0);
  painter.layout(kWidth);
  const double top = painter.height() / 2;
  QImage image = viewportImage();
  for (auto _ : state) {
    QPainter canvas(&image);
    painter.paint(canvas, QPointF(0, -top), QRectF(0, 0, kViewportWidth, kViewportHeight));
  }
}

void BM_PaintViewport(benchmark::State& state) {
  application();
  Host host;
  RenderBlockText render(host, properties(words(1000000)));
  render.layout(0, kWidth);
  const double top = render.size().height() / 2;
  const QRectF visible(0, top, kViewportWidth, kViewportHeight);
  QImage image = viewportImage();
  for (auto _ : state) {
    QPainter canvas(&image);
    canvas.setClipRect(QRectF(0, 0, kViewportWidth, kViewportHeight));
    render.paint(canvas, QPointF(0, -top), visible);
  }
}

BENCHMARK(BM_WholeLayout)->Arg(20000)->Arg(200000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypedRelayout)->Arg(20000)->Arg(200000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintViewportFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintViewport)->Unit(benchmark::kMillisecond);

}  // namespace
