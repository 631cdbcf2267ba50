#pragma once

// Planning history thinning: whether thinning may run now, up to which day,
// which transactions go and how the surviving history is re-linked. Planning
// only reads; its plan is valid for the graph it was made from, and applying
// (thinning_run.h) proves the vault still resolves to the same current
// versions before it deletes anything.
//
// For every day before the cutoff, only the last version of each line of an
// object's history on that day survives (a "day tip"), together with pinned
// revisions, revisions a materialized copy shows, the genesis transaction,
// every revision of an object in conflict, and every transaction that keeps
// at least one such revision. A whole transaction goes or stays.
//
// The cutoff is the UTC day of (now - retention days), moved earlier to the
// smallest last day acknowledged by the other replicas. Every known replica
// that is not retired must have acknowledged this replica's history first.
//
// Threads: runs on the thread that owns the graph; loads revision states
// through it.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/history/history_thinning.h"
#include "vardle_storage/history/replica_ack.h"

namespace vardle {

class VaultGraph;

namespace thinning_plan {

// A delta chain may grow to this many links before an anchor becomes a
// snapshot instead.
inline constexpr std::int64_t kAnchorChainLimit = 48;

struct ThinningPlan {
  // None when ready to apply; else "incomplete", "unconfirmed" or "nothing".
  std::optional<std::string> status;
  // Required replicas whose acknowledgement is missing or does not match,
  // sorted (only with "unconfirmed").
  std::vector<std::string> waitingFor;
  // Revisions of days before it may go; none with "incomplete" and
  // "unconfirmed".
  std::optional<std::string> cutoffDay;
  // Entries as a thinning record holds them: {transactionId,
  // transactionHash, day, revisions (sorted)}, sorted by transaction id.
  std::vector<Json> removedTransactions;
  // {revisionHash, objectId, ancestors (sorted)[, anchor {base, payload}]}.
  std::vector<Json> kept;
  // Object id to the sorted block ids removed deltas deleted.
  std::map<std::string, std::vector<std::string>> deletedBlocks;

  // The number of revisions of the removed transactions.
  std::int64_t removedRevisionCount() const;
};

// The replicas that must acknowledge: those with an acknowledgement, the
// authors (kind "replica") of the graph's revisions, and the subfolders of
// "revisions/loose" (links not followed).
std::set<std::string> knownReplicas(const std::string& vaultDirectory, const VaultGraph& graph,
                                    const replica_ack::ReplicaAcks& acks, FileSystem& files);

// Plans thinning of the vault for `localReplicaId` with the local recovery
// `pins` and a retention of at least one day. Failures reading the
// acknowledgements, the manifest, the materialized copies or states
// propagate.
ThinningPlan planHistoryThinning(const std::string& vaultDirectory, VaultGraph& graph,
                                 const std::set<std::string>& pins, worker::Instant now,
                                 const std::string& localReplicaId, std::int64_t retentionDays,
                                 FileSystem& files);

}  // namespace thinning_plan
}  // namespace vardle
