#pragma once

// GlobalFacetBar ("global-search-facets"): the wrapping row under the query
// field of the search section that narrows the search. In order: the
// "Projekte" and "Themen" menus (shown when the vault has a project or a
// topic), the chip "Mit Unterprojekten und -themen" ("search-filter-nested")
// and the mode button (both once a project or topic is chosen), the chip
// "Nur wörtliche Treffer" ("global-search-literal-only"), the facet menus
// "global-facet-type", "-tag", "-person" and "-task-status", the relation
// menu "global-facet-relation" (while a person is chosen), the chip
// "Archivierte einbeziehen" ("global-facet-archived"), the modified range
// ("global-facet-modified"), "Filter zurücksetzen" ("global-facets-clear",
// while a facet is set), "Suchsyntax" ("global-search-syntax-help"), the
// saved views menu ("saved-search-views") and "Ansicht speichern"
// ("save-search-view").
//
// The bar holds no search state: `present` shows the inputs it is given and
// every control hands its change to the support bundle, which runs the
// search again. Menus ask for their entries when they open, so a menu opened
// after a change lists the current values. A saved views menu entry
// "delete:<id>" deletes, any other applies.
//
// User text is shown as plain text. UI thread only.

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop_search/global_search_state.h"

namespace qavro::ui {
class EndFlowLayout;
}

namespace qavro::search_views {

// One entry of a facet, collection or saved views menu.
struct FacetEntry {
  std::string value;
  std::string label;
  friend bool operator==(const FacetEntry&, const FacetEntry&) = default;
};

// The operations of the window the bar calls. Every member must be set.
struct GlobalFacetBarSupport {
  // Toggles `value` in the facet's set, runs the search again and moves the
  // focus back to the query field.
  std::function<void(search::SearchFacet facet, const std::string& value)> toggleFacet;
  // Applies a copy of the filters with the given fields and runs again.
  std::function<void(const search::GlobalSearchFilters::Change& change)> changeFilters;
  // Drops the facets (keeps mode, literal and nesting) and runs again.
  std::function<void()> resetFacets;
  // Asks for a modified range ("Geändert im Zeitraum").
  std::function<void()> pickModifiedRange;
  std::function<void()> showSyntaxHelp;
  std::function<void()> saveView;
  std::function<void(const std::string& id)> applySavedView;
  std::function<void(const std::string& id)> deleteSavedView;
  // The entries of a facet's menu (for project and topic: the listed
  // collections with their names), asked for when it opens.
  std::function<std::vector<FacetEntry>(search::SearchFacet facet)> facetEntries;
  // The saved views of the vault (id, name), in list order.
  std::function<std::vector<FacetEntry>()> savedViews;
};

// What the bar shows at one rebuild.
struct GlobalFacetBarInputs {
  search::GlobalSearchFilters filters;
  std::size_t projects = 0;
  std::size_t topics = 0;
  bool hasPeople = false;
  bool hasTags = false;
  std::size_t savedViews = 0;
  // Whether saved views may be deleted (a writer, not read-only).
  bool writable = false;
  // Whether "Ansicht speichern" is enabled.
  bool canSave = false;
  // The face of a set modified range ("<start> – <end>").
  std::string modifiedLabel;
  friend bool operator==(const GlobalFacetBarInputs&, const GlobalFacetBarInputs&) = default;
};

// The fixed entries of the task status and relation menus.
std::vector<FacetEntry> taskStatusEntries();
std::vector<FacetEntry> personRelationEntries();
// The face of the relation menu for a person field (none: any relation).
std::string personRelationLabel(const std::optional<std::string>& field);

class GlobalFacetBar final : public QWidget {
  Q_OBJECT
 public:
  explicit GlobalFacetBar(GlobalFacetBarSupport support, QWidget* parent = nullptr);

  // Rebuilds the controls when the inputs differ from the shown ones.
  void present(const GlobalFacetBarInputs& inputs);
  const GlobalFacetBarInputs& shown() const { return shown_; }

 private:
  void rebuild();
  QWidget* facetMenu(const QString& key, const QString& label, search::SearchFacet facet,
                     std::optional<bool> enabled);
  QWidget* collectionMenu(const QString& label, search::SearchFacet facet, std::size_t count);
  QWidget* relationMenu();
  QWidget* savedViewsMenu();
  QWidget* chip(const QString& key, const QString& label, bool selected, std::function<void()> onPressed);
  QWidget* plainButton(const QString& key, const QString& label, std::function<void()> onPressed);

  GlobalFacetBarSupport support_;
  GlobalFacetBarInputs shown_;
  bool built_ = false;
  ui::EndFlowLayout* flow_ = nullptr;
};

}  // namespace qavro::search_views
