#pragma once

// The rules of the window frame, free of widgets: which form the toolbar's
// actions take at a width, when the sidebar collapses, the sidebar's entries,
// the overflow menu's rows, the percent text of index progress and the
// generation of the status icon. Plain values; any thread.

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace qavro::frame {

// Window width divided by the text scale; a scale below 1 counts as 1.
double effectiveWidth(int windowWidth, double textScale);

// Text (true) or icon (false) form of the toolbar's actions.
struct ToolbarForms {
  bool newNoteText = false;    // from 1050
  bool meetingText = false;    // from 1150
  bool quickOpenText = false;  // from 1150
  bool commandsText = false;   // from 1250
  friend bool operator==(const ToolbarForms&, const ToolbarForms&) = default;
};
ToolbarForms toolbarForms(double effectiveWidth);

inline constexpr int kToolbarHeight = 48;
inline constexpr int kSidebarWidth = 232;
inline constexpr int kSidebarCollapsedWidth = 58;
inline constexpr int kCollapseBelow = 700;
inline constexpr std::size_t kMaxSavedViews = 8;

// Below 700 px (raw width) the sidebar is collapsed whatever the preference.
bool sidebarCollapsed(int windowWidth, bool navCollapsed);

// "" without a fraction, else " · " and the fraction in whole percent,
// rounded down ("· 42 %" for 0.427; 0.999 is 99 %).
std::string percentText(std::optional<double> fraction);

// Counts the sidebar shows; none while the read model behind one is missing
// (the entry then shows its short title).
struct SidebarCounts {
  std::optional<int> openTasks;
  std::optional<int> conflicts;
  std::optional<int> people;
  std::optional<int> projects;
  std::optional<int> topics;
  std::optional<int> terms;
  std::optional<int> trashed;
  std::optional<int> unfiled;
};

struct SidebarEntry {
  int index = 0;           // section 0..9, 10 the inbox, 11.. saved views
  std::string label;       // translated, with its count
  std::string icon;        // kit icon name
  std::string shortTitle;  // translated
  int gapAbove = 0;        // 10 before "Personen", "Suche" and the inbox
};

// The fixed entries in screen order (0..6, 9, 7, 8, 10), then the first 8
// saved views with their names (none: "Suchansicht").
std::vector<SidebarEntry> sidebarEntries(const SidebarCounts& counts,
                                         const std::vector<std::optional<std::string>>& savedViewNames);

// The short title of the section shown in the toolbar: the fixed entry of
// `section`, "Dokumente" for anything outside 1..9.
std::string sectionTitle(int section);

struct OverflowRow {
  std::string group;  // translated
  std::string label;  // translated
  std::string commandId;
  std::string key;  // element key: the row's own or "action-<label>"
  std::string icon;
};
std::vector<OverflowRow> overflowRows();

// The status icon's look and the generation that changes exactly when the
// triple (vault open, read-only, dirty) changes; the first call answers 1.
enum class StatusIcon { noVault, readOnly, dirty, saved };
StatusIcon statusIcon(bool vaultOpen, bool readOnly, bool dirty);

class StatusIconGeneration {
 public:
  int next(bool vaultOpen, bool readOnly, bool dirty);

 private:
  std::optional<std::array<bool, 3>> key_;  // (vault open, read-only, dirty)
  int count_ = 0;
};

}  // namespace qavro::frame
