// Deltas between graph generations: what the vault worker sends instead of a
// whole graph, and how the receiving side patches its own graph with it.

#include "vardle_storage/graph/vault_graph_delta.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph/chain_resolution.h"
#include "graph/lean_graph.h"
#include "vardle_domain/utf16.h"

namespace vardle {
namespace {

const std::vector<std::string> kNothingChanged;

// The objects changed since the graph of `generation`, in the order the
// derivation met them; null when they cannot be told.
const std::vector<std::string>* changedOrderSince(const VaultGraph& graph, std::int64_t generation) {
  if (generation == graph.generation()) return &kNothingChanged;
  if (graph.baseGeneration() == generation) return &graph.changedObjectOrder();
  return nullptr;
}

std::size_t sizeOf(const std::shared_ptr<const SummaryMap>& summaries) {
  return summaries ? summaries->size() : 0;
}

const ObjectSummary* summaryIn(const std::shared_ptr<const SummaryMap>& summaries, std::string_view id) {
  return summaries ? summaries->find(id) : nullptr;
}

// --- Computing a delta ----------------------------------------------------------

std::vector<Json> addedRevisions(const VaultGraph& newer, const VaultGraph& older,
                                 const std::vector<std::string>* changed) {
  std::vector<Json> added;
  const RevisionStates& held = older.states();
  if (changed == nullptr) {
    for (const auto& [hash, state] : newer.states())
      if (!held.contains(hash)) added.push_back(state->revision());
    return added;
  }
  for (const std::string& objectId : *changed)
    for (const ObjectRevision& entry : newer.revisionsOf(objectId))
      if (!held.contains(entry.revisionHash())) added.push_back(entry.state->revision());
  return added;
}

// The keys of the older map that the newer one lacks, in the older map's
// order. Scanned for only when the counts show that something was removed:
// the older count plus the entries added exceeds the newer count.
template <typename Map>
std::vector<std::string> keysGone(const Map& older, const Map& newer, std::size_t addedCount) {
  std::vector<std::string> gone;
  if (older.size() + addedCount <= newer.size()) return gone;
  for (const auto& entry : older)
    if (!newer.contains(entry.first)) gone.push_back(entry.first);
  return gone;
}

// The same for transaction tables, whose entries are not decoded for it.
std::vector<std::string> idsGone(const TransactionTable& older, const TransactionTable& newer,
                                 std::size_t addedCount) {
  std::vector<std::string> gone;
  if (older.size() + addedCount <= newer.size()) return gone;
  older.forEachHash([&](const std::string& id, const Json&) {
    if (!newer.contains(id)) gone.push_back(id);
  });
  return gone;
}

std::vector<Json> changedTransactions(const VaultGraph& newer, const VaultGraph& older) {
  std::vector<Json> changed;
  // Only the changed ones are decoded.
  for (const std::string_view id : newer.transactions().idsChangedSince(older.transactions()))
    changed.push_back(newer.transactions().find(id));
  return changed;
}

// The changed ids of the newer graph's attached summaries, when they were
// recorded against the very map the older graph holds.
const OrderedMap<bool>* summaryChangesAgainst(const VaultGraph& newer, const VaultGraph& older) {
  const auto& changes = newer.summaryChanges();
  if (!changes || !changes->base || changes->base != older.summaries()) return nullptr;
  return &changes->changedObjectIds;
}

// Summaries are compared by identity: an entry the newer map shares with the
// older one (a summary carried over unchanged) is not sent again.
void diffSummaries(const VaultGraph& newer, const VaultGraph& older, VaultGraphDelta& delta) {
  const auto& mine = newer.summaries();
  const auto& theirs = older.summaries();
  const OrderedMap<bool>* changes = summaryChangesAgainst(newer, older);
  const auto note = [&](const std::string& id, const ObjectSummary& summary) {
    if (&summary != summaryIn(theirs, id)) delta.changedSummaries.set(id, summary);
  };
  if (changes != nullptr) {
    for (const auto& [id, changed] : *changes)
      if (const ObjectSummary* summary = summaryIn(mine, id)) note(id, *summary);
  } else if (mine) {
    for (const auto& [id, summary] : *mine)
      note(id, summary);
  }

  std::size_t newIds = 0;
  for (const auto& [id, summary] : delta.changedSummaries)
    if (summaryIn(theirs, id) == nullptr) ++newIds;
  if (sizeOf(theirs) + newIds <= sizeOf(mine)) return;
  if (changes != nullptr) {
    for (const auto& [id, changed] : *changes)
      if (summaryIn(theirs, id) != nullptr && summaryIn(mine, id) == nullptr)
        delta.removedSummaries.push_back(id);
  } else if (theirs) {
    for (const auto& [id, summary] : *theirs)
      if (summaryIn(mine, id) == nullptr) delta.removedSummaries.push_back(id);
  }
}

// --- Patching ----------------------------------------------------------------------

// Object ids in the order first met, each once.
class ChangedIds {
 public:
  void add(const std::string& id) {
    if (seen_.insert(id).second) order_.push_back(id);
  }
  std::vector<std::string> take() { return std::move(order_); }

 private:
  StringSet seen_;
  std::vector<std::string> order_;
};

// The revision states an added revision's state is rebuilt from: its
// anchor's base, or the base of a document delta. Filled once every added
// revision is in place, since a base may come later in the delta.
using Bases = std::shared_ptr<lean_graph::CapturedStates>;

// Rebuilds an added revision's state on first use, releasing bases that were
// not loaded before, so that reading the head of a long chain received by
// delta does not keep the chain in memory. Snapshots whose state was spilled
// are loaded back by `lean_graph::apply` like any other graph's, through the
// receiving graph's file system.
RevisionState::Loader patchedLoader(Json revision, std::optional<StateAnchor> anchor, Bases bases,
                                    std::shared_ptr<FileSystem> files) {
  return [revision = std::move(revision), anchor = std::move(anchor), bases = std::move(bases),
          files = std::move(files)]() {
    const lean_graph::StateLookup lookup = [&bases](std::string_view hash) -> RevisionStatePtr {
      for (const RevisionStatePtr& state : *bases)
        if (state->revisionHash() == hash) return state;
      return nullptr;
    };
    return lean_graph::apply(revision, lookup, anchor ? &*anchor : nullptr, /*releaseBase=*/true,
                             files.get());
  };
}

// The hash a revision's state is rebuilt from, if any.
std::optional<std::string> baseHashOf(const RevisionState& revision, const StateAnchor* anchor) {
  if (anchor != nullptr) {
    if (anchor->payload["kind"] == Json("snapshot") || !anchor->base.isString()) return std::nullopt;
    return anchor->base.asString();
  }
  const Json& base = revision.deltaBase();
  if (!base.isString()) return std::nullopt;
  return base.asString();
}

// The receiver's maps with one layer of changes each.
class Patch {
 public:
  explicit Patch(const VaultGraph& receiver)
      : receiver_(receiver),
        states_(RevisionStates::over(receiver.states())),
        byObject_(RevisionsByObject::over(receiver.byObject())) {}

  void removeRevisions(const std::vector<std::string>& hashes) {
    for (const std::string& hash : hashes) {
      const std::optional<RevisionStatePtr> removed = states_.erase(hash);
      if (!removed) continue;
      const std::string& objectId = (*removed)->objectId();
      removedObjects_.push_back(objectId);
      ObjectRevisions* entries = byObject_.findMutable(objectId);
      if (entries == nullptr) continue;
      std::erase_if(*entries, [&hash](const ObjectRevision& entry) { return entry.revisionHash() == hash; });
      if (entries->empty()) byObject_.erase(objectId);
    }
  }

  void addRevisions(const std::vector<Json>& records) {
    std::vector<std::pair<RevisionStatePtr, Bases>> added;
    added.reserve(records.size());
    for (const Json& record : records) {
      const Json& hashValue = record["revisionHash"];
      const std::string hash = hashValue.isString() ? hashValue.asString() : std::string();
      const auto anchor = receiver_.anchors().find(hash);
      std::optional<StateAnchor> ownAnchor;
      if (anchor != receiver_.anchors().end()) ownAnchor = anchor->second;
      auto bases = std::make_shared<lean_graph::CapturedStates>();
      auto state = std::make_shared<RevisionState>(
          record, Json(), patchedLoader(record, ownAnchor, bases, receiver_.fileSystem()));
      states_.set(hash, state);
      byObject_.getOrInsert(state->objectId()).push_back(ObjectRevision{state});
      if (addedObjects_.empty() || addedObjects_.back() != state->objectId())
        addedObjects_.push_back(state->objectId());
      changed_.add(state->objectId());
      added.emplace_back(std::move(state), std::move(bases));
    }
    for (auto& [state, bases] : added) {
      const auto anchor = receiver_.anchors().find(state->revisionHash());
      const std::optional<std::string> base =
          baseHashOf(*state, anchor == receiver_.anchors().end() ? nullptr : &anchor->second);
      if (!base) continue;
      if (const RevisionStatePtr* found = states_.find(*base)) bases->push_back(*found);
    }
  }

  TransactionTable transactions(const VaultGraphDelta& delta) const {
    TransactionTable transactions = receiver_.transactions();
    transactions.eraseAll(delta.removedTransactions);
    for (const Json& transaction : delta.changedTransactions) {
      const Json& id = transaction["transactionId"];
      if (id.isString()) transactions.set(id.asString(), transaction);
    }
    return transactions;
  }

  std::shared_ptr<const SummaryMap> summaries(const VaultGraphDelta& delta) {
    SummaryMap summaries = receiver_.summaries() ? SummaryMap::over(*receiver_.summaries()) : SummaryMap();
    for (const std::string& id : delta.removedSummaries) {
      summaries.erase(id);
      removedSummaryIds_.push_back(id);
    }
    for (const auto& [id, summary] : delta.changedSummaries)
      summaries.set(id, summary);
    return std::make_shared<const SummaryMap>(std::move(summaries));
  }

  // Objects with added revisions, then those that lost revisions, then those
  // whose summary went or changed; each once.
  std::vector<std::string> changedIds(const VaultGraphDelta& delta) {
    for (const std::string& id : removedObjects_)
      changed_.add(id);
    for (const std::string& id : removedSummaryIds_)
      changed_.add(id);
    for (const auto& [id, summary] : delta.changedSummaries)
      changed_.add(id);
    return changed_.take();
  }

  RevisionStates takeStates() { return std::move(states_); }
  // The index with the heads of every object that gained or lost revisions
  // marked again.
  std::shared_ptr<const RevisionsByObject> takeByObject() {
    for (const std::string& objectId : removedObjects_)
      if (ObjectRevisions* entries = byObject_.findMutable(objectId))
        VaultGraph::markHeads(*entries, *receiver_.thinning());
    for (const std::string& objectId : addedObjects_)
      VaultGraph::markHeads(*byObject_.findMutable(objectId), *receiver_.thinning());
    return std::make_shared<const RevisionsByObject>(std::move(byObject_));
  }

 private:
  const VaultGraph& receiver_;
  RevisionStates states_;
  RevisionsByObject byObject_;
  ChangedIds changed_;
  std::vector<std::string> removedObjects_;
  // Objects that gained revisions, in the order met (each once per run of
  // revisions of one object).
  std::vector<std::string> addedObjects_;
  std::vector<std::string> removedSummaryIds_;
};

}  // namespace

VaultGraphDelta VaultGraph::deltaFrom(const VaultGraph& older) const {
  const std::vector<std::string>* changed = changedOrderSince(*this, older.generation());
  VaultGraphDelta delta;
  delta.vaultId = vaultId_;
  delta.addedRevisions = addedRevisions(*this, older, changed);
  delta.removedRevisions = keysGone(older.states(), states_, delta.addedRevisions.size());
  delta.changedTransactions = changedTransactions(*this, older);
  delta.removedTransactions = idsGone(older.transactions(), transactions_, delta.changedTransactions.size());
  delta.unresolved = unresolved_;
  delta.issues = issues_;
  delta.unsupportedFeatures = unsupportedFeatures_;
  diffSummaries(*this, older, delta);
  if (changed == nullptr) {
    delta.storageOrder = storageOrder();
  } else {
    std::vector<std::string> sorted = *changed;
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string& a, const std::string& b) { return utf16::less(a, b); });
    delta.changedObjectIds = std::move(sorted);
  }
  return delta;
}

std::shared_ptr<VaultGraph> VaultGraph::patched(const VaultGraphDelta& delta) const {
  Patch patch(*this);
  patch.removeRevisions(delta.removedRevisions);
  patch.addRevisions(delta.addedRevisions);
  Contents contents{
      .vaultId = delta.vaultId,
      .transactions = patch.transactions(delta),
      .issues = delta.issues,
      .unsupportedFeatures = delta.unsupportedFeatures,
      .baseOrder = std::make_shared<const std::vector<std::string>>(delta.storageOrder),
  };
  contents.unresolved = delta.unresolved;
  contents.summaries = patch.summaries(delta);
  contents.changedObjectIds = patch.changedIds(delta);
  contents.states = patch.takeStates();
  contents.presetByObject = patch.takeByObject();
  contents.deriveFrom(*this);
  if (delta.changedObjectIds) contents.takeOrder(*this, *delta.changedObjectIds);
  return std::make_shared<VaultGraph>(std::move(contents));
}

}  // namespace vardle
