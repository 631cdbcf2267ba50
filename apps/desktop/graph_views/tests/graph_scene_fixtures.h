#pragma once

// Generated scenes for the canvas tests, the demo and the benchmarks.

#include <cmath>
#include <cstdint>
#include <string>

#include "desktop_graph/graph_records.h"

namespace qavro::graphview::fixtures {

// A scene of `nodes` nodes on a spiral (radius `radius` each) with `edges`
// edges between node pairs of a simple pattern; all at (0, 0) when `stacked`.
inline graph::GraphScene spiralScene(int nodes, int edges, double radius = 8, bool stacked = false) {
  graph::GraphScene scene;
  for (int i = 0; i < nodes; ++i) {
    scene.ids.push_back("n" + std::to_string(i));
    scene.labels.push_back("Node " + std::to_string(i));
    scene.kinds.push_back(std::uint8_t(i % 8 == 6 ? 0 : i % 8));
    scene.documentTypes.push_back(std::nullopt);
    scene.tones.push_back(std::uint8_t(i % 12));
    scene.parents.push_back(-1);
    scene.counts.push_back(0);
    scene.degrees.push_back(0);
    scene.flags.push_back(0);
    const double angle = i * 0.5, distance = stacked ? 0 : 12 * std::sqrt(double(i));
    scene.xs.push_back(distance * std::cos(angle));
    scene.ys.push_back(distance * std::sin(angle));
    scene.radii.push_back(radius);
    scene.levels.push_back(0);
  }
  for (int e = 0; e < edges && nodes > 1; ++e) {
    const int s = e % nodes, t = (e * 7 + 1 + e / nodes) % nodes;
    scene.edgeSources.push_back(s);
    scene.edgeTargets.push_back(t == s ? (s + 1) % nodes : t);
    scene.edgeWeights.push_back(1 + e % 5);
    scene.edgeKinds.push_back(std::uint8_t(e % 9));
  }
  scene.totalNodes = nodes;
  scene.totalEdges = edges;
  return scene;
}

}  // namespace qavro::graphview::fixtures

namespace qavro::graphview::fixtures {

// A network of `nodes` nodes on a grid `spacing` apart, node i linked to
// i + 1 and i + columns, radius `radius`, degree = node count - index.
inline graph::NetworkScene gridNetwork(int nodes, int columns, float spacing = 40, float radius = 4,
                                       int maxLinks = 1 << 30) {
  graph::NetworkScene scene;
  for (int i = 0; i < nodes; ++i) {
    scene.ids.push_back("n" + std::to_string(i));
    scene.labels.push_back("Node " + std::to_string(i));
    scene.kinds.push_back(std::uint8_t(i % 8 == 6 ? 0 : i % 8));
    scene.tones.push_back(std::uint8_t(i % 12));
    scene.degrees.push_back(nodes - i);
    scene.radii.push_back(radius);
    scene.positions.push_back(float(i % columns) * spacing);
    scene.positions.push_back(float(i / columns) * spacing);
    scene.subtypes.push_back(std::nullopt);
  }
  for (int i = 0; i < nodes && int(scene.linkSources.size()) < maxLinks; ++i) {
    for (const int j : {i + 1, i + columns}) {
      if (j >= nodes || (j == i + 1 && j % columns == 0) || int(scene.linkSources.size()) >= maxLinks)
        continue;
      scene.linkSources.push_back(i);
      scene.linkTargets.push_back(j);
      scene.linkKinds.push_back(std::uint8_t((i + j) % 9));
    }
  }
  scene.totalNodes = scene.matchingNodes = nodes;
  scene.totalEdges = std::int64_t(scene.linkSources.size());
  return scene;
}

}  // namespace qavro::graphview::fixtures
