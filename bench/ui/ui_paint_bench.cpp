// Painting the gallery window at 1300 x 900 into an image, offscreen with the
// software rasteriser: one frame per repetition, so that the reported median
// is the median frame. Two floors in the same run: filling the image with one
// colour, and painting an empty widget of the same size (the toolkit's own
// cost of a frame).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <memory>

#include "desktop_ui/icons.h"
#include "desktop_ui/time_source.h"
#include "desktop_ui/tokens.h"
#include "gallery_page.h"
#include "ui_bench_app.h"

namespace {

using qavro::bench::application;

constexpr int kWidth = 1300;
constexpr int kHeight = 900;
constexpr int kFrames = 60;

// A manual clock keeps animations out of the measured frames.
qavro::ui::ManualTimeSource& clock() {
  static qavro::ui::ManualTimeSource source;
  return source;
}

QImage frame() {
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

void paintWidget(benchmark::State& state, QWidget& widget) {
  QImage image = frame();
  widget.resize(kWidth, kHeight);
  widget.show();
  QCoreApplication::processEvents();
  widget.render(&image);  // warm caches: fonts, glyphs, shadows
  clock().advance(std::chrono::milliseconds(1000));
  for (auto _ : state) {
    widget.render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
}

void BM_FillFrameFloor(benchmark::State& state) {
  application();
  QImage image = frame();
  const QColor canvas(0xFA, 0xFB, 0xFE);
  for (auto _ : state) {
    image.fill(canvas);
    benchmark::DoNotOptimize(image.constBits());
  }
}

void BM_EmptyWidgetFloor(benchmark::State& state) {
  application();
  qavro::ui::ScopedTimeSource scoped(clock());
  QWidget empty;
  empty.setAutoFillBackground(true);
  paintWidget(state, empty);
}

void BM_GalleryFrame(benchmark::State& state) {
  application();
  qavro::ui::ScopedTimeSource scoped(clock());
  const qavro::ui::Appearance appearance{.dark = state.range(0) == 1, .highContrast = state.range(0) == 2};
  std::unique_ptr<QWidget> page(qavro::ui::gallery::buildGalleryPage(appearance));
  paintWidget(state, *page);
}

void BM_GalleryWithDialogFrame(benchmark::State& state) {
  application();
  qavro::ui::ScopedTimeSource scoped(clock());
  std::unique_ptr<QWidget> page(qavro::ui::gallery::buildGalleryPage({}));
  page->resize(kWidth, kHeight);
  page->show();
  qavro::ui::gallery::openSampleDialog(page.get());
  paintWidget(state, *page);
}

}  // namespace

BENCHMARK(BM_FillFrameFloor)
    ->Iterations(1)
    ->Repetitions(kFrames)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyWidgetFloor)
    ->Iterations(1)
    ->Repetitions(kFrames)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GalleryFrame)
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Repetitions(kFrames)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GalleryWithDialogFrame)
    ->Iterations(1)
    ->Repetitions(kFrames)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
