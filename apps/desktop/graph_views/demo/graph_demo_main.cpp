// Paints generated scenes of the overview and network canvases to PNG files, light and
// dark, for review: qavro_graph_demo OUT_DIR
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <cstdio>

#include "../tests/graph_scene_fixtures.h"
#include "desktop_graph_views/graph_painter.h"
#include "desktop_graph_views/network_painter.h"
#include "desktop_ui/icons.h"

using namespace qavro::graphview;

namespace {

void paintOverview(const QString& path, bool dark) {
  GraphCanvasModel model;
  qavro::graph::GraphScene scene = fixtures::spiralScene(220, 400, 9);
  for (std::size_t i = 12; i < scene.length(); i += 5)
    scene.parents[i] = int(i % 12);
  model.setScene(std::move(scene));
  model.scale = 1.2;
  model.offset = QPointF(800, 500);
  model.selected = 3;
  model.highlight(3);
  GraphIcons icons;
  GraphLabelCache labels;
  const GraphColors colors = GraphColors::forAppearance(dark, false);
  LabelStyle style{QStringLiteral("DejaVu Sans"), 11.5, 400, colors.textColor, 1.2};
  GraphPainter painter(model, icons, labels,
                       GraphPainterInputs{colors, {}, {}, style.withSize(12.5).withWeight(600), style});
  QImage image(1600, 1000, QImage::Format_ARGB32_Premultiplied);
  QPainter qp(&image);
  QPainterSink sink(qp);
  painter.paint(sink, image.size());
  qp.end();
  image.save(path);
}

void paintNetwork(const QString& path, bool dark) {
  NetworkView view;
  view.setScene(fixtures::gridNetwork(400, 20, 46, 5));
  view.setCamera(1.6, QPointF(60, 40));
  view.setFocus(147);
  GraphIcons icons;
  GraphLabelCache labels;
  const GraphColors colors = GraphColors::forAppearance(dark, false);
  const LabelStyle style{QStringLiteral("DejaVu Sans"), 11.5, 400, colors.textColor, 1.2};
  QImage image(1600, 1000, QImage::Format_ARGB32_Premultiplied);
  image.fill(colors.backgroundColor);
  QPainter qp(&image);
  QPainterSink sink(qp);
  NetworkPainter(view, colors, labels, style, {}, icons).paint(sink, image.size());
  qp.end();
  image.save(path);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  qavro::ui::icons::ensureLoaded();
  const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
  paintOverview(out.filePath("graph_overview_light.png"), false);
  paintOverview(out.filePath("graph_overview_dark.png"), true);
  paintNetwork(out.filePath("graph_network_light.png"), false);
  paintNetwork(out.filePath("graph_network_dark.png"), true);
  std::printf("Wrote the graph demo images to %s\n", qPrintable(out.absolutePath()));
  return 0;
}
