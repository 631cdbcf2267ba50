#pragma once

// The static force layout of the graph worker's scenes. `startLayout` gives
// every node a start position (fixed, from the previous scene's hint, or new:
// next to its anchor, on its ring, or on a spiral around the hint's centre);
// `forceLayout` then runs a bounded simulation: Barnes-Hut repulsion over a
// quadtree, spring links, a ring or centring pull, damping and circle
// collision, followed by collision-only passes until overlaps are resolved.
//
// Fully deterministic: `layoutHash` is the only source of pseudo-random
// numbers, all arithmetic is 64-bit floating point without contraction, and
// the same input always yields bit-identical positions. Coordinates that
// are not finite start at 0 and every coordinate is kept within
// +-kLayoutLimit, so the layout stays finite whatever it is given. Pure
// functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "desktop_graph/wire.h"

namespace qavro::graph {

inline constexpr double kLayoutLimit = 1e7;
inline constexpr double kRingSpacing = 170;

struct LayoutPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const LayoutPoint&, const LayoutPoint&) = default;
};

// Positions of a previous scene, to keep a new layout stable. A repeated id
// keeps its later position.
class GraphLayoutHint {
 public:
  GraphLayoutHint() = default;
  // ArgumentError unless `coordinates` holds two values per id.
  GraphLayoutHint(StringList ids, Float64List coordinates, double meanX, double meanY);

  const StringList& ids() const noexcept { return ids_; }
  const Float64List& coordinates() const noexcept { return coordinates_; }
  double meanX() const noexcept { return meanX_; }
  double meanY() const noexcept { return meanY_; }
  std::optional<LayoutPoint> find(std::string_view id) const;
  std::size_t size() const noexcept { return index_.size(); }

 private:
  StringList ids_;
  Float64List coordinates_;
  double meanX_ = 0;
  double meanY_ = 0;
  std::unordered_map<std::string, std::size_t> index_;
};

enum class LayoutOrigin : std::uint8_t { placed = 0, hinted = 1, fixed = 2 };

struct LayoutInput {
  Float64List radii;  // the node count is its length
  Float64List xs;
  Float64List ys;
  Uint8List origins;  // LayoutOrigin values
  Int32List anchors;  // -1 none
  Int32List rings;    // level L > 0 pulls to radius L x 170
  Int32List sources;
  Int32List targets;
  Int32List weights;

  std::size_t length() const noexcept { return radii.size(); }
};

struct LayoutReport {
  int iterations = 0;
  int collisionPasses = 0;    // collision-only passes after the simulation
  double largestOverlap = 0;  // of the last collision pass
  bool resolved = true;       // false when the passes ran out with overlaps of 0.5 or more
};

namespace graph_layout {

// 32-bit FNV-1a over the UTF-16 code units of `text`, seeded; in [0, 1).
double layoutHash(std::u16string_view text, std::uint32_t seed = 0) noexcept;
double layoutHash(std::string_view utf8, std::uint32_t seed = 0);

// Start positions. `fixed` maps node indices to positions that never move.
// ArgumentError when the arrays' lengths disagree or an anchor or edge end
// is out of range.
LayoutInput startLayout(const StringList& ids, Float64List radii, Int32List anchors, Int32List rings,
                        Int32List sources, Int32List targets, Int32List weights, const GraphLayoutHint& hint,
                        const std::unordered_map<std::int32_t, LayoutPoint>& fixed);

// Moves `xs` and `ys` in place. An input with no nodes returns at once.
// ArgumentError when the arrays' lengths disagree or an index is out of
// range.
LayoutReport forceLayout(LayoutInput& input);

// The Barnes-Hut repulsion of one iteration at `alpha`, added to (vx, vy).
void repulsion(const LayoutInput& input, double alpha, Float64List& vx, Float64List& vy);
// The node charges the repulsion uses: -(2.4 r^1.6 + 40).
Float64List chargesOf(const LayoutInput& input);

// One collision pass of strength `strength`; the largest overlap it saw.
double collide(LayoutInput& input, double strength);

}  // namespace graph_layout

}  // namespace qavro::graph
