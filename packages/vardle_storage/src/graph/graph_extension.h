#pragma once

// Building the next generation of a revision graph from the previous one and
// the transactions added since, instead of resolving the whole vault again.
// A vault worker that commits repeatedly pays in proportion to what it added.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/history/history_thinning.h"

namespace vardle::vault_graph {

// More new transactions than this are cheaper to resolve in a full build.
inline constexpr std::size_t kMaxExtensionTransactions = 256;
// Objects moved to the end of the storage order that a graph lists apart
// from its shared base order; more are folded into a new base order.
inline constexpr std::size_t kMaxMovedToEnd = VaultGraph::kMaxMovedToEnd;

// The graph that holds `previous` plus the transactions of `transactions`
// (every accepted transaction of the current open) that `previous` lacks.
// Revisions in `verifiedRevisions` get a loader; every other new revision is
// rebuilt, validated and checked against its state hash now.
//
// Null whenever extension is not sound or not worth it, and the caller builds
// in full: another vault or other unsupported features; a previous graph
// with issues or unresolved revisions; an old transaction missing or changed;
// no new transaction or more than `kMaxExtensionTransactions`; a new revision
// whose parent is missing or belongs to another object; a state that fails
// to rebuild, to validate or to match its object id or state hash. Errors
// other than format and type errors propagate.
//
// The previous graph stays valid: the new graph's states and per-object index
// are layers over its maps, which they never change (a changed object gets a
// new list of revisions), and only the loaded states of revisions that
// gained a child are released (they can be rebuilt).
// The new states are added to the memo's `states`. The result's storage order
// is the previous one without the changed objects, followed by the changed
// objects in ascending order; its `baseGeneration` is the previous graph's
// generation and `changedObjectIds` the objects that gained revisions.
struct ExtensionOptions {
  // Every new revision ends released, with a loader that releases its bases
  // after use (its record was spilled when its file was read).
  bool lean = false;
  // Where spilled snapshots are read from; the real file system when null.
  std::shared_ptr<FileSystem> files;
  // The ids of the transactions read since the previous graph's open, when
  // the caller knows that nothing else changed (every other transaction is
  // the previous graph's, unchanged). The extension then looks at these
  // alone instead of comparing every transaction; null for that comparison.
  const std::vector<std::string>* addedTransactionIds = nullptr;
};

std::shared_ptr<VaultGraph> extended(const VaultGraph& previous, VaultGraphMemo& memo,
                                     const TransactionTable& transactions,
                                     const TextKeySet& verifiedRevisions,
                                     const std::vector<std::string>& unsupportedFeatures,
                                     const std::string& vaultId, const ExtensionOptions& options = {});

}  // namespace vardle::vault_graph
