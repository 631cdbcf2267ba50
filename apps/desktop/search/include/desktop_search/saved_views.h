#pragma once

// Saved search views as the global search keeps them: the vault object a
// saved view is written as, its deletion, reading a view that may come from
// another replica, the name the save dialog accepts, and the way back from a
// stored query tree to the facets of `GlobalSearchFilters` (the inverse of
// `global_query::globalQueryTree` for facets without nesting).
//
// Saved views are untrusted data: `readSavedView` refuses a `data` that is
// not an object, a name that is not text, task statuses that are not texts
// and a query that does not compile, each as vardle::FormatError, before any
// state changes.
//
// Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_search/global_search_state.h"
#include "vardle_domain/json.h"
#include "vardle_index/saved_search_view.h"

namespace qavro::search::saved_views {

using vardle::search_query::QueryGroup;
using vardle::search_query::SavedSearchView;

inline constexpr const char* kSavedViewKind = "saved_view";
inline constexpr const char* kCreateOperation = "create_saved_view";
inline constexpr const char* kDeleteOperation = "delete_saved_view";
// The longest name, in UTF-16 code units, and the longest search text a
// view is saved for.
inline constexpr std::size_t kMaxNameLength = 120;
inline constexpr std::size_t kMaxTextLength = 256;

// Status line texts (German source texts).
inline constexpr char kPublishFailed[] = "Suchansicht konnte nicht veröffentlicht oder aktualisiert werden.";
inline constexpr char kDeleteFailed[] = "Suchansicht konnte nicht gelöscht oder aktualisiert werden.";
// The commit landed, the reload or the packing request after it failed.
inline constexpr char kSavedNotShown[] = "Suchansicht gespeichert; Ansicht konnte nicht aktualisiert werden.";
inline constexpr char kDeletedNotShown[] = "Suchansicht gelöscht; Ansicht konnte nicht aktualisiert werden.";
inline constexpr char kConflictOrMissing[] = "Suchansicht hat einen Konflikt oder fehlt.";
inline constexpr char kUnknownCollection[] =
    "Suchansicht verweist auf ein nicht verfügbares Projekt oder Thema.";
inline constexpr char kUnsupported[] = "Diese Suchansicht verwendet noch nicht unterstützte Filter.";
inline constexpr char kNotStorable[] = "Diese Bedingungen lassen sich nicht als Ansicht speichern.";

// The name the dialog accepts: `typed` trimmed, when it is 1 to 120 code
// units long and holds no line break; none otherwise.
std::optional<std::string> acceptedName(std::string_view typed);

// The view of `name` over `query`, sorted by relevance, with the columns
// title, reason and excerpt.
SavedSearchView newSavedView(std::string name, QueryGroup query);

// The envelope of a new saved view object `id` written at `now` (ISO 8601).
vardle::Json savedViewObject(const std::string& id, const SavedSearchView& view, const std::string& now);

// A copy of the head state `state` deleted at `now`.
vardle::Json deletedViewState(const vardle::Json& state, const std::string& now);

// Whether `state` is a live saved view: kind "saved_view", no deletion.
bool isLiveSavedView(const vardle::Json& state);

// The view held by `data`. FormatError: "Saved view data must be an
// object", "Saved view name must be text", "Saved view task statuses must be
// text", and the failures of SavedSearchView::fromVaultData.
SavedSearchView readSavedView(const vardle::Json& data);

// The facets a stored tree gives back: every known child of the root sets
// its facet, everything else stays a leftover condition.
struct RestoredFacets {
  GlobalSearchFilters::Change fields;
  std::vector<vardle::search_query::QueryNode> leftovers;
};
RestoredFacets restoreFacets(const QueryGroup& root);

// The filters `root` restores to (nesting off), or none when it names a
// project or topic that is not among `projects` or `topics`.
std::optional<GlobalSearchFilters> restoredFilters(const QueryGroup& root,
                                                   const std::vector<std::string>& projects,
                                                   const std::vector<std::string>& topics);

}  // namespace qavro::search::saved_views
