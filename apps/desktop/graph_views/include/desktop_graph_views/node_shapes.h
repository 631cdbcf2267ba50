#pragma once

// The outlines of node kinds shared by the canvases and the kind symbol:
// a diamond through the four points at distance r, and a hexagon with
// corners at distance r at 30° + k x 60° (angle 0 along +x, y downward).

#include <QPainterPath>
#include <QPointF>

namespace qavro::graphview {

void addDiamond(QPainterPath& path, QPointF center, double r);
void addHexagon(QPainterPath& path, QPointF center, double r);

}  // namespace qavro::graphview
