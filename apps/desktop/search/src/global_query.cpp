/*
 * Turns what the user typed and the chosen facets into one query tree, and supplies the lookups
 * around that: name resolution, the list of document types and the messages for syntax errors. The
 * tree is a root group of mode `all`, to which text, collections, the remaining facets and the
 * view's own filters are appended in a fixed order. Facets that are not set add no node, so blank
 * text without facets yields a root with no children. The functions keep no state; the resolver
 * and the entity structure come from the caller.
 */
#include "desktop_search/global_query.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "desktop_i18n/l10n.h"
#include "desktop_structure/structure_lookups.h"
#include "vardle_domain/text_case.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"

namespace qavro::search::global_query {
namespace {

using vardle::Json;
using vardle::JsonArray;
using vardle::search_query::QueryFilter;
using vardle::search_query::QueryNode;
using vardle::search_query::QueryText;

// Keeps the order given, so callers pass sorted lists; they also check for emptiness first, so no
// `in` filter over an empty list is built.
Json textArray(const std::vector<std::string>& values) {
  JsonArray array;
  for (const std::string& value : values)
    array.push_back(Json(value));
  return Json(std::move(array));
}

QueryNode filterNode(std::string field, std::string op, Json value) {
  return QueryNode(QueryFilter{std::move(field), std::move(op), std::move(value)});
}

// Compares UTF-16 code units, which differs from the byte order of `std::string`: U+1F600 starts
// with unit D83D and sorts before U+FF01, while its UTF-8 bytes (F0 against EF) sort after.
std::vector<std::string> ascending(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end(),
            [](const std::string& a, const std::string& b) { return vardle::utf16::less(a, b); });
  return ids;
}

// The text's nodes, every text node expanded unless literal.
void addTextNodes(std::string_view text, bool literalOnly, const NameResolver& resolve,
                  std::vector<QueryNode>& into) {
  if (text.empty()) return;
  // Plain text becomes a single node holding the whole string, without calling the parser or
  // `resolve`.
  if (!vardle::search_syntax::usesSearchSyntax(text)) {
    into.push_back(QueryNode(QueryText{std::string(text), !literalOnly}));
    return;
  }
  // The parsed children join the caller's list directly, so they are combined by the root's `all`.
  for (const QueryNode& node : vardle::search_syntax::parseSearchSyntax(text, resolve).children) {
    if (const QueryText* typed = node.text()) {
      into.push_back(QueryNode(QueryText{typed->text, !literalOnly}));
    } else {
      into.push_back(node);
    }
  }
}

// The `any` group of an id's whole subtree: its projects, then its topics.
QueryNode subtreeGroup(const std::string& id, const state::read_models::EntityStructure& structure) {
  std::vector<std::string> projects;
  std::vector<std::string> topics;
  for (const std::string& member : document_structure::subtreeOf(id, structure.forest)) {
    // A member whose kind is unknown counts as a topic. With p1 a project and t1 a topic below it,
    // p1 gives `projectId in [p1]` or `topicId in [t1]`.
    auto kind = structure.kinds.find(member);
    (kind != structure.kinds.end() && kind->second == "project" ? projects : topics).push_back(member);
  }
  QueryGroup group{.mode = vardle::search_query::SearchGroupMode::any, .children = {}};
  if (!projects.empty())
    group.children.push_back(filterNode("projectId", "in", textArray(ascending(projects))));
  if (!topics.empty()) group.children.push_back(filterNode("topicId", "in", textArray(ascending(topics))));
  return QueryNode(std::move(group));
}

void addCollectionGroup(const GlobalSearchFilters& filters,
                        const state::read_models::EntityStructure& structure, std::vector<QueryNode>& into) {
  if (filters.projects().empty() && filters.topics().empty()) return;
  QueryGroup group{.mode = filters.mode(), .children = {}};
  // The filter mode joins the chosen ids, not the members of their subtrees. With nesting and mode
  // `all`, choosing p1 and p2 asks for a match in each of the two subtrees, where any member of a
  // subtree will do.
  for (const auto& [field, ids] : {std::pair{"projectId", filters.projects().ascending()},
                                   std::pair{"topicId", filters.topics().ascending()}})
    for (const std::string& id : ids)
      group.children.push_back(filters.nested() ? subtreeGroup(id, structure)
                                                : filterNode(field, "eq", Json(id)));
  into.push_back(QueryNode(std::move(group)));
}

}  // namespace

// Zero padding gives 2024-03-07 for 7 March 2024, so for four-digit years text order equals date
// order.
std::string dayText(const std::chrono::year_month_day& day) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

QueryGroup globalQueryTree(std::string_view text, const GlobalSearchFilters& filters,
                           const NameResolver& resolve,
                           const state::read_models::EntityStructure& structure) {
  QueryGroup root{.mode = vardle::search_query::SearchGroupMode::all, .children = {}};
  std::vector<QueryNode>& nodes = root.children;
  addTextNodes(vardle::text::trimmed(text), filters.literalOnly(), resolve, nodes);
  addCollectionGroup(filters, structure, nodes);
  if (!filters.types().empty())
    nodes.push_back(filterNode("documentType", "in", textArray(filters.types().ascending())));
  if (!filters.tags().empty())
    nodes.push_back(filterNode("tag", "in", textArray(filters.tags().ascending())));
  if (!filters.persons().empty())
    nodes.push_back(filterNode(filters.personField().value_or(kAnyPersonField), "in",
                               textArray(filters.persons().ascending())));
  if (const auto& range = filters.modifiedRange())
    nodes.push_back(
        filterNode("modified", "between", textArray({dayText(range->start), dayText(range->end)})));
  if (!filters.taskStatuses().empty())
    nodes.push_back(filterNode("task", "contains",
                               Json::object({{"status", textArray(filters.taskStatuses().ascending())}})));
  if (filters.includeArchived()) nodes.push_back(filterNode("includeArchived", "eq", Json(true)));
  for (const QueryNode& node : filters.viewFilters())
    nodes.push_back(node);
  return root;
}

// Matches are collected as a set of ids, so a candidate listed twice, or matching by both label
// and id, counts once. Two ids labelled "Alpha" and "alpha" make "ALPHA" ambiguous and give none,
// as does a name without a match.
std::optional<std::string> resolveName(std::string_view name, const std::vector<NameCandidate>& candidates) {
  const std::string key = vardle::text::lowerCase(vardle::text::trimmed(name));
  std::set<std::string> matching;
  for (const NameCandidate& candidate : candidates)
    if (vardle::text::lowerCase(candidate.label) == key || vardle::text::lowerCase(candidate.id) == key)
      matching.insert(candidate.id);
  if (matching.size() != 1) return std::nullopt;
  return *matching.begin();
}

// Built-in types come first, then custom ones in their given order without repeats: "meeting",
// "x", "x" adds only "x".
std::vector<std::string> documentTypeIds(const std::vector<std::string>& customTypeIds) {
  std::vector<std::string> ids{"note", "knowledge", "meeting", "decision"};
  for (const std::string& id : customTypeIds)
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  return ids;
}

std::string syntaxErrorText(const SearchSyntaxError& error) {
  const std::string& code = error.code();
  if (code == "unterminated_quote") return l10n::tr("Anführungszeichen nicht geschlossen", {error.value()});
  if (code == "empty_value") return l10n::tr("Nach „{0}:“ fehlt ein Wert", {error.value()});
  if (code == "unknown_name") return l10n::tr("Unbekannt oder nicht eindeutig: „{0}“", {error.value()});
  if (code == "bad_date") return l10n::tr("Kein gültiges Datum (JJJJ-MM-TT): „{0}“", {error.value()});
  if (code == "bad_status")
    return l10n::tr("Unbekannter Status: „{0}“ (offen, in_arbeit, blockiert, erledigt, abgebrochen)",
                    {error.value()});
  // Any code not matched above ends here, so a new error code needs its own branch before this
  // line.
  return l10n::tr("Ungültiger Bereich: „{0}“", {error.value()});
}

}  // namespace qavro::search::global_query
