#pragma once

// Soft drop shadows for cards and panels, painted from a cached image.

#include <QColor>
#include <QImage>
#include <QSize>

namespace qavro::ui {

// A shadow of a rounded box of `box` with corner `radius`, blurred by
// `blur` px, in `color`. The image is larger than the box by `blur` on every
// side; draw it at the box's top-left minus (blur, blur) plus the offset.
// Its cost does not grow with the box's size beyond its corners and blur:
// the middle of a long side is one column (row) repeated.
QImage shadowImage(QSize box, int radius, int blur, const QColor& color);

// The same shadow computed pixel by pixel over the whole box (what
// shadowImage gives, to within one step of alpha).
QImage blurredShadow(QSize box, int radius, int blur, const QColor& color);

}  // namespace qavro::ui
