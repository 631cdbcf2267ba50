/*
 * Ties each side panel to its width field and its allowed range, and reads or changes a width
 * within that range. withPanelResized() starts from what storedPanelWidth() returns, so a step
 * counts from the corrected width and not from the raw one.
 */
#include "desktop_device/panel_widths.h"

#include <algorithm>
#include <cmath>

namespace qavro::device {
namespace {

double AppPreferences::Values::*sidePanelField(SidePanel panel) {
  switch (panel) {
    case SidePanel::list:
      return &AppPreferences::Values::listWidth;
    case SidePanel::inspector:
      return &AppPreferences::Values::inspectorWidth;
    case SidePanel::second:
      break;
  }
  return &AppPreferences::Values::secondViewWidth;
}

}  // namespace

PanelRange panelRange(SidePanel panel) {
  switch (panel) {
    case SidePanel::list:
      return {200.0, 460.0};
    case SidePanel::inspector:
      return {240.0, 520.0};
    case SidePanel::second:
      break;
  }
  return {280.0, 640.0};
}

double storedPanelWidth(const AppPreferences::Values& values, SidePanel panel) {
  const double stored = values.*sidePanelField(panel);
  const PanelRange range = panelRange(panel);
  // std::clamp would let NaN through, as each comparison with it is false, so a non-finite width
  // falls back to the default.
  if (!std::isfinite(stored))
    return std::clamp(AppPreferences::Values().*sidePanelField(panel), range.low, range.high);
  return std::clamp(stored, range.low, range.high);
}

AppPreferences::Values withPanelResized(AppPreferences::Values values, SidePanel panel, double step) {
  const PanelRange range = panelRange(panel);
  // A list stored as 900 counts as 460, so a step of -20 gives 440; from 450 a step of 20 ends at
  // 460.
  const double moved = storedPanelWidth(values, panel) + (std::isfinite(step) ? step : 0.0);
  values.*sidePanelField(panel) = std::clamp(moved, range.low, range.high);
  return values;
}

}  // namespace qavro::device
