// The workspace graph engine, each beside a floor measured in the same run:
//   - the full facts transfer of 40,000 objects (target: at most 1.5x the
//     floor) and a one-title delta (at most 0.01x the full transfer), against
//     visiting the same object facts alone;
//   - `WorkspaceGraph::build` for 40,000 nodes, 100,000 facts edges and
//     50,000 index edges (at most 4x), against a counting sort of the same
//     edge list by smaller end;
//   - `forceLayout` of a 1,500-node, 4,000-edge scene cold (within 300 ms)
//     and warm from the cold result (at most 0.5x cold);
//   - one live network step of 12,000 nodes and up to 40,000 links (at most
//     2x a plain Barnes-Hut repulsion step over the same positions, and at
//     least three steps per 24 ms slice: the "stepsPerSlice" counter);
//   - an overview scene of the 40,000-node model with the view's limits,
//     cold (within 300 ms), a neighbourhood scene (within 10 ms) and a
//     search over 50,000 labels (within 5 ms).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "desktop_graph/graph_layout.h"
#include "desktop_graph/network_graph.h"
#include "desktop_graph/workspace_graph.h"
#include "desktop_vault_worker/graph_facts_streaming.h"

namespace {

using namespace qavro;

// Builds `count` object facts keyed "o0", "o1" and so on. One in 20 is a project with a name, the
// rest are documents with a title, one container and one relation. The generator has a fixed seed,
// so every run measures the same facts. `count` must be at least 20 once there is a document,
// because `count / 20` is a divisor.
vault_worker::FactsMap objectFacts(std::size_t count) {
  std::mt19937 random(3);
  vault_worker::FactsMap facts;
  for (std::size_t i = 0; i < count; ++i) {
    vault_worker::ObjectInfo info;
    const bool entity = i % 20 == 0;
    info.kind = entity ? "project" : "document";
    info.summary = vardle::ObjectSummary{};
    info.summary->kind = *info.kind;
    if (entity)
      info.name = "Project " + std::to_string(i);
    else
      info.title = "Document title number " + std::to_string(i);
    if (!entity) {
      // The container is a multiple of 20 and therefore a project: with 40,000 objects the factor
      // runs from 0 to 1,999, giving "o0" to "o39980". The relation below may name any object, the
      // document itself included.
      info.containers = {"o" + std::to_string((random() % (count / 20)) * 20)};
      info.summary->relations = {{"relates", "o" + std::to_string(random() % count)}};
    }
    facts.emplace("o" + std::to_string(i), std::move(info));
  }
  return facts;
}

// Built on the first call and kept for the process. The benchmarks call it before their loops, so
// the construction stays out of their times.
const vault_worker::FactsMap& facts40k() {
  static const vault_worker::FactsMap facts = objectFacts(40000);
  return facts;
}

void BM_GraphFactsVisitFloor(benchmark::State& state) {
  const auto& facts = facts40k();
  for (auto _ : state) {
    std::size_t nodes = 0, edges = 0;
    // The entries are put in order anew each round, so the floor holds the ordering as well as the
    // visit. The callbacks only count.
    vault_worker::visitGraphFacts(
        vault_worker::orderedEntries(facts),
        [&](const std::string&, std::uint8_t, const std::string&, const std::optional<std::string>&,
            const std::optional<std::string>&) { ++nodes; },
        [&](const std::string&, std::uint8_t) { ++edges; });
    benchmark::DoNotOptimize(nodes + edges);
  }
}
BENCHMARK(BM_GraphFactsVisitFloor)->Unit(benchmark::kMillisecond);

void BM_GraphFactsFullTransfer(benchmark::State& state) {
  const auto& facts = facts40k();
  for (auto _ : state) {
    std::size_t messages = 0;
    // The sink takes each message by value and drops it on return, so releasing the messages is
    // part of the transfer's time.
    vault_worker::sendGraphFactsInChunks(facts, 7, [&](graph::WireList message) {
      ++messages;
      benchmark::DoNotOptimize(message.data());
    });
    benchmark::DoNotOptimize(messages);
  }
}
BENCHMARK(BM_GraphFactsFullTransfer)->Unit(benchmark::kMillisecond);

void BM_GraphFactsOneTitleDelta(benchmark::State& state) {
  const auto& facts = facts40k();
  // 12345 is no multiple of 20, so this object is a document and has a title.
  const std::set<std::string> changed{"o12345"};
  for (auto _ : state)
    benchmark::DoNotOptimize(vault_worker::graphFactsDeltaMessage(facts, changed, 6, 7));
}
BENCHMARK(BM_GraphFactsOneTitleDelta)->Unit(benchmark::kMillisecond);

// The index edges name nodes by their position in the ids of `facts`, so the two belong together.
// `edges` starts empty because its real value needs those ids first.
struct ModelInput {
  graph::GraphFacts facts;
  graph::IndexEdges edges = graph::IndexEdges::empty();
};

const ModelInput& modelInput() {
  static const ModelInput input = [] {
    std::mt19937 random(5);
    ModelInput in;
    const std::size_t n = 40000;
    // The five node lists run in parallel and need one entry each per node, even where detail and
    // colour stay empty.
    for (std::size_t i = 0; i < n; ++i) {
      in.facts.ids.push_back("n" + std::to_string(i));
      // The test for 25 comes first and wins: node 175, divisible by both 25 and 7, gets kind 2.
      in.facts.kinds.push_back(i % 25 == 0 ? 2 : i % 7 == 0 ? 1 : 0);
      in.facts.labels.push_back("Label " + std::to_string(random() % 100000));
      in.facts.details.emplace_back();
      in.facts.colors.emplace_back();
    }
    // The source is a position, the target an id. Every third edge points at a multiple of 25, so
    // a third of the edges gather on the 1,600 nodes of kind 2, as links to hubs would. Self links
    // and duplicates are not filtered out.
    for (std::size_t e = 0; e < 100000; ++e) {
      const std::size_t source = random() % n;
      in.facts.edgeSources.push_back(std::int32_t(source));
      in.facts.edgeTargets.push_back("n" +
                                     std::to_string(e % 3 == 0 ? (random() % (n / 25)) * 25 : random() % n));
      in.facts.edgeKinds.push_back(std::uint8_t(e % 3 == 0 ? 0 : 4));
    }
    // Taken only after all nodes are in, since the index edges below count positions in this list.
    const auto ids = graph::graphIdsOf(in.facts);
    graph::Int32List sources, targets;
    graph::Uint8List kinds;
    for (std::size_t e = 0; e < 50000; ++e) {
      sources.push_back(std::int32_t(random() % n));
      targets.push_back(std::int32_t(random() % n));
      kinds.push_back(std::uint8_t(6 + e % 3));
    }
    in.edges = graph::IndexEdges(ids, std::move(sources), std::move(targets), std::move(kinds));
    return in;
  }();
  return input;
}

void BM_WorkspaceGraphCountingSortFloor(benchmark::State& state) {
  const ModelInput& in = modelInput();
  const std::size_t n = in.facts.nodeCount() + 4;
  std::vector<std::pair<std::int32_t, std::int32_t>> edges;
  // The facts name targets by id, so a position is computed instead and no lookup enters the
  // floor. The stride 7919 shares no factor with 40,000, so it spreads over all nodes: edge 6 gets
  // 47,514 % 40,000 = 7,514.
  for (std::size_t e = 0; e < in.facts.edgeCount(); ++e)
    edges.emplace_back(in.facts.edgeSources[e], std::int32_t((e * 7919) % in.facts.nodeCount()));
  for (std::size_t e = 0; e < in.edges.size(); ++e)
    edges.emplace_back(in.edges.sourceSlots()[e], in.edges.targetSlots()[e]);
  for (auto _ : state) {
    // Counts go one place to the right, so that after the running sum `start[k]` is the first
    // position for smaller end k. Edges (2,5), (0,2), (2,3) give start 0, 1, 1, 3 and the values
    // 2, 5, 3. Placing the values advances `start`, which is why it is made anew each round.
    std::vector<std::int32_t> start(n + 1, 0);
    for (const auto& [a, b] : edges)
      ++start[std::size_t(std::min(a, b)) + 1];
    for (std::size_t i = 1; i <= n; ++i)
      start[i] += start[i - 1];
    std::vector<std::int64_t> values(edges.size());
    for (const auto& [a, b] : edges)
      values[std::size_t(start[std::size_t(std::min(a, b))]++)] = std::max(a, b);
    benchmark::DoNotOptimize(values.data());
  }
}
BENCHMARK(BM_WorkspaceGraphCountingSortFloor)->Unit(benchmark::kMillisecond);

void BM_WorkspaceGraphBuild(benchmark::State& state) {
  const ModelInput& in = modelInput();
  for (auto _ : state)
    benchmark::DoNotOptimize(graph::WorkspaceGraph::build(in.facts, in.edges));
}
BENCHMARK(BM_WorkspaceGraphBuild)->Unit(benchmark::kMillisecond);

// The fixed seed yields the same nodes, radii (8 to 27) and links on every call, so a cold and a
// warm scene differ only in `hint`.
graph::LayoutInput layoutScene(const graph::GraphLayoutHint& hint) {
  std::mt19937 random(9);
  const std::size_t n = 1500;
  graph::StringList ids;
  graph::Float64List radii;
  graph::Int32List anchors(n, -1), rings(n, -1), sources, targets, weights;
  for (std::size_t i = 0; i < n; ++i) {
    ids.push_back("scene-" + std::to_string(i));
    radii.push_back(8 + double(random() % 20));
  }
  for (std::size_t e = 0; e < 4000; ++e) {
    const auto a = std::int32_t(random() % n), b = std::int32_t(random() % n);
    sources.push_back(a);
    // A link to itself is moved to the next node, wrapping at the end: 1499 to 1499 becomes 1499
    // to 0.
    targets.push_back(a == b ? (b + 1) % std::int32_t(n) : b);
    weights.push_back(1);
  }
  return graph::graph_layout::startLayout(ids, radii, anchors, rings, sources, targets, weights, hint, {});
}

void BM_ForceLayoutCold(benchmark::State& state) {
  const graph::LayoutInput start = layoutScene(graph::GraphLayoutHint());
  for (auto _ : state) {
    // `forceLayout` writes the positions into its argument. Without a new copy, later rounds would
    // start from a finished layout and no longer be cold.
    graph::LayoutInput in = start;
    benchmark::DoNotOptimize(graph::graph_layout::forceLayout(in));
  }
}
BENCHMARK(BM_ForceLayoutCold)->Unit(benchmark::kMillisecond);

void BM_ForceLayoutWarm(benchmark::State& state) {
  graph::LayoutInput cold = layoutScene(graph::GraphLayoutHint());
  graph::graph_layout::forceLayout(cold);
  graph::StringList ids;
  graph::Float64List coordinates;
  for (std::size_t i = 0; i < cold.length(); ++i) {
    // The ids must be spelled as in `layoutScene` for the hint to name the same nodes. Coordinates
    // alternate, with node i at 2i (x) and 2i + 1 (y).
    ids.push_back("scene-" + std::to_string(i));
    coordinates.push_back(cold.xs[i]);
    coordinates.push_back(cold.ys[i]);
  }
  const graph::LayoutInput start = layoutScene(graph::GraphLayoutHint(ids, coordinates, 0, 0));
  for (auto _ : state) {
    graph::LayoutInput in = start;
    benchmark::DoNotOptimize(graph::graph_layout::forceLayout(in));
  }
}
BENCHMARK(BM_ForceLayoutWarm)->Unit(benchmark::kMillisecond);

const graph::WorkspaceGraph& model40k() {
  static const graph::WorkspaceGraph model =
      graph::WorkspaceGraph::build(modelInput().facts, modelInput().edges);
  return model;
}

// Shared by the repulsion floor and the step benchmark, so both start from the same nodes and
// positions.
const graph::Network& network12k() {
  static const graph::Network network = [] {
    graph::NetworkRequest request;
    request.maxNodes = 12000;
    request.maxLinks = 40000;
    return graph::network_graph::networkOf(model40k(), request);
  }();
  return network;
}

void BM_NetworkRepulsionFloor(benchmark::State& state) {
  const graph::Network& network = network12k();
  graph::Float64List radii;
  for (const float r : network.scene.radii)
    radii.push_back(r);
  // Read before `radii` is moved from in the call below, where the order in which arguments are
  // evaluated is not fixed.
  const std::size_t n = radii.size();
  graph::LayoutInput input =
      graph::graph_layout::startLayout(network.scene.ids, std::move(radii), graph::Int32List(n, -1),
                                       graph::Int32List(n, -1), {}, {}, {}, graph::GraphLayoutHint(), {});
  // Replaces the positions `startLayout` chose, so it has to follow that call.
  input.xs = network.simulation.x();
  input.ys = network.simulation.y();
  graph::Float64List vx(input.length()), vy(input.length());
  for (auto _ : state) {
    graph::graph_layout::repulsion(input, 1.0, vx, vy);
    benchmark::DoNotOptimize(vx.data());
  }
}
BENCHMARK(BM_NetworkRepulsionFloor)->Unit(benchmark::kMillisecond);

void BM_NetworkStep(benchmark::State& state) {
  // A copy, because stepping changes the simulation and the shared network must stay as built for
  // the floor, whichever benchmark runs first.
  graph::NetworkSimulation simulation = network12k().simulation;
  for (auto _ : state) {
    // Set before every step, so that each round runs at the same alpha whatever the previous step
    // left.
    simulation.setAlpha(1);
    benchmark::DoNotOptimize(simulation.step());
  }
  state.counters["nodes"] = double(simulation.count());
  state.counters["links"] = double(network12k().scene.linkSources.size());
  // A rate counter is divided by the run's seconds, which gives the steps that fit in 24 ms: 100
  // steps in 0.8 s make 2.4 / 0.8 = 3.
  state.counters["stepsPerSlice"] =
      benchmark::Counter(0.024 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NetworkStep)->Unit(benchmark::kMillisecond);

// Expands the first 30 top groups, or all of them if there are fewer. The groups are positions,
// which `ids()` turns into the ids the request takes.
graph::GraphRequest overviewRequest(const graph::WorkspaceGraph& model) {
  graph::GraphRequest request;
  for (std::size_t i = 0; i < 30 && i < model.topGroups().size(); ++i)
    request.expanded.insert((*model.ids())[std::size_t(model.topGroups()[i])]);
  return request;
}

void BM_OverviewSceneCold(benchmark::State& state) {
  const graph::GraphRequest request = overviewRequest(model40k());
  std::size_t nodes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each round asks a new copy, made while the clock is paused, so the scene does not start from
    // a model that an earlier round has already used.
    graph::WorkspaceGraph model = model40k();
    state.ResumeTiming();
    nodes = model.scene(request).length();
    benchmark::DoNotOptimize(nodes);
  }
  state.counters["nodes"] = double(nodes);
}
BENCHMARK(BM_OverviewSceneCold)->Unit(benchmark::kMillisecond);

void BM_LocalScene(benchmark::State& state) {
  graph::LocalGraphRequest request;
  // Node 0 is a multiple of 25 and so one of the hubs, which receive about 21 facts edges each on
  // average (33,334 over 1,600).
  request.center = "n0";
  request.depth = 2;
  for (auto _ : state)
    benchmark::DoNotOptimize(model40k().localScene(request).length());
}
BENCHMARK(BM_LocalScene)->Unit(benchmark::kMillisecond);

void BM_GraphSearch50k(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count, and the model need not be rebuilt for each.
  static graph::WorkspaceGraph model = [] {
    std::mt19937 random(13);
    graph::GraphFacts facts;
    for (std::size_t i = 0; i < 50000; ++i) {
      facts.ids.push_back("s" + std::to_string(i));
      facts.kinds.push_back(0);
      facts.labels.push_back("Notiz über Thema " + std::to_string(random() % 100000));
      facts.details.emplace_back();
      facts.colors.emplace_back();
    }
    return graph::WorkspaceGraph::build(facts, graph::IndexEdges::empty());
  }();
  // Called ahead of the loop so that folding 50,000 labels is not charged to the first search.
  model.foldedLabels();
  for (auto _ : state)
    benchmark::DoNotOptimize(model.search("THEMA 12", {}).size());
}
BENCHMARK(BM_GraphSearch50k)->Unit(benchmark::kMillisecond);

}  // namespace
