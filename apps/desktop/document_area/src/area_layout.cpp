/*
 * Turns the area's width, its open flags and the dragged or preferred panel widths into one
 * layout, without touching a widget, and decides whether a built editor may be kept.
 */
#include "desktop_document_area/area_layout.h"

#include <algorithm>

namespace qavro::document_area {
namespace {

double panelWidth(std::optional<double> drag, double preference, double limit) {
  // With a limit of 300, a drag of 420 gives 300.
  return std::clamp(drag.value_or(preference), 0.0, limit);
}

}  // namespace

AreaLayout decideLayout(const AreaInputs& in) {
  AreaLayout out;
  out.narrow = in.width < kNarrowBelow;
  out.showList = !in.inspectorOpen && (!out.narrow || !in.documentOpen || in.narrowShowsList);
  // Zero as the floor keeps the clamp range in panelWidth valid.
  const double limit = std::max(0.0, kPanelShare * in.width);
  out.listWidth = panelWidth(in.listDrag, in.listPreference, limit);
  out.secondWidth = panelWidth(in.secondDrag, in.secondPreference, limit);
  out.inspectorWidth = panelWidth(in.inspectorDrag, in.inspectorPreference, limit);
  out.middle = out.narrow && in.inspectorOpen ? Middle::inspector : Middle::editor;
  out.showSecond = !out.narrow && in.secondOpen;
  out.showInspector = !out.narrow && in.inspectorOpen;
  return out;
}

bool takeEditorReuse(const home::Refresh& refresh, bool documentSectionShown) {
  if (refresh.reuseEditor) return true;
  return !documentSectionShown;
}

}  // namespace qavro::document_area
