// Entering the graph section on a vault of 10,000 documents (and 500
// projects), as far as the first frame of the overview it shows, against a
// real graph worker on a thread of its own:
//   BM_GraphSectionFactsFloor   a new worker takes the whole facts and builds
//                               its model (facts sent to the "rebuilt"
//                               event): the floor
//   BM_GraphSectionEnterCold    the view starts a new worker, has the facts
//                               sent, asks for the overview and paints it
//                               (target: at most 1.5x the floor plus the
//                               worker's start, "x_floor")
//   BM_GraphSectionEnterKept    the view finds the worker kept with its graph
//                               and paints the overview (target: within
//                               100 ms)
// Counters: frame_ms, scene_ms (the last entry until its scene was
// installed, before the paint), x_floor.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cstdlib>

#include "desktop_graph_views/graph_painter.h"
#include "desktop_graph_views/graph_view_state.h"
#include "desktop_ui/icons.h"
#include "desktop_vault_worker/graph_facts_streaming.h"
#include "graph_bench_application.h"

namespace {

using namespace qavro;
using namespace qavro::graphview;
using SectionClock = std::chrono::steady_clock;

void sectionApplication() { qavro::graphview::bench::graphBenchApplication(); }

const vault_worker::FactsMap& sectionFacts() {
  static const vault_worker::FactsMap facts = [] {
    vault_worker::FactsMap made;
    for (int i = 0; i < 10500; ++i) {
      vault_worker::ObjectInfo info;
      const bool project = i % 21 == 0;
      info.kind = project ? "project" : "document";
      info.summary = vardle::ObjectSummary{};
      info.summary->kind = *info.kind;
      if (project) {
        info.name = "Project " + std::to_string(i);
      } else {
        info.title = "Document title number " + std::to_string(i);
        info.containers = {"o" + std::to_string((i / 21) * 21)};
        info.summary->relations = {{"relates", "o" + std::to_string((i * 7919) % 10500)}};
      }
      made.emplace("o" + std::to_string(i), std::move(info));
    }
    return made;
  }();
  return facts;
}

// The UI loop of the benchmark with its graph worker host (workers on
// threads of their own, no index).
struct SectionHarness {
  vardle::worker::EventLoop loop;
  graph::GraphWorkerHost host{loop, graph::GraphWorkerLaunch{}};
  std::shared_ptr<GraphViewWorkers> workers = hostWorkers(host);
  vault_worker::FactJournal journal;

  // Streams the whole facts to `port`; the generation sent.
  std::int64_t sendAll(const graph::GraphPort& port) {
    return vault_worker::streamGraphFacts(&sectionFacts(), 1, journal, "/bench", port, std::nullopt);
  }
};

GraphViewActions sectionActions(SectionHarness& harness) {
  GraphViewActions actions;
  actions.sendFacts = [&harness](const graph::GraphPort& port, std::optional<std::int64_t> last,
                                 graph::GraphCallback<std::int64_t> done) {
    if (last) return done(vardle::worker::Outcome<std::int64_t>::success(-2));
    done(vardle::worker::Outcome<std::int64_t>::success(harness.sendAll(port)));
  };
  actions.indexSource = [](std::function<void(GraphIndexSource)> done) { done({}); };
  return actions;
}

// The share of the last entry until its scene was installed.
double& sceneShareMs() {
  static double measured = 0;
  return measured;
}

// Enters the section in the groups overview and runs the loop until its
// first scene is installed; then paints it once.
double enterAndPaint(SectionHarness& harness, QImage& image) {
  const auto start = SectionClock::now();
  GraphViewHooks hooks;
  hooks.vaultPath = [] { return std::optional<std::string>("/bench"); };
  hooks.indexOpen = [] { return false; };
  GraphViewState view(sectionActions(harness), harness.workers, hooks, std::nullopt);
  view.setViewport(QSizeF(image.size()));
  view.showOverview();
  view.start();
  const bool shown =
      harness.loop.runUntil([&] { return view.model().scene.length() > 0 && !view.loading(); });
  if (!shown) return -1;
  sceneShareMs() = std::chrono::duration<double, std::milli>(SectionClock::now() - start).count();
  GraphIcons icons;
  GraphLabelCache labels;
  const GraphColors colors = GraphColors::forAppearance(false, false);
  const LabelStyle style{QStringLiteral("DejaVu Sans"), 11.5, 400, colors.textColor, 1.2};
  GraphPainter painter(view.model(), icons, labels,
                       GraphPainterInputs{colors, &GraphViewState::count, &GraphViewState::labelOf,
                                          style.withSize(12.5).withWeight(600), style});
  QPainter qp(&image);
  QPainterSink sink(qp);
  painter.paint(sink, image.size());
  qp.end();
  return std::chrono::duration<double, std::milli>(SectionClock::now() - start).count();
}

double& sectionFloorMs() {
  static double measured = 0;
  return measured;
}

void BM_GraphSectionFactsFloor(benchmark::State& state) {
  sectionApplication();
  double total = 0;
  for (auto _ : state) {
    SectionHarness harness;
    std::shared_ptr<graph::GraphWorker> worker;
    harness.host.acquire("/bench", [&](vardle::worker::Outcome<std::shared_ptr<graph::GraphWorker>> outcome) {
      if (outcome.ok()) worker = outcome.get();
    });
    if (!harness.loop.runUntil([&] { return worker != nullptr; })) return state.SkipWithError("no worker");
    bool rebuilt = false;
    worker->listen([&](const graph::GraphWorkerEvent& event) {
      if (std::holds_alternative<graph::GraphRebuilt>(event)) rebuilt = true;
    });
    const auto start = SectionClock::now();
    harness.sendAll(worker->factsPort());
    harness.loop.runUntil([&] { return rebuilt; });
    const double ms = std::chrono::duration<double, std::milli>(SectionClock::now() - start).count();
    state.SetIterationTime(ms / 1000.0);
    total += ms;
    worker->dispose();
  }
  sectionFloorMs() = total / double(state.iterations());
  state.counters["frame_ms"] = sectionFloorMs();
}
BENCHMARK(BM_GraphSectionFactsFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_GraphSectionEnterCold(benchmark::State& state) {
  sectionApplication();
  QImage image(1200, 800, QImage::Format_ARGB32_Premultiplied);
  double total = 0;
  for (auto _ : state) {
    SectionHarness harness;
    const double ms = enterAndPaint(harness, image);
    if (ms < 0) return state.SkipWithError("no scene");
    state.SetIterationTime(ms / 1000.0);
    total += ms;
  }
  const double mean = total / double(state.iterations());
  state.counters["frame_ms"] = mean;
  state.counters["scene_ms"] = sceneShareMs();
  if (sectionFloorMs() > 0) state.counters["x_floor"] = mean / sectionFloorMs();
}
BENCHMARK(BM_GraphSectionEnterCold)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_GraphSectionEnterKept(benchmark::State& state) {
  sectionApplication();
  QImage image(1200, 800, QImage::Format_ARGB32_Premultiplied);
  SectionHarness harness;
  // The first entry starts the worker and leaves it kept with its graph.
  if (enterAndPaint(harness, image) < 0) return state.SkipWithError("no scene");
  double total = 0;
  for (auto _ : state) {
    const double ms = enterAndPaint(harness, image);
    if (ms < 0) return state.SkipWithError("no scene");
    state.SetIterationTime(ms / 1000.0);
    total += ms;
  }
  state.counters["frame_ms"] = total / double(state.iterations());
  state.counters["scene_ms"] = sceneShareMs();
}
BENCHMARK(BM_GraphSectionEnterKept)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace
