/*
 * Appends closed diamond and hexagon outlines to a path owned by the caller, leaving what it
 * already holds in place; r is the distance from the centre to each corner.
 */
#include "desktop_graph_views/node_shapes.h"

#include <cmath>
#include <numbers>

namespace qavro::graphview {

void addDiamond(QPainterPath& path, QPointF c, double r) {
  path.moveTo(c.x(), c.y() - r);
  path.lineTo(c.x() + r, c.y());
  path.lineTo(c.x(), c.y() + r);
  path.lineTo(c.x() - r, c.y());
  path.closeSubpath();
}

// Corners lie at 30, 90, 150 degrees and so on, so one points straight up and one straight down.
void addHexagon(QPainterPath& path, QPointF c, double r) {
  for (int k = 0; k < 6; ++k) {
    const double angle = (30.0 + 60.0 * k) * std::numbers::pi / 180;
    const QPointF corner(c.x() + r * std::cos(angle), c.y() + r * std::sin(angle));
    if (k == 0)
      path.moveTo(corner);
    else
      path.lineTo(corner);
  }
  path.closeSubpath();
}

}  // namespace qavro::graphview
