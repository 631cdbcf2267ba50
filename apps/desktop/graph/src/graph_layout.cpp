/*
 * Lays out a graph on a plane with a force simulation that uses text hashes in place of random
 * numbers. startLayout checks the columns and gives each node a first position and an origin;
 * forceLayout then edits that LayoutInput in place. Each step rebuilds a quadtree from the current
 * positions, adds repulsion, link and centring pulls to shared velocity arrays, moves the nodes
 * and runs one collision pass. Further collision passes follow until little overlap remains. Nodes
 * whose origin is fixed push others but do not move.
 */
#include "desktop_graph/graph_layout.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"

namespace qavro::graph {

namespace {

constexpr double kTheta2 = 0.81;     // opening angle 0.9, squared
constexpr double kCutoff2 = 640000;  // 800 units, squared
// Bounds the descent in Quadtree::insert and also sizes the stack in repel, so both uses must keep
// sharing this one constant.
constexpr int kMaxQuadDepth = 48;
// The value alpha decays towards. forceLayout ends slightly above it, near 0.004, because each
// step closes only a fraction of the gap.
constexpr double kAlphaMin = 0.002;
constexpr double kVelocityKeep = 0.58;  // 1 - 0.42 damping
constexpr int kSettlePasses = 120;

// NaN needs its own test because std::clamp would let it through. Infinities also become 0, not
// the limit.
double saneCoordinate(double value) noexcept {
  if (!std::isfinite(value)) return 0;
  return std::clamp(value, -kLayoutLimit, kLayoutLimit);
}

// Callers use separate seed pairs (1 and 2, 3 and 4, 5 and 6), so the x and y of a nudge come from
// different hashes of the same text.
double layoutHashOfAscii(const std::string& ascii, std::uint32_t seed) {
  return graph_layout::layoutHash(std::string_view(ascii), seed);
}

// The dash keeps pairs apart: without it, 1 and 23 would give the same text as 12 and 3.
std::string layoutPairText(std::size_t a, std::size_t b) {
  return std::to_string(a) + "-" + std::to_string(b);
}

void checkLayoutLength(std::size_t actual, std::size_t expected, const char* what) {
  if (actual != expected) throw vardle::ArgumentError(std::string("Layout array of another length: ") + what);
}

// With allowNone, -1 passes as "no node", but -2 is still refused. The sign is tested before the
// cast to size_t, which would turn a negative index into a huge one.
void checkLayoutIndexes(const Int32List& list, std::size_t n, bool allowNone, const char* what) {
  for (const std::int32_t at : list)
    if ((at < 0 && !(allowNone && at == -1)) || (at >= 0 && std::size_t(at) >= n))
      throw vardle::ArgumentError(std::string("Layout index out of range: ") + what);
}

// The quadtree, link and collision code index these columns without bounds checks, so it depends
// on this having passed. Values of rings and weights are not checked, only their lengths.
void checkInput(const LayoutInput& in) {
  const std::size_t n = in.length();
  checkLayoutLength(in.xs.size(), n, "xs");
  checkLayoutLength(in.ys.size(), n, "ys");
  checkLayoutLength(in.origins.size(), n, "origins");
  checkLayoutLength(in.anchors.size(), n, "anchors");
  checkLayoutLength(in.rings.size(), n, "rings");
  checkLayoutLength(in.targets.size(), in.sources.size(), "targets");
  checkLayoutLength(in.weights.size(), in.sources.size(), "weights");
  checkLayoutIndexes(in.anchors, n, true, "anchors");
  checkLayoutIndexes(in.sources, n, false, "sources");
  checkLayoutIndexes(in.targets, n, false, "targets");
}

// The Barnes-Hut quadtree, refilled from the root every iteration. Cells
// live in one array; a cell's fields sit together for the walks.
class Quadtree {
 public:
  // A first estimate that newQuad enlarges when needed. The 16 keeps the array from being empty,
  // which doubling could not grow.
  explicit Quadtree(std::size_t nodes) { cells_.resize(4 * nodes + 16); }

  // Needs at least one node, since the bounds start from entry 0; callers return early on an empty
  // layout. Resetting used_ keeps the storage of the previous build.
  void build(const LayoutInput& in, const Float64List& charges) {
    used_ = 0;
    double minX = in.xs[0], maxX = in.xs[0], minY = in.ys[0], maxY = in.ys[0];
    for (std::size_t i = 1; i < in.length(); ++i) {
      minX = std::min(minX, in.xs[i]);
      maxX = std::max(maxX, in.xs[i]);
      minY = std::min(minY, in.ys[i]);
      maxY = std::max(maxY, in.ys[i]);
    }
    // The root is a square with a margin of 1. With x from 0 to 10 and y from 0 to 4 it starts at
    // (-1, -1) with side 12; if all nodes coincide the side is still 2.
    newQuad(minX - 1, minY - 1, std::max(maxX - minX, maxY - minY) + 2);
    for (std::size_t i = 0; i < in.length(); ++i)
      insert(static_cast<std::int32_t>(i), in, charges);
    // Until here x and y hold weighted sums. This must wait until the last insert, because count
    // keeps adding to the sums.
    for (std::size_t c = 0; c < used_; ++c) {
      Cell& cell = cells_[c];
      if (cell.weight > 0) {
        cell.x /= cell.weight;
        cell.y /= cell.weight;
      }
    }
  }

  // Adds the repulsion on node i to (vx, vy).
  void repel(std::size_t i, const LayoutInput& in, double alpha, double& vx, double& vy) {
    const double x = in.xs[i], y = in.ys[i];
    const auto self = static_cast<std::int32_t>(i);
    // Depth-first; at most three siblings wait per level of at most 48.
    std::int32_t stack[4 * kMaxQuadDepth + 4];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
      const Cell& cell = cells_[std::size_t(stack[--top])];
      // A node must not repel itself, so the leaf naming it is skipped.
      if (cell.weight == 0 || (cell.leaf && cell.node == self)) continue;
      double dx = cell.x - x;
      double dy = cell.y - y;
      double l = dx * dx + dy * dy;
      // side^2 / l below theta^2, without the division.
      if (cell.leaf || cell.side * cell.side < kTheta2 * std::max(l, 1e-9)) {
        // l is the squared distance. Holding it at 1 or more stops the force from growing without
        // bound as nodes come together.
        if (l < 1) l = 1;
        if (l > kCutoff2) continue;
        // Coincident points give no direction to push in, so the node's index is hashed into an
        // offset from -0.5 up to 0.5 on each axis, the same on every run.
        if (dx == 0 && dy == 0) {
          const std::string text = std::to_string(i);
          dx = layoutHashOfAscii(text, 1) - 0.5;
          dy = layoutHashOfAscii(text, 2) - 0.5;
        }
        // Charges are negative, so this pushes away from the cell. With charge -50 at dx 10 and dy
        // 0, l is 100 and vx changes by -5 times alpha.
        vx += dx * cell.charge * alpha / l;
        vy += dy * cell.charge * alpha / l;
        continue;
      }
      // Pushed in reverse so that child 0 is popped first.
      for (int q = 3; q >= 0; --q)
        if (cell.child[q] >= 0) stack[top++] = cell.child[q];
    }
  }

 private:
  // node is -1 in an inner cell, and a child of -1 means that quadrant has no cell. A leaf names
  // one node, but its sums can include more when nodes coincide or the depth limit is reached.
  struct Cell {
    double left, top, side;
    double charge, x, y, weight;  // x, y: charge-weighted sums, then the centroid
    std::int32_t node;
    std::int32_t child[4];
    bool leaf;
  };

  // Growing the array moves the cells, so a Cell reference held across this call would dangle.
  // That is why cells refer to each other by index.
  std::int32_t newQuad(double left, double top, double side) {
    if (used_ == cells_.size()) cells_.resize(2 * cells_.size());
    const std::size_t c = used_++;
    cells_[c] = Cell{left, top, side, 0, 0, 0, 0, -1, {-1, -1, -1, -1}, true};
    return static_cast<std::int32_t>(c);
  }

  // Weighting by the absolute charge keeps weight positive although the charges are negative;
  // build and repel treat a weight of 0 as an empty cell.
  void count(std::size_t c, std::size_t i, const LayoutInput& in, const Float64List& charges) {
    const double q = charges[i];
    Cell& cell = cells_[c];
    cell.charge += q;
    cell.x += in.xs[i] * std::abs(q);
    cell.y += in.ys[i] * std::abs(q);
    cell.weight += std::abs(q);
  }

  // Bit 0 means the right half and bit 1 the half with larger y. A point on the dividing line goes
  // to the larger side: in a cell at (0, 0) with side 8, point (4, 3) is in quadrant 1.
  int quadrantOf(std::size_t c, double x, double y) const {
    const Cell& cell = cells_[c];
    const double half = cell.side / 2;
    return (x >= cell.left + half ? 1 : 0) + (y >= cell.top + half ? 2 : 0);
  }

  // Looks the cell up again by index after newQuad, which may have moved it. Making the first
  // child turns a leaf into an inner cell.
  std::int32_t childOf(std::size_t c, int quadrant) {
    if (cells_[c].child[quadrant] < 0) {
      const double half = cells_[c].side / 2;
      const double left = cells_[c].left + ((quadrant & 1) ? half : 0);
      const double top = cells_[c].top + ((quadrant & 2) ? half : 0);
      const std::int32_t made = newQuad(left, top, half);  // may grow the array
      cells_[c].child[quadrant] = made;
      cells_[c].leaf = false;
    }
    return cells_[c].child[quadrant];
  }

  // Counts the node in each cell on its way down, so every ancestor's sums include it. An empty
  // leaf ends the descent; an occupied one is split, repeatedly if both nodes fall in the same
  // quadrant.
  void insert(std::int32_t node, const LayoutInput& in, const Float64List& charges) {
    const auto i = std::size_t(node);
    std::int32_t at = 0;
    for (int depth = 1;; ++depth) {
      const auto c = std::size_t(at);
      count(c, i, in, charges);
      if (cells_[c].leaf && cells_[c].node < 0) {
        cells_[c].node = node;
        return;
      }
      if (cells_[c].leaf) {
        const auto s = std::size_t(cells_[c].node);
        // Equal positions could never be separated by splitting. The node is already counted in
        // this leaf, so returning loses none of its charge.
        if (depth >= kMaxQuadDepth || (in.xs[s] == in.xs[i] && in.ys[s] == in.ys[i])) return;
        cells_[c].node = -1;
        // The earlier occupant moves down one level. It is counted only in the new child, since
        // this cell and those above already include it.
        const std::int32_t moved = childOf(c, quadrantOf(c, in.xs[s], in.ys[s]));
        count(std::size_t(moved), s, in, charges);
        cells_[std::size_t(moved)].node = static_cast<std::int32_t>(s);
      }
      at = childOf(c, quadrantOf(c, in.xs[i], in.ys[i]));
    }
  }

  std::size_t used_ = 0;
  std::vector<Cell> cells_;
};

// rest is the length the link pulls towards, and bias is the share of each correction that the
// target takes; the source takes the remainder.
struct Link {
  std::size_t source;
  std::size_t target;
  double rest;
  double strength;
  double bias;
};

// Builds links from the edges and from each node's anchor. Both kinds are counted before any link
// is made, because strength and bias depend on the final counts.
std::vector<Link> linksOf(const LayoutInput& in) {
  const std::size_t n = in.length();
  std::vector<int> counts(n, 0);
  for (std::size_t e = 0; e < in.sources.size(); ++e) {
    ++counts[std::size_t(in.sources[e])];
    ++counts[std::size_t(in.targets[e])];
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (in.anchors[i] < 0) continue;
    ++counts[i];
    ++counts[std::size_t(in.anchors[i])];
  }
  std::vector<Link> links;
  links.reserve(in.sources.size() + n);
  // The less connected end moves more: with 3 links at the source and 1 at the target, the target
  // takes 0.75 of the correction.
  const auto bias = [&counts](std::size_t s, std::size_t t) {
    return double(counts[s]) / double(std::max(1, counts[s] + counts[t]));
  };
  for (std::size_t e = 0; e < in.sources.size(); ++e) {
    const auto s = std::size_t(in.sources[e]);
    const auto t = std::size_t(in.targets[e]);
    const double rs = in.radii[s], rt = in.radii[t];
    // Negative weights count as 0, which keeps the logarithm's argument at 1 or more.
    const double weight = std::max(0.0, double(in.weights[e]));
    // Weight raises the strength slowly, by at most 60 percent, and dividing by the smaller count
    // keeps busy nodes from being overpulled. Weight 7 with counts 2 and 5 gives 1.24 * 0.7 / 2 =
    // 0.434.
    const double strength = (1 + std::min(0.6, 0.08 * std::log2(weight + 1))) * 0.7 /
                            double(std::max(1, std::min(counts[s], counts[t])));
    // Radii 10 and 20 give a rest length of 30 + 70 + 12 = 112.
    links.push_back({s, t, rs + rt + 70 + 1.2 * std::min(rs, rt), strength, bias(s, t)});
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (in.anchors[i] < 0) continue;
    const auto a = std::size_t(in.anchors[i]);
    // Anchor links are shorter, 70 for radii 10 and 20, and their strength is not divided by the
    // counts.
    links.push_back({i, a, in.radii[i] + in.radii[a] + 40, 0.7, bias(i, a)});
  }
  return links;
}

void pullLinks(const std::vector<Link>& links, const LayoutInput& in, double alpha, Float64List& vx,
               Float64List& vy) {
  // Measures between the positions the velocities would lead to, including changes made by earlier
  // links in this loop, so the order of links affects the result.
  for (const Link& link : links) {
    double x = in.xs[link.target] + vx[link.target] - in.xs[link.source] - vx[link.source];
    double y = in.ys[link.target] + vy[link.target] - in.ys[link.source] - vy[link.source];
    double l = std::sqrt(x * x + y * y);
    if (l == 0) {
      const std::string text = layoutPairText(link.source, link.target);
      x = layoutHashOfAscii(text, 3) - 0.5;
      y = layoutHashOfAscii(text, 4) - 0.5;
      l = std::sqrt(x * x + y * y);
    }
    // Positive when the link is stretched, which draws the ends together. At length 150, rest 100,
    // strength 0.7 and alpha 1, the two ends share a correction of 35.
    const double factor = (l - link.rest) / l * alpha * link.strength;
    vx[link.target] -= x * factor * link.bias;
    vy[link.target] -= y * factor * link.bias;
    vx[link.source] += x * factor * (1 - link.bias);
    vy[link.source] += y * factor * (1 - link.bias);
  }
}

// floor keeps cells equally wide across zero, where a plain cast would merge the cells on either
// side. The clamp comes first because casting a double beyond the integer's range is undefined.
std::int64_t gridCell(double value, double side) {
  return static_cast<std::int64_t>(std::floor(std::clamp(value / side, -1e15, 1e15)));
}

}  // namespace

// If an id occurs twice, the index keeps its last position.
GraphLayoutHint::GraphLayoutHint(StringList ids, Float64List coordinates, double meanX, double meanY)
    : ids_(std::move(ids)), coordinates_(std::move(coordinates)), meanX_(meanX), meanY_(meanY) {
  if (coordinates_.size() != 2 * ids_.size())
    throw vardle::ArgumentError("Layout hint needs two coordinates per id");
  index_.reserve(ids_.size());
  for (std::size_t i = 0; i < ids_.size(); ++i)
    index_[ids_[i]] = i;
}

// Coordinates are stored in pairs, so the id at index 3 has its x at 6 and its y at 7.
std::optional<LayoutPoint> GraphLayoutHint::find(std::string_view id) const {
  const auto found = index_.find(std::string(id));
  if (found == index_.end()) return std::nullopt;
  return LayoutPoint{coordinates_[2 * found->second], coordinates_[2 * found->second + 1]};
}

namespace graph_layout {

// Mixes each UTF-16 unit by XOR and multiply with 32-bit wraparound, then scales the low 24 bits,
// so the result is at least 0 and below 1.
double layoutHash(std::u16string_view text, std::uint32_t seed) noexcept {
  std::uint32_t h = 0x811c9dc5u ^ seed;
  for (const char16_t unit : text)
    h = (h ^ std::uint32_t(unit)) * 16777619u;
  return double(h & 0xFFFFFFu) / 16777216.0;
}

// ASCII bytes equal their UTF-16 units, so the short path gives the same value as the UTF-16
// overload without converting. Other text is converted first to keep the two in agreement.
double layoutHash(std::string_view utf8, std::uint32_t seed) {
  const bool ascii =
      std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::uint32_t h = 0x811c9dc5u ^ seed;
    for (const char c : utf8)
      h = (h ^ std::uint32_t(static_cast<unsigned char>(c))) * 16777619u;
    return double(h & 0xFFFFFFu) / 16777216.0;
  }
  return layoutHash(std::u16string_view(vardle::utf16::fromUtf8(utf8)), seed);
}

// The keys of fixed are node indexes, not ids. Columns are taken by value and moved into the
// result, and a column of the wrong length or an index out of range throws before any node is
// placed.
LayoutInput startLayout(const StringList& ids, Float64List radii, Int32List anchors, Int32List rings,
                        Int32List sources, Int32List targets, Int32List weights, const GraphLayoutHint& hint,
                        const std::unordered_map<std::int32_t, LayoutPoint>& fixed) {
  const std::size_t n = ids.size();
  LayoutInput in;
  in.radii = std::move(radii);
  in.anchors = std::move(anchors);
  in.rings = std::move(rings);
  in.sources = std::move(sources);
  in.targets = std::move(targets);
  in.weights = std::move(weights);
  in.xs.assign(n, 0);
  in.ys.assign(n, 0);
  in.origins.assign(n, std::uint8_t(LayoutOrigin::placed));
  checkLayoutLength(in.radii.size(), n, "radii");
  checkInput(in);

  std::vector<bool> placed(n, false);
  int spiral = 0;
  const double centreX = saneCoordinate(hint.meanX()), centreY = saneCoordinate(hint.meanY());
  // Tries sources in order: fixed position, hint, a spot near the anchor, the node's ring, then
  // the spiral. placed[j] is set first, so the anchor branch must rule out a node anchored to
  // itself.
  const auto place = [&](std::size_t j) {
    placed[j] = true;
    if (const auto at = fixed.find(static_cast<std::int32_t>(j)); at != fixed.end()) {
      in.xs[j] = saneCoordinate(at->second.x);
      in.ys[j] = saneCoordinate(at->second.y);
      in.origins[j] = std::uint8_t(LayoutOrigin::fixed);
      return;
    }
    if (const auto previous = hint.find(ids[j])) {
      in.xs[j] = saneCoordinate(previous->x);
      in.ys[j] = saneCoordinate(previous->y);
      in.origins[j] = std::uint8_t(LayoutOrigin::hinted);
      return;
    }
    // The angle comes from the id, so a node leaves in the same direction on every run.
    const double a = layoutHash(std::string_view(ids[j])) * 2 * std::numbers::pi;
    const std::int32_t anchor = in.anchors[j];
    if (anchor >= 0 && placed[std::size_t(anchor)] && std::size_t(anchor) != j) {
      const auto at = std::size_t(anchor);
      // Leaves a gap of 30 to 70 between the rims: radii 10 and 20 with a hash of 0.5 give a
      // distance of 80.
      const double distance = in.radii[at] + in.radii[j] + 30 + 40 * layoutHash(std::string_view(ids[j]), 7);
      in.xs[j] = saneCoordinate(in.xs[at] + distance * std::cos(a));
      in.ys[j] = saneCoordinate(in.ys[at] + distance * std::sin(a));
    } else if (in.rings[j] >= 1) {
      in.xs[j] = saneCoordinate(in.rings[j] * kRingSpacing * std::cos(a));
      in.ys[j] = saneCoordinate(in.rings[j] * kRingSpacing * std::sin(a));
    } else {
      // The distance grows with the square root, 60 for the first node and 120 for the fourth,
      // while the angle turns about 137.5 degrees each time, which spreads the nodes evenly.
      // spiral advances only here, so nodes placed otherwise leave no holes.
      const double radius = 60 * std::sqrt(double(spiral) + 1);
      const double angle = spiral * 2.399963;
      ++spiral;
      in.xs[j] = saneCoordinate(centreX + radius * std::cos(angle));
      in.ys[j] = saneCoordinate(centreY + radius * std::sin(angle));
    }
  };
  // A node waits for its anchor unless it has a hint. If 0 is anchored to 1 and 1 to 2, the passes
  // place 2, then 1, then 0. The last pass takes whatever is left, including anchors that form a
  // cycle.
  for (int pass = 0; pass < 3; ++pass) {
    for (std::size_t j = 0; j < n; ++j) {
      if (placed[j]) continue;
      const std::int32_t anchor = in.anchors[j];
      if (pass == 2 || anchor < 0 || placed[std::size_t(anchor)] || hint.find(ids[j])) place(j);
    }
  }
  return in;
}

// Pushes overlapping pairs apart once and returns the largest overlap it met, measured before that
// pair was moved. strength is the share of each overlap to remove.
double collide(LayoutInput& in, double strength) {
  const std::size_t n = in.length();
  double largestRadius = 0;
  for (const double r : in.radii)
    largestRadius = std::max(largestRadius, r);
  // Two nodes can need at most 2.3 * largestRadius + 8 between centres, less than one cell, so
  // looking at the 3 by 3 cells around a node is enough.
  const double side = 2.3 * largestRadius + 10;
  std::size_t buckets = 16;
  int bucketBits = 4;
  // Ends with a power of two of at least 2n buckets: 100 nodes get 256 buckets and 8 bits.
  while (buckets < 2 * n) {
    buckets *= 2;
    ++bucketBits;
  }
  // Multiplicative hashing keeps its mixing in the product's upper bits; its
  // low bits depend only on the key's low bits (the grid row), which would
  // put a whole row of cells on one chain. Chains are walked by exact key,
  // so the choice of bucket changes no result, only the time.
  const auto bucketOf = [bucketBits](std::uint32_t key) {
    return std::size_t(std::uint32_t(key * 2654435761u) >> (32 - bucketBits));
  };
  // Packs the low bits of both cell numbers, so cells 32768 columns apart share a key. The
  // distance test below discards such pairs.
  const auto keyOf = [](std::int64_t cx, std::int64_t cy) {
    return (std::uint32_t(std::uint64_t(cx) & 0x7FFF) << 16) | std::uint32_t(std::uint64_t(cy) & 0xFFFF);
  };
  std::vector<std::int32_t> head(buckets, -1), next(n, -1);
  std::vector<std::int64_t> cellX(n), cellY(n);
  std::vector<std::uint32_t> keys(n);
  // Chains each bucket through next, with -1 as the end. Cells are assigned once and are not
  // updated as the pass moves nodes.
  for (std::size_t i = 0; i < n; ++i) {
    cellX[i] = gridCell(in.xs[i], side);
    cellY[i] = gridCell(in.ys[i], side);
    keys[i] = keyOf(cellX[i], cellY[i]);
    const std::size_t b = bucketOf(keys[i]);
    next[i] = head[b];
    head[b] = static_cast<std::int32_t>(i);
  }
  double largest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::int64_t ox = -1; ox <= 1; ++ox) {
      for (std::int64_t oy = -1; oy <= 1; ++oy) {
        const std::uint32_t key = keyOf(cellX[i] + ox, cellY[i] + oy);
        for (std::int32_t at = head[bucketOf(key)]; at >= 0; at = next[std::size_t(at)]) {
          const auto j = std::size_t(at);
          // Handles each pair once and skips the node itself. The key is compared because one
          // bucket can hold several cells.
          if (j <= i || keys[j] != key) continue;
          double dx = in.xs[j] - in.xs[i];
          double dy = in.ys[j] - in.ys[i];
          // The required distance, for example 30 + 8 + 3 = 41 for radii 10 and 20.
          const double r = in.radii[i] + in.radii[j] + 8 + 0.3 * std::min(in.radii[i], in.radii[j]);
          if (dx * dx + dy * dy >= r * r) continue;
          double l = std::sqrt(dx * dx + dy * dy);
          // Recorded before the fixed test, so two overlapping fixed nodes still count in the
          // result although neither moves.
          largest = std::max(largest, r - l);
          if (l == 0) {
            const std::string text = layoutPairText(i, j);
            dx = layoutHashOfAscii(text, 5) - 0.5;
            dy = layoutHashOfAscii(text, 6) - 0.5;
            l = std::sqrt(dx * dx + dy * dy);
          }
          const double wi = in.origins[i] == std::uint8_t(LayoutOrigin::fixed) ? 0 : 1;
          const double wj = in.origins[j] == std::uint8_t(LayoutOrigin::fixed) ? 0 : 1;
          if (wi + wj == 0) continue;
          // Dividing by the number of movable ends gives a lone movable node the whole shift. With
          // r 41, l 31 and strength 1, two movable nodes shift 5 each.
          const double k = (r - l) / l * strength / (wi + wj);
          in.xs[i] = saneCoordinate(in.xs[i] - dx * k * wi);
          in.ys[i] = saneCoordinate(in.ys[i] - dy * k * wi);
          in.xs[j] = saneCoordinate(in.xs[j] + dx * k * wj);
          in.ys[j] = saneCoordinate(in.ys[j] + dy * k * wj);
        }
      }
    }
  }
  return largest;
}

// Larger nodes repel more strongly: radius 0 gives -40 and radius 10 about -135.5.
Float64List chargesOf(const LayoutInput& in) {
  Float64List charges(in.length());
  for (std::size_t i = 0; i < in.length(); ++i)
    charges[i] = -(2.4 * std::pow(in.radii[i], 1.6) + 40);
  return charges;
}

// Adds to vx and vy without clearing them; the caller must size both to the number of nodes, as
// they are not checked here.
void repulsion(const LayoutInput& in, double alpha, Float64List& vx, Float64List& vy) {
  if (in.length() == 0) return;
  checkInput(in);
  const Float64List charges = chargesOf(in);
  Quadtree tree(in.length());
  tree.build(in, charges);
  for (std::size_t i = 0; i < in.length(); ++i)
    tree.repel(i, in, alpha, vx[i], vy[i]);
}

LayoutReport forceLayout(LayoutInput& in) {
  LayoutReport report;
  const std::size_t n = in.length();
  if (n == 0) return report;
  checkInput(in);
  // Radii feed the charges, rest lengths and grid size, so one non-finite value would spread
  // through the whole layout.
  for (double& r : in.radii)
    r = std::isfinite(r) ? std::clamp(r, 0.0, 1e5) : 0;
  for (std::size_t i = 0; i < n; ++i) {
    in.xs[i] = saneCoordinate(in.xs[i]);
    in.ys[i] = saneCoordinate(in.ys[i]);
  }

  std::size_t fresh = 0;
  for (const std::uint8_t origin : in.origins)
    fresh += origin == std::uint8_t(LayoutOrigin::placed) ? 1 : 0;
  // With under half the nodes newly placed, a shorter and gentler run keeps the existing picture:
  // of 10 nodes, 4 fresh ones still count as warm, 5 do not.
  const bool warm = double(n) / 2 > double(fresh);
  double alpha = warm ? 0.45 : 1.0;
  const int iterations = warm ? 140 : 320;
  // Chosen so that the gap to kAlphaMin shrinks by the factor kAlphaMin / alpha over the whole
  // run, whatever its length: about 0.019 per step cold and 0.038 warm.
  const double decay = 1 - std::pow(kAlphaMin / alpha, 1.0 / iterations);

  const Float64List charges = chargesOf(in);
  const std::vector<Link> links = linksOf(in);
  Float64List vx(n, 0), vy(n, 0);
  Quadtree tree(n);

  for (int step = 0; step < iterations; ++step) {
    tree.build(in, charges);
    alpha += (kAlphaMin - alpha) * decay;
    for (std::size_t i = 0; i < n; ++i)
      tree.repel(i, in, alpha, vx[i], vy[i]);
    pullLinks(links, in, alpha, vx, vy);
    for (std::size_t i = 0; i < n; ++i) {
      // Ringed nodes are drawn to their ring around the origin, and nodes with neither ring nor
      // anchor weakly to the origin itself. Anchored nodes without a ring are left to their links.
      if (in.rings[i] > 0) {
        const double distance = std::sqrt(in.xs[i] * in.xs[i] + in.ys[i] * in.ys[i]);
        if (distance > 0) {
          const double pull = (in.rings[i] * kRingSpacing - distance) / distance * 0.6 * alpha;
          vx[i] += in.xs[i] * pull;
          vy[i] += in.ys[i] * pull;
        }
      } else if (in.anchors[i] < 0) {
        vx[i] -= in.xs[i] * 0.04 * alpha;
        vy[i] -= in.ys[i] * 0.04 * alpha;
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      const auto origin = LayoutOrigin(in.origins[i]);
      if (origin == LayoutOrigin::fixed) {
        // pullLinks reads velocities, so a leftover one would make a fixed node look as if it were
        // moving.
        vx[i] = vy[i] = 0;
        continue;
      }
      vx[i] = std::isfinite(vx[i]) ? vx[i] * kVelocityKeep : 0;
      vy[i] = std::isfinite(vy[i]) ? vy[i] * kVelocityKeep : 0;
      // Hinted nodes take about a third of each step, which keeps them nearer to where the hint
      // put them.
      const double rate = origin == LayoutOrigin::hinted ? 0.35 : 1;
      in.xs[i] = saneCoordinate(in.xs[i] + vx[i] * rate);
      in.ys[i] = saneCoordinate(in.ys[i] + vy[i] * rate);
    }
    collide(in, 0.7);
  }
  report.iterations = iterations;
  // Settles at full strength with no other forces. The overlap is the one found at the start of
  // each correction, so the loop stops at the first pass that met less than 0.5; resolved turns
  // false only when all passes are used up.
  for (int pass = 0; pass < kSettlePasses; ++pass) {
    report.largestOverlap = collide(in, 1.0);
    report.collisionPasses = pass + 1;
    if (report.largestOverlap < 0.5) return report;
  }
  report.resolved = false;
  return report;
}

}  // namespace graph_layout

}  // namespace qavro::graph
