/*
 * Plans the merge of one project or topic into another as a list of writes, and stores nothing
 * itself. Documents, children and terms are each rewritten to point at the target, while what they
 * held before is collected for undoing. The source is then marked deleted, and a redirect carrying
 * the undo data closes the list. One `Merge` value passes through the steps, gathering the writes
 * and giving them a single timestamp. Bad input throws, so no partial plan is returned.
 */
#include "vardle_storage/people/entity_merge.h"

#include <algorithm>
#include <optional>

#include "vardle_domain/errors.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/graph/entity_structure.h"
#include "vardle_storage/vault_messages.h"

namespace vardle::entity_merge {
namespace {

using merges::withMembers;

bool isEntityKind(std::string_view kind) { return kind == "project" || kind == "topic"; }

// What every step needs to know about the merge.
struct Merge {
  std::string sourceId;
  std::string targetId;
  std::string targetKind;
  std::string at;
  // Grows in planning order: documents, children, terms, the source, the redirect.
  std::vector<MergeWrite> writes;
};

// Anything that is not a list holds nothing, and items that are not strings are skipped.
bool holds(const Json& list, std::string_view id) {
  return list.isArray() && std::any_of(list.asArray().begin(), list.asArray().end(), [&](const Json& item) {
           return item.isString() && item.asString() == id;
         });
}

// The ids without the source, each once, with the target when `addTarget`,
// sorted by code units.
Json replacedIds(const Json& list, const Merge& merge, bool addTarget) {
  std::vector<std::string> ids;
  if (list.isArray()) {
    for (const Json& item : list.asArray()) {
      const std::string& id = item.asString();
      // Dropping the source and repeats together means a list that already names the target does
      // not gain it twice: [s, t, a] with source s and target t becomes [a, t].
      if (id != merge.sourceId && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
  }
  if (addTarget && std::find(ids.begin(), ids.end(), merge.targetId) == ids.end())
    ids.push_back(merge.targetId);
  std::sort(ids.begin(), ids.end(),
            [](const std::string& a, const std::string& b) { return utf16::less(a, b); });
  JsonArray out;
  for (std::string& id : ids)
    out.emplace_back(std::move(id));
  return Json(std::move(out));
}

// Moves a document's filing from the source to the target, in the list that fits the target's
// kind. Merging project s into topic t turns projects [p, s] into [p], topics [] into [t], and a
// primary project s into p.
void planDocument(const HeadState& document, Merge& merge, JsonArray& undo) {
  const Json& data = document.state["data"];
  const Json& projectIds = data["projectIds"];
  const Json& topicIds = data["topicIds"];
  // Thrown before this document is recorded; it ends the whole plan, even if earlier documents
  // were fine.
  if (!projectIds.isArray() || !topicIds.isArray()) throw TypeError(vault_messages::kFilingNotAList);
  const bool primaryWasSource = data["primaryProjectId"] == Json(merge.sourceId);
  // The primary project is tested separately, so a document that names the source only there is
  // still rewritten. Others get neither a write nor an undo entry.
  if (!holds(projectIds, merge.sourceId) && !holds(topicIds, merge.sourceId) && !primaryWasSource) return;

  // Keeps the filing as it was, taken before the new lists are built.
  undo.push_back(Json::object({{"id", document.state["id"]},
                               {"projectIds", projectIds},
                               {"topicIds", topicIds},
                               {"primaryProjectId", data["primaryProjectId"]}}));
  const bool toProject = merge.targetKind == "project";
  Json newProjects = replacedIds(projectIds, merge, toProject);
  Json newTopics = replacedIds(topicIds, merge, !toProject);
  Json primary = data["primaryProjectId"];
  if (primaryWasSource) {
    // A topic cannot be the primary project, so the first remaining project in sorted order takes
    // over, or an empty value if none is left. This reads `newProjects` and so must come before it
    // is moved away below.
    primary = toProject ? Json(merge.targetId) : newProjects.asArray().empty() ? Json() : newProjects[0];
  }
  Json newData = withMembers(data, {{"projectIds", std::move(newProjects)},
                                    {"topicIds", std::move(newTopics)},
                                    {"primaryProjectId", primary}});
  // The write carries the hash of the revision it was planned from.
  merge.writes.emplace_back(
      withMembers(document.state, {{"data", std::move(newData)}, {"updatedAt", Json(merge.at)}}),
      std::vector<std::string>{document.revisionHash});
}

// Where a child that is the target itself goes: the source's own parent, of
// the kind the caller read from that parent.
struct Parent {
  std::optional<std::string> id;
  std::optional<std::string> kind;
};

Parent parentOfSource(const Json& source, std::string_view sourceParentKind) {
  Parent parent{entity_structure::entityParentOf(source), std::nullopt};
  if (!parent.id) return parent;
  // Checked only when the source has a parent; for a source without one, the kind passed in is
  // ignored.
  if (!isEntityKind(sourceParentKind)) throw FormatError(vault_messages::kNotAnEntity);
  parent.kind = std::string(sourceParentKind);
  return parent;
}

// Moves the child without checking that it sits under the source; the caller has to pass the right
// ones.
void planChild(const HeadState& child, const Json& source, std::string_view sourceParentKind, Merge& merge,
               JsonArray& undo) {
  const std::optional<std::string> before = entity_structure::entityParentOf(child.state);
  undo.push_back(Json::object({{"id", child.state["id"]}, {"parentId", before ? Json(*before) : Json()}}));
  Parent parent{merge.targetId, merge.targetKind};
  // Without this a target lying under the source would become its own parent. If s lies under p
  // and holds t and u, merging s into t puts t under p and u under t.
  if (child.state["id"] == Json(merge.targetId)) parent = parentOfSource(source, sourceParentKind);
  Json moved = entity_structure::withEntityStructure(child.state, parent.id, parent.kind, true);
  moved.mutableObject().set("updatedAt", Json(merge.at));
  merge.writes.emplace_back(std::move(moved), std::vector<std::string>{child.revisionHash});
}

// The scope with both lists rewritten when either names the source.
std::optional<Json> rescoped(const Json& scope, const Merge& merge) {
  // An empty result means nothing to change, which lets the caller leave untouched terms alone.
  if (!scope.isObject()) return std::nullopt;
  const Json& projectIds = scope["projectIds"];
  const Json& topicIds = scope["topicIds"];
  if (!holds(projectIds, merge.sourceId) && !holds(topicIds, merge.sourceId)) return std::nullopt;
  const bool toProject = merge.targetKind == "project";
  return withMembers(scope, {{"projectIds", replacedIds(projectIds, merge, toProject)},
                             {"topicIds", replacedIds(topicIds, merge, !toProject)}});
}

void planTerm(const HeadState& term, Merge& merge, JsonArray& undo) {
  Json data = term.state["data"];
  bool changed = false;
  // A term can name the source in its own scope and in the scope of each alias, so both levels are
  // rewritten and one `changed` flag covers them.
  if (std::optional<Json> scope = rescoped(data["scope"], merge)) {
    data.mutableObject().set("scope", std::move(*scope));
    changed = true;
  }
  if (const Json& aliases = data["aliases"]; aliases.isArray()) {
    // Edits a copy, so that `aliases`, which refers into `data`, stays valid until the list is
    // replaced as a whole.
    JsonArray newAliases = aliases.asArray();
    for (Json& alias : newAliases) {
      if (!alias.isObject()) continue;
      if (std::optional<Json> scope = rescoped(alias["scope"], merge)) {
        alias.mutableObject().set("scope", std::move(*scope));
        changed = true;
      }
    }
    if (changed) data.mutableObject().set("aliases", Json(std::move(newAliases)));
  }
  if (!changed) return;
  // Only the id is kept for undoing a term, unlike documents, whose former lists are stored.
  undo.push_back(term.state["id"]);
  merge.writes.emplace_back(
      withMembers(term.state, {{"data", std::move(data)}, {"updatedAt", Json(merge.at)}}),
      std::vector<std::string>{term.revisionHash});
}

}  // namespace

std::vector<MergeWrite> planEntityMerge(worker::Instant now, const std::vector<HeadState>& children,
                                        const std::vector<HeadState>& documents, const HeadState& source,
                                        std::string_view sourceParentKind, std::string_view targetId,
                                        std::string_view targetKind, const std::vector<HeadState>& terms,
                                        const IdSource& newId) {
  const Json& sourceId = source.state["id"];
  // Refused before anything is planned, since the same entry would otherwise be both the target of
  // the moves and marked deleted.
  if (sourceId == Json(targetId)) throw FormatError(vault_messages::kEntryMergedIntoItself);
  const Json& sourceKind = source.state["kind"];
  // Source and target may differ in kind, as long as each is a project or a topic.
  if (!sourceKind.isString() || !isEntityKind(sourceKind.asString()) || !isEntityKind(targetKind))
    throw FormatError(vault_messages::kNotAnEntity);

  Merge merge{
      sourceId.asString(), std::string(targetId), std::string(targetKind), iso8601::writeUtc(now), {}};
  JsonArray documentUndo, childUndo, termUndo;
  for (const HeadState& document : documents)
    planDocument(document, merge, documentUndo);
  for (const HeadState& child : children)
    planChild(child, source.state, sourceParentKind, merge, childUndo);
  for (const HeadState& term : terms)
    planTerm(term, merge, termUndo);

  // The source is not erased: it keeps its content and gains `deletedAt`, with the same time as
  // the other writes.
  merge.writes.emplace_back(
      withMembers(source.state, {{"deletedAt", Json(merge.at)}, {"updatedAt", Json(merge.at)}}),
      std::vector<std::string>{source.revisionHash});
  Json undo = Json::object({{"documents", Json(std::move(documentUndo))},
                            {"children", Json(std::move(childUndo))},
                            {"terms", Json(std::move(termUndo))}});
  // Comes last because it takes over the finished undo data. It has no earlier revision, so its
  // hash list is empty.
  merge.writes.emplace_back(
      merges::newMergeRedirect(newId, merge.at, merge.sourceId, targetId, std::move(undo)),
      std::vector<std::string>{});
  // A member of a local is not moved implicitly on return; without `std::move` the whole list
  // would be copied.
  return std::move(merge.writes);
}

}  // namespace vardle::entity_merge
