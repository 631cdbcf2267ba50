#pragma once

// The network view's graph: every shown node of the workspace model as a dot
// and every model edge between two of them as a link, and the live force
// simulation that moves them.
//
// `networkOf` cuts the model to the request's limits first (nodes by degree,
// links by edge kind) and only then does per-node work, so a model of any
// size costs one degree sort beyond the limits. Start positions lie on a
// golden-angle spiral (members of one container next to each other), jittered
// by the FNV-1a hash of the id; a network that follows a stopped one takes
// over the positions of the nodes it keeps (`keepPositions`).
//
// `NetworkSimulation` works on flat arrays: Barnes-Hut repulsion on a
// quadtree whose arrays are reused from tick to tick (repulsion beyond 1400
// units ignored), link springs, a pull toward the origin, velocity damping
// 0.6, collision separation on a hashed grid, and alpha cooling by 3 % per
// tick toward `alphaTarget`. It is deterministic: jitters come from node
// indices. From alpha 1 it comes to rest after 227 ticks, from 0.3 after 188.
// Single-threaded; it lives inside the graph worker.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "desktop_graph/graph_records.h"
#include "desktop_graph/workspace_graph.h"

namespace qavro::graph {

// The most a network holds, whatever a request asks for.
inline constexpr std::int64_t kNetworkMaxNodes = 12000;
inline constexpr std::int64_t kNetworkMaxLinks = 40000;

// The positions of a stopped network, to carry into the next one.
struct NetworkPositions {
  StringList ids;
  Float32List positions;  // x, y per node
  Int32List linkSources;
  Int32List linkTargets;
  double alpha = 1;
};

class NetworkSimulation {
 public:
  // Links are (sources[k], targets[k]); `x`, `y` and `radii` have one entry
  // per node. ArgumentError when the lengths disagree or a link end is not a
  // node.
  NetworkSimulation(Int32List sources, Int32List targets, Float64List radii, Float64List x, Float64List y);

  int count() const noexcept { return count_; }
  double alpha() const noexcept { return alpha_; }
  double alphaTarget() const noexcept { return alphaTarget_; }
  void setAlpha(double alpha) noexcept { alpha_ = alpha; }
  const Float64List& x() const noexcept { return x_; }
  const Float64List& y() const noexcept { return y_; }
  int quadCount() const noexcept { return quadCount_; }

  // Alpha below 0.001 and alpha target 0.
  bool atRest() const noexcept { return alpha_ < 0.001 && alphaTarget_ == 0; }
  // One tick unless at rest; the ticks done (0 or 1).
  int step();
  // x, y of every node.
  Float32List positions() const;

  // Holds `node` at (x, y) and wakes the simulation (alpha at least 0.3).
  // Coordinates that are not finite pin the node where it is. ArgumentError
  // for a node that is not one.
  void pin(int node, double x, double y);
  // Frees `node` and lets the simulation cool down from its current alpha.
  void release(int node);

  // The many-body force alone at the current alpha, added to the velocities
  // (for benchmarks against a plain Barnes-Hut step).
  void manyBody();

 private:
  void checkNode(int node) const;
  int newQuad(double x0, double y0, double size);
  void addCharge(int quad, int node);
  void insert(int node);
  void links();
  void holdPinned();
  void collide();
  std::uint32_t slotOf(std::int32_t key) const noexcept;

  int count_ = 0;
  Float64List x_, y_, radii_, vx_, vy_, fx_, fy_;
  Int32List sources_, targets_;
  double alpha_ = 1;
  double alphaTarget_ = 0;
  Float64List charge_, pull_, length_, strength_, bias_;
  double cell_ = 1;
  Int32List gridHead_, gridNext_, gridKey_;
  int gridShift_ = 28;  // 32 - log2(slots)
  // The quadtree: what a traversal reads of a quad in one cache line, and
  // the corners, which only insertion needs.
  struct Quad {
    double size;
    double mass;    // summed charge
    double cx, cy;  // charge-weighted centre (sums while inserting)
    double weight;  // summed -charge
    std::int32_t child[4];
    std::int32_t point;  // the node of a leaf, -1 none
    std::int32_t leaf;   // 1 while it has no children
  };
  std::vector<Quad> quads_;
  Float64List qx0_, qy0_;
  int capacity_ = 0;
  int quadCount_ = 0;
  Int32List stack_;
};

struct Network {
  NetworkScene scene;
  NetworkSimulation simulation;
};

namespace network_graph {

// The network of `model` under `request`, starting from `previous` when
// given. Limits below 0 count as 0.
Network networkOf(const WorkspaceGraph& model, const NetworkRequest& request,
                  const NetworkPositions* previous = nullptr);

// Moves the nodes of `ids` that `previous` knows to their old positions and
// places new nodes next to their kept neighbours; the alpha to start with.
double keepPositions(const NetworkPositions& previous, const StringList& ids, Float64List& x, Float64List& y,
                     const Int32List& sources, const Int32List& targets);

// 32-bit FNV-1a over the UTF-16 code units of `id`.
std::uint32_t fnv1a(std::string_view id);

}  // namespace network_graph

}  // namespace qavro::graph
