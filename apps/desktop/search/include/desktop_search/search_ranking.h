#pragma once

// The last ordering of a hit list before a screen shows it, with what only
// the application knows: how strong the kind of match is (its tier), whether
// the hit belongs to a project the user works in now (the context), and how
// recently this device opened the document.
//
// Pure functions; the list given is not changed, and the result holds
// exactly its hits (none dropped, merged or added; duplicates stay).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_index/search_hit.h"

namespace vardle {
class VaultGraph;
}

namespace qavro::search::search_ranking {

using vardle::search_index::SearchHit;
using ProjectsOf = std::function<std::set<std::string>(const std::string& objectId)>;
// Document id -> when this device last opened it (ms since the epoch).
using OpenedAt = std::map<std::string, std::int64_t>;

// 0 (exact id, title or name) to 4 (everything not named below), from the
// hit's reason alone: 1 term alias and reference, 2 title and name prefix,
// 3 word prefix in a title and the person fields email, role, team, company.
int searchTier(const SearchHit& hit);

// The hits ordered by tier, then hits in the context first (only when the
// context is not empty; `projectsOf` is not called otherwise), then, below
// tier 4, the more recently opened document first (none counts as 0), then
// their position in `hits`.
std::vector<SearchHit> rankSearchHits(const std::vector<SearchHit>& hits,
                                      const std::set<std::string>& context, const OpenedAt& openedAt,
                                      const ProjectsOf& projectsOf);

// The projects of an object in the graph: a document's summary projects;
// otherwise, for an object with exactly one head, the `projectIds` and a
// string `primaryProjectId` of its data (of its data's `scope` map when it
// has one, as terms do). No graph, no head, several heads, or data that is
// no map: none. A head whose state cannot be loaded counts as none too.
std::set<std::string> projectsOfObject(const vardle::VaultGraph* graph, const std::string& objectId);

// The context of a search: the `projectIds` and a string `primaryProjectId`
// of the acting view's document data (none: no document), plus the global
// project facets when `withFilters`.
std::set<std::string> searchContextProjects(const std::optional<vardle::Json>& openDocumentData,
                                            const std::vector<std::string>& globalProjectFilters,
                                            bool withFilters);

}  // namespace qavro::search::search_ranking
