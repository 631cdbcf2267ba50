/*
 * Rewrites a document state's project and topic lists and its primary project from one change
 * request. The stored lists are read into plain id vectors, then the removal, the addition and an
 * explicit primary are applied in that order, and the sorted lists go into a copy of the state. A
 * state without a data object throws vardle::TypeError.
 */
#include "desktop_structure/filing_changes.h"

#include <algorithm>
#include <vector>

#include "vardle_domain/errors.h"

namespace qavro::filing_changes {
namespace {

using vardle::Json;
using vardle::JsonArray;
using Ids = std::vector<std::string>;

Ids idsOf(const Json& list) {
  Ids ids;
  if (!list.isArray()) return ids;
  for (const Json& entry : list.asArray()) {
    if (entry.isString()) ids.push_back(entry.asString());
  }
  return ids;
}

void eraseFirst(Ids& ids, const std::string& id) {
  if (auto at = std::find(ids.begin(), ids.end(), id); at != ids.end()) ids.erase(at);
}

void addOnce(Ids& ids, const std::string& id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

Json sortedList(Ids ids) {
  std::sort(ids.begin(), ids.end());
  JsonArray list;
  for (auto& id : ids)
    list.push_back(Json(std::move(id)));
  return Json(std::move(list));
}

}  // namespace

Json withFiling(const Json& state, const FilingChange& change) {
  const Json* found = state.isObject() ? state.find("data") : nullptr;
  if (found == nullptr || !found->isObject()) throw vardle::TypeError("Document state has no data object");
  Json data = *found;
  Ids projects = idsOf(data["projectIds"]);
  Ids topics = idsOf(data["topicIds"]);
  const Json& stored = data["primaryProjectId"];
  std::optional<std::string> primary =
      stored.isString() ? std::optional<std::string>(stored.asString()) : std::nullopt;

  if (change.remove) {
    eraseFirst(projects, *change.remove);
    eraseFirst(topics, *change.remove);
    // Clearing it here lets the fallbacks below pick another project.
    if (primary == change.remove) primary.reset();
  }
  if (change.add && change.addKind == "project") addOnce(projects, *change.add);
  if (change.add && change.addKind == "topic") addOnce(topics, *change.add);
  if (change.primary) {
    // A chosen primary is also put in the project list, so choosing one files the document there.
    addOnce(projects, *change.primary);
    primary = change.primary;
  }
  if (!primary && change.add && change.addKind == "project" && change.addedProjectBecomesPrimary)
    primary = change.add;
  // With no primary left, the first project in working order takes over, before sortedList
  // reorders the ids: with [p9, p1] filed, p9 is chosen although p1 is stored first.
  if (!primary && !projects.empty()) primary = projects.front();

  data.mutableObject().set("projectIds", sortedList(std::move(projects)));
  data.mutableObject().set("topicIds", sortedList(std::move(topics)));
  data.mutableObject().set("primaryProjectId", primary ? Json(*primary) : Json());
  Json result = state;
  result.mutableObject().set("data", std::move(data));
  return result;
}

}  // namespace qavro::filing_changes
