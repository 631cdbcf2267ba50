#pragma once

// Fonts of the kit's texts. Sizes are logical pixels at text scale 1; the
// window's text scale (the property kTextScaleProperty of the place or its
// nearest ancestor, else of the application; 1 without one) multiplies
// them. The family is the place's own font family (the application font
// unless a caller set one).

#include <QFont>
#include <QString>

class QWidget;
class QPainter;
class QRectF;
class QColor;

namespace qavro::ui {

inline constexpr char kTextScaleProperty[] = "qavroTextScale";

// The text scale in force at `place`.
double textScaleAt(const QWidget* place);

QFont kitFont(const QWidget* place, int pixelSize, int weight = 400);

// Draws `text` on one line in `box`, elided at the end when it does not fit.
void drawElidedLine(QPainter& painter, const QRectF& box, const QString& text, const QFont& font,
                    const QColor& color, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);

// Draws `text` wrapped to at most `maxLines` lines in the width of `box`
// (from its top), the last line elided. Returns the height used.
qreal drawWrapped(QPainter& painter, const QRectF& box, const QString& text, const QFont& font,
                  const QColor& color, int maxLines, qreal lineHeight = 0);
// The height drawWrapped() would use for `width`.
qreal wrappedHeight(const QString& text, const QFont& font, qreal width, int maxLines, qreal lineHeight = 0);

// Width of `text` on one line.
qreal textWidth(const QString& text, const QFont& font);

}  // namespace qavro::ui
