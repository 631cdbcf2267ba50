#pragma once

// The document area's layout decision, taken anew at every layout pass from
// the width the area receives, and the editor-reuse decision taken once per
// build of the main editor column. Plain functions, no state.
//
// Layout: narrow below 760 px (760 itself is wide). The list is shown unless
// the inspector is open, and in the narrow layout only while no document is
// open or the user asked for it. Each panel width is the width of the last
// drag of its handle, else the stored preference, clamped to 0 … 0.45 × w on
// its own. The narrow layout shows neither the second view nor the inspector
// beside the editor: an open inspector takes the editor's place instead.

#include <optional>

#include "desktop_home/rebuild_requests.h"

namespace qavro::document_area {

inline constexpr double kNarrowBelow = 760;
inline constexpr double kPanelShare = 0.45;

// A side panel's handle limits and stored default.
struct PanelLimits {
  double minimum;
  double maximum;
  double preferred;
};
inline constexpr PanelLimits kListLimits{200, 460, 274};
inline constexpr PanelLimits kInspectorLimits{240, 520, 292};
inline constexpr PanelLimits kSecondLimits{280, 640, 360};

struct AreaInputs {
  double width = 0;
  bool inspectorOpen = false;
  bool narrowShowsList = false;
  bool documentOpen = false;  // a main document session exists
  bool secondOpen = false;    // a second document is named
  // The width of the last drag of each handle (wins over the preference).
  std::optional<double> listDrag = std::nullopt;
  std::optional<double> inspectorDrag = std::nullopt;
  std::optional<double> secondDrag = std::nullopt;
  // The stored preferences.
  double listPreference = kListLimits.preferred;
  double inspectorPreference = kInspectorLimits.preferred;
  double secondPreference = kSecondLimits.preferred;
};

enum class Middle { editor, inspector };

struct AreaLayout {
  bool narrow = false;
  bool showList = false;
  double listWidth = 0;  // the clamped width, also while hidden
  Middle middle = Middle::editor;
  bool showSecond = false;  // beside the editor, wide layout only
  double secondWidth = 0;
  bool showInspector = false;  // beside the editor, wide layout only
  double inspectorWidth = 0;
  friend bool operator==(const AreaLayout&, const AreaLayout&) = default;
};

AreaLayout decideLayout(const AreaInputs& inputs);

// Whether the main pane may keep the editor subtree it built last time:
// true after status-only requests alone, else true only while another
// section covers the area.
bool takeEditorReuse(const home::Refresh& refresh, bool documentSectionShown);

}  // namespace qavro::document_area
