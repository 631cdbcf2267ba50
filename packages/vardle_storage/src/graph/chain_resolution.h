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
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/revision_records.h"
#include "vardle_storage/graph/transaction_paths.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/history/history_thinning.h"

namespace vardle::worker {
class WorkerPool;
}

namespace vardle::chain {

// What the build reads. The tables belong to the caller and are not changed.
struct ChainInput {
  std::string vaultId;
  // Accepted transactions by id, in acceptance order; handed on to the graph.
  // An encoded table comes with revision records held encoded (see
  // OpenTables::keepEncoded), and the graph then keeps both encoded.
  TransactionTable transactions;
  // Accepted revisions by hash, in acceptance order.
  const RevisionRecords* revisions = nullptr;
  // Revision hash to the id of the transaction that carries it (the one
  // accepted last when two carry an identical revision).
  const TextKeyMap<Json>* revisionTransaction = nullptr;
  // Transaction id to the path of the file it was read from, when known.
  const TransactionPaths* transactionPaths = nullptr;
  // Revisions whose state hash was already verified by a reader.
  const TextKeySet* verifiedRevisions = nullptr;
  // Whether each revision of `verifiedRevisions` is a snapshot whose state a
  // reading check of this open validated (contract and rules) and checked
  // against its state hash, in the very tree that its record in `revisions`
  // holds (whose blocks may since have been replaced by identical ones, see
  // snapshot_blocks.h). The prebuild then teaches its memo the blocks of
  // such a snapshot (validation::learnValidatedBlocks) before it validates
  // the deltas over it, rather than matching them again there. False when
  // anything else vouched for a revision, or when states are read again
  // from files rather than held (a lean build).
  bool verifiedStatesHeld = false;
  // Told, when set, once the build has read `revisions` and
  // `verifiedRevisions` for the last time and points into neither (every
  // record held encoded), so that their owner may free them before the
  // states are built; never told otherwise.
  std::function<void()> recordsRead;
  // Told, when set, once the build has read `revisionTransaction` for the
  // last time (before it builds the states), so that its owner may free it;
  // the build no longer points into it.
  std::function<void()> revisionTransactionRead;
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
  // Keep little in memory: states checked ahead are not kept, and every
  // state ends the build released, with a loader that releases its bases
  // after use. The transactions are expected spilled already.
  bool lean = false;
  // Where spilled snapshots are read from; the real file system when null.
  std::shared_ptr<FileSystem> files;
  // Where the build leaves the owner summary of each state its prebuild
  // rebuilt and checked that no accepted revision depends on, by revision
  // hash (an entry already there for the hash is replaced): the states the
  // owner check reads, summarized on the prebuild's threads, so that the
  // check need neither summarize them one by one nor (for a lean build,
  // which does not keep them) rebuild them from their spilled snapshots. A
  // state whose summary cannot be taken leaves none. Null for none.
  StringMap<OwnerSummary>* ownerSummaries = nullptr;
  // Called on the prebuild's threads (so callable from any thread) with each
  // of those same states, its object id and revision hash: the head facts of
  // an inspecting open, taken while the prebuild holds the state, so that
  // the open need not read the state back from its spilled snapshot after
  // the build. Each result that is not null is left in `headInspections` by
  // revision hash (replacing an entry there); an inspector that throws
  // leaves no entry. Both or neither are set.
  std::function<Json(const std::string& objectId, const std::string& revisionHash, const Json& state)>
      inspectChecked;
  StringMap<Json>* headInspections = nullptr;
  // The caller's own threads, busy with work of the caller's queued before
  // the build, which take parts of the build's passes once they are free
  // instead of the build starting threads of its own for them: so that no
  // more threads run than there are processors while that work goes on.
  // The build never waits for what is queued there, and what it queues
  // there does nothing once the build has returned. The pool must outlive
  // the build. Null: the build starts all its threads itself.
  worker::WorkerPool* sharedThreads = nullptr;
};

// Builds the graph in three stages: preparation (anchors, dependencies,
// what each transaction waits for), a prebuild that checks the states of
// each object's chain in parallel, and the ordered build that resolves
// transactions smallest ready id first. Revisions that cannot be rebuilt or verified fail their
// whole transaction (issue "invalid_state"); transactions that wait on a
// missing revision stay unresolved without an issue. Errors other than
// format and type errors propagate. When every revision is verified (by a
// reader or the prebuild), none is reused from `memoStates` and every object
// id is a text, the ordered build only settles which revisions resolve and in
// which order; their states, each with its loader, are made after it, with
// the same result.
// Threads: besides the calling thread, the build reads the input's tables
// on the threads of `sharedThreads` and workers of its own, together no more
// than the processors (the revisions gathered and their hashes coded,
// lookups by ranges of revisions and transactions, the placing of revisions
// by object, the prebuild, the states made after the ordered build), all
// done before it returns; nothing may change them meanwhile.
std::shared_ptr<VaultGraph> resolveChains(ChainInput input);

// The revision hashes a revision's state depends on: its parents without
// those removed by thinning and carried by no accepted transaction, then its
// anchor's base when it has one.
std::vector<std::string> dependenciesOf(const Json& revision, const ThinningIndex& thinning,
                                        const TextKeyMap<Json>& revisionTransaction,
                                        const StringMap<std::string>& anchorBases);

}  // namespace vardle::chain
