#include "graph/graph_extension.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "graph/lean_graph.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"
#include "vardle_domain/validation.h"

namespace vardle::vault_graph {
namespace {

// Every transaction of the previous graph is still there, unchanged, and
// something was added.
bool onlyAdded(const VaultGraph& previous, const TransactionTable& transactions) {
  if (previous.transactions().size() >= transactions.size()) return false;
  bool unchanged = true;
  previous.transactions().forEachHash([&](const std::string& id, const Json& hash) {
    if (unchanged && (!transactions.contains(id) || transactions.hashOf(id) != hash)) unchanged = false;
  });
  return unchanged;
}

// The new transactions' ids when every transaction of the previous graph is
// still there, unchanged, and something was added; none otherwise.
std::optional<std::vector<const std::string*>> comparedNewIds(const VaultGraph& previous,
                                                              const TransactionTable& transactions) {
  if (!onlyAdded(previous, transactions)) return std::nullopt;
  std::vector<const std::string*> newIds;
  // The ids are the table's own, which stay while it is not changed.
  transactions.forEachHash([&](const std::string& id, const Json&) {
    if (!previous.transactions().contains(id)) newIds.push_back(&id);
  });
  return newIds;
}

// The new transactions' ids among those the caller read, on its word that
// nothing else changed; the counts must agree, so that a table that holds
// more than the previous graph's transactions and these is never extended.
std::optional<std::vector<const std::string*>> namedNewIds(const VaultGraph& previous,
                                                           const TransactionTable& transactions,
                                                           const std::vector<std::string>& readIds) {
  std::vector<const std::string*> newIds;
  StringSet seen;
  for (const std::string& id : readIds)
    if (!previous.transactions().contains(id) && transactions.contains(id) && seen.insert(id).second)
      newIds.push_back(&id);
  if (newIds.empty() || previous.transactions().size() + newIds.size() != transactions.size())
    return std::nullopt;
  return newIds;
}

const StateAnchor* anchorOf(const VaultGraph& graph, const std::string& hash) {
  const auto found = graph.anchors().find(hash);
  return found == graph.anchors().end() ? nullptr : &found->second;
}

class Extension {
 public:
  Extension(const VaultGraph& previous, const TextKeySet& verifiedRevisions,
            std::shared_ptr<FileSystem> files)
      : previous_(previous), verified_(verifiedRevisions), files_(std::move(files)) {}

  // Resolves the new revisions in passes; false when extension is not
  // possible.
  bool resolve(std::vector<Json> pending) {
    while (!pending.empty()) {
      std::vector<Json> deferred;
      for (Json& record : pending) {
        const std::string& hash = record["revisionHash"].asString();
        if (previous_.states().contains(hash) || added_.contains(hash)) continue;
        lean_graph::CapturedStates captured;
        for (const Json& parent : record["parents"].asArray()) {
          RevisionStatePtr state = find(parent.asString());
          if (!state) break;
          captured.push_back(std::move(state));
        }
        if (captured.size() != record["parents"].asArray().size()) {
          deferred.push_back(std::move(record));
          continue;
        }
        const std::string& objectId = record["objectId"].asString();
        for (const RevisionStatePtr& parent : captured)
          if (parent->objectId() != objectId) return false;
        RevisionStatePtr state = stateOf(record, hash, objectId, std::move(captured));
        if (!state) return false;
        added_.set(hash, std::move(state));
      }
      // A pass that resolved nothing leaves a parent missing for good.
      if (!deferred.empty() && deferred.size() == pending.size()) return false;
      pending = std::move(deferred);
    }
    return true;
  }

  const RevisionStates& added() const noexcept { return added_; }

 private:
  const VaultGraph& previous_;
  const TextKeySet& verified_;
  std::shared_ptr<FileSystem> files_;
  RevisionStates added_;

  RevisionStatePtr find(std::string_view hash) const {
    if (const RevisionStatePtr* state = added_.find(hash)) return *state;
    if (const RevisionStatePtr* state = previous_.states().find(hash)) return *state;
    return nullptr;
  }

  // The new revision state, or null when the state does not hold up.
  RevisionStatePtr stateOf(const Json& record, const std::string& hash, const std::string& objectId,
                           lean_graph::CapturedStates captured) const {
    const StateAnchor* anchor = anchorOf(previous_, hash);
    if (anchor != nullptr && anchor->base.isString()) {
      RevisionStatePtr base = find(anchor->base.asString());
      if (!base) return nullptr;
      captured.push_back(std::move(base));
    }
    if (verified_.contains(hash)) {
      std::optional<StateAnchor> ownAnchor;
      if (anchor != nullptr) ownAnchor = *anchor;
      return std::make_shared<RevisionState>(
          record, Json(), lean_graph::recomputation(record, std::move(ownAnchor), captured, false, files_));
    }
    Json state = lean_graph::apply(
        record, [this](std::string_view base) { return find(base); }, anchor, false, files_.get());
    validation::validateAggregate(state);
    if (state["id"] != Json(objectId) || canonical::jsonHash(state) != record["stateHash"].asString())
      return nullptr;
    return std::make_shared<RevisionState>(record, std::move(state));
  }
};

// The states a revision's state is rebuilt from: its parents and its
// anchor's base, as far as `states` holds them.
lean_graph::CapturedStates capturedFor(const RevisionState& state, const RevisionStates& states,
                                       const StateAnchor* anchor) {
  lean_graph::CapturedStates captured;
  for (const Json& parent : state.parents().asArray())
    if (const RevisionStatePtr* held = states.find(parent.asString())) captured.push_back(*held);
  if (anchor != nullptr && anchor->base.isString())
    if (const RevisionStatePtr* base = states.find(anchor->base.asString())) captured.push_back(*base);
  return captured;
}

std::optional<StateAnchor> anchorCopy(const VaultGraph& graph, const std::string& hash) {
  if (const StateAnchor* anchor = anchorOf(graph, hash)) return *anchor;
  return std::nullopt;
}

// A revision with a child is rarely read again: its state is dropped and
// rebuilt on demand from the states it depends on.
void releaseParents(const RevisionState& child, const RevisionStates& states, const VaultGraph& previous,
                    const std::shared_ptr<FileSystem>& files) {
  for (const Json& parent : child.parents().asArray()) {
    const RevisionStatePtr* found = states.find(parent.asString());
    if (found == nullptr || !(*found)->isLoaded()) continue;
    RevisionState& state = **found;
    if (state.hasLoader()) {
      state.release();
      continue;
    }
    const StateAnchor* anchor = anchorOf(previous, state.revisionHash());
    state.releaseWith(lean_graph::recomputationOf(state, anchorCopy(previous, state.revisionHash()),
                                                  capturedFor(state, states, anchor), false, files));
  }
}

}  // namespace

std::shared_ptr<VaultGraph> extended(const VaultGraph& previous, VaultGraphMemo& memo,
                                     const TransactionTable& transactions,
                                     const TextKeySet& verifiedRevisions,
                                     const std::vector<std::string>& unsupportedFeatures,
                                     const std::string& vaultId, const ExtensionOptions& options) {
  if (previous.vaultId() != vaultId || !previous.unresolved().empty() || !previous.issues().empty() ||
      previous.unsupportedFeatures() != unsupportedFeatures)
    return nullptr;

  const std::optional<std::vector<const std::string*>> found =
      options.addedTransactionIds ? namedNewIds(previous, transactions, *options.addedTransactionIds)
                                  : comparedNewIds(previous, transactions);
  if (!found) return nullptr;
  std::vector<const std::string*> newIds = *found;
  if (newIds.size() > kMaxExtensionTransactions) return nullptr;
  std::sort(newIds.begin(), newIds.end(),
            [](const std::string* a, const std::string* b) { return utf16::less(*a, *b); });

  Extension extension(previous, verifiedRevisions, options.files);
  try {
    std::vector<Json> pending;
    for (const std::string* id : newIds) {
      const Json transaction = transactions.find(*id);
      for (const Json& revision : transaction["revisions"].asArray())
        pending.push_back(revision);
    }
    if (!extension.resolve(std::move(pending))) return nullptr;
  } catch (const FormatError&) {
    return nullptr;
  } catch (const TypeError&) {
    return nullptr;
  }

  RevisionStates states = previous.states();
  states.reserve(states.size() + extension.added().size());
  for (const auto& [hash, state] : extension.added()) {
    states.set(hash, state);
    memo.rememberState(hash, state);
  }

  auto byObject = std::make_shared<RevisionsByObject>(previous.byObject());
  // The objects in the order their revisions were accepted.
  ObjectIdSet changed;
  std::vector<std::string> changedOrder;
  for (const auto& [hash, state] : extension.added()) {
    if (changed.insert(state->objectId())) changedOrder.push_back(state->objectId());
    byObject->getOrInsert(state->objectId()).push_back(ObjectRevision{state});
    releaseParents(*state, states, previous, options.files);
    if (options.lean)
      lean_graph::makeLean(*state, anchorCopy(previous, hash),
                           capturedFor(*state, states, anchorOf(previous, hash)), options.files);
  }

  // A new revision may be a child of a head of the previous generation.
  for (const std::string& objectId : changedOrder)
    VaultGraph::markHeads(*byObject->findMutable(objectId), *previous.thinning());

  std::vector<std::string> sortedChanges = changedOrder;
  std::sort(sortedChanges.begin(), sortedChanges.end(),
            [](const std::string& a, const std::string& b) { return utf16::less(a, b); });
  VaultGraph::Contents contents{.vaultId = vaultId,
                                .states = std::move(states),
                                .transactions = transactions,
                                .unsupportedFeatures = unsupportedFeatures,
                                .presetByObject = std::move(byObject)};
  contents.deriveFrom(previous);
  // Changed objects move to the end of the storage order.
  contents.takeOrder(previous, sortedChanges);
  contents.changedObjectIds = std::move(changedOrder);
  return std::make_shared<VaultGraph>(std::move(contents));
}

}  // namespace vardle::vault_graph
