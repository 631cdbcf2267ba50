/*
 * Pure functions and small tables that turn application state into what the window frame displays:
 * toolbar forms by width, sidebar entries, section titles, overflow menu rows and the status icon.
 * Sidebar entries and section titles share one fixed table whose German texts double as keys for
 * `l10n::tr`, so they are translated anew on each call. Saved views are appended behind the fixed
 * entries with indices that continue after the table's highest. Only the status icon counter keeps
 * state between calls.
 */
#include "desktop_frame/frame_rules.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "desktop_i18n/l10n.h"

namespace qavro::frame {

// Text scales below 1 count as 1, so small text never widens the result: 1200 at scale 1.5 gives
// 800, at 0.8 it stays 1200.
double effectiveWidth(int windowWidth, double textScale) { return windowWidth / std::max(1.0, textScale); }

ToolbarForms toolbarForms(double width) {
  // The bounds are inclusive and independent: a width of 1200 sets the first three flags and
  // leaves the last one off.
  return {width >= 1050, width >= 1150, width >= 1150, width >= 1250};
}

// A narrow window collapses the sidebar whatever the flag says; `navCollapsed` can collapse a wide
// one but never force a narrow one open.
bool sidebarCollapsed(int windowWidth, bool navCollapsed) {
  return windowWidth < kCollapseBelow || navCollapsed;
}

std::string percentText(std::optional<double> fraction) {
  if (!fraction) return "";
  // The small addend offsets binary rounding: 0.29 * 100 comes out just below 29 and would
  // otherwise be floored to 28. Flooring keeps 0.999 at 99, so unfinished work does not read as
  // 100.
  const int percent = static_cast<int>(std::floor(std::clamp(*fraction, 0.0, 1.0) * 100.0 + 1e-9));
  return " · " + std::to_string(percent) + " %";
}

namespace {

struct Fixed {
  // Identifies the section and is not its position: 9 is placed between 6 and 7 on screen. Code
  // below tests these values, so renumbering an entry changes group breaks, the conflicts rule and
  // titles.
  int index;
  const char* label;  // with "{0}" for the count
  const char* shortTitle;
  const char* icon;
  // Pointer to the member of `SidebarCounts` that fills "{0}"; null for entries whose label has no
  // placeholder.
  std::optional<int> SidebarCounts::*count;
};

// Screen order.
const Fixed kFixed[] = {
    {0, "Dokumente", "Dokumente", "description", nullptr},
    {1, "Aufgaben ({0})", "Aufgaben", "task_alt", &SidebarCounts::openTasks},
    {2, "Konflikte ({0})", "Konflikte", "merge_type", &SidebarCounts::conflicts},
    {3, "Personen ({0})", "Personen", "group", &SidebarCounts::people},
    {4, "Projekte ({0})", "Projekte", "folder", &SidebarCounts::projects},
    {5, "Themen ({0})", "Themen", "grid_view", &SidebarCounts::topics},
    {6, "Begriffe ({0})", "Begriffe", "menu_book", &SidebarCounts::terms},
    {9, "Graph", "Graph", "hub", nullptr},
    {7, "Suche", "Suche", "search", nullptr},
    {8, "Papierkorb ({0})", "Papierkorb", "delete", &SidebarCounts::trashed},
    {10, "Inbox ({0})", "Inbox", "move_to_inbox", &SidebarCounts::unfiled},
};

// Falls back to the short title whenever there is no number to insert, so a raw "{0}" is not
// displayed. A count of 0 still appears for tasks, as "Aufgaben (0)".
std::string fixedLabel(const Fixed& entry, const SidebarCounts& counts) {
  if (!entry.count) return l10n::tr(entry.label);
  const std::optional<int>& count = counts.*entry.count;
  // The conflicts entry drops a count of 0; a missing read model shows none.
  if (!count || (entry.index == 2 && *count == 0)) return l10n::tr(entry.shortTitle);
  return l10n::tr(entry.label, {*count});
}

}  // namespace

std::vector<SidebarEntry> sidebarEntries(const SidebarCounts& counts,
                                         const std::vector<std::optional<std::string>>& savedViewNames) {
  std::vector<SidebarEntry> entries;
  for (const Fixed& entry : kFixed) {
    // Breaks are tied to the index, so they follow an entry when the table is reordered.
    const bool groupBreak = entry.index == 3 || entry.index == 7 || entry.index == 10;
    entries.push_back({entry.index, fixedLabel(entry, counts), entry.icon, l10n::tr(entry.shortTitle),
                       groupBreak ? 10 : 0});
  }
  const std::size_t shown = std::min(savedViewNames.size(), kMaxSavedViews);
  for (std::size_t i = 0; i < shown; ++i) {
    const std::string label = savedViewNames[i] ? *savedViewNames[i] : l10n::tr("Suchansicht");
    // Saved views continue after the highest fixed index, 10: the first gets 11, the second 12. A
    // new fixed entry numbered 11 would collide with them.
    entries.push_back(
        {11 + static_cast<int>(i), label, "manage_search", l10n::tr("Gespeicherte Ansicht"), 0});
  }
  return entries;
}

// Documents, the inbox (10) and saved views (11 and up) all fall through to "Dokumente".
std::string sectionTitle(int section) {
  for (const Fixed& entry : kFixed)
    if (entry.index == section && section >= 1 && section <= 9) return l10n::tr(entry.shortTitle);
  return l10n::tr("Dokumente");
}

std::vector<OverflowRow> overflowRows() {
  struct Row {
    const char* group;
    const char* label;
    const char* command;
    const char* key;
    const char* icon;
  };
  static const Row rows[] = {
      {"Dokument", "Jetzt speichern", "document.saveNow", nullptr, "save"},
      {"Dokument", "Neu aus Typ oder Vorlage", "document.newFromTemplate", "action-new-from-template",
       "note_add"},
      {"Dokument", "Anhang hinzufügen", "attachment.add", "action-import-attachment", "attach_file"},
      {"Dokument", "Bild einfügen", "image.insert", "action-import-image", "image"},
      {"Import und Export", "Textdatei importieren", "import.text", "action-import-text", "post_add"},
      {"Import und Export", "HTML-Datei importieren", "import.html", "action-import-html", "html"},
      {"Import und Export", "Markdown- oder Word-Datei importieren", "import.document",
       "action-import-document", "description"},
      {"Import und Export", "Ordner mit Text-, HTML-, Markdown- und Word-Dateien importieren",
       "import.folder", "action-import-folder", "drive_folder_upload"},
      {"Import und Export", "HTML/Text exportieren", "export.readable", "action-export-readable", "share"},
      {"Wissensordner", "Sicherung erstellen", "vault.backup", nullptr, "archive"},
      {"Wissensordner", "Sicherung wiederherstellen", "vault.restore", nullptr, "restore"},
      {"Wissensordner", "Speicher & Verlauf", "vault.storage", "action-storage", "data_usage"},
      {"App", "Darstellung", "settings.appearance", "action-preferences", "contrast"},
  };
  std::vector<OverflowRow> result;
  for (const Row& row : rows) {
    std::string label = l10n::tr(row.label);
    // Rows without a key of their own build it from the translated label, so it varies with the
    // language. This has to happen before the label is moved from below.
    std::string key = row.key ? std::string(row.key) : "action-" + label;
    result.push_back({l10n::tr(row.group), std::move(label), row.command, std::move(key), row.icon});
  }
  return result;
}

// The order of the tests is the precedence: a closed vault hides the other two flags, and
// read-only hides dirty.
StatusIcon statusIcon(bool vaultOpen, bool readOnly, bool dirty) {
  if (!vaultOpen) return StatusIcon::noVault;
  if (readOnly) return StatusIcon::readOnly;
  return dirty ? StatusIcon::dirty : StatusIcon::saved;
}

// The number rises when any of the three inputs differs from the previous call, and repeated calls
// with equal inputs return the same one. Going back to an earlier state also yields a new number,
// and the inputs count even where the icon stays the same.
int StatusIconGeneration::next(bool vaultOpen, bool readOnly, bool dirty) {
  const std::array<bool, 3> key{vaultOpen, readOnly, dirty};
  if (key != key_) {
    key_ = key;
    ++count_;
  }
  return count_;
}

}  // namespace qavro::frame
