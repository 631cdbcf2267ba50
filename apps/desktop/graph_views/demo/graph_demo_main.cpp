// Paints generated scenes of the overview and network canvases to PNG files,
// light and dark, for review: qavro_graph_demo OUT_DIR
// With --live [--dark] it opens a window with the network canvas instead, fed
// by a client that replays a settling layout (keys, wheel, drag all work).
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <map>
#include <random>

#include "../tests/graph_scene_fixtures.h"
#include "desktop_graph_views/graph_painter.h"
#include "desktop_graph_views/network_canvas.h"
#include "desktop_graph_views/network_painter.h"
#include "desktop_ui/icons.h"

using namespace qavro::graphview;

namespace {

void paintOverview(const QString& path, bool dark) {
  GraphCanvasModel model;
  qavro::graph::GraphScene scene = fixtures::spiralScene(220, 400, 9);
  // Hangs every fifth node under one of the first twelve, for example 12 under 0, 17 under 5 and
  // 27 under 3. Starting at 12 gives each of these nodes a parent with a lower index.
  for (std::size_t i = 12; i < scene.length(); i += 5)
    scene.parents[i] = int(i % 12);
  model.setScene(std::move(scene));
  model.scale = 1.2;
  model.offset = QPointF(800, 500);
  // Must follow setScene, which clears the selection.
  model.selected = 3;
  // Works out the lit nodes from the installed scene. It does not notify, and nothing here needs
  // it to, as the painter is called directly below.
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
  // Ends painting before the image is saved, so that no painter is still active on it.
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
  // A new QImage has undefined pixels, so the background goes in before anything is drawn.
  image.fill(colors.backgroundColor);
  QPainter qp(&image);
  QPainterSink sink(qp);
  NetworkPainter(view, colors, labels, style, {}, icons).paint(sink, image.size());
  qp.end();
  image.save(path);
}

// Answers the network with a scattered grid and streams frames that settle
// it onto the grid within two seconds.
class ReplayClient final : public NetworkClient {
 public:
  // Ignores the request and answers at once, on the calling thread. The timer starts after the
  // answer, so the canvas has the scene before its first frame arrives.
  void network(const qavro::graph::NetworkRequest&, qavro::graph::GraphCallback<Answer> done) override {
    qavro::graph::NetworkScene scene = fixtures::gridNetwork(600, 30, 40, 5);
    // Keeps the grid as the goal before the same array is overwritten with scattered positions.
    target_ = scene.positions;
    // The fixed seed gives the same scatter on each run.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> any(-400, 1600);
    for (float& v : scene.positions)
      v = any(random);
    // Has to be copied here, since the next statement moves the scene away.
    current_ = scene.positions;
    done(vardle::worker::Outcome<Answer>::success(Answer(std::pair(std::int64_t(1), std::move(scene)))));
    step_ = 0;
    timer_.callOnTimeout([this] { tick(); });
    timer_.start(16);
  }
  void stopNetwork() override { timer_.stop(); }
  // Only notes where the node is held; the next tick moves it there.
  void dragNetwork(std::int64_t, std::int64_t node, double x, double y) override {
    pinned_[node] = QPointF(x, y);
  }
  void releaseNetwork(std::int64_t, std::int64_t node) override { pinned_.erase(node); }
  int listen(std::function<void(const qavro::graph::GraphWorkerEvent&)> listener) override {
    listener_ = std::move(listener);
    return 0;
  }
  void unlisten(int) override { listener_ = {}; }

 private:
  // One frame. Each coordinate covers 8% of the way left to its goal, so after 120 ticks of 16 ms,
  // about 1.9 seconds, a gap of 1000 has shrunk to less than 0.1.
  void tick() {
    ++step_;
    for (std::size_t i = 0; i < current_.size(); ++i)
      current_[i] += (target_[i] - current_[i]) * 0.08f;
    // Runs after the easing, so that a held node stays under the pointer. Positions are stored as
    // x, y pairs, which puts node n at 2n and 2n + 1.
    for (const auto& [node, at] : pinned_) {
      current_[2 * std::size_t(node)] = float(at.x());
      current_[2 * std::size_t(node) + 1] = float(at.y());
    }
    const bool settled = step_ >= 120 && pinned_.empty();
    // Goes out before the timer stops, so the listener still gets the last frame, marked as
    // settled.
    if (listener_) listener_(qavro::graph::NetworkFrame{1, current_, settled});
    if (settled) timer_.stop();
    // While a node is held the count stays at 100 or below, which leaves at least 20 more ticks
    // after its release for it to glide back.
    if (!pinned_.empty()) step_ = std::min(step_, 100);
  }
  QTimer timer_;
  qavro::graph::Float32List target_, current_;
  std::map<std::int64_t, QPointF> pinned_;
  std::function<void(const qavro::graph::GraphWorkerEvent&)> listener_;
  int step_ = 0;
};

int runLive(bool dark) {
  qavro::ui::setDefaultAppearance(qavro::ui::Appearance{.dark = dark});
  // Declared before the window and so destroyed after it, which keeps the icons alive as long as
  // the canvas that the window deletes.
  GraphIcons icons;
  QWidget window;
  window.resize(1200, 800);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  NetworkCanvasParams params;
  params.worker = std::make_shared<ReplayClient>();
  params.colors = GraphColors::forAppearance(dark, false);
  params.labelStyle = LabelStyle{QStringLiteral("DejaVu Sans"), 11.5, 400, params.colors.textColor, 1.2};
  layout->addWidget(new NetworkCanvas(icons, params, &window));
  window.show();
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  const bool live = argc > 1 && QByteArray(argv[1]) == "--live";
  // Qt reads this variable when the application object is created, so it must be set first. The
  // offscreen platform lets the images be painted without a display.
  if (!live) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (live) {
    qavro::ui::icons::ensureLoaded();
    return runLive(argc > 2 && QByteArray(argv[2]) == "--dark");
  }
  qavro::ui::icons::ensureLoaded();
  // Without --live, the first argument is taken as the output folder whatever it says; with none,
  // the images go to the current folder.
  const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
  paintOverview(out.filePath("graph_overview_light.png"), false);
  paintOverview(out.filePath("graph_overview_dark.png"), true);
  paintNetwork(out.filePath("graph_network_light.png"), false);
  paintNetwork(out.filePath("graph_network_dark.png"), true);
  std::printf("Wrote the graph demo images to %s\n", qPrintable(out.absolutePath()));
  return 0;
}
