/*
 * Draws the small symbol for a node kind and wraps it in a fixed-size widget. paintKindGlyph maps
 * kind to shape on a PaintSink, so it depends on no widget; KindGlyph stores kind and colour and
 * calls it from paintEvent through a QPainterSink. Assistive technology gets the widget through a
 * factory that the first constructed glyph installs.
 */
#include "desktop_graph_views/kind_glyph.h"

#include <QAccessibleWidget>
#include <QPainter>
#include <algorithm>

#include "desktop_graph_views/graph_colors.h"
#include "desktop_graph_views/node_shapes.h"

namespace qavro::graphview {

namespace {

// Decoration for assistive technology: invisible, the row around it names
// the kind.
class KindGlyphAccessible final : public QAccessibleWidget {
 public:
  explicit KindGlyphAccessible(QWidget* glyph) : QAccessibleWidget(glyph, QAccessible::NoRole) {}
  QAccessible::State state() const override {
    QAccessible::State hidden = QAccessibleWidget::state();
    hidden.invisible = true;
    return hidden;
  }
};

// Returning null for other objects lets Qt go on to ask the remaining factories.
QAccessibleInterface* kindGlyphAccessible(const QString&, QObject* object) {
  auto* glyph = qobject_cast<KindGlyph*>(object);
  return glyph == nullptr ? nullptr : new KindGlyphAccessible(glyph);
}

}  // namespace

void paintKindGlyph(PaintSink& sink, int kind, const QColor& color, QSizeF size) {
  const QPointF c(size.width() / 2, size.height() / 2);
  const double r = std::min(size.width(), size.height()) / 2;
  switch (kind) {
    case node_kind::document:
      sink.fillRoundedRect(QRectF(c.x() - 0.85 * r, c.y() - 0.85 * r, 1.7 * r, 1.7 * r), 0.4 * r, color);
      return;
    case node_kind::project:
    case node_kind::topic:
    case node_kind::group:
      sink.fillCircle(c, r, atAlpha(color, 0.25));
      // The pen straddles its path, so a 1.5 wide stroke at r - 0.75 ends exactly at r, flush with
      // the fill.
      sink.strokeCircle(c, r - 0.75, 1.5, color);
      if (kind == node_kind::topic) sink.strokeCircle(c, 0.45 * r, 1.0, color);
      return;
    case node_kind::term:
    case node_kind::site: {
      QPainterPath shape;
      if (kind == node_kind::term)
        addDiamond(shape, c, r);
      else
        addHexagon(shape, c, r);
      sink.fillPath(shape, color);
      return;
    }
    default:
      sink.fillCircle(c, r, color);
  }
}

KindGlyph::KindGlyph(int kind, const QColor& color, int size, QWidget* parent)
    : QWidget(parent), kind_(kind), color_(color) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  // The static initialiser runs once per process; installing per widget would add the same factory
  // again for each glyph.
  static const bool accessibleInstalled = [] {
    QAccessible::installFactory(kindGlyphAccessible);
    return true;
  }();
  (void)accessibleInstalled;
}

void KindGlyph::setGlyph(int kind, const QColor& color) {
  // Equal values return early, so repeated calls from a refreshing row cost no repaint.
  if (kind == kind_ && color == color_) return;
  kind_ = kind;
  color_ = color;
  update();
}

void KindGlyph::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QPainterSink sink(painter);
  paintKindGlyph(sink, kind_, color_, size());
}

}  // namespace qavro::graphview
