#pragma once

// What the graph painters draw through: a small set of drawing calls with
// the QPainter backend for the window and a recording backend for tests,
// which asserts the calls a frame makes instead of its pixels.
//
// Coordinates are in the current transform (translate and scale), as with
// QPainter; widths are in the same units. UI thread only.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QStaticText>
#include <QString>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

class QPainter;

namespace qavro::graphview {

// A gradient stop: position in 0..1 and colour.
using GradientStop = std::pair<double, QColor>;

// One placement of an atlas image: centred on `center`, drawn at `scale`
// times its own size, at `opacity`.
struct AtlasPlacement {
  QPointF center;
  double scale = 1;
  double opacity = 1;
};

// A laid-out one-line label (see GraphLabelCache).
struct LaidOutText {
  QString text;  // as drawn, cut with "…" when it did not fit
  QFont font;
  QColor color;
  double width = 0;
  double height = 0;
  QStaticText prepared;
};

class PaintSink {
 public:
  virtual ~PaintSink() = default;
  virtual void save() = 0;
  virtual void restore() = 0;
  virtual void clip(const QRectF& rect) = 0;
  virtual void translate(double dx, double dy) = 0;
  virtual void scale(double factor) = 0;

  virtual void fillRect(const QRectF& rect, const QColor& color) = 0;
  virtual void fillCircle(const QPointF& center, double radius, const QColor& color) = 0;
  virtual void strokeCircle(const QPointF& center, double radius, double width, const QColor& color) = 0;
  // A circle of `radius` around `center` filled with a radial gradient
  // centred on `focal` reaching `gradientRadius`.
  virtual void fillRadial(const QPointF& center, double radius, const QPointF& focal, double gradientRadius,
                          const std::vector<GradientStop>& stops) = 0;
  virtual void fillPath(const QPainterPath& path, const QColor& color) = 0;
  virtual void strokePath(const QPainterPath& path, double width, const QColor& color, bool roundCaps) = 0;
  virtual void fillRoundedRect(const QRectF& rect, double radius, const QColor& color) = 0;
  virtual void strokeRoundedRect(const QRectF& rect, double radius, double width, const QColor& color) = 0;
  // Round points of `diameter`, (x, y) pairs.
  virtual void drawPoints(std::span<const QPointF> points, double diameter, const QColor& color) = 0;
  virtual void drawPoints(std::span<const float> xy, double diameter, const QColor& color) = 0;
  // Separate segments, (x1, y1, x2, y2) per segment.
  virtual void drawLines(std::span<const float> segments, double width, const QColor& color) = 0;
  // `text` with its top-left corner at `topLeft`, at `opacity`.
  virtual void drawText(const QPointF& topLeft, const LaidOutText& text, double opacity) = 0;
  // Every placement of one image in one call; `tintKey` names the tint the
  // image was made with (for the recorder).
  virtual void drawAtlas(const QPixmap& image, std::span<const AtlasPlacement> placements,
                         std::uint32_t tintKey) = 0;
};

// Draws onto a QPainter (antialiased).
class QPainterSink final : public PaintSink {
 public:
  explicit QPainterSink(QPainter& painter);
  void save() override;
  void restore() override;
  void clip(const QRectF& rect) override;
  void translate(double dx, double dy) override;
  void scale(double factor) override;
  void fillRect(const QRectF& rect, const QColor& color) override;
  void fillCircle(const QPointF& center, double radius, const QColor& color) override;
  void strokeCircle(const QPointF& center, double radius, double width, const QColor& color) override;
  void fillRadial(const QPointF& center, double radius, const QPointF& focal, double gradientRadius,
                  const std::vector<GradientStop>& stops) override;
  void fillPath(const QPainterPath& path, const QColor& color) override;
  void strokePath(const QPainterPath& path, double width, const QColor& color, bool roundCaps) override;
  void fillRoundedRect(const QRectF& rect, double radius, const QColor& color) override;
  void strokeRoundedRect(const QRectF& rect, double radius, double width, const QColor& color) override;
  void drawPoints(std::span<const QPointF> points, double diameter, const QColor& color) override;
  void drawPoints(std::span<const float> xy, double diameter, const QColor& color) override;
  void drawLines(std::span<const float> segments, double width, const QColor& color) override;
  void drawText(const QPointF& topLeft, const LaidOutText& text, double opacity) override;
  void drawAtlas(const QPixmap& image, std::span<const AtlasPlacement> placements,
                 std::uint32_t tintKey) override;

 private:
  QPainter& painter_;
  std::vector<QPointF> scratch_;
  std::vector<QLineF> lines_;
};

// Keeps every call with the values tests ask about.
struct RecordedCall {
  enum class Kind {
    save,
    restore,
    clip,
    translate,
    scale,
    fillRect,
    fillCircle,
    strokeCircle,
    fillRadial,
    fillPath,
    strokePath,
    fillRoundedRect,
    strokeRoundedRect,
    points,
    lines,
    text,
    atlas
  };
  Kind kind;
  QColor color;
  double width = 0;       // stroke width, point diameter or scale factor
  double radius = 0;      // circles and rounded rectangles
  QPointF at;             // centre, top left or translation
  QRectF rect;            // clip, rectangles, path bounds
  std::size_t count = 0;  // points, segments, path elements, placements
  QString text;
  double opacity = 1;
  std::uint32_t tint = 0;
};

class RecordingSink final : public PaintSink {
 public:
  void save() override;
  void restore() override;
  void clip(const QRectF& rect) override;
  void translate(double dx, double dy) override;
  void scale(double factor) override;
  void fillRect(const QRectF& rect, const QColor& color) override;
  void fillCircle(const QPointF& center, double radius, const QColor& color) override;
  void strokeCircle(const QPointF& center, double radius, double width, const QColor& color) override;
  void fillRadial(const QPointF& center, double radius, const QPointF& focal, double gradientRadius,
                  const std::vector<GradientStop>& stops) override;
  void fillPath(const QPainterPath& path, const QColor& color) override;
  void strokePath(const QPainterPath& path, double width, const QColor& color, bool roundCaps) override;
  void fillRoundedRect(const QRectF& rect, double radius, const QColor& color) override;
  void strokeRoundedRect(const QRectF& rect, double radius, double width, const QColor& color) override;
  void drawPoints(std::span<const QPointF> points, double diameter, const QColor& color) override;
  void drawPoints(std::span<const float> xy, double diameter, const QColor& color) override;
  void drawLines(std::span<const float> segments, double width, const QColor& color) override;
  void drawText(const QPointF& topLeft, const LaidOutText& text, double opacity) override;
  void drawAtlas(const QPixmap& image, std::span<const AtlasPlacement> placements,
                 std::uint32_t tintKey) override;

  const std::vector<RecordedCall>& calls() const { return calls_; }
  std::vector<RecordedCall> of(RecordedCall::Kind kind) const;
  void clear() { calls_.clear(); }

 private:
  std::vector<RecordedCall> calls_;
};

}  // namespace qavro::graphview
