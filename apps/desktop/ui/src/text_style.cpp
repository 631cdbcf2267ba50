#include "desktop_ui/text_style.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "kept_answers.h"

namespace qavro::ui {

namespace {

// The place's font, its resolve mask, the pixel size and the weight.
using KitFontKey = kept::Key<QFont, uint, int, int>;
// The text, its font, the width, the most lines and the line step.
using WrappedHeightKey = kept::Key<QString, QFont, qreal, int, qreal>;

}  // namespace

double textScaleAt(const QWidget* place) {
  QVariant scale;
  // The scale is a dynamic property: a widget without it is passed over
  // without looking its name up among its class's declared properties.
  for (const QWidget* at = place; at != nullptr && !scale.isValid(); at = at->parentWidget())
    if (at->dynamicPropertyNames().contains(kTextScaleProperty)) scale = at->property(kTextScaleProperty);
  if (!scale.isValid() && qApp) scale = qApp->property(kTextScaleProperty);
  const double value = scale.isValid() ? scale.toDouble() : 1.0;
  return std::isfinite(value) && value > 0 ? value : 1.0;
}

QFont kitFont(const QWidget* place, int pixelSize, int weight) {
  const QFont base = place != nullptr ? place->font() : QFont();
  const int scaled = std::max(1, static_cast<int>(std::lround(pixelSize * textScaleAt(place))));
  // The same font object for the same request keeps its loaded font engine.
  static kept::Answers<KitFontKey, QFont> fonts;
  return fonts.get(KitFontKey{{base, static_cast<uint>(base.resolveMask()), scaled, weight}}, [&] {
    QFont font = base;
    font.setPixelSize(scaled);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
  });
}

void drawElidedLine(QPainter& painter, const QRectF& box, const QString& text, const QFont& font,
                    const QColor& color, Qt::Alignment alignment) {
  const QFontMetricsF metrics(font);
  const QString shown = metrics.elidedText(text, Qt::ElideRight, box.width());
  painter.setFont(font);
  painter.setPen(color);
  painter.drawText(box, static_cast<int>(alignment | Qt::TextSingleLine), shown);
}

namespace {

// Lays `text` out in `width`, at most `maxLines` lines; the last one holds the
// rest of the text, elided. Calls `line(text, y)` for each line.
template <typename LineFn>
qreal layOut(const QString& text, const QFont& font, qreal width, int maxLines, qreal lineHeight,
             LineFn&& line) {
  const QFontMetricsF metrics(font);
  const qreal step = lineHeight > 0 ? std::ceil(lineHeight) : metrics.height();
  QTextLayout layout(text, font);
  layout.beginLayout();
  qreal y = 0;
  int lines = 0;
  for (;;) {
    QTextLine textLine = layout.createLine();
    if (!textLine.isValid()) break;
    textLine.setLineWidth(width);
    ++lines;
    if (lines == maxLines) {
      line(metrics.elidedText(text.mid(textLine.textStart()).simplified(), Qt::ElideRight, width), y);
      y += step;
      break;
    }
    line(text.mid(textLine.textStart(), textLine.textLength()).trimmed(), y);
    y += step;
  }
  layout.endLayout();
  return lines == 0 ? step : y;
}

// The height of `text` wrapped in `width`, at most `maxLines` lines (none:
// all) of `step` each.
qreal wrappedLinesHeight(const QString& text, const QFont& font, qreal width, int maxLines, qreal step) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  int lines = 0;
  qreal height = 0;
  while (maxLines <= 0 || lines < maxLines) {
    QTextLine textLine = layout.createLine();
    if (!textLine.isValid()) break;
    textLine.setLineWidth(width);
    ++lines;
    height += step;
  }
  layout.endLayout();
  return lines == 0 ? step : height;
}

}  // namespace

qreal drawWrapped(QPainter& painter, const QRectF& box, const QString& text, const QFont& font,
                  const QColor& color, int maxLines, qreal lineHeight) {
  painter.setFont(font);
  painter.setPen(color);
  const QFontMetricsF metrics(font);
  const qreal step = lineHeight > 0 ? std::ceil(lineHeight) : metrics.height();
  return layOut(text, font, box.width(), maxLines, lineHeight, [&](const QString& lineText, qreal y) {
    painter.drawText(QRectF(box.left(), box.top() + y, box.width(), step),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, lineText);
  });
}

qreal wrappedHeight(const QString& text, const QFont& font, qreal width, int maxLines, qreal lineHeight) {
  // Only the number of lines counts: no line is cut or elided, and a single
  // line is one step whatever it holds.
  const qreal step = lineHeight > 0 ? std::ceil(lineHeight) : QFontMetricsF(font).height();
  if (maxLines == 1) return step;
  static kept::Answers<WrappedHeightKey, qreal> heights;
  return heights.get(WrappedHeightKey{{text, font, width, maxLines, step}},
                     [&] { return wrappedLinesHeight(text, font, width, maxLines, step); });
}

qreal textWidth(const QString& text, const QFont& font) {
  return QFontMetricsF(font).horizontalAdvance(text);
}

}  // namespace qavro::ui
