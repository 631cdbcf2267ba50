#pragma once

// Resolving the revisions of a vault into states, in dependency order.
//
// Once every readable transaction of a vault has been accepted, each revision
// gets a `RevisionState`: rebuilt from its payload and checked against its
// `stateHash`, or (when an earlier check already verified that hash) given a
// loader that rebuilds it on first use. A transaction is resolved all or
// nothing. Revisions removed by history thinning are bridged by the thinning
// index's anchors. The result is a complete `VaultGraph`.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/history_thinning.h"
#include "vardle_storage/vault_graph.h"

namespace vardle::chain {

// Finds the state of a revision by hash; null when there is none.
using StateLookup = std::function<RevisionStatePtr(std::string_view revisionHash)>;

// The state of a revision: a snapshot payload gives its state, a document
// delta is applied to its base's state, and an anchor (of a revision whose
// stored base was removed by thinning) replaces the payload. With
// `releaseBase`, a base whose state was not loaded before is released again,
// so that reading the head of a long chain does not keep the chain loaded.
// FormatError "Unknown revision payload", "Delta must have exactly its base as
// parent", "Snapshot unavailable", "Anchor base is unavailable", "Delta base
// is unavailable", or the failures of applying the delta.
Json applyRevision(const Json& revision, const StateLookup& lookup, const StateAnchor* anchor,
                   bool releaseBase = false);

// The states a loader may look up, each found by its own revision hash.
using CapturedStates = std::vector<RevisionStatePtr>;

// A loader that rebuilds the revision's state with `applyRevision` from the
// captured states (its dependencies) and its anchor, without releasing the
// base. Holding the base states directly (child to parent only, never a
// cycle) keeps the loader valid for as long as any graph generation holds it;
// a snapshot's loader holds none.
RevisionState::Loader recomputation(Json revision, std::optional<StateAnchor> anchor,
                                    CapturedStates captured);

// What the build reads. The tables belong to the caller and are not changed.
struct ChainInput {
  std::string vaultId;
  // Accepted transactions by id, in acceptance order; handed on to the graph.
  JsonObject transactions;
  // Accepted revisions by hash, in acceptance order.
  const JsonObject* revisions = nullptr;
  // Revision hash to the id of the transaction that carries it (the one
  // accepted last when two carry an identical revision).
  const StringMap<std::string>* revisionTransaction = nullptr;
  // Transaction id to the path of the file it was read from, when known.
  const StringMap<std::string>* transactionPaths = nullptr;
  // Revisions whose state hash was already verified by a reader.
  const StringSet* verifiedRevisions = nullptr;
  std::shared_ptr<const ThinningIndex> thinning = ThinningIndex::empty();
  // Issue codes recorded so far; the build adds its own.
  std::vector<std::string> issues;
  std::vector<std::string> unsupportedFeatures;
  // Every revision of this transaction must resolve, else the build fails
  // with FormatError "Invalid genesis state".
  std::string genesisTransactionId;
  // Told when the stages "chain" and "spill" end, for the open's timings.
  std::function<void(std::string_view stage)> stageEnded;
  // The states resolved by the previous open of the vault, reused as they
  // are for the same revision hashes; null for none.
  const RevisionStates* memoStates = nullptr;
};

// Builds the graph. Revisions that cannot be rebuilt or verified fail their
// whole transaction (issue "invalid_state"); transactions that wait on a
// missing revision stay unresolved without an issue. Errors other than
// format and type errors propagate.
std::shared_ptr<VaultGraph> resolveChains(ChainInput input);

// The revision hashes a revision's state depends on: its parents without
// those removed by thinning and carried by no accepted transaction, then its
// anchor's base when it has one.
std::vector<std::string> dependenciesOf(const Json& revision, const ThinningIndex& thinning,
                                        const StringMap<std::string>& revisionTransaction,
                                        const StringMap<std::string>& anchorBases);

}  // namespace vardle::chain
