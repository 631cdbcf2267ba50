/*
 * Draws one frame of the graph canvas into a PaintSink, from the dotted grid up to the labels.
 * paint() first turns the scene, and during a transition the previous scene too, into screen
 * positions, radii and fades held in a Frame; the layer methods then read that Frame, so it must
 * be complete before the first of them runs. Layers are drawn back to front, and lines or dots of
 * one colour are often gathered and drawn in one go. Label layouts come from a shared cache, whose
 * styles paint() sets before anything else.
 */
#include "desktop_graph_views/graph_painter.h"

#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

#include "desktop_graph_views/node_shapes.h"

namespace qavro::graphview {
namespace {

bool isGroupKind(int kind) {
  return kind == node_kind::project || kind == node_kind::topic || kind == node_kind::group;
}

double roundHalfAway(double value) { return std::round(value); }

// Reads a scene column that may be shorter than the node list: an index outside it, negative ones
// included, gives the fallback, so a missing column draws with default values.
template <typename T>
T at(const std::vector<T>& column, int index, T fallback = T()) {
  return index >= 0 && std::size_t(index) < column.size() ? column[std::size_t(index)] : fallback;
}

// Paths or point lists kept per key in the order the keys were first met.
template <typename Value>
class FirstMet {
 public:
  // The map stores positions instead of pointers because the vector moves its items when it grows.
  // For the same reason a returned reference is good only until the next new key. Walking items()
  // gives a stable drawing order that the hash map alone would not.
  Value& operator[](std::int64_t key) {
    const auto found = index_.find(key);
    if (found != index_.end()) return items_[found->second].second;
    index_.emplace(key, items_.size());
    items_.emplace_back(key, Value());
    return items_.back().second;
  }
  const std::vector<std::pair<std::int64_t, Value>>& items() const { return items_; }

 private:
  std::unordered_map<std::int64_t, std::size_t> index_;
  std::vector<std::pair<std::int64_t, Value>> items_;
};

void addShape(QPainterPath& path, int kind, QPointF c, double r) {
  switch (kind) {
    case node_kind::document: {
      const double side = 1.62 * r;
      path.addRoundedRect(QRectF(c.x() - side / 2, c.y() - side / 2, side, side), 0.38 * r, 0.38 * r);
      return;
    }
    case node_kind::term:
      addDiamond(path, c, r);
      return;
    case node_kind::site:
      addHexagon(path, c, r);
      return;
    default:
      path.addEllipse(c, r, r);
  }
}

// Spaces the dashes about 7 pixels apart along the rim, with at least 8 of them, and draws 55% of
// each step. With r = 20 the rim is 125.7 long, so n = 17 and a step is about 21.2 degrees.
void dashedCircle(PaintSink& sink, QPointF c, double r, double width, const QColor& color) {
  const int n = std::max(8, int(std::floor(2 * std::numbers::pi * r / 7)));
  QPainterPath path;
  const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
  const double step = 360.0 / n;
  for (int k = 0; k < n && k < 4096; ++k) {
    path.arcMoveTo(box, -k * step);
    path.arcTo(box, -k * step, -0.55 * step);
  }
  sink.strokePath(path, width, color, false);
}

}  // namespace

// Multiplying by 4 thins the grid while zooming out, so points keep at least 18 pixels between
// them: scale 0.1 gives 3.2, then 12.8, then 51.2. A spacing above 400, or a scale that is zero,
// negative or not finite, returns 0, which paintGrid takes as no grid.
double gridSpacing(double scale) {
  if (!(scale > 0) || !std::isfinite(scale)) return 0;
  double s = scale * 32;
  while (s < 18)
    s *= 4;
  return s > 400 ? 0 : s;
}

// Slow at both ends, with the halves meeting at 0.5: t = 0.25 gives 0.0625 and t = 0.75 gives
// 0.9375. The clamp keeps a progress outside 0 to 1 from overshooting the end positions.
double easeInOutCubic(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2;
}

// Screen-space state of one paint() call, indexed by scene node. t is the eased progress, and
// focus is -1 when nothing is selected or hovered, in which case lit() holds for each node.
// visible() widens the node's circle by margin pixels before testing it against the canvas.
struct GraphPainter::Frame {
  QSizeF size;
  double t = 1;
  bool local = false;
  int focus = -1;
  std::vector<double> sx, sy, sr, fade;
  const GraphCanvasModel* model = nullptr;

  bool hasFocus() const { return focus >= 0; }
  bool lit(int i) const { return focus < 0 || i == focus || model->neighbourLit(i) || model->ancestorLit(i); }
  bool visible(int i, double margin = 2) const {
    const auto k = std::size_t(i);
    return sx[k] + sr[k] + margin >= 0 && sx[k] - sr[k] - margin <= size.width() &&
           sy[k] + sr[k] + margin >= 0 && sy[k] - sr[k] - margin <= size.height();
  }
};

GraphPainter::GraphPainter(GraphCanvasModel& model, GraphIcons& icons, GraphLabelCache& labelCache,
                           GraphPainterInputs inputs)
    : model_(model), icons_(icons), labelCache_(labelCache), in_(std::move(inputs)) {}

// The model is compared by address, so changes inside the same model do not count here; they reach
// the screen through the model's own notifications.
bool GraphPainter::shouldRepaint(const GraphPainter& old) const {
  return &old.model_ != &model_ || !(old.in_.colors == in_.colors) || !(old.in_.labelStyle == in_.labelStyle);
}

void GraphPainter::paint(PaintSink& sink, QSizeF size) {
  labelCache_.useStyle({in_.labelStyle, in_.groupLabelStyle});
  sink.save();
  sink.clip(QRectF(QPointF(0, 0), size));
  sink.fillRect(QRectF(QPointF(0, 0), size), in_.colors.backgroundColor);
  paintGrid(sink, size);
  const graph::GraphScene& scene = model_.scene;
  const int n = int(scene.length());
  // The layers index these columns without checks, so a scene with short columns stops at
  // background and grid. The restore() balances the save() above.
  if (n == 0 || scene.xs.size() < std::size_t(n) || scene.ys.size() < std::size_t(n) ||
      scene.radii.size() < std::size_t(n)) {
    sink.restore();
    return;
  }

  Frame frame;
  frame.size = size;
  frame.model = &model_;
  frame.local = scene.center.has_value();
  frame.t = easeInOutCubic(model_.progress);
  frame.sx.resize(std::size_t(n));
  frame.sy.resize(std::size_t(n));
  frame.sr.resize(std::size_t(n));
  frame.fade.assign(std::size_t(n), 1.0);
  const graph::GraphScene* previous = model_.previousScene ? &*model_.previousScene : nullptr;
  const bool moving = previous && frame.t < 1;
  for (int i = 0; i < n; ++i) {
    const auto k = std::size_t(i);
    double x = scene.xs[k], y = scene.ys[k], r = std::max(0.0, scene.radii[k]);
    // A node in both scenes glides from its old place and size to the new ones, so at t = 0.5 an x
    // going from 100 to 200 is 150. A new node grows from radius 0 and fades in; when its parent
    // was in the old scene it starts from the parent's old centre, otherwise at its final place.
    if (moving) {
      const auto old = model_.previousIndexById.find(scene.ids[k]);
      const auto oldOk = [&](int j) {
        return j >= 0 && std::size_t(j) < previous->xs.size() && std::size_t(j) < previous->ys.size() &&
               std::size_t(j) < previous->radii.size();
      };
      if (old != model_.previousIndexById.end() && oldOk(old->second)) {
        const auto j = std::size_t(old->second);
        x = previous->xs[j] + (x - previous->xs[j]) * frame.t;
        y = previous->ys[j] + (y - previous->ys[j]) * frame.t;
        r = previous->radii[j] + (r - previous->radii[j]) * frame.t;
      } else {
        const int parent = at(scene.parents, i, -1);
        if (parent >= 0 && parent < n) {
          const auto oldParent = model_.previousIndexById.find(scene.ids[std::size_t(parent)]);
          if (oldParent != model_.previousIndexById.end() && oldOk(oldParent->second)) {
            const auto j = std::size_t(oldParent->second);
            x = previous->xs[j] + (x - previous->xs[j]) * frame.t;
            y = previous->ys[j] + (y - previous->ys[j]) * frame.t;
          }
        }
        r *= frame.t;
        frame.fade[k] = frame.t;
      }
    }
    frame.sx[k] = x * model_.scale + model_.offset.x();
    frame.sy[k] = y * model_.scale + model_.offset.y();
    frame.sr[k] = r * model_.scale;
  }
  // A selection outranks the pointer. An index beyond the current scene counts as no focus, or the
  // real nodes would be dimmed in favour of one that is not there.
  frame.focus = model_.selected >= 0 ? model_.selected : model_.hovered;
  if (frame.focus >= n) frame.focus = -1;

  // The call order is the stacking: lines lie under nodes, and labels come last so that nothing
  // covers them.
  paintTraces(sink, frame);
  if (frame.local) paintLevelRings(sink);
  paintHalos(sink, frame);
  paintHierarchy(sink, frame);
  paintEdges(sink, frame);
  paintNodes(sink, frame);
  paintRings(sink, frame);
  paintLabels(sink, frame);
  sink.restore();
}

void GraphPainter::paintGrid(PaintSink& sink, QSizeF size) const {
  const double s = gridSpacing(model_.scale);
  if (s <= 0 || size.width() <= 0 || size.height() <= 0) return;
  // fmod keeps the sign of the offset, so a negative remainder is moved up by one step: with s =
  // 32 an offset of -10 gives 22. The grid thus travels with the picture.
  const auto start = [s](double offset) {
    const double m = std::fmod(offset, s);
    return m < 0 ? m + s : m;
  };
  const double x0 = start(model_.offset.x()), y0 = start(model_.offset.y());
  // The count is worked out in double before memory is reserved, so an oversized grid is refused
  // early. A width of 100 with x0 = 22 and s = 32 gives ceil(78 / 32) = 3 columns, at 22, 54 and
  // 86.
  const double columns = x0 < size.width() ? std::ceil((size.width() - x0) / s) : 0;
  const double rows = y0 < size.height() ? std::ceil((size.height() - y0) / s) : 0;
  if (columns * rows > double(kMaxGridPoints) || columns * rows <= 0) return;
  std::vector<QPointF> points;
  points.reserve(std::size_t(columns * rows));
  for (double y = y0; y < size.height(); y += s)
    for (double x = x0; x < size.width(); x += s)
      points.emplace_back(x, y);
  if (points.size() > kMaxGridPoints) return;
  sink.drawPoints(std::span<const QPointF>(points), 1.6, in_.colors.gridColor);
}

// Nodes of the previous scene that are missing in the new one shrink to 60% of their size while
// their opacity falls from 0.35 to 0. At t = 0.5 the size factor is 0.8 and the opacity 0.175.
void GraphPainter::paintTraces(PaintSink& sink, const Frame& frame) const {
  if (!model_.previousScene || frame.t >= 1) return;
  const graph::GraphScene& old = *model_.previousScene;
  const std::size_t n = std::min({old.ids.size(), old.xs.size(), old.ys.size(), old.radii.size()});
  for (std::size_t j = 0; j < n; ++j) {
    if (model_.indexById.contains(old.ids[j])) continue;
    const double r = old.radii[j] * model_.scale * (1 - 0.4 * frame.t);
    if (r < 0.6) continue;
    const QPointF c = model_.toScreen(old.xs[j], old.ys[j]);
    const QColor color = in_.colors.nodeColor(at(old.kinds, int(j)), at(old.tones, int(j)));
    sink.fillCircle(c, r, atAlpha(color, (1 - frame.t) * 0.35));
  }
}

// Draws one ring per level at the mean distance of its nodes from the scene origin, which lies at
// offset on screen. Distances 90 and 110 at scale 1.5 give a ring of 150 pixels. Node 0 is left
// out, and a level's count is at least 1 because an entry appears only with its first node.
void GraphPainter::paintLevelRings(PaintSink& sink) const {
  const graph::GraphScene& scene = model_.scene;
  FirstMet<std::pair<double, int>> levels;
  for (std::size_t i = 1; i < scene.length(); ++i) {
    auto& [sum, count] = levels[at(scene.levels, int(i))];
    sum += std::hypot(scene.xs[i], scene.ys[i]);
    ++count;
  }
  const QColor color = atAlpha(in_.colors.textColor, in_.colors.dark ? 0.06 : 0.05);
  for (const auto& [level, entry] : levels.items())
    sink.strokeCircle(model_.offset, entry.first / entry.second * model_.scale, 1.0, color);
}

// A halo reaches to the far rim of the parent's farthest child, plus up to 26 pixels that shrink
// below scale 1. Children flagged pulledIn do not stretch it. Distances use Frame positions, so
// halos change smoothly along with a transition.
void GraphPainter::paintHalos(PaintSink& sink, const Frame& frame) const {
  const graph::GraphScene& scene = model_.scene;
  const int n = int(scene.length());
  FirstMet<double> extents;
  for (int i = 0; i < n; ++i) {
    const int p = at(scene.parents, i, -1);
    if (p < 0 || p >= n || (at(scene.flags, i) & graph::scene_flag::pulledIn)) continue;
    const double d = std::hypot(frame.sx[std::size_t(i)] - frame.sx[std::size_t(p)],
                                frame.sy[std::size_t(i)] - frame.sy[std::size_t(p)]);
    double& extent = extents[p];
    extent = std::max(extent, d + frame.sr[std::size_t(i)]);
  }
  // The focus's parent chain, walked once.
  std::vector<char> focusAncestor(std::size_t(n), 0);
  // The mark set on each visited node also ends the walk if the parent links form a loop.
  for (int p = frame.hasFocus() ? at(scene.parents, frame.focus, -1) : -1;
       p >= 0 && p < n && !focusAncestor[std::size_t(p)]; p = at(scene.parents, p, -1))
    focusAncestor[std::size_t(p)] = 1;
  for (const auto& [key, extent] : extents.items()) {
    const int p = int(key);
    const auto k = std::size_t(p);
    const double R = std::max(extent, frame.sr[k]) + 26 * std::min(model_.scale, 1.0);
    if (frame.sx[k] < -R || frame.sx[k] >= frame.size.width() + R || frame.sy[k] < -R ||
        frame.sy[k] >= frame.size.height() + R)
      continue;
    const QColor c = in_.colors.tone(at(scene.tones, p));
    // With a focus, halos of parents that are neither lit nor above the focus drop to half
    // strength, in dark mode from 0.16 to 0.08.
    const double k2 = (!frame.hasFocus() || frame.lit(p) || focusAncestor[k]) ? 1.0 : 0.5;
    const double a = (in_.colors.dark ? 0.16 : 0.1) * frame.fade[k] * k2;
    const QPointF center(frame.sx[k], frame.sy[k]);
    sink.fillRadial(center, R, center, R,
                    {{0.0, atAlpha(c, a)}, {0.6, atAlpha(c, 0.55 * a)}, {1.0, atAlpha(c, 0)}});
  }
}

void GraphPainter::paintHierarchy(PaintSink& sink, const Frame& frame) const {
  const graph::GraphScene& scene = model_.scene;
  const int n = int(scene.length());
  FirstMet<QPainterPath> paths;
  for (int i = 0; i < n; ++i) {
    const int p = at(scene.parents, i, -1);
    if (p < 0 || p >= n || !frame.visible(i, 200)) continue;
    const auto a = std::size_t(i), b = std::size_t(p);
    const double dx = frame.sx[b] - frame.sx[a], dy = frame.sy[b] - frame.sy[a];
    const double d = std::hypot(dx, dy);
    // Circles less than a pixel apart get no line. The test also keeps d above zero for the
    // division that follows, even when two nodes share a centre.
    if (frame.sr[a] + frame.sr[b] + 1 > d) continue;
    const double ux = dx / d, uy = dy / d;
    QPainterPath& path = paths[at(scene.tones, p)];
    path.moveTo(frame.sx[a] + ux * frame.sr[a], frame.sy[a] + uy * frame.sr[a]);
    path.lineTo(frame.sx[b] - ux * frame.sr[b], frame.sy[b] - uy * frame.sr[b]);
  }
  // The lines reach full strength at about t = 0.71, before the nodes have settled.
  const double alpha = (frame.hasFocus() ? 0.1 : 0.3) * std::min(1.0, 1.4 * frame.t);
  for (const auto& [tone, path] : paths.items())
    sink.strokePath(path, 1.0, atAlpha(in_.colors.tone(int(tone)), alpha), true);
}

// Edges that touch the focus become single paths drawn last at up to 0.85 opacity; the others are
// merged into one path per colour class and rounded width, which keeps the number of strokes small
// on large scenes. A key is class times 8 plus bucket: class 3 with bucket 2 is 26, read back as
// 26 / 8 = 3 and 26 % 8 = 2.
void GraphPainter::paintEdges(PaintSink& sink, const Frame& frame) const {
  const graph::GraphScene& scene = model_.scene;
  const int n = int(scene.length());
  const std::size_t edges = std::min(scene.edgeSources.size(), scene.edgeTargets.size());
  if (edges == 0) return;
  const double base = frame.local ? 0.42 : (edges <= 1500 ? 0.26 : 0.16);
  const QRectF cull(-40, -40, frame.size.width() + 80, frame.size.height() + 80);
  const auto edgeColor = [&](int kind) {
    if (kind == 5 || kind == 7) return in_.colors.personColor;
    if (kind == 6) return in_.colors.accentColor;
    if (kind == 8) return in_.colors.termColor;
    return in_.colors.mutedColor;
  };
  struct FocusEdge {
    QPainterPath path;
    int kind;
    double width;
  };
  std::vector<FocusEdge> focusEdges;
  FirstMet<QPainterPath> shared;
  for (std::size_t e = 0; e < edges; ++e) {
    const int s = scene.edgeSources[e], t = scene.edgeTargets[e];
    if (s < 0 || t < 0 || s >= n || t >= n) continue;
    const QPointF a(frame.sx[std::size_t(s)], frame.sy[std::size_t(s)]);
    const QPointF b(frame.sx[std::size_t(t)], frame.sy[std::size_t(t)]);
    // An edge with both ends outside is kept if its bounding box crosses the canvas. The tiny
    // enlargement is needed because QRectF::intersects is false for a rectangle without width or
    // height, as a level or upright edge has.
    if (!cull.contains(a) && !cull.contains(b) &&
        !cull.intersects(QRectF(a, b).normalized().adjusted(0, 0, 1e-9, 1e-9)))
      continue;
    const double d = std::hypot(b.x() - a.x(), b.y() - a.y());
    const double ra = frame.sr[std::size_t(s)], rb = frame.sr[std::size_t(t)];
    if (ra + rb + 1 > d) continue;
    // Width grows with the logarithm of the weight: 1 gives 0.8, 8 gives 2.15, and 5 is the
    // ceiling. Weights below 1 count as 1, so the logarithm is never negative.
    const double weight = std::max<double>(1, at(scene.edgeWeights, int(e), 1));
    const double w = std::min(5.0, 0.8 + 0.45 * std::log2(weight));
    const QPointF u((b.x() - a.x()) / d, (b.y() - a.y()) / d);
    const QPointF from = a + u * ra, to = b - u * rb;
    // The control point sits to one side by 12% of the length, at most 40 pixels, and the curve
    // bows out by half of that. Swapping source and target turns the side, which keeps two
    // opposite edges of one pair apart.
    const double bend = std::min(40.0, 0.12 * d);
    const QPointF control = (from + to) / 2 + QPointF(-u.y(), u.x()) * bend;
    const int kind = at(scene.edgeKinds, int(e));
    if (frame.hasFocus() && (s == frame.focus || t == frame.focus)) {
      FocusEdge edge{QPainterPath(from), kind, w + 0.6};
      edge.path.quadTo(control, to);
      focusEdges.push_back(std::move(edge));
      continue;
    }
    // The class numbers are positions in classColors below and have to lead to the same colours as
    // edgeColor.
    const int edgeClass = (kind == 5 || kind == 7) ? 1 : kind == 6 ? 3 : kind == 8 ? 2 : 0;
    const int bucket = std::min(int(roundHalfAway(w)), 7);
    QPainterPath& path = shared[edgeClass * 8 + bucket];
    path.moveTo(from);
    path.quadTo(control, to);
  }
  const double fadeIn = std::min(1.0, 1.4 * frame.t);
  const QColor classColors[4] = {in_.colors.mutedColor, in_.colors.personColor, in_.colors.termColor,
                                 in_.colors.accentColor};
  for (const auto& [key, path] : shared.items()) {
    const int bucket = int(key % 8);
    // Thicker buckets are more opaque: base 0.26 with bucket 2 gives 0.195, and high contrast
    // raises that to 0.468.
    double alpha = (frame.hasFocus() ? 0.07 : base * (0.55 + 0.1 * bucket)) * fadeIn;
    if (in_.colors.highContrast) alpha = std::min(1.0, 2.4 * alpha);
    sink.strokePath(path, std::max(0.7, double(bucket)), atAlpha(classColors[key / 8], alpha), true);
  }
  for (const FocusEdge& edge : focusEdges)
    sink.strokePath(edge.path, edge.width, atAlpha(edgeColor(edge.kind), 0.85 * fadeIn), true);
}

void GraphPainter::paintNodes(PaintSink& sink, const Frame& frame) {
  const graph::GraphScene& scene = model_.scene;
  const GraphColors& colors = in_.colors;
  const int n = int(scene.length());
  FirstMet<std::vector<QPointF>> dots;
  for (int i = 0; i < n; ++i) {
    if (!frame.visible(i)) continue;
    const auto k = std::size_t(i);
    const int kind = at(scene.kinds, i);
    const double sr = frame.sr[k], fade = frame.fade[k];
    const QPointF c(frame.sx[k], frame.sy[k]);
    const bool lit = frame.lit(i);
    const QColor base = colors.nodeColor(kind, at(scene.tones, i));
    const QColor u = lit ? base : mix(colors.backgroundColor, base, 0.3);
    const bool emphasised = i == frame.focus || (frame.local && at(scene.levels, i) == 0);
    // The glow begins at the rim: sr / D is the gradient position where the node's circle ends,
    // about 0.42 for an emphasised node.
    if ((emphasised || (isGroupKind(kind) && sr > 6)) && sr > 2 && lit) {
      const double D = sr * (emphasised ? 2.4 : 1.5);
      const double a = colors.dark ? (emphasised ? 0.45 : 0.2) : (emphasised ? 0.28 : 0.12);
      sink.fillRadial(c, D, c, D, {{sr / D, atAlpha(u, a * fade)}, {1.0, atAlpha(u, 0)}});
    }
    // Nodes under 1.8 pixels are gathered by final colour and drawn as points after the loop,
    // without outline, icon or badge. The focus keeps its shape even at that size. The key is the
    // 32-bit RGBA value, from which the colour is rebuilt.
    if (sr < 1.8 && i != frame.focus) {
      const QColor dot = atAlpha(u, fade);
      dots[std::int64_t(dot.rgba())].push_back(c);
      continue;
    }
    const double S = std::clamp(0.06 * sr, 1.2, 2.2);
    const QColor outline = atAlpha(u, 0.9 * fade);
    if (isGroupKind(kind)) {
      const QColor fillAt =
          atAlpha(over(atAlpha(u, colors.dark ? 0.36 : 0.22), colors.backgroundColor), fade);
      if (sr < 22) {
        sink.fillCircle(c, sr, fillAt);
      } else {
        const QColor from =
            atAlpha(over(atAlpha(u, colors.dark ? 0.42 : 0.26), colors.backgroundColor), fade);
        const QColor to = atAlpha(over(atAlpha(u, colors.dark ? 0.24 : 0.14), colors.backgroundColor), fade);
        sink.fillRadial(c, sr, c - QPointF(0.3 * sr, 0.35 * sr), 1.3 * sr, {{0.0, from}, {1.0, to}});
      }
      sink.strokeCircle(c, sr, S, outline);
      if (sr >= 22 && kind == node_kind::topic)
        sink.strokeCircle(c, sr - std::min(0.18 * sr, 5.0), 0.9, atAlpha(u, 0.55 * fade));
    } else if (kind == node_kind::more) {
      dashedCircle(sink, c, sr, 1.2, atAlpha(colors.mutedColor, 0.8 * fade));
      sink.fillCircle(c, sr, atAlpha(over(atAlpha(colors.mutedColor, 0.08), colors.backgroundColor), fade));
    } else {
      QPainterPath shape;
      addShape(shape, kind, c, sr);
      sink.fillPath(shape, atAlpha(u, fade));
      if (sr > 4) sink.strokePath(shape, 1.0, atAlpha(colors.backgroundColor, 0.9 * fade), false);
      if (sr >= 6) {
        std::optional<IconGlyph> glyph;
        double size = sr * 1.15;
        if (kind == node_kind::document) {
          glyph = icons_.documentTypeIcon()(at(scene.documentTypes, i, std::optional<std::string>()));
          size = sr * 1.1;
        } else if (kind == node_kind::person) {
          glyph = GraphIcons::person();
        } else if (kind == node_kind::term) {
          glyph = GraphIcons::term();
          size = sr * 0.95;
        } else if (kind == node_kind::site) {
          glyph = GraphIcons::site();
        }
        if (glyph) icons_.add(*glyph, c, atAlpha(colors.backgroundColor, fade * (lit ? 0.95 : 0.55)), size);
      }
    }
    if (at(scene.flags, i) & graph::scene_flag::opened)
      sink.strokeCircle(c, sr + 5, 1.2, atAlpha(u, 0.55 * fade));
    if (frame.local) paintBadge(sink, frame, i);
  }
  for (const auto& [rgba, points] : dots.items())
    sink.drawPoints(std::span<const QPointF>(points), 3, QColor::fromRgba(QRgb(rgba)));
  // add() gets no sink, so the glyphs are drawn only here, above shapes, dots and badges.
  icons_.flush(sink);
}

// Shows a plus and the node's count at its upper right; 0.7 of the radius both ways is close to
// the rim at 45 degrees. It appears for the selected or hovered node, or from scale 1.8 on, and
// needs a radius of at least 7 pixels.
void GraphPainter::paintBadge(PaintSink& sink, const Frame& frame, int i) {
  const graph::GraphScene& scene = model_.scene;
  const auto k = std::size_t(i);
  const std::int32_t count = at(scene.counts, i);
  const double sr = frame.sr[k], fade = frame.fade[k];
  if (isGroupKind(at(scene.kinds, i)) || count <= 0 || sr < 7) return;
  if (!(i == model_.selected || i == model_.hovered || model_.scale >= 1.8)) return;
  const QString text = QStringLiteral("+") + (in_.countText ? in_.countText(count) : QString::number(count));
  const LaidOutText& label = labelCache_.get(
      QStringLiteral("+%1|badge").arg(count), text,
      [this] { return in_.labelStyle.withSize(9.5).withWeight(600).withColor(in_.colors.mutedColor); }, 80);
  const double x = frame.sx[k] + 0.7 * sr, y = frame.sy[k] - 0.7 * sr - label.height / 2;
  const QRectF pill(x - 3, y - 1, label.width + 6, label.height + 2);
  sink.fillRoundedRect(pill, pill.height() / 2, atAlpha(in_.colors.backgroundColor, 0.9 * fade));
  sink.strokeRoundedRect(pill, pill.height() / 2, 0.8, atAlpha(in_.colors.mutedColor, 0.5 * fade));
  sink.drawText(QPointF(x, y), label, 1);
}

// Both rings have a minimum size so that they stay visible around dots: a selected node of radius
// 1 still gets a ring at 8 pixels and a disc of 11.
void GraphPainter::paintRings(PaintSink& sink, const Frame& frame) const {
  const int n = int(model_.scene.length());
  if (model_.hovered >= 0 && model_.hovered < n && model_.hovered != model_.selected) {
    const auto k = std::size_t(model_.hovered);
    sink.strokeCircle(QPointF(frame.sx[k], frame.sy[k]), std::max(frame.sr[k], 3.0) + 3, 1.5,
                      atAlpha(in_.colors.textColor, 0.45));
  }
  if (model_.selected >= 0 && model_.selected < n) {
    const auto k = std::size_t(model_.selected);
    const QPointF c(frame.sx[k], frame.sy[k]);
    const double q = std::max(frame.sr[k], 4.0) + 4;
    sink.fillCircle(c, q + 3, atAlpha(in_.colors.focusColor, 0.16));
    sink.strokeCircle(c, q, 2.0, in_.colors.focusColor);
  }
}

// Picks the nodes worth a label, sorts them by importance and places them greedily: a label that
// would overlap an earlier one is dropped, not moved.
void GraphPainter::paintLabels(PaintSink& sink, const Frame& frame) {
  const graph::GraphScene& scene = model_.scene;
  const int n = int(scene.length());
  struct Candidate {
    int node;
    int rank;
    double sr;
  };
  std::vector<Candidate> candidates;
  for (int i = 0; i < n; ++i) {
    if (!frame.visible(i, 60)) continue;
    const auto k = std::size_t(i);
    const int kind = at(scene.kinds, i);
    const double sr = frame.sr[k];
    const int level = at(scene.levels, i);
    const bool strong = i == frame.focus || i == model_.selected || (model_.neighbourLit(i) && sr >= 3);
    bool wanted = frame.local && level <= 1 && sr >= 3;
    if (frame.local && level >= 2 && !strong && sr < 9) continue;
    const bool groupish = isGroupKind(kind) || kind == node_kind::more;
    // For groups this replaces the wanted value of the local view, so size or the expanded flag
    // decides for them unless the node is strong.
    if (groupish)
      wanted = sr >= 8 || (at(scene.flags, i) & graph::scene_flag::expanded);
    else if (sr >= 6.5)
      wanted = true;
    if (!strong && !wanted) continue;
    int rank = 5;
    if (i == model_.selected)
      rank = 0;
    else if (i == frame.focus)
      rank = 1;
    else if (model_.neighbourLit(i))
      rank = 2;
    else if ((frame.local && level == 1) || (at(scene.flags, i) & graph::scene_flag::expanded))
      rank = 3;
    else if (isGroupKind(kind))
      rank = 4;
    candidates.push_back({i, rank, sr});
  }
  // Ranks run from 0 for the selection to 5 for the rest, and larger nodes go first within a rank.
  // The stable sort keeps scene order among equals, so such labels do not trade places between
  // frames.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.sr > b.sr;
  });
  std::vector<QRectF> placed;
  int drawn = 0;
  for (const Candidate& candidate : candidates) {
    // Counts labels drawn, so candidates dropped for overlap do not use up the limit.
    if (drawn >= kMaxGraphLabels) break;
    const int i = candidate.node;
    const auto k = std::size_t(i);
    const QString text = in_.labelOf ? in_.labelOf(scene, i) : QString::fromStdString(at(scene.labels, i));
    if (text.isEmpty()) continue;
    const int kind = at(scene.kinds, i);
    const bool groupish = isGroupKind(kind) || kind == node_kind::more;
    const bool emphasised = i == model_.selected || i == frame.focus;
    const bool dimmed = frame.hasFocus() && !emphasised && !model_.neighbourLit(i) && !model_.ancestorLit(i);
    const int state = emphasised ? 1 : dimmed ? 2 : 0;
    const LabelStyle& base = groupish ? in_.groupLabelStyle : in_.labelStyle;
    // The emphasis state is part of the key because weight and colour depend on it: the text Foo
    // in state 1 is asked for as Foo|1|9.
    const LaidOutText& label = labelCache_.get(
        text + QStringLiteral("|%1|9").arg(state), text,
        [&] {
          if (emphasised) return base.withWeight(600);
          if (dimmed) return base.withColor(atAlpha(base.color, base.color.alphaF() * 0.45));
          return base;
        },
        220);
    const double w = label.width, h = label.height, sr = frame.sr[k];
    const double x = frame.sx[k] - w / 2;
    const double y = (kind == node_kind::more || (isGroupKind(kind) && sr > 30)) ? frame.sy[k] - h / 2
                                                                                 : frame.sy[k] + sr + 3;
    const QRectF box(x - 4, y - 1, w + 8, h + 2);
    // Emphasised labels skip the overlap test. Their ranks are the lowest, so they are placed
    // first and their boxes then push out later labels.
    if (!emphasised && overlapsPlaced(box, placed)) continue;
    placed.push_back(box);
    const double fade = frame.fade[k];
    sink.fillRoundedRect(box, 4, atAlpha(in_.colors.backgroundColor, 0.78 * fade * (dimmed ? 0.45 : 1)));
    sink.drawText(QPointF(x, y), label, fade);
    ++drawn;
  }
}

}  // namespace qavro::graphview
