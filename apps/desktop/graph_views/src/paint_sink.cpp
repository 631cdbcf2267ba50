/*
 * Provides two sinks for the same set of drawing calls. QPainterSink carries them out on a
 * QPainter, converting flat float lists into Qt points and lines in buffers it reuses between
 * calls. RecordingSink draws nothing and appends one record per call, which of() can then filter
 * by kind. Its records hold arguments as passed, without applying earlier translations or scales,
 * and some fields carry a different meaning depending on the kind.
 */
#include "desktop_graph_views/paint_sink.h"

#include <QPainter>
#include <QRadialGradient>

namespace qavro::graphview {

// --- QPainter -------------------------------------------------------------------

QPainterSink::QPainterSink(QPainter& painter) : painter_(painter) {
  // The hints are set once for the painter: the first smooths shape edges, the second the scaled
  // images of drawAtlas(). The sink only refers to the painter, which must outlive it.
  painter_.setRenderHint(QPainter::Antialiasing, true);
  painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

void QPainterSink::save() { painter_.save(); }
void QPainterSink::restore() { painter_.restore(); }
// Intersecting means a nested clip can only narrow the current one; restore() brings the wider one
// back.
void QPainterSink::clip(const QRectF& rect) { painter_.setClipRect(rect, Qt::IntersectClip); }
void QPainterSink::translate(double dx, double dy) { painter_.translate(dx, dy); }
void QPainterSink::scale(double factor) { painter_.scale(factor, factor); }

void QPainterSink::fillRect(const QRectF& rect, const QColor& color) { painter_.fillRect(rect, color); }

// Pen and brush stay set on the painter after a call, so each shape method sets both itself;
// without NoPen the circle would get the outline of an earlier stroke.
void QPainterSink::fillCircle(const QPointF& center, double radius, const QColor& color) {
  painter_.setPen(Qt::NoPen);
  painter_.setBrush(color);
  painter_.drawEllipse(center, radius, radius);
}

// The stroke is centred on the radius: radius 10 with width 2 covers 9 to 11.
void QPainterSink::strokeCircle(const QPointF& center, double radius, double width, const QColor& color) {
  painter_.setPen(QPen(color, width));
  painter_.setBrush(Qt::NoBrush);
  painter_.drawEllipse(center, radius, radius);
}

void QPainterSink::fillRadial(const QPointF& center, double radius, const QPointF& focal,
                              double gradientRadius, const std::vector<GradientStop>& stops) {
  // The gradient is centred on the focal point, not on the disc, so the two can be offset. Past
  // gradientRadius the last stop's colour continues to the disc's edge.
  QRadialGradient gradient(focal, gradientRadius);
  for (const auto& [at, color] : stops)
    gradient.setColorAt(at, color);
  painter_.setPen(Qt::NoPen);
  painter_.setBrush(gradient);
  painter_.drawEllipse(center, radius, radius);
}

void QPainterSink::fillPath(const QPainterPath& path, const QColor& color) { painter_.fillPath(path, color); }

void QPainterSink::strokePath(const QPainterPath& path, double width, const QColor& color, bool roundCaps) {
  QPen pen(color, width);
  // Caps affect only the ends of open pieces; joins are round in either case.
  pen.setCapStyle(roundCaps ? Qt::RoundCap : Qt::FlatCap);
  pen.setJoinStyle(Qt::RoundJoin);
  painter_.setPen(pen);
  painter_.setBrush(Qt::NoBrush);
  // One stroke of a path of thousands of overlapping pieces makes the raster
  // engine fill one huge outline; stroking the pieces one by one is far
  // cheaper and looks the same for the translucent batches drawn here only
  // where pieces cross (where they would otherwise merge).
  for (const QPolygonF& piece : path.toSubpathPolygons())
    painter_.drawPolyline(piece);
}

void QPainterSink::fillRoundedRect(const QRectF& rect, double radius, const QColor& color) {
  painter_.setPen(Qt::NoPen);
  painter_.setBrush(color);
  painter_.drawRoundedRect(rect, radius, radius);
}

void QPainterSink::strokeRoundedRect(const QRectF& rect, double radius, double width, const QColor& color) {
  painter_.setPen(QPen(color, width));
  painter_.setBrush(Qt::NoBrush);
  painter_.drawRoundedRect(rect, radius, radius);
}

// The round cap turns each point into a disc of the given diameter; Qt's default square cap would
// draw squares. The pen width follows the painter's scale, so the diameter is in the caller's
// units.
void QPainterSink::drawPoints(std::span<const QPointF> points, double diameter, const QColor& color) {
  if (points.empty()) return;
  QPen pen(color, diameter);
  pen.setCapStyle(Qt::RoundCap);
  painter_.setPen(pen);
  painter_.drawPoints(points.data(), int(points.size()));
}

void QPainterSink::drawPoints(std::span<const float> xy, double diameter, const QColor& color) {
  // The buffer is a member so that its memory is reused from frame to frame. A trailing odd float
  // is dropped: five floats make two points.
  scratch_.resize(xy.size() / 2);
  for (std::size_t i = 0; i < scratch_.size(); ++i)
    scratch_[i] = QPointF(xy[2 * i], xy[2 * i + 1]);
  drawPoints(std::span<const QPointF>(scratch_), diameter, color);
}

void QPainterSink::drawLines(std::span<const float> segments, double width, const QColor& color) {
  // Four floats make one segment, x and y of each end, and an incomplete group at the end is
  // ignored: ten floats give two lines.
  lines_.resize(segments.size() / 4);
  if (lines_.empty()) return;
  for (std::size_t i = 0; i < lines_.size(); ++i)
    lines_[i] = QLineF(segments[4 * i], segments[4 * i + 1], segments[4 * i + 2], segments[4 * i + 3]);
  painter_.setPen(QPen(color, width));
  painter_.drawLines(lines_.data(), int(lines_.size()));
}

void QPainterSink::drawText(const QPointF& topLeft, const LaidOutText& text, double opacity) {
  const double previous = painter_.opacity();
  // The opacity multiplies the painter's own, so 0.5 under an existing 0.8 draws at 0.4. The old
  // value is put back afterwards because later calls share the painter.
  if (opacity < 1) painter_.setOpacity(previous * opacity);
  painter_.setFont(text.font);
  painter_.setPen(text.color);
  // Static text is positioned by its top left corner, not by its baseline, which matches the boxes
  // computed for labels.
  painter_.drawStaticText(topLeft, text.prepared);
  if (opacity < 1) painter_.setOpacity(previous);
}

// Draws many copies of one image in a single call. The last argument is ignored here, so the image
// must already have its final colours.
void QPainterSink::drawAtlas(const QPixmap& image, std::span<const AtlasPlacement> placements,
                             std::uint32_t) {
  if (placements.empty() || image.isNull()) return;
  std::vector<QPainter::PixmapFragment> fragments;
  fragments.reserve(placements.size());
  // Each copy uses the whole image, centred on its placement: a 64 pixel image at scale 0.25
  // covers 16 units.
  const QRectF source(0, 0, image.width(), image.height());
  for (const AtlasPlacement& p : placements)
    fragments.push_back(QPainter::PixmapFragment::create(p.center, source, p.scale, p.scale, 0, p.opacity));
  painter_.drawPixmapFragments(fragments.data(), int(fragments.size()), image);
}

// --- Recording ---------------------------------------------------------------------

namespace {
// Fields not named keep their defaults, and the colour starts as an invalid QColor, so a record
// whose call took no colour can be told apart.
RecordedCall recorded(RecordedCall::Kind kind) { return RecordedCall{.kind = kind, .color = QColor()}; }
}  // namespace

// Saves and restores are only logged; no state is tracked, so a reader of the records has to pair
// them up.
void RecordingSink::save() { calls_.push_back(recorded(RecordedCall::Kind::save)); }
void RecordingSink::restore() { calls_.push_back(recorded(RecordedCall::Kind::restore)); }
void RecordingSink::clip(const QRectF& rect) {
  auto call = recorded(RecordedCall::Kind::clip);
  call.rect = rect;
  calls_.push_back(call);
}
void RecordingSink::translate(double dx, double dy) {
  auto call = recorded(RecordedCall::Kind::translate);
  // The offset is stored in the field that holds a position for other kinds.
  call.at = QPointF(dx, dy);
  calls_.push_back(call);
}
void RecordingSink::scale(double factor) {
  auto call = recorded(RecordedCall::Kind::scale);
  // The factor is stored as the width.
  call.width = factor;
  calls_.push_back(call);
}
void RecordingSink::fillRect(const QRectF& rect, const QColor& color) {
  auto call = recorded(RecordedCall::Kind::fillRect);
  call.rect = rect;
  call.color = color;
  calls_.push_back(call);
}
void RecordingSink::fillCircle(const QPointF& center, double radius, const QColor& color) {
  auto call = recorded(RecordedCall::Kind::fillCircle);
  call.at = center;
  call.radius = radius;
  call.color = color;
  calls_.push_back(call);
}
void RecordingSink::strokeCircle(const QPointF& center, double radius, double width, const QColor& color) {
  auto call = recorded(RecordedCall::Kind::strokeCircle);
  call.at = center;
  call.radius = radius;
  call.width = width;
  call.color = color;
  calls_.push_back(call);
}
// Keeps a summary: the number of stops and the first stop's colour. The focal point and gradient
// radius are dropped, and without stops the colour stays invalid.
void RecordingSink::fillRadial(const QPointF& center, double radius, const QPointF&, double,
                               const std::vector<GradientStop>& stops) {
  auto call = recorded(RecordedCall::Kind::fillRadial);
  call.at = center;
  call.radius = radius;
  if (!stops.empty()) call.color = stops.front().second;
  call.count = stops.size();
  calls_.push_back(call);
}
void RecordingSink::fillPath(const QPainterPath& path, const QColor& color) {
  auto call = recorded(RecordedCall::Kind::fillPath);
  call.rect = path.boundingRect();
  // Counts path elements, not shapes; a cubic curve alone adds three. Together with the bounding
  // box this stands in for the path itself.
  call.count = std::size_t(path.elementCount());
  call.color = color;
  calls_.push_back(call);
}
// The cap style is not recorded, so strokes that differ only in that give equal records.
void RecordingSink::strokePath(const QPainterPath& path, double width, const QColor& color, bool) {
  auto call = recorded(RecordedCall::Kind::strokePath);
  call.rect = path.boundingRect();
  call.count = std::size_t(path.elementCount());
  call.width = width;
  call.color = color;
  calls_.push_back(call);
}
void RecordingSink::fillRoundedRect(const QRectF& rect, double radius, const QColor& color) {
  auto call = recorded(RecordedCall::Kind::fillRoundedRect);
  call.rect = rect;
  call.radius = radius;
  call.color = color;
  calls_.push_back(call);
}
void RecordingSink::strokeRoundedRect(const QRectF& rect, double radius, double width, const QColor& color) {
  auto call = recorded(RecordedCall::Kind::strokeRoundedRect);
  call.rect = rect;
  call.radius = radius;
  call.width = width;
  call.color = color;
  calls_.push_back(call);
}
// A batch leaves one record, with its size, its first point and the diameter as width. An empty
// batch is recorded too, with count 0, although QPainterSink would draw nothing.
void RecordingSink::drawPoints(std::span<const QPointF> points, double diameter, const QColor& color) {
  auto call = recorded(RecordedCall::Kind::points);
  call.count = points.size();
  call.width = diameter;
  call.color = color;
  if (!points.empty()) call.at = points.front();
  calls_.push_back(call);
}
// Yields the same record as the QPointF overload for the same points, so a reader need not know
// which one was called.
void RecordingSink::drawPoints(std::span<const float> xy, double diameter, const QColor& color) {
  auto call = recorded(RecordedCall::Kind::points);
  call.count = xy.size() / 2;
  call.width = diameter;
  call.color = color;
  if (xy.size() >= 2) call.at = QPointF(xy[0], xy[1]);
  calls_.push_back(call);
}
void RecordingSink::drawLines(std::span<const float> segments, double width, const QColor& color) {
  auto call = recorded(RecordedCall::Kind::lines);
  // Counts whole segments, four floats each; the coordinates themselves are not kept.
  call.count = segments.size() / 4;
  call.width = width;
  call.color = color;
  calls_.push_back(call);
}
void RecordingSink::drawText(const QPointF& topLeft, const LaidOutText& text, double opacity) {
  auto call = recorded(RecordedCall::Kind::text);
  call.at = topLeft;
  call.text = text.text;
  call.color = text.color;
  call.rect = QRectF(topLeft, QSizeF(text.width, text.height));
  // Width holds the font weight here, which lets a reader tell bold text from regular; the text's
  // own size is in the rectangle.
  call.width = text.font.weight();
  call.opacity = opacity;
  calls_.push_back(call);
}
void RecordingSink::drawAtlas(const QPixmap& image, std::span<const AtlasPlacement> placements,
                              std::uint32_t tintKey) {
  // Only the first placement is kept, with its scale stored as the radius, while the width is that
  // of the image in pixels. The tint key, unused by QPainterSink, is recorded.
  auto call = recorded(RecordedCall::Kind::atlas);
  call.count = placements.size();
  call.tint = tintKey;
  call.width = image.width();
  if (!placements.empty()) {
    call.at = placements.front().center;
    call.radius = placements.front().scale;
    call.opacity = placements.front().opacity;
  }
  calls_.push_back(call);
}

// Returns copies in call order, so the result stays valid when more calls are recorded.
std::vector<RecordedCall> RecordingSink::of(RecordedCall::Kind kind) const {
  std::vector<RecordedCall> found;
  for (const RecordedCall& call : calls_)
    if (call.kind == kind) found.push_back(call);
  return found;
}

}  // namespace qavro::graphview
