/*
 * Picks the nodes and links of a workspace graph to draw, gives them starting positions and moves
 * them with a force simulation. networkOf cuts the model down to the requested limits, lays the
 * nodes on a spiral, takes over positions from an earlier network where ids match, and returns the
 * scene with a simulation ready to step. Each step adds repulsion, link springs and a pull to the
 * origin to the velocities, moves the nodes and then pushes overlapping ones apart. The strength
 * of the forces follows alpha, which drifts towards a target that pinning raises and releasing
 * clears. Scene and simulation share one node numbering.
 */
#include "desktop_graph/network_graph.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_map>
#include <unordered_set>

#include "desktop_graph/graph_layout.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"

namespace qavro::graph {

namespace {

// In radians, about 137.5 degrees. Turning by it from rank to rank spreads the nodes evenly
// without lining them up in spokes.
constexpr double kNetworkGoldenAngle = 2.399963229728653;
constexpr double kNetworkFarCutoff2 = 1.96e6;  // 1400 squared
constexpr double kNetworkTheta2 = 0.81;        // opening angle 0.9, squared
// Stops the splitting of quads for nodes that lie very close together but not on the same point.
constexpr int kNetworkQuadLevels = 40;
constexpr double kNetworkNaN = std::numeric_limits<double>::quiet_NaN();

// Grows with the square root of the degree, so hubs do not swamp the picture: a project with 4
// links gets 6 + 1.5 * 2 = 9. The cap is 28.
double networkRadiusOf(std::uint8_t k, int degree) {
  const double base = (k == kind::project || k == kind::topic) ? 6
                      : (k == kind::person || k == kind::site) ? 4
                                                               : 3;
  return std::min(28.0, base + 1.5 * std::sqrt(double(degree)));
}

// The low 24 bits of the id's hash as a share of a turn or of a unit.
double hashShareOf(std::string_view id) { return double(network_graph::fnv1a(id) & 0xFFFFFFu) / 16777216.0; }

// A grid cell coordinate that stays an integer whatever the position.
std::int64_t networkCellOf(double value, double cell) {
  // The limits are applied before the cast, since converting a double outside the integer's range
  // is undefined.
  const double c = std::floor(value / cell);
  if (!(c > -2e9)) return -2'000'000'000;  // also NaN
  if (c > 2e9) return 2'000'000'000;
  return std::int64_t(c);
}

// Keeps 15 bits of the column and 16 of the row, so cells far apart can share a key. That costs
// only extra distance tests in collide. Cell (1, 2) gives 65536 + 2 = 65538.
std::int32_t networkCellKey(std::int64_t cx, std::int64_t cy) {
  const std::uint32_t key = ((std::uint32_t(cx) & 0x7FFFu) << 16) | (std::uint32_t(cy) & 0xFFFFu);
  return std::int32_t(key);
}

// The smaller index goes into the high half, so (7, 3) and (3, 7) give the same value.
std::uint64_t unorderedPair(std::int32_t a, std::int32_t b) {
  const auto lo = std::uint32_t(std::min(a, b)), hi = std::uint32_t(std::max(a, b));
  return (std::uint64_t(lo) << 32) | hi;
}

}  // namespace

// Hashes UTF-16 units, not UTF-8 bytes. Starting places derive from this value, so another way of
// hashing would move the nodes.
std::uint32_t network_graph::fnv1a(std::string_view id) {
  std::uint32_t h = 0x811c9dc5u;
  for (const char16_t unit : vardle::utf16::fromUtf8(id)) {
    h ^= std::uint32_t(unit);
    h *= 16777619u;
  }
  return h;
}

// --- The simulation ----------------------------------------------------------

NetworkSimulation::NetworkSimulation(Int32List sources, Int32List targets, Float64List radii, Float64List x,
                                     Float64List y)
    : count_(int(radii.size())),
      x_(std::move(x)),
      y_(std::move(y)),
      radii_(std::move(radii)),
      sources_(std::move(sources)),
      targets_(std::move(targets)) {
  // Lengths and link ends are checked here because the force loops index the columns without
  // checks.
  const auto n = std::size_t(count_);
  if (x_.size() != n || y_.size() != n || sources_.size() != targets_.size())
    throw vardle::ArgumentError("Network columns of different lengths");
  std::vector<int> linkCount(n, 0);
  for (std::size_t k = 0; k < sources_.size(); ++k) {
    const std::int32_t s = sources_[k], t = targets_[k];
    if (s < 0 || t < 0 || std::size_t(s) >= n || std::size_t(t) >= n)
      throw vardle::ArgumentError("Network link end out of range");
    ++linkCount[std::size_t(s)];
    ++linkCount[std::size_t(t)];
  }
  vx_.assign(n, 0);
  vy_.assign(n, 0);
  // NaN marks a node that is free; pin writes a position here and release puts NaN back.
  fx_.assign(n, kNetworkNaN);
  fy_.assign(n, kNetworkNaN);
  charge_.resize(n);
  pull_.resize(n);
  double largest = 1;
  for (std::size_t i = 0; i < n; ++i) {
    // Negative charge repels, and linked nodes repel more: no links give -48, 4 links give -(12 *
    // 2 + 48) = -72.
    charge_[i] = -(12 * std::sqrt(double(linkCount[i])) + 48);
    // The pull to the origin weakens with links: 0.072 for a lone node, 0.022 for one with 5
    // links. Lone nodes have no spring to hold them and would drift off.
    pull_[i] = 0.06 / (linkCount[i] + 1) + 0.012;
    largest = std::max(largest, radii_[i]);
  }
  const std::size_t m = sources_.size();
  length_.resize(m);
  strength_.resize(m);
  bias_.resize(m);
  for (std::size_t k = 0; k < m; ++k) {
    const auto s = std::size_t(sources_[k]), t = std::size_t(targets_[k]);
    // The rest length runs from centre to centre and leaves a gap of 34 between the two rims.
    length_[k] = radii_[s] + 34 + radii_[t];
    // The end with fewer links decides: a leaf on a hub gets full strength 1, while ends with 10
    // and 4 links get 0.25. This keeps the many springs of a hub from adding up to a violent pull.
    strength_[k] = 1.0 / std::max(1, std::min(linkCount[s], linkCount[t]));
    // The share of the correction that the target takes. With 9 links at the source and 1 at the
    // target it is 0.9, so the leaf moves and the hub hardly does.
    bias_[k] = double(linkCount[s]) / std::max(1, linkCount[s] + linkCount[t]);
  }
  // Two nodes collide below the sum of their radii plus 3, which is less than one cell, so looking
  // at a cell and its eight neighbours is enough.
  cell_ = 2 * largest + 6;
  // A power of two, at least 16 and at least twice the node count, so that slotOf can take a slot
  // from the top bits by shifting. For 100 nodes that is 256 slots and a shift of 32 - 8 = 24.
  std::size_t slots = 16;
  while (slots < 2 * n)
    slots *= 2;
  gridHead_.assign(slots, -1);
  gridShift_ = 32;
  for (std::size_t size = slots; size > 1; size /= 2)
    --gridShift_;
  gridNext_.assign(n, -1);
  gridKey_.assign(n, 0);
  capacity_ = 2 * count_ + 16;
  quads_.resize(std::size_t(capacity_));
  qx0_.resize(std::size_t(capacity_));
  qy0_.resize(std::size_t(capacity_));
  stack_.resize(320);
}

void NetworkSimulation::checkNode(int node) const {
  if (node < 0 || node >= count_)
    throw vardle::ArgumentError("Network node out of range: " + std::to_string(node));
}

// Returns 0 without moving anything once at rest, otherwise 1. Alpha covers 3 percent of the way
// to its target per step, so with target 0 it falls from 1 to 0.97.
int NetworkSimulation::step() {
  if (atRest()) return 0;
  alpha_ += (alphaTarget_ - alpha_) * 0.03;
  manyBody();
  // Runs after manyBody because the springs work on positions that already include the new
  // velocities.
  links();
  for (std::size_t i = 0; i < std::size_t(count_); ++i) {
    const double k = pull_[i] * alpha_;
    vx_[i] -= x_[i] * k;
    vy_[i] -= y_[i] * k;
    // Velocity loses 40 percent per step, which lets the motion settle instead of swinging on.
    vx_[i] *= 0.6;
    vy_[i] *= 0.6;
    x_[i] += vx_[i];
    y_[i] += vy_[i];
  }
  // Pinned nodes are put back before the collisions, so that others are pushed away from the
  // pinned place, and again afterwards, because collide moves both nodes of a pair.
  holdPinned();
  collide();
  holdPinned();
  return 1;
}

// Node i has its x at 2 * i and its y at 2 * i + 1, the layout that keepPositions reads back.
Float32List NetworkSimulation::positions() const {
  Float32List out(std::size_t(count_) * 2);
  for (std::size_t i = 0; i < std::size_t(count_); ++i) {
    out[2 * i] = float(x_[i]);
    out[2 * i + 1] = float(y_[i]);
  }
  return out;
}

// Calling it again with new coordinates moves a node that is already pinned. Coordinates that are
// not finite hold the node where it is. Alpha is raised to at least 0.3 and kept from cooling
// below it, so that the neighbours follow.
void NetworkSimulation::pin(int node, double x, double y) {
  checkNode(node);
  const auto i = std::size_t(node);
  if (!std::isfinite(x) || !std::isfinite(y)) {
    x = x_[i];
    y = y_[i];
  }
  x = std::clamp(x, -kLayoutLimit, kLayoutLimit);
  y = std::clamp(y, -kLayoutLimit, kLayoutLimit);
  fx_[i] = x_[i] = x;
  fy_[i] = y_[i] = y;
  vx_[i] = vy_[i] = 0;
  alphaTarget_ = 0.3;
  alpha_ = std::max(alpha_, 0.3);
}

// Clears the target for the whole simulation. Other pinned nodes stay in place, but the layout
// cools down from here on.
void NetworkSimulation::release(int node) {
  checkNode(node);
  fx_[std::size_t(node)] = fy_[std::size_t(node)] = kNetworkNaN;
  alphaTarget_ = 0;
}

// May reallocate the quads, so a reference to a quad taken before the call must not be used after
// it. insert works with indices for this reason.
int NetworkSimulation::newQuad(double x0, double y0, double size) {
  if (quadCount_ == capacity_) {
    capacity_ *= 2;
    quads_.resize(std::size_t(capacity_));
    qx0_.resize(std::size_t(capacity_));
    qy0_.resize(std::size_t(capacity_));
  }
  const auto q = std::size_t(quadCount_);
  qx0_[q] = x0;
  qy0_[q] = y0;
  // A new quad is an empty leaf: no children, no point and no charge yet.
  quads_[q] = Quad{size, 0, 0, 0, 0, {-1, -1, -1, -1}, -1, 1};
  return quadCount_++;
}

// Sums positions weighted by the absolute charge. cx and cy become a centre only when manyBody
// divides them by weight after the last insert.
void NetworkSimulation::addCharge(int quad, int node) {
  Quad& q = quads_[std::size_t(quad)];
  const auto i = std::size_t(node);
  q.mass += charge_[i];
  q.cx += x_[i] * -charge_[i];
  q.cy += y_[i] * -charge_[i];
  q.weight += -charge_[i];
}

// Walks down from the root and adds the node's charge to every quad it passes, until it finds an
// empty leaf. A leaf that is taken is split by moving its node one level down.
void NetworkSimulation::insert(int node) {
  const auto i = std::size_t(node);
  int quad = 0;
  for (int level = 1;; ++level) {
    addCharge(quad, node);
    auto q = std::size_t(quad);
    if (quads_[q].leaf) {
      const std::int32_t held = quads_[q].point;
      if (held < 0) {
        quads_[q].point = node;
        return;
      }
      const auto c = std::size_t(held);
      // Two nodes on the same point would be split for ever. The later one stays in the leaf's
      // sums without being stored as its point.
      if (level >= kNetworkQuadLevels || (x_[c] == x_[i] && y_[c] == y_[i])) return;
      quads_[q].point = -1;
      const double half = quads_[q].size / 2;
      const int xb = x_[c] >= qx0_[q] + half ? 1 : 0, yb = y_[c] >= qy0_[q] + half ? 1 : 0;
      const int child = newQuad(qx0_[q] + xb * half, qy0_[q] + yb * half, half);
      quads_[q].child[2 * yb + xb] = child;
      quads_[q].leaf = 0;
      // The held node was counted here and above when it was inserted, so only the new child still
      // lacks its charge.
      addCharge(child, held);
      quads_[std::size_t(child)].point = held;
    }
    const double half = quads_[q].size / 2;
    const int xb = x_[i] >= qx0_[q] + half ? 1 : 0, yb = y_[i] >= qy0_[q] + half ? 1 : 0;
    // Children are numbered 0 to 3, with x as the low bit and y as the high bit. If both nodes
    // fall into the same child, the next turn of the loop splits that one.
    const int slot = 2 * yb + xb;
    if (quads_[q].child[slot] < 0) {
      const int child = newQuad(qx0_[q] + xb * half, qy0_[q] + yb * half, half);
      quads_[q].child[slot] = child;
      quads_[q].leaf = 0;
    }
    quad = quads_[q].child[slot];
  }
}

void NetworkSimulation::manyBody() {
  if (count_ == 0) return;
  double minX = x_[0], maxX = x_[0], minY = y_[0], maxY = y_[0];
  for (std::size_t i = 1; i < std::size_t(count_); ++i) {
    minX = std::min(minX, x_[i]);
    maxX = std::max(maxX, x_[i]);
    minY = std::min(minY, y_[i]);
    maxY = std::max(maxY, y_[i]);
  }
  // The tree is rebuilt in each step, reusing the storage of the last one.
  quadCount_ = 0;
  // The margin of 1 on each side gives the root a size of at least 2, even for one node or for
  // nodes on one point.
  newQuad(minX - 1, minY - 1, std::max(maxX - minX, maxY - minY) + 2);
  for (int i = 0; i < count_; ++i)
    insert(i);
  for (std::size_t q = 0; q < std::size_t(quadCount_); ++q) {
    Quad& quad = quads_[q];
    if (quad.weight > 0) {
      quad.cx /= quad.weight;
      quad.cy /= quad.weight;
    }
  }
  for (int j = 0; j < count_; ++j) {
    const auto ju = std::size_t(j);
    // A tiny push, fixed by the index, for a node lying exactly on a centre of charge, where the
    // direction would be zero. It is the same in every run, and the added 0.0001 keeps it from
    // being zero itself. Node 0 gets -0.0059.
    const double jx = double((std::int64_t(j) * 7919) % 13 - 6) * 0.001 + 0.0001;
    const double jy = double((std::int64_t(j) * 104729) % 11 - 5) * 0.001 + 0.0001;
    double ax = 0, ay = 0;
    std::size_t top = 0;
    stack_[top++] = 0;
    while (top > 0) {
      const Quad& q = quads_[std::size_t(stack_[--top])];
      if (q.weight == 0) continue;
      double dx = q.cx - x_[ju], dy = q.cy - y_[ju];
      double d2 = dx * dx + dy * dy;
      const double side2 = q.size * q.size;
      // A far quad is skipped only if it is also smaller than its distance; a larger one may still
      // have children within reach.
      if (d2 > kNetworkFarCutoff2 && d2 > side2) continue;
      // A quad counts as one point if its side is less than 0.9 of the distance: one 90 wide is
      // taken whole beyond 100 and opened when nearer.
      if (q.leaf || d2 > side2 / kNetworkTheta2) {
        if (q.leaf && q.point == j) continue;
        if (d2 == 0) {
          dx = jx;
          dy = jy;
          d2 = jx * jx + jy * jy;
        }
        // Limits the push at close range, where dividing by d2 alone would blow up. The mass is
        // negative, so the push points away from the quad.
        const double w = std::max(1.0, d2);
        if (d2 <= kNetworkFarCutoff2) {
          ax += dx * q.mass * alpha_ / w;
          ay += dy * q.mass * alpha_ / w;
        }
        continue;
      }
      // Up to four children are pushed below, so the room is made first.
      if (stack_.size() - top < 4) stack_.resize(stack_.size() * 2);
      for (const std::int32_t child : q.child)
        if (child >= 0) stack_[top++] = child;
    }
    vx_[ju] += ax;
    vy_[ju] += ay;
  }
}

void NetworkSimulation::links() {
  for (std::size_t k = 0; k < sources_.size(); ++k) {
    const auto s = std::size_t(sources_[k]), t = std::size_t(targets_[k]);
    // Measured between the places the velocities are about to lead to, not the current ones.
    double dx = x_[t] + vx_[t] - x_[s] - vx_[s];
    double dy = y_[t] + vy_[t] - y_[s] - vy_[s];
    if (dx == 0 && dy == 0) dx = dy = 0.001;
    const double d = std::sqrt(dx * dx + dy * dy);
    // Positive when the link is too long, which draws the ends together, and negative when it is
    // too short. A distance of 100 with rest length 60 gives 0.4 before alpha and strength.
    const double k2 = (d - length_[k]) / d * alpha_ * strength_[k];
    vx_[t] -= dx * k2 * bias_[k];
    vy_[t] -= dy * k2 * bias_[k];
    vx_[s] += dx * k2 * (1 - bias_[k]);
    vy_[s] += dy * k2 * (1 - bias_[k]);
  }
}

void NetworkSimulation::holdPinned() {
  for (std::size_t i = 0; i < std::size_t(count_); ++i) {
    if (std::isnan(fx_[i])) continue;
    x_[i] = fx_[i];
    y_[i] = fy_[i];
    vx_[i] = vy_[i] = 0;
  }
}

// Fibonacci hashing: the high bits of the product. (Its low bits depend only
// on the low bits of the key, which hold the cell's row, so every row of
// cells would share one chain.) Chains are filtered by cell key, so the
// pairs a cell meets, and their order, do not depend on the slot.
std::uint32_t NetworkSimulation::slotOf(std::int32_t key) const noexcept {
  return (std::uint32_t(key) * 0x9E3779B1u) >> gridShift_;
}

void NetworkSimulation::collide() {
  // The grid is filled from the positions before any push of this pass. A node pushed into another
  // cell keeps its old entry until the next step.
  std::fill(gridHead_.begin(), gridHead_.end(), -1);
  for (int i = 0; i < count_; ++i) {
    const auto iu = std::size_t(i);
    const std::int32_t key = networkCellKey(networkCellOf(x_[iu], cell_), networkCellOf(y_[iu], cell_));
    gridKey_[iu] = key;
    const std::uint32_t slot = slotOf(key);
    gridNext_[iu] = gridHead_[slot];
    gridHead_[slot] = i;
  }
  for (int i = 0; i < count_; ++i) {
    const auto iu = std::size_t(i);
    const std::int64_t cx = networkCellOf(x_[iu], cell_), cy = networkCellOf(y_[iu], cell_);
    for (int a = -1; a <= 1; ++a) {
      for (int b = -1; b <= 1; ++b) {
        const std::int32_t key = networkCellKey(cx + a, cy + b);
        for (std::int32_t j = gridHead_[slotOf(key)]; j >= 0; j = gridNext_[std::size_t(j)]) {
          const auto ju = std::size_t(j);
          // Taking only j above i handles a pair once. The key test drops nodes of other cells
          // that landed in the same slot.
          if (j <= i || gridKey_[ju] != key) continue;
          double dx = x_[ju] - x_[iu], dy = y_[ju] - y_[iu];
          const double d2 = dx * dx + dy * dy;
          const double r = radii_[iu] + radii_[ju] + 3;
          // Written as a negation so that a NaN distance is skipped too.
          if (!(d2 < r * r)) continue;
          double d = std::sqrt(d2);
          if (d == 0) {
            // Nodes on the same point have no direction between them, so they part along a fixed
            // diagonal chosen by the parity of their indices.
            dx = (i + j) % 2 == 1 ? -0.01 : 0.01;
            dy = 0.01;
            d = std::sqrt(dx * dx + 0.0001);
          }
          // Each node gives way by 35 percent of the overlap: with r 13 and d 10 both move by
          // 1.05.
          const double k = (r - d) / d * 0.35;
          x_[iu] -= dx * k;
          y_[iu] -= dy * k;
          x_[ju] += dx * k;
          y_[ju] += dy * k;
        }
      }
    }
  }
}

// --- Building the network ----------------------------------------------------

double network_graph::keepPositions(const NetworkPositions& previous, const StringList& ids, Float64List& x,
                                    Float64List& y, const Int32List& sources, const Int32List& targets) {
  // Expects x and y to hold the fresh starting places and overwrites those it can improve. The
  // result is the alpha to start with.
  const std::size_t n = ids.size();
  // Limits the lookup to ids that have both coordinates.
  const std::size_t known = std::min(previous.ids.size(), previous.positions.size() / 2);
  std::unordered_map<std::string_view, std::int32_t> before;
  before.reserve(known);
  for (std::size_t i = 0; i < known; ++i)
    before[previous.ids[i]] = std::int32_t(i);
  std::vector<std::int32_t> was(n, -1);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto found = before.find(ids[i]);
    if (found == before.end()) continue;
    was[i] = found->second;
    x[i] = previous.positions[2 * std::size_t(found->second)];
    y[i] = previous.positions[2 * std::size_t(found->second) + 1];
    ++kept;
  }
  // Nothing carries over, so the fresh layout starts at full alpha.
  if (kept == 0) return 1;
  Float64List sumX(n, 0), sumY(n, 0);
  std::vector<int> seen(n, 0);
  for (std::size_t k = 0; k < sources.size(); ++k) {
    const auto s = std::size_t(sources[k]), t = std::size_t(targets[k]);
    // Only links between a kept and a new node count. A new node linked to new nodes alone keeps
    // its place on the spiral.
    if ((was[s] >= 0) == (was[t] >= 0)) continue;
    const std::size_t keptEnd = was[s] >= 0 ? s : t, other = was[s] >= 0 ? t : s;
    sumX[other] += x[keptEnd];
    sumY[other] += y[keptEnd];
    ++seen[other];
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (was[i] >= 0 || seen[i] == 0) continue;
    // New nodes go 24 away from the mean of their kept neighbours, in a direction taken from their
    // id, so that several at one neighbour do not pile up.
    const double turn = 2 * std::numbers::pi * hashShareOf(ids[i]);
    x[i] = sumX[i] / seen[i] + 24 * std::cos(turn);
    y[i] = sumY[i] / seen[i] + 24 * std::sin(turn);
  }
  bool same = kept == n && n == previous.ids.size() && sources.size() == previous.linkSources.size() &&
              previous.linkSources.size() == previous.linkTargets.size();
  if (same) {
    std::unordered_set<std::uint64_t> links;
    links.reserve(previous.linkSources.size());
    for (std::size_t k = 0; k < previous.linkSources.size(); ++k)
      links.insert(unorderedPair(previous.linkSources[k], previous.linkTargets[k]));
    // Links are compared in the previous numbering through was, which holds no -1 here because
    // every node was kept. Order and direction do not matter.
    for (std::size_t k = 0; same && k < sources.size(); ++k)
      same = links.contains(unorderedPair(was[std::size_t(sources[k])], was[std::size_t(targets[k])]));
  }
  // An unchanged network goes on at its old alpha and so stays at rest if it was; a changed one is
  // warmed to at least 0.3.
  return same ? previous.alpha : std::max(previous.alpha, 0.3);
}

namespace {

struct NetworkLinkEntry {
  std::int32_t entry;  // adjacency position
  std::int32_t owner;  // network index
  std::int32_t other;
  std::uint8_t kind;
};

// The chosen model nodes in ascending model order.
Int32List chooseNetworkNodes(const WorkspaceGraph& model, std::uint64_t hidden, std::size_t limit,
                             std::int64_t& matching) {
  Int32List chosen;
  // The last four nodes of the model are the fixed groups, which do not appear in the network.
  const int last = model.nodeCount() - 4;
  for (std::int32_t i = 0; i < last; ++i)
    if (!(hidden & (std::uint64_t(1) << model.kinds()[std::size_t(i)]))) chosen.push_back(i);
  matching = std::int64_t(chosen.size());
  if (chosen.size() > limit) {
    // Keeps the nodes with the highest degree. The index breaks ties, so the choice is the same
    // each time; the sort below restores model order.
    std::partial_sort(chosen.begin(), chosen.begin() + std::ptrdiff_t(limit), chosen.end(),
                      [&model](std::int32_t a, std::int32_t b) {
                        const int da = model.degree(a), db = model.degree(b);
                        return da != db ? da > db : a < b;
                      });
    chosen.resize(limit);
    std::sort(chosen.begin(), chosen.end());
  }
  return chosen;
}

}  // namespace

Network network_graph::networkOf(const WorkspaceGraph& model, const NetworkRequest& request,
                                 const NetworkPositions* previous) {
  const auto started = std::chrono::steady_clock::now();
  const std::uint64_t hidden = WorkspaceGraph::maskOf(request.hiddenKinds);
  NetworkScene scene;
  const Int32List chosen = chooseNetworkNodes(
      model, hidden, std::size_t(std::clamp<std::int64_t>(request.maxNodes, 0, kNetworkMaxNodes)),
      scene.matchingNodes);
  const std::size_t n = chosen.size();
  Int32List networkIndex(std::size_t(model.nodeCount()), -1);
  for (std::size_t i = 0; i < n; ++i)
    networkIndex[std::size_t(chosen[i])] = std::int32_t(i);

  std::vector<NetworkLinkEntry> entries;
  for (std::size_t i = 0; i < n; ++i) {
    const auto node = std::size_t(chosen[i]);
    for (std::int32_t e = model.offsets()[node]; e < model.offsets()[node + 1]; ++e) {
      const std::int32_t other = networkIndex[std::size_t(model.neighbours()[std::size_t(e)])];
      // The model stores an edge in the rows of both ends, so it is taken from the lower one only.
      // The test also drops neighbours that were not chosen, since they map to -1.
      if (other > std::int32_t(i))
        entries.push_back({e, std::int32_t(i), other, model.neighbourKinds()[std::size_t(e)]});
    }
  }
  const auto maxLinks = std::size_t(std::clamp<std::int64_t>(request.maxLinks, 0, kNetworkMaxLinks));
  if (entries.size() > maxLinks) {
    // The cut takes the highest kinds first. A stable sort keeps links of one kind in their
    // reading order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const NetworkLinkEntry& a, const NetworkLinkEntry& b) { return a.kind < b.kind; });
    scene.omittedLinks = std::int64_t(entries.size() - maxLinks);
    entries.resize(maxLinks);
  }
  for (const NetworkLinkEntry& link : entries) {
    scene.linkSources.push_back(link.owner);
    scene.linkTargets.push_back(link.other);
    scene.linkKinds.push_back(link.kind);
  }

  Float64List radii(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto node = std::size_t(chosen[i]);
    const std::uint8_t k = model.kinds()[node];
    scene.ids.push_back((*model.ids())[node]);
    scene.labels.push_back(model.labels()[node]);
    scene.kinds.push_back(k);
    scene.tones.push_back(model.tones()[node]);
    scene.subtypes.push_back(model.details()[node]);
    const int degree = model.degree(std::int32_t(node));
    scene.degrees.push_back(degree);
    radii[i] = networkRadiusOf(k, degree);
    scene.radii.push_back(float(radii[i]));
  }

  // The golden-angle spiral, members of one container on consecutive ranks.
  std::vector<std::pair<std::int32_t, std::int32_t>> ranks(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto node = std::size_t(chosen[i]);
    const std::int32_t key =
        kind::isGroup(model.kinds()[node]) ? std::int32_t(node) : model.containers()[node];
    ranks[i] = {key, std::int32_t(i)};
  }
  std::sort(ranks.begin(), ranks.end());
  Float64List x(n), y(n);
  for (std::size_t r = 0; r < n; ++r) {
    const auto i = std::size_t(ranks[r].second);
    const double angle = double(r) * kNetworkGoldenAngle;
    // The square root gives each rank about the same area. Rank 0 lies 9.9 from the origin, plus
    // up to 4 depending on the id.
    const double distance = std::sqrt(double(r) + 0.5) * 14 + 4 * hashShareOf(scene.ids[i]);
    x[i] = distance * std::cos(angle);
    y[i] = distance * std::sin(angle);
  }
  const double alpha =
      previous ? keepPositions(*previous, scene.ids, x, y, scene.linkSources, scene.linkTargets) : 1.0;

  // Built after keepPositions, since x and y are moved away here. The link columns are passed
  // without a move because the scene still needs them.
  NetworkSimulation simulation(scene.linkSources, scene.linkTargets, std::move(radii), std::move(x),
                               std::move(y));
  simulation.setAlpha(alpha);
  scene.positions = simulation.positions();
  scene.totalNodes = model.nodeCount() - 4;
  scene.totalEdges = model.edgeCount();
  scene.buildMicros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
          .count();
  return Network{std::move(scene), std::move(simulation)};
}

}  // namespace qavro::graph
