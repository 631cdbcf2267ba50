#pragma once

#include <QObject>

class QWidget;

namespace qavro::ui {

// Repaints `widget` whenever it gains or loses focus (for controls that draw
// their own focus outline). The filter is owned by the widget.
void repaintOnFocusChange(QWidget* widget);

}  // namespace qavro::ui
