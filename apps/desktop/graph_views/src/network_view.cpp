/*
 * Keeps the state of a displayed network: the scene, working node positions, camera, focus and
 * hover. setScene() turns the scene into an id index, a per-node link table and drawing batches
 * grouped by colour. After that, a change of positions runs fill() to refresh the batches, then
 * updateHighlight() to rebuild the highlighted links, and finally notifies listeners, so they find
 * all derived data up to date. Nodes are addressed by their index in the scene, with -1 for none.
 */
#include "desktop_graph_views/network_view.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qavro::graphview {

// Kinds 1, 4 and 7 have a fixed class and ignore their tone; other nodes are grouped by tone.
int networkColorClass(int kind, int tone) {
  if (kind == 1) return 100;
  if (kind == 4) return 101;
  if (kind == 7) return 102;
  return tone;
}

// Link kinds 5 and 7 share class 7, and kinds without a case fall into class 0.
int networkLineClass(int linkKind) {
  if (linkKind == 5 || linkKind == 7) return 7;
  if (linkKind == 6) return 6;
  if (linkKind == 8) return 8;
  return 0;
}

// The offset table has one entry more than there are nodes, so an empty scene still needs the
// single 0.
NetworkView::NetworkView() : linkOffsets_(1, 0) {}

void NetworkView::setScene(graph::NetworkScene scene) {
  scene_ = std::move(scene);
  const std::size_t n = scene_.ids.size();
  // The view moves its own copy of the positions. Resizing to two floats per node puts nodes
  // without coordinates at 0 and cuts any surplus, so later indexing stays in range.
  positions_ = scene_.positions;
  positions_.resize(2 * n, 0.0f);
  settled_ = false;
  index_.clear();
  // If an id occurs twice, the later node wins the lookup.
  for (std::size_t i = 0; i < n; ++i)
    index_[scene_.ids[i]] = int(i);
  // Old indices have no meaning in the new scene, so both are cleared before the highlight is
  // rebuilt.
  focused_ = hovered_ = -1;

  // Incident links: two slots per link, grouped by node in link order.
  const std::size_t links = std::min(scene_.linkSources.size(), scene_.linkTargets.size());
  const auto valid = [n](std::int32_t node) { return node >= 0 && std::size_t(node) < n; };
  // Counts go one place ahead, so that the running sum turns entry i into the start of node i's
  // slots and entry i + 1 into its end. Three nodes with links 0-1 and 1-2 count as 0, 1, 2, 1 and
  // sum to 0, 1, 3, 4.
  linkOffsets_.assign(n + 1, 0);
  for (std::size_t l = 0; l < links; ++l) {
    // Links with an end outside the scene are skipped here and in the two loops below. The tests
    // must agree: the slots are sized from this count, and fill() reads link ends unchecked.
    if (!valid(scene_.linkSources[l]) || !valid(scene_.linkTargets[l])) continue;
    ++linkOffsets_[std::size_t(scene_.linkSources[l]) + 1];
    ++linkOffsets_[std::size_t(scene_.linkTargets[l]) + 1];
  }
  for (std::size_t i = 0; i < n; ++i)
    linkOffsets_[i + 1] += linkOffsets_[i];
  linkSlots_.assign(linkOffsets_[n], 0);
  // Write positions start as a copy of the offsets, which must themselves stay intact for lookups.
  // A link from a node to itself takes two slots of that node.
  std::vector<std::uint32_t> cursor(linkOffsets_.begin(), linkOffsets_.end() - 1);
  for (std::size_t l = 0; l < links; ++l) {
    if (!valid(scene_.linkSources[l]) || !valid(scene_.linkTargets[l])) continue;
    linkSlots_[cursor[std::size_t(scene_.linkSources[l])]++] = std::int32_t(l);
    linkSlots_[cursor[std::size_t(scene_.linkTargets[l])]++] = std::int32_t(l);
  }

  dotBatches_.clear();
  std::unordered_map<int, std::size_t> dotIndex;
  for (std::size_t i = 0; i < n; ++i) {
    const int colorClass = networkColorClass(i < scene_.kinds.size() ? scene_.kinds[i] : 0,
                                             i < scene_.tones.size() ? scene_.tones[i] : 0);
    // A missing or non-finite radius becomes 0 here, since clamping does not remove a NaN.
    const float radius = i < scene_.radii.size() && std::isfinite(scene_.radii[i]) ? scene_.radii[i] : 0.0f;
    // Radii are rounded to half units and capped at 28, so nodes of nearly equal size share one
    // draw call. Radius 4.3 becomes 9 halves, drawn as 4.5.
    const int halves = int(std::lround(std::clamp(double(radius), 0.0, 28.0) * 2));
    // Halves run from 0 to 56, so multiplying the class by 256 keeps the keys distinct: class 2
    // with 9 halves gives 521.
    const int key = colorClass * 256 + halves;
    // emplace() leaves an existing entry alone; for a new key, the current size is the index of
    // the batch pushed next.
    auto [found, added] = dotIndex.emplace(key, dotBatches_.size());
    if (added) dotBatches_.push_back(DotBatch{colorClass, halves / 2.0, {}, {}});
    dotBatches_[found->second].nodes.push_back(std::int32_t(i));
  }
  // The buffers get their final size here because fill() writes through raw pointers and never
  // grows them.
  for (DotBatch& batch : dotBatches_)
    batch.points.resize(batch.nodes.size() * 2);

  lineBatches_.clear();
  std::unordered_map<int, std::size_t> lineIndex;
  for (std::size_t l = 0; l < links; ++l) {
    if (!valid(scene_.linkSources[l]) || !valid(scene_.linkTargets[l])) continue;
    const int lineClass = networkLineClass(l < scene_.linkKinds.size() ? scene_.linkKinds[l] : 0);
    auto [found, added] = lineIndex.emplace(lineClass, lineBatches_.size());
    if (added) lineBatches_.push_back(LineBatch{lineClass, {}, {}});
    lineBatches_[found->second].links.push_back(std::int32_t(l));
  }
  for (LineBatch& batch : lineBatches_)
    batch.lines.resize(batch.links.size() * 4);
  fill();
  updateHighlight();
  changes_.notify();
}

// Copies the current positions into the batches, two floats per node and four per link. It relies
// on the sizes and valid indices set up by setScene(), and rewrites every batch on each call.
void NetworkView::fill() {
  const float* p = positions_.data();
  for (DotBatch& batch : dotBatches_) {
    float* out = batch.points.data();
    for (const std::int32_t node : batch.nodes) {
      *out++ = p[2 * node];
      *out++ = p[2 * node + 1];
    }
  }
  for (LineBatch& batch : lineBatches_) {
    float* out = batch.lines.data();
    for (const std::int32_t link : batch.links) {
      const std::int32_t s = scene_.linkSources[std::size_t(link)], t = scene_.linkTargets[std::size_t(link)];
      *out++ = p[2 * s];
      *out++ = p[2 * s + 1];
      *out++ = p[2 * t];
      *out++ = p[2 * t + 1];
    }
  }
}

void NetworkView::updateHighlight() {
  // Focus takes precedence over hover; hovering elsewhere changes nothing in the highlight while a
  // node is focused.
  highlighted_ = focused_ >= 0 ? focused_ : hovered_;
  highlightNeighbours_.clear();
  highlightLines_.clear();
  highlightLineClasses_.clear();
  if (highlighted_ < 0 || std::size_t(highlighted_) >= nodeCount()) return;
  const auto k = std::size_t(highlighted_);
  for (std::uint32_t slot = linkOffsets_[k]; slot < linkOffsets_[k + 1]; ++slot) {
    const auto link = std::size_t(linkSlots_[slot]);
    const std::int32_t s = scene_.linkSources[link], t = scene_.linkTargets[link];
    // Two links between the same pair list the neighbour twice, keeping this list parallel to the
    // line classes: one entry per slot.
    highlightNeighbours_.push_back(s == highlighted_ ? t : s);
    for (const std::int32_t end : {s, t}) {
      highlightLines_.push_back(positions_[2 * std::size_t(end)]);
      highlightLines_.push_back(positions_[2 * std::size_t(end) + 1]);
    }
    highlightLineClasses_.push_back(
        std::uint8_t(networkLineClass(link < scene_.linkKinds.size() ? scene_.linkKinds[link] : 0)));
  }
}

// An index out of range clears the focus. Listeners are notified even if the focus stays the same,
// unlike in setHover().
void NetworkView::setFocus(int node) {
  focused_ = node >= 0 && std::size_t(node) < nodeCount() ? node : -1;
  updateHighlight();
  changes_.notify();
}

void NetworkView::setHover(int node) {
  node = node >= 0 && std::size_t(node) < nodeCount() ? node : -1;
  // Pointer moves within one node end here, without a rebuild or a repaint notice.
  if (node == hovered_) return;
  hovered_ = node;
  updateHighlight();
  changes_.notify();
}

// Positions must follow the node order of the current scene; only their number is adjusted here,
// with zeros for missing values.
void NetworkView::setPositions(graph::Float32List positions, bool settled) {
  positions_ = std::move(positions);
  positions_.resize(2 * nodeCount(), 0.0f);
  settled_ = settled;
  fill();
  updateHighlight();
  changes_.notify();
}

void NetworkView::moveNode(int node, double x, double y) {
  if (node < 0 || std::size_t(node) >= nodeCount()) return;
  positions_[2 * std::size_t(node)] = float(x);
  positions_[2 * std::size_t(node) + 1] = float(y);
  fill();
  updateHighlight();
  changes_.notify();
}

void NetworkView::setCamera(double scale, QPointF offset) {
  // The scale is kept finite and above zero because hitTest() divides by it.
  scale_ = std::isfinite(scale) && scale > 0 ? scale : 1;
  offset_ = std::isfinite(offset.x()) && std::isfinite(offset.y()) ? offset : QPointF();
  changes_.notify();
}

// Above scale 1 the world radius shrinks, so nodes grow more slowly than the distances between
// them. Radius 10 at scale 4 becomes about 4.1 world units, or 16 pixels instead of 40.
double NetworkView::drawn(double radius) const {
  return scale_ > 1 ? radius * std::pow(scale_, -0.65) : radius;
}

QPointF NetworkView::worldOf(int node) const {
  if (node < 0 || std::size_t(node) >= nodeCount()) return {};
  return {positions_[2 * std::size_t(node)], positions_[2 * std::size_t(node) + 1]};
}

// Picks the node whose centre is nearest among those in reach; on equal distance the lower index
// stays.
int NetworkView::hitTest(QPointF screen) const {
  const QPointF w = toWorld(screen);
  int best = -1;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < nodeCount(); ++i) {
    const double r = i < scene_.radii.size() ? scene_.radii[i] : 0;
    // Reach is the drawn radius, at least 2.5 pixels, plus a 5 pixel margin. At scale 0.5 a node
    // of radius 2 is hit within 5 + 10 = 15 world units, or 7.5 pixels.
    const double reach = std::max(drawn(r), 2.5 / scale_) + 5 / scale_;
    const double d = std::hypot(w.x() - positions_[2 * i], w.y() - positions_[2 * i + 1]);
    if (d <= reach && d < bestDistance) {
      best = int(i);
      bestDistance = d;
    }
  }
  return best;
}

// Returns the node of highest degree, the first one on a tie, or -1 for an empty scene.
int NetworkView::hub() const {
  int best = -1;
  std::int32_t degree = std::numeric_limits<std::int32_t>::min();
  for (std::size_t i = 0; i < nodeCount(); ++i) {
    const std::int32_t d = i < scene_.degrees.size() ? scene_.degrees[i] : 0;
    if (d > degree) {
      best = int(i);
      degree = d;
    }
  }
  return best;
}

// Gives one entry per link slot in link order, so parallel links repeat a neighbour and a self
// link lists the node twice.
std::vector<int> NetworkView::neighbours(int node) const {
  std::vector<int> found;
  if (node < 0 || std::size_t(node) >= nodeCount()) return found;
  const auto k = std::size_t(node);
  for (std::uint32_t slot = linkOffsets_[k]; slot < linkOffsets_[k + 1]; ++slot) {
    const auto link = std::size_t(linkSlots_[slot]);
    found.push_back(scene_.linkSources[link] == node ? scene_.linkTargets[link] : scene_.linkSources[link]);
  }
  return found;
}

std::int64_t NetworkView::linksOf(int node) const {
  if (node < 0 || std::size_t(node) >= nodeCount()) return 0;
  // The count is the length of the node's slot range, in which a self link counts as two.
  return linkOffsets_[std::size_t(node) + 1] - linkOffsets_[std::size_t(node)];
}

int NetworkView::indexOf(const std::string& id) const {
  const auto found = index_.find(id);
  return found == index_.end() ? -1 : found->second;
}

}  // namespace qavro::graphview
