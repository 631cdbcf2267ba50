// One frame of each graph canvas at 1600 x 1000 on the software raster:
//   BM_NetworkFloor      10,000 dots and 40,000 lines drawn as plain batched
//                        points and lines, no labels or icons (the floor)
//   BM_NetworkFrame      the network painter on the same network (target:
//                        within 16 ms and at most 2x the floor)
//   BM_OverviewFrame     the overview painter: 1,500 nodes, 4,000 edges and
//                        up to 260 labels (target: within 16 ms)
// Counters: frame_ms, x_floor on the network frame, labels drawn.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cstdlib>

#include "desktop_graph_views/graph_painter.h"
#include "desktop_graph_views/network_painter.h"
#include "desktop_ui/icons.h"
#include "graph_bench_application.h"
#include "graph_scene_fixtures.h"

namespace {

using namespace qavro::graphview;
using BenchClock = std::chrono::steady_clock;

void application() { qavro::graphview::bench::graphBenchApplication(); }

// 10,000 nodes 30 apart with four links each (40,000 in all).
qavro::graph::NetworkScene benchNetwork() {
  qavro::graph::NetworkScene scene = fixtures::gridNetwork(10000, 100, 30, 4, 0);
  for (int i = 0; i < 10000; ++i)
    for (const int step : {1, 100, 101, 99}) {
      scene.linkSources.push_back(i);
      scene.linkTargets.push_back((i + step) % 10000);
      scene.linkKinds.push_back(std::uint8_t((i + step) % 9));
    }
  return scene;
}

// 1,500 nodes on a spiral with 4,000 edges between nodes near each other on
// it, as a laid-out scene has them.
qavro::graph::GraphScene overviewScene() {
  qavro::graph::GraphScene scene = fixtures::spiralScene(1500, 0, 7);
  for (int e = 0; e < 4000; ++e) {
    scene.edgeSources.push_back(e % 1500);
    scene.edgeTargets.push_back((e % 1500 + 1 + e / 1500 * 11) % 1500);
    scene.edgeWeights.push_back(1 + e % 5);
    scene.edgeKinds.push_back(std::uint8_t(e % 9));
  }
  return scene;
}

double& floorMilliseconds() {
  static double measured = 0;
  return measured;
}

template <typename Paint>
double timeFrames(benchmark::State& state, QImage& image, Paint paint) {
  double total = 0;
  for (auto _ : state) {
    QPainter painter(&image);
    const auto start = BenchClock::now();
    paint(painter);
    painter.end();
    const double ms = std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
    state.SetIterationTime(ms / 1000.0);
    total += ms;
  }
  return total / double(state.iterations());
}

void BM_NetworkFloor(benchmark::State& state) {
  application();
  NetworkView view;
  view.setScene(benchNetwork());
  view.setCamera(0.5, QPointF(40, 40));
  QImage image(1600, 1000, QImage::Format_ARGB32_Premultiplied);
  const double mean = timeFrames(state, image, [&](QPainter& painter) {
    QPainterSink sink(painter);
    sink.clip(QRectF(0, 0, 1600, 1000));
    sink.translate(40, 40);
    sink.scale(0.5);
    for (const LineBatch& batch : view.lineBatches())
      sink.drawLines(batch.lines, 1.6, QColor(0, 0, 0, 80));
    for (const DotBatch& batch : view.dotBatches())
      sink.drawPoints(std::span<const float>(batch.points), 8, Qt::blue);
  });
  floorMilliseconds() = mean;
  state.counters["frame_ms"] = mean;
}
BENCHMARK(BM_NetworkFloor)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_NetworkFrame(benchmark::State& state) {
  application();
  NetworkView view;
  view.setScene(benchNetwork());
  view.setCamera(0.5, QPointF(40, 40));
  GraphIcons icons;
  GraphLabelCache labels;
  const GraphColors colors = GraphColors::forAppearance(false, false);
  const LabelStyle style{QStringLiteral("DejaVu Sans"), 11.5, 400, colors.textColor, 1.2};
  QImage image(1600, 1000, QImage::Format_ARGB32_Premultiplied);
  const double mean = timeFrames(state, image, [&](QPainter& painter) {
    QPainterSink sink(painter);
    NetworkPainter(view, colors, labels, style, {}, icons).paint(sink, image.size());
  });
  state.counters["frame_ms"] = mean;
  if (floorMilliseconds() > 0) state.counters["x_floor"] = mean / floorMilliseconds();
}
BENCHMARK(BM_NetworkFrame)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_OverviewFrame(benchmark::State& state) {
  application();
  GraphCanvasModel model;
  model.setScene(overviewScene());
  model.scale = 1.1;
  model.offset = QPointF(800, 500);
  GraphIcons icons;
  GraphLabelCache labels;
  const GraphColors colors = GraphColors::forAppearance(false, false);
  const LabelStyle style{QStringLiteral("DejaVu Sans"), 11.5, 400, colors.textColor, 1.2};
  GraphPainter painter(model, icons, labels, GraphPainterInputs{colors, {}, {}, style.withSize(12.5), style});
  QImage image(1600, 1000, QImage::Format_ARGB32_Premultiplied);
  RecordingSink counted;
  painter.paint(counted, image.size());
  const double mean = timeFrames(state, image, [&](QPainter& qp) {
    QPainterSink sink(qp);
    painter.paint(sink, image.size());
  });
  state.counters["frame_ms"] = mean;
  state.counters["labels"] = double(counted.of(RecordedCall::Kind::text).size());
}
BENCHMARK(BM_OverviewFrame)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
