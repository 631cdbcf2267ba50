/*
 * Orders search hits and works out the projects that influence the order. A hit's reason gives its
 * tier, projects shared with the search context come next, then recent opening, then the incoming
 * position. The context is built from the open document and, on request, the global filters, and
 * projectsOfObject reads an object's projects from the vault graph.
 */
#include "desktop_search/search_ranking.h"

#include <algorithm>
#include <numeric>
#include <string_view>

#include "vardle_storage/graph/vault_graph.h"

namespace qavro::search::search_ranking {
namespace {

struct ReasonTier {
  std::string_view reason;
  int tier;
};

constexpr ReasonTier kReasonTiers[] = {
    {"id_exact", 0},       {"title_exact", 0},  {"name_exact", 0},  {"term_alias", 1},
    {"term_reference", 1}, {"title_prefix", 2}, {"name_prefix", 2}, {"title_word_prefix", 3},
    {"person_email", 3},   {"person_role", 3},  {"person_team", 3}, {"person_company", 3},
};

constexpr int kWeakestTier = 4;

// `projectIds` (a missing or other list counts as empty) and a string
// `primaryProjectId` of a data map.
void addProjectsOf(const vardle::Json& data, std::set<std::string>& into) {
  if (!data.isObject()) return;
  const vardle::Json& ids = data["projectIds"];
  if (ids.isArray())
    for (const vardle::Json& id : ids.asArray())
      if (id.isString()) into.insert(id.asString());
  const vardle::Json& primary = data["primaryProjectId"];
  if (primary.isString()) into.insert(primary.asString());
}

}  // namespace

// Lower tiers rank first. A reason missing from the table gets tier 4, behind all listed ones.
int searchTier(const SearchHit& hit) {
  for (const ReasonTier& entry : kReasonTiers)
    if (entry.reason == hit.reason) return entry.tier;
  return kWeakestTier;
}

std::vector<SearchHit> rankSearchHits(const std::vector<SearchHit>& hits,
                                      const std::set<std::string>& context, const OpenedAt& openedAt,
                                      const ProjectsOf& projectsOf) {
  // Sorting these small keys leaves the hits untouched until the final copy by position.
  struct Keyed {
    int tier;
    bool inContext;
    std::int64_t opened;
    std::size_t position;
  };
  std::vector<Keyed> keys;
  keys.reserve(hits.size());
  for (std::size_t position = 0; position < hits.size(); ++position) {
    const SearchHit& hit = hits[position];
    bool inContext = false;
    if (!context.empty() && projectsOf) {
      for (const std::string& project : projectsOf(hit.documentId))
        if (context.contains(project)) {
          inContext = true;
          break;
        }
    }
    auto opened = openedAt.find(hit.documentId);
    keys.push_back({searchTier(hit), inContext, opened == openedAt.end() ? 0 : opened->second, position});
  }
  // Recency counts only below tier 4, so the weakest hits keep their incoming order within each
  // context group. Two title_prefix hits outside the context, opened at 0 and 50, come out with
  // the 50 first. Positions are unique, so the unstable std::sort still gives one fixed order.
  std::sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
    if (a.tier != b.tier) return a.tier < b.tier;
    if (a.inContext != b.inContext) return a.inContext;
    if (a.tier < kWeakestTier && a.opened != b.opened) return a.opened > b.opened;
    return a.position < b.position;
  });
  std::vector<SearchHit> ranked;
  ranked.reserve(hits.size());
  for (const Keyed& key : keys)
    ranked.push_back(hits[key.position]);
  return ranked;
}

std::set<std::string> projectsOfObject(const vardle::VaultGraph* graph, const std::string& objectId) {
  std::set<std::string> projects;
  if (!graph) return projects;
  // Documents take their projects from the summary, without loading a revision state.
  if (const std::optional<vardle::ObjectSummary> summary = graph->summary(objectId);
      summary && summary->kind == "document") {
    projects.insert(summary->projects.begin(), summary->projects.end());
    return projects;
  }
  const std::vector<vardle::RevisionStatePtr> heads = graph->heads(objectId);
  // With no head or several competing heads there is no single state to read, so the result stays
  // empty.
  if (heads.size() != 1) return projects;
  vardle::Json state;
  try {
    state = heads.front()->state();
  } catch (const std::exception&) {
    return projects;
  }
  if (!state.isObject()) return projects;
  const vardle::Json& data = state["data"];
  if (!data.isObject()) return projects;
  const vardle::Json& scope = data["scope"];
  // An object-valued scope replaces the data map entirely: project fields beside it are then
  // ignored.
  addProjectsOf(scope.isObject() ? scope : data, projects);
  return projects;
}

std::set<std::string> searchContextProjects(const std::optional<vardle::Json>& openDocumentData,
                                            const std::vector<std::string>& globalProjectFilters,
                                            bool withFilters) {
  std::set<std::string> context;
  if (openDocumentData) addProjectsOf(*openDocumentData, context);
  if (withFilters) context.insert(globalProjectFilters.begin(), globalProjectFilters.end());
  return context;
}

}  // namespace qavro::search::search_ranking
