/*
 * Finds the names people are shown under, following merges from a duplicate to the person that was
 * kept. Redirect objects in the vault graph become a list of merges, the list becomes a map from
 * old to kept id, and name lookups go through that map. PersonNames caches each stage together
 * with the graph it came from and rebuilds it when the contents carry another graph. The caches
 * hold shared pointers, so a cached graph stays alive and its address cannot be reused by a new
 * one.
 */
#include "desktop_people/person_names.h"

#include <algorithm>

#include "desktop_i18n/l10n.h"
#include "desktop_vault_worker/read_models.h"

namespace qavro::people {
namespace {

// The result points into state, so the caller must keep that Json alive while using it.
const vardle::Json* dataMemberOf(const vardle::Json& state, const char* key) {
  const vardle::Json* data = state.isObject() ? state.find("data") : nullptr;
  return data && data->isObject() ? data->find(key) : nullptr;
}

// Copies the string, so the result no longer depends on the Json it was read from.
std::optional<std::string> textOf(const vardle::Json* value) {
  if (value && value->isString()) return value->asString();
  return std::nullopt;
}

bool liveOfKind(const vardle::VaultGraph& graph, const std::string& id, const char* kind) {
  const std::optional<vardle::ObjectSummary> summary = graph.summary(id);
  return summary && summary->kind == kind && !summary->deleted;
}

// Does not look at the deleted flag: a deleted redirect still counts, because mergesCarryOver must
// notice changes to it too.
bool isRedirectIn(const vardle::VaultGraph& graph, const std::string& id) {
  const std::optional<vardle::ObjectSummary> summary = graph.knownSummary(id);
  return summary && summary->kind == "link_redirect";
}

}  // namespace

std::vector<ActiveRedirect> activeRedirectsIn(const state::VaultContents& contents) {
  std::vector<ActiveRedirect> active;
  if (!contents.graph) return active;
  const vardle::VaultGraph& graph = *contents.graph;
  std::vector<std::string> ids;
  // The prepared id list spares a walk over all objects; without it the graph is searched for live
  // redirects.
  if (contents.readModels && contents.readModels->redirectIds) {
    ids = *contents.readModels->redirectIds;
  } else {
    for (const std::string& id : graph.objectIds())
      if (liveOfKind(graph, id, "link_redirect")) ids.push_back(id);
  }
  for (const std::string& id : ids) {
    const std::vector<vardle::RevisionStatePtr> heads = graph.heads(id);
    // A redirect with several heads has no single target and is left out until one head remains.
    if (heads.size() == 1) active.push_back({heads.front()->state(), heads.front()->revisionHash()});
  }
  return active;
}

// The returned reference stays valid, but its contents are replaced by a call with a different
// graph.
const std::vector<ActiveRedirect>& PersonNames::activeRedirects(const state::VaultContents& contents) {
  static const std::vector<ActiveRedirect> none;
  if (!contents.graph) return none;
  if (redirectsGraph_ == contents.graph) return redirects_;
  redirects_ = activeRedirectsIn(contents);
  redirectsGraph_ = contents.graph;
  return redirects_;
}

// Tries the cheapest source first: the cached list for the same graph, then the prepared redirect
// ids, then the old list if no redirect changed, and finally a full computation.
const std::vector<ActivePersonMerge>& PersonNames::activePersonMerges(const state::VaultContents& contents) {
  static const std::vector<ActivePersonMerge> none;
  if (!contents.graph) return none;
  if (mergesGraph_ == contents.graph) return merges_;
  if (contents.readModels && contents.readModels->redirectIds) {
    std::vector<ActivePersonMerge> merges;
    for (const ActiveRedirect& redirect : activeRedirects(contents)) {
      const vardle::Json& state = redirect.state;
      const auto reason = textOf(dataMemberOf(state, "reason"));
      const auto from = textOf(dataMemberOf(state, "fromId"));
      const auto to = textOf(dataMemberOf(state, "toId"));
      const vardle::Json* deleted = state.isObject() ? state.find("deletedAt") : nullptr;
      // Only complete merge redirects pass. A missing deletedAt counts as not deleted, just like a
      // null one.
      if (reason != vardle::merges::kMergeReason || !from || !to || (deleted && !deleted->isNull())) continue;
      merges.push_back({state["id"].asString(), *from, *to});
    }
    // The order decides which merge wins when two redirects start at the same person: with ids r1
    // and r2, r1 comes first and resolvedPersonId keeps its target.
    std::sort(merges.begin(), merges.end(),
              [](const ActivePersonMerge& a, const ActivePersonMerge& b) { return a.id < b.id; });
    ++recomputations_;
    return cacheMerges(contents.graph, std::move(merges));
  }
  // merges_ is passed by value, so cacheMerges moves from a copy and not from the member it
  // assigns to.
  if (mergesGraph_ && mergesCarryOver(*contents.graph)) return cacheMerges(contents.graph, merges_);
  ++recomputations_;
  return cacheMerges(contents.graph, vardle::person_merge::activePersonMerges(*contents.graph));
}

// Needs mergesGraph_ to be set. The old list holds only if every changed object has an attached
// summary and is not a redirect, now or before. Renaming a person passes; a new or removed
// redirect, or an unknown set of changes, forces a recomputation.
bool PersonNames::mergesCarryOver(const vardle::VaultGraph& graph) const {
  const std::optional<vardle::ObjectIdSet> changed = graph.changedSince(mergesGraph_->generation());
  if (!changed) return false;
  return std::all_of(changed->begin(), changed->end(), [&](const std::string& id) {
    const vardle::ObjectSummary* now = graph.attachedSummary(id);
    return now && now->kind != "link_redirect" && !isRedirectIn(*mergesGraph_, id);
  });
}

const std::vector<ActivePersonMerge>& PersonNames::cacheMerges(
    const std::shared_ptr<const vardle::VaultGraph>& graph, std::vector<ActivePersonMerge> merges) {
  merges_ = std::move(merges);
  mergesGraph_ = graph;
  return merges_;
}

std::string PersonNames::resolvedPersonId(const state::VaultContents& contents, const std::string& personId) {
  if (!contents.graph) return personId;
  if (mapGraph_ != contents.graph) {
    redirectMap_.clear();
    for (const ActivePersonMerge& merge : activePersonMerges(contents))
      redirectMap_.try_emplace(merge.fromId, merge.toId);  // the smaller redirect id came first
    mapGraph_ = contents.graph;
  }
  std::string id = personId;
  // Follows chains: with A merged into B and B into C, A gives C. The step limit ends the walk if
  // redirects form a circle, and an id without a redirect comes back unchanged.
  for (int step = 0; step < kMaxRedirectSteps; ++step) {
    const auto next = redirectMap_.find(id);
    if (next == redirectMap_.end()) break;
    id = next->second;
  }
  return id;
}

std::string PersonNames::personName(const state::VaultContents& contents, const std::string& personId) {
  if (contents.graph) {
    const vardle::VaultGraph& graph = *contents.graph;
    const std::string id = resolvedPersonId(contents, personId);
    const std::vector<vardle::RevisionStatePtr> heads = graph.heads(id);
    if (heads.size() == 1) {
      // An attached summary gives the name without reading the state. The state is parsed only if
      // there is no summary; a summary of another kind leads straight to the fallback text.
      if (const vardle::ObjectSummary* summary = graph.attachedSummary(id)) {
        if (summary->kind == "person" && summary->name) return *summary->name;
      } else {
        const vardle::Json state = heads.front()->state();
        const vardle::Json* kind = state.isObject() ? state.find("kind") : nullptr;
        const auto name = textOf(dataMemberOf(state, "name"));
        if (kind && kind->isString() && kind->asString() == "person" && name) return *name;
      }
    }
  }
  return l10n::tr(kPersonUnavailable);
}

vardle::RevisionStatePtr PersonNames::settingsHead(const state::VaultContents& contents) {
  if (!contents.graph) return nullptr;
  if (settingsGraph_ == contents.graph) return settingsHead_;
  settingsHead_ = nullptr;
  for (const std::string& id : contents.graph->objectIds()) {
    if (!liveOfKind(*contents.graph, id, "workspace_settings")) continue;
    settingsHead_ = contents.graph->heads(id).front();
    break;
  }
  // Set even if no settings were found, so the search is not repeated for the same graph.
  settingsGraph_ = contents.graph;
  return settingsHead_;
}

std::optional<std::string> PersonNames::selfPersonId(const state::VaultContents& contents) {
  const vardle::RevisionStatePtr head = settingsHead(contents);
  if (!head) return std::nullopt;
  const auto self = textOf(dataMemberOf(head->state(), "selfPersonId"));
  if (!self) return std::nullopt;
  // If the user's own person was merged into another, this gives the kept one, although the
  // settings still name the old id.
  return resolvedPersonId(contents, *self);
}

// Works for any kind of object with a name in its data. It follows no redirects, and gives nullopt
// instead of a fallback text when there is not exactly one head.
std::optional<std::string> entityName(const vardle::VaultGraph* graph, const std::string& objectId) {
  if (!graph) return std::nullopt;
  const std::vector<vardle::RevisionStatePtr> heads = graph->heads(objectId);
  if (heads.size() != 1) return std::nullopt;
  return textOf(dataMemberOf(heads.front()->state(), "name"));
}

}  // namespace qavro::people
