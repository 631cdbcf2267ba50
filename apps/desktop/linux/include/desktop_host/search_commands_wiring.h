#pragma once

// The global search's commands in the window, each on the operations of the
// search section's facet bar (SearchFacetsWiring):
//
//   "search.filter"          two pickers: "Suche filtern nach" (Typ, Tag,
//                            Person, "Beziehung zur Person" only while a
//                            person is chosen, Aufgabenstatus, Projekt,
//                            Thema), then "Wert ein- oder ausschalten" over
//                            the dimension's values, the chosen ones with the
//                            detail "aktiv"; the choice switches that value
//                            on or off. The relation's picker sets the person
//                            relation ("Beliebige Beziehung": any).
//   "search.filterModified"  the date range dialog "Geändert"; the choice
//                            (or clearing) becomes the modified range.
//   "search.toggleLiteral", "search.toggleArchived", "search.toggleMatchAll"
//                            invert literal-only, archived and the group mode.
//   "search.resetFilters"    drops every facet, projects and topics too, and
//                            the syntax error.
//   "search.syntaxHelp"      the syntax help dialog.
//   "search.saveView"        the save dialog of the search section.
//   "search.openView", "search.deleteView"
//                            pickers "Ansicht öffnen" and "Ansicht löschen"
//                            over the saved views (named by their single
//                            head, else "Suchansicht"); deleting asks first.
//
// Every change of the filters shows the search section and runs the
// field's text again. Cancelling a picker, or a window that went away or
// changed vaults while it was open, changes nothing.
//
// Threads: user-interface thread.

#include <string>
#include <string_view>
#include <vector>

#include "desktop_home/command_table.h"
#include "desktop_home/home_screen.h"
#include "desktop_search/global_search_state.h"
#include "desktop_search_views/global_facet_bar.h"

namespace qavro::host {

class SearchFacetsWiring;

// One picker entry: translated label, second line, value.
struct SearchPickOption {
  std::string label;
  std::string detail;
  std::string value;
  friend bool operator==(const SearchPickOption&, const SearchPickOption&) = default;
};

// The first picker's dimensions; "relation" only `withRelation`.
std::vector<SearchPickOption> searchFilterDimensions(bool withRelation);
// The facet a dimension of the first picker switches; none for "relation"
// and unknown values.
std::optional<search::SearchFacet> searchFacetOf(std::string_view dimension);
// The second picker's entries: `entries` in order, detail "aktiv" for the
// values in `active`.
std::vector<SearchPickOption> searchFacetValues(const std::vector<search_views::FacetEntry>& entries,
                                                const search::OrderedIds& active);
// The saved views' picker entries: the name, "Suchansicht" without one.
std::vector<SearchPickOption> savedViewOptions(const std::vector<search_views::FacetEntry>& views);

// Registers the rows above on `facets`' operations.
std::vector<home::CommandTable::Registration> registerSearchCommands(home::HomeScreen& screen,
                                                                     home::CommandTable& table,
                                                                     SearchFacetsWiring& facets);

}  // namespace qavro::host
