#pragma once

// The stored widths of the window's three side panels and the steps the
// panel-width commands take: each width stays within its panel's range
// (document list 200 to 460, inspector 240 to 520, second view 280 to 640).
// A stored value outside its range (a hand-edited file: 1e9, negative, not
// a number) counts as the nearest end, or the default when not finite.
//
// Threads: any; plain values.

#include "desktop_device/app_preferences.h"

namespace qavro::device {

enum class SidePanel { list, inspector, second };

struct PanelRange {
  double low;
  double high;
};

PanelRange panelRange(SidePanel panel);
double storedPanelWidth(const AppPreferences::Values& values, SidePanel panel);
// `values` with the panel's width moved by `step` and clamped to its range.
AppPreferences::Values withPanelResized(AppPreferences::Values values, SidePanel panel, double step);

}  // namespace qavro::device
