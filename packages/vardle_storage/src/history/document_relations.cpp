/*
 * Answers which live documents supersede a given one, and adds or removes such relations on a copy
 * of a document state. The graph stores each relation on the superseding document, so
 * incomingRelations turns them round into a map from target to superseding IDs.
 * patchedIncomingRelations carries that map over to a newer graph by redoing just the changed
 * objects. withSupersedes walks the same map through supersedes to refuse a relation that would
 * close a cycle. The ID lists are kept sorted in UTF-16 code-unit order, which the binary searches
 * here rely on.
 */
#include "vardle_storage/history/document_relations.h"

#include <algorithm>
#include <utility>

#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/vault_messages.h"

namespace vardle::document_relations {
namespace {

constexpr std::string_view kSupersedesKind = "supersedes";

bool isLiveDocument(const std::optional<ObjectSummary>& summary) {
  return summary && summary->kind == "document" && !summary->deleted;
}

// The documents a live document supersedes, one entry per relation; none
// for anything that is not a live document of the graph.
std::vector<std::string> supersededBy(const VaultGraph& graph, std::string_view objectId) {
  std::vector<std::string> targets;
  const std::optional<ObjectSummary> summary = graph.summary(objectId);
  if (!isLiveDocument(summary)) return targets;
  // Two relations to the same target give two entries, so an ID can stand twice in that target's
  // list.
  for (const auto& [kind, targetId] : summary->relations) {
    if (kind == kSupersedesKind) targets.push_back(targetId);
  }
  return targets;
}

bool codeUnitLess(const std::string& a, const std::string& b) { return utf16::less(a, b); }

// The position of the first element not smaller than `id`.
std::vector<std::string>::iterator lowerBound(std::vector<std::string>& ids, const std::string& id) {
  // Needs a list already sorted by codeUnitLess; any other order would make the search miss IDs.
  return std::lower_bound(ids.begin(), ids.end(), id, codeUnitLess);
}

// The lists of the targets a patch touches, copied from the previous map on
// first touch, so that the previous map's lists are never changed.
class TouchedLists {
 public:
  // Keeps a reference, so the previous map must outlive this object.
  explicit TouchedLists(const IncomingRelations& previous) : previous_(previous) {}

  std::vector<std::string>& of(const std::string& target) {
    auto found = lists_.find(target);
    if (found != lists_.end()) return found->second;
    std::vector<std::string> copy;
    // A target the previous map doesn't hold starts with an empty list.
    if (const auto existing = previous_.find(target); existing != previous_.end()) copy = *existing->second;
    return lists_.emplace(target, std::move(copy)).first->second;
  }

  void remove(const std::string& target, const std::string& id) {
    std::vector<std::string>& ids = of(target);
    const auto position = lowerBound(ids, id);
    // Erases a single occurrence. As supersededBy yields one entry per relation, a duplicate
    // relation is removed by as many calls as inserted it.
    if (position != ids.end() && *position == id) ids.erase(position);
  }

  void insert(const std::string& target, const std::string& id) {
    std::vector<std::string>& ids = of(target);
    // Inserting at the lower bound keeps the list sorted: "b" goes between "a" and "c".
    ids.insert(lowerBound(ids, id), id);
  }

  // The previous map with the touched lists in place; empty lists dropped.
  IncomingRelationsPtr applied() && {
    // This copies the map but not its lists, which sit behind shared pointers, so untouched
    // targets go on sharing theirs with the previous map.
    auto patched = std::make_shared<IncomingRelations>(previous_);
    for (auto& [target, ids] : lists_) {
      // incomingRelations has no entry for a target without superseding documents, and dropping
      // empty lists gives the patched map the same form.
      if (ids.empty()) {
        patched->erase(target);
      } else {
        (*patched)[target] = std::make_shared<const std::vector<std::string>>(std::move(ids));
      }
    }
    return patched;
  }

 private:
  const IncomingRelations& previous_;
  StringMap<std::vector<std::string>> lists_;
};

// Returns a reference into the given state, so it is valid only while that state lives and its
// relations stay in place.
JsonArray& relationsOf(Json& state) {
  Json* data = state.mutableObject().findMutable("data");
  if (data == nullptr) throw TypeError(vault_messages::kDocumentDataNotAnObject);
  Json* relations = data->mutableObject().findMutable("relations");
  if (relations == nullptr) throw TypeError(vault_messages::kRelationsNotAList);
  return relations->mutableArray();
}

// A malformed relation counts as no match, so it neither blocks an addition nor gets removed.
bool isSupersedeOf(const Json& relation, std::string_view targetId) {
  if (!relation.isObject()) return false;
  const Json& kind = relation.asObject().get("kind");
  const Json& target = relation.asObject().get("targetId");
  return kind.isString() && kind.asString() == kSupersedesKind && target.isString() &&
         target.asString() == targetId;
}

}  // namespace

IncomingRelationsPtr incomingRelations(const VaultGraph& graph) {
  std::map<std::string, std::vector<std::string>, std::less<>> lists;
  for (const std::string& objectId : graph.objectIds()) {
    for (std::string& target : supersededBy(graph, objectId))
      lists[std::move(target)].push_back(objectId);
  }
  auto incoming = std::make_shared<IncomingRelations>();
  for (auto& [target, ids] : lists) {
    std::sort(ids.begin(), ids.end(), codeUnitLess);
    incoming->emplace(target, std::make_shared<const std::vector<std::string>>(std::move(ids)));
  }
  return incoming;
}

// The previous map must have been built for the older graph, as the removals are worked out from
// that graph's relations. A null result means that no patch was made, and the caller has to build
// the map with incomingRelations.
IncomingRelationsPtr patchedIncomingRelations(const IncomingRelationsPtr& previous, const VaultGraph& older,
                                              const VaultGraph& newer) {
  if (!previous) return nullptr;
  const std::optional<ObjectIdSet> changed = newer.changedSince(older.generation());
  if (!changed || changed->size() > kMaxPatchedObjects) return nullptr;
  if (changed->empty()) return previous;
  TouchedLists lists(*previous);
  // If document D superseded X in the older graph and Y in the newer one, this loop takes D out of
  // X's list and the next puts it into Y's. A relation found in both graphs is taken out and put
  // back. A document deleted in between has no relations in the newer graph, so it is just taken
  // out.
  for (const std::string& objectId : *changed) {
    for (const std::string& target : supersededBy(older, objectId))
      lists.remove(target, objectId);
  }
  for (const std::string& objectId : *changed) {
    for (const std::string& target : supersededBy(newer, objectId))
      lists.insert(target, objectId);
  }
  return std::move(lists).applied();
}

// Tells whether a supersedes b directly or through others, searching upwards from b. If A
// supersedes M and M supersedes B, the search from B finds M, then A. It builds the whole incoming
// map on each call.
bool supersedes(const VaultGraph& graph, std::string_view a, std::string_view b) {
  const IncomingRelationsPtr incoming = incomingRelations(graph);
  StringSet visited;
  std::vector<std::string> stack{std::string(b)};
  while (!stack.empty()) {
    const std::string current = std::move(stack.back());
    stack.pop_back();
    // Expanding each ID once ends the search on cyclic data and avoids repeated work where paths
    // meet again.
    if (!visited.insert(current).second) continue;
    const auto found = incoming->find(current);
    if (found == incoming->end()) continue;
    for (const std::string& superseding : *found->second) {
      if (superseding == a) return true;
      stack.push_back(superseding);
    }
  }
  return false;
}

Json withSupersedes(const VaultGraph& graph, const Json& state, std::string_view targetId,
                    const IdSource& newId) {
  if (state["kind"] != Json("document")) throw FormatError(vault_messages::kNotADocument);
  const Json& ownId = state["id"];
  if (ownId.isString() && ownId.asString() == targetId) throw FormatError(vault_messages::kSupersedesItself);
  if (!isLiveDocument(graph.summary(targetId))) throw FormatError(vault_messages::kSupersededUnavailable);
  // Asks about the opposite direction: if the target already supersedes this document, even
  // indirectly, the new relation would close a loop. The self-reference test above is needed as
  // well, since this search reports a document as superseding itself only if a loop exists.
  if (ownId.isString() && supersedes(graph, targetId, ownId.asString()))
    throw FormatError(vault_messages::kSupersessionCycle);

  Json copy = state;
  JsonArray& relations = relationsOf(copy);
  if (std::any_of(relations.begin(), relations.end(),
                  [&](const Json& relation) { return isSupersedeOf(relation, targetId); }))
    throw FormatError(vault_messages::kAlreadySuperseded);
  relations.push_back(Json::object({{"id", newId ? newId() : ids::newVaultId()},
                                    {"kind", kSupersedesKind},
                                    {"targetId", targetId},
                                    {"targetKind", "document"}}));
  return copy;
}

// Removes all matching relations. If there are none, the copy equals the input, but a state
// without a relations list still throws.
Json withoutSupersedes(const Json& state, std::string_view targetId) {
  Json copy = state;
  JsonArray& relations = relationsOf(copy);
  std::erase_if(relations, [&](const Json& relation) { return isSupersedeOf(relation, targetId); });
  return copy;
}

}  // namespace vardle::document_relations
