/*
 * Paints one frame of the network held by a NetworkView. paint() draws the lines, dots, lit nodes,
 * icons and focus ring under the camera transform, then drops that transform and lets
 * paintLabels() work in screen pixels. Widths and minimum sizes in the world pass are divided by
 * the scale, which keeps them constant on screen. When a node is highlighted, the batches are
 * dimmed and the node, its neighbours and their links are drawn again on top.
 */
#include "desktop_graph_views/network_painter.h"

#include <algorithm>
#include <cmath>

namespace qavro::graphview {

// The limit grows with zoom between 30 and 160 labels: scale 0.5 gives 130 * 0.5 + 30 = 95, and
// from scale 1 upwards it stays at 160.
int networkLabelLimit(double scale) { return int(std::round(std::clamp(130 * scale + 30, 30.0, 160.0))); }

NetworkPainter::NetworkPainter(NetworkView& view, GraphColors colors, GraphLabelCache& labelCache,
                               LabelStyle labelStyle, NameOf nameOf, GraphIcons& icons)
    : view_(view),
      colors_(std::move(colors)),
      labelCache_(labelCache),
      labelStyle_(std::move(labelStyle)),
      nameOf_(std::move(nameOf)),
      icons_(icons) {}

// Only the identity of the view is compared, not its contents. A moved node or camera in the same
// view gives false here; the view reports such changes through its own notification.
bool NetworkPainter::shouldRepaint(const NetworkPainter& old) const {
  return &old.view_ != &view_ || !(old.colors_ == colors_) || !(old.labelStyle_ == labelStyle_);
}

// Takes the classes made by networkLineClass(); class 0, the one for ordinary links, falls through
// to the muted colour.
QColor NetworkPainter::lineColor(int lineClass) const {
  if (lineClass == 7) return colors_.personColor;
  if (lineClass == 6) return colors_.accentColor;
  if (lineClass == 8) return colors_.termColor;
  return colors_.mutedColor;
}

// Classes 100 to 102 are what networkColorClass() returns for kinds 1, 4 and 7; other values are
// tones and go to the palette.
QColor NetworkPainter::classColor(int colorClass) const {
  if (colorClass == 100) return colors_.personColor;
  if (colorClass == 101) return colors_.termColor;
  if (colorClass == 102) return colors_.siteColor;
  return colors_.tone(colorClass);
}

void NetworkPainter::paint(PaintSink& sink, QSizeF size) {
  const graph::NetworkScene& scene = view_.scene();
  if (scene.ids.empty()) return;
  const double s = view_.scale();
  const bool focus = view_.highlighted() >= 0;
  // Two states are saved: the outer one holds the clip, the inner one the camera. Restoring only
  // the inner one before the labels leaves them clipped but no longer scaled.
  sink.save();
  sink.clip(QRectF(QPointF(0, 0), size));
  sink.save();
  // Translating before scaling maps a world point to offset + scale * point, so the offset is in
  // screen pixels.
  sink.translate(view_.offset().x(), view_.offset().y());
  sink.scale(s);

  for (const LineBatch& batch : view_.lineBatches()) {
    // With a highlight, all batches sink to 0.07 so the redrawn links stand out. Otherwise class 0
    // gets 0.32, which a dark theme raises to 0.368.
    double alpha = focus ? 0.07 : (batch.lineClass == 0 ? 0.32 : 0.26);
    if (colors_.dark) alpha *= 1.15;
    sink.drawLines(batch.lines, 0.8 / s, atAlpha(lineColor(batch.lineClass), alpha));
  }
  if (focus && !view_.highlightLines().empty()) {
    const auto& lines = view_.highlightLines();
    const auto& classes = view_.highlightLineClasses();
    // Classes are collected in order of first appearance, then each gets one drawLines() call,
    // since a call carries a single colour.
    std::vector<int> order;
    for (const std::uint8_t c : classes)
      if (std::find(order.begin(), order.end(), c) == order.end()) order.push_back(c);
    std::vector<float> group;
    for (const int c : order) {
      group.clear();
      // Entry i of the classes owns four floats of the lines, so i = 2 copies floats 8 to 11.
      for (std::size_t i = 0; i < classes.size(); ++i)
        if (classes[i] == c)
          group.insert(group.end(), lines.begin() + long(4 * i), lines.begin() + long(4 * i + 4));
      sink.drawLines(group, 1.5 / s, atAlpha(lineColor(c), 0.9));
    }
  }
  for (const DotBatch& batch : view_.dotBatches()) {
    // The floor of 2.4 / s on the diameter keeps tiny dots visible when zoomed out, and matches
    // the 1.2 / s radius floor used for lit nodes and the focus ring.
    const double r = view_.drawn(batch.radius);
    const QColor color = classColor(batch.colorClass);
    sink.drawPoints(std::span<const float>(batch.points), std::max(2 * r, 2.4 / s),
                    focus ? atAlpha(color, 0.22) : color);
  }
  // The scene's per-node lists may be shorter than its ids; a node past the end of one reads as 0.
  const auto nodeRadius = [&](int node) {
    return std::size_t(node) < scene.radii.size() ? double(scene.radii[std::size_t(node)]) : 0.0;
  };
  const auto kindOf = [&](int node) {
    return std::size_t(node) < scene.kinds.size() ? scene.kinds[std::size_t(node)] : 0;
  };
  const auto toneOf = [&](int node) {
    return std::size_t(node) < scene.tones.size() ? scene.tones[std::size_t(node)] : 0;
  };
  if (focus) {
    // The highlighted node goes in last so that its circle lies over those of its neighbours.
    std::vector<int> lit = view_.highlightNeighbours();
    lit.push_back(view_.highlighted());
    for (const int node : lit)
      sink.fillCircle(view_.worldOf(node), std::max(view_.drawn(nodeRadius(node)), 1.2 / s),
                      colors_.nodeColor(kindOf(node), toneOf(node)));
  }
  paintIcons(sink, size, focus);
  if (view_.focused() >= 0) {
    const int node = view_.focused();
    // The ring's radius is 4 screen pixels beyond the node's drawn edge, whatever the zoom.
    sink.strokeCircle(view_.worldOf(node), std::max(view_.drawn(nodeRadius(node)), 1.2 / s) + 4 / s, 2 / s,
                      colors_.focusColor);
  }
  sink.restore();
  paintLabels(sink, size);
  sink.restore();
}

void NetworkPainter::paintIcons(PaintSink& sink, QSizeF size, bool focus) {
  const graph::NetworkScene& scene = view_.scene();
  const double s = view_.scale();
  // The visible area is converted to world units once, so each node can be culled without mapping
  // it to the screen.
  const QPointF topLeft = view_.toWorld(QPointF(0, 0)),
                bottomRight = view_.toWorld(QPointF(size.width(), size.height()));
  // An empty list means that nothing is highlighted, and every icon then counts as lit.
  std::vector<char> lit;
  if (focus) {
    lit.assign(view_.nodeCount(), 0);
    for (const int node : view_.highlightNeighbours())
      lit[std::size_t(node)] = 1;
    lit[std::size_t(view_.highlighted())] = 1;
  }
  const auto& positions = view_.positions();
  for (std::size_t i = 0; i < view_.nodeCount(); ++i) {
    const double r = view_.drawn(i < scene.radii.size() ? scene.radii[i] : 0);
    // Icons need a screen radius of at least 6 pixels. A node of radius 5 has none at scale 1, but
    // at scale 2 it is drawn about 6.4 pixels wide in radius and gets one.
    if (r * s < 6) continue;
    const double x = positions[2 * i], y = positions[2 * i + 1];
    if (x + r < topLeft.x() || x - r > bottomRight.x() || y + r < topLeft.y() || y - r > bottomRight.y())
      continue;
    std::optional<IconGlyph> glyph;
    switch (i < scene.kinds.size() ? scene.kinds[i] : 0) {
      case node_kind::document:
        glyph = icons_.documentTypeIcon()(i < scene.subtypes.size() ? scene.subtypes[i] : std::nullopt);
        break;
      case node_kind::person:
        glyph = GraphIcons::person();
        break;
      case node_kind::project:
        glyph = GraphIcons::project();
        break;
      case node_kind::topic:
        glyph = GraphIcons::topic();
        break;
      case node_kind::term:
        glyph = GraphIcons::term();
        break;
      case node_kind::site:
        glyph = GraphIcons::site();
        break;
      default:
        break;
    }
    if (!glyph) continue;
    const bool inSet = lit.empty() || lit[i];
    icons_.add(*glyph, QPointF(x, y), atAlpha(colors_.backgroundColor, inSet ? 0.95 : 0.25), r * 1.15);
  }
  // add() is not given the sink, so the collected glyphs are painted here. This has to happen
  // before the camera transform is restored, because their centres and sizes are in world units.
  icons_.flush(sink);
}

// Builds a priority list first, then places labels greedily: the highlighted node, up to 40
// neighbours by degree, then up to 400 visible nodes by degree. A label that would overlap an
// earlier one is dropped, so the order decides which names survive in a crowded area.
void NetworkPainter::paintLabels(PaintSink& sink, QSizeF size) {
  const graph::NetworkScene& scene = view_.scene();
  const double s = view_.scale();
  const std::size_t n = view_.nodeCount();
  std::vector<char> wanted(n, 0);
  std::vector<int> order;
  // Ignores bad indices and repeats, so a neighbour that is also a visible candidate keeps its
  // earlier, higher place.
  const auto want = [&](int node) {
    if (node < 0 || std::size_t(node) >= n || wanted[std::size_t(node)]) return;
    wanted[std::size_t(node)] = 1;
    order.push_back(node);
  };
  const auto degreeOf = [&](int node) {
    return std::size_t(node) < scene.degrees.size() ? scene.degrees[std::size_t(node)] : 0;
  };
  const auto byDegree = [&](int a, int b) { return degreeOf(a) > degreeOf(b); };
  if (view_.highlighted() >= 0) {
    want(view_.highlighted());
    std::vector<int> neighbours = view_.highlightNeighbours();
    std::stable_sort(neighbours.begin(), neighbours.end(), byDegree);
    for (std::size_t i = 0; i < neighbours.size() && i < 40; ++i)
      want(neighbours[i]);
  }
  std::vector<int> candidates;
  for (std::size_t i = 0; i < n; ++i) {
    const double r = view_.drawn(i < scene.radii.size() ? scene.radii[i] : 0);
    // Below scale 1.6 a node needs a screen radius of 3.2 pixels to be a candidate; from 1.6 on,
    // size no longer matters.
    if (!(r * s >= 3.2 || s >= 1.6)) continue;
    const QPointF p = view_.screenOf(int(i));
    // The margins admit nodes just outside the view, whose labels may still reach into it.
    if (p.x() < -50 || p.x() > size.width() + 50 || p.y() < -20 || p.y() > size.height() + 20) continue;
    candidates.push_back(int(i));
  }
  const std::size_t top = std::min<std::size_t>(candidates.size(), 400);
  // Only the first top entries need sorting; the rest are never read.
  std::partial_sort(candidates.begin(), candidates.begin() + long(top), candidates.end(), byDegree);
  for (std::size_t i = 0; i < top; ++i)
    want(candidates[i]);

  const QColor boxColor = atAlpha(colors_.backgroundColor, colors_.dark ? 0.78 : 0.82);
  const int limit = networkLabelLimit(s);
  std::vector<QRectF> placed;
  int drawn = 0;
  for (const int node : order) {
    // Labels skipped for overlap do not use up the limit, so later nodes can take their place.
    if (drawn >= limit) break;
    const auto k = std::size_t(node);
    const bool emphasised = node == view_.highlighted() || node == view_.focused();
    const std::string& id = scene.ids[k];
    const std::string label = k < scene.labels.size() ? scene.labels[k] : std::string();
    const QString text = nameOf_ ? nameOf_(id, label) : QString::fromStdString(label);
    // Emphasis is part of the cache key because the two weights have different widths; without it
    // a node could reuse the layout of the wrong weight.
    const LaidOutText& laid = labelCache_.get(
        QString::fromStdString(id) + (emphasised ? QStringLiteral("|true") : QStringLiteral("|false")), text,
        [&] { return emphasised ? labelStyle_.withWeight(600) : labelStyle_; }, 180);
    const QPointF p = view_.screenOf(node);
    const double r = view_.drawn(k < scene.radii.size() ? scene.radii[k] : 0);
    // The box is centred under the node with 3 pixels of padding at each side: a text 60 wide at x
    // = 100 gives a box from 67 to 133, with the text starting at 70.
    const double left = p.x() - laid.width / 2 - 3, topEdge = p.y() + std::max(r * s, 1.2) + 2;
    const QRectF box(left, topEdge, laid.width + 6, laid.height + 2);
    // An emphasised label is placed regardless of overlap, yet its box still blocks the labels
    // after it.
    if (!emphasised && overlapsPlaced(box, placed)) continue;
    placed.push_back(box);
    sink.fillRoundedRect(box, 4, boxColor);
    sink.drawText(QPointF(left + 3, topEdge + 1), laid, 1);
    ++drawn;
  }
}

}  // namespace qavro::graphview
