#pragma once

// Running history thinning on a vault, applying a plan, and retiring a
// replica.
//
// Applying deletes history, so its durable steps keep a fixed order:
//   1. declare "history-thinning-v1" in the manifest;
//   2. build and validate the thinning record, then open the graph as if it
//      were published and require the same objects with the same heads
//      (nothing is deleted before this passes);
//   3. publish the record (flushed temporary file, rename, folder synced):
//      from here on the vault is read through it;
//   4. rewrite every pack that holds a removed transaction into a pack of
//      its remaining ones;
//   5. delete the loose files of removed transactions (only when the file
//      holds that very transaction);
//   6. delete the rewritten packs;
//   7. synchronise every folder a file was deleted from;
//   8. reopen the vault and require it to resolve without the removed
//      transactions.
// A stop after step 3 leaves a consistent vault: removed transactions are no
// longer read, and a replacement pack only duplicates transactions that the
// old pack still holds.
//
// No lock is taken: a commit made between planning and step 2 fails the run
// before anything is written but the manifest. The caller serialises runs on
// one vault.
//
// Threads: one run per thread; every file goes through the sources' file
// system, which the graph opens use too.

#include <cstdint>
#include <string>

#include "vardle_domain/json.h"
#include "vardle_storage/history/history_thinning.h"
#include "vardle_storage/history/thinning_plan.h"

namespace vardle {

class VaultGraph;
class WriteTransaction;

namespace thinning_run {

struct ThinningResult {
  std::int64_t removedTransactions = 0;
  std::int64_t removedRevisions = 0;
  // Bytes of deleted loose files and packs minus bytes of replacement packs.
  std::int64_t freedBytes = 0;
};

// Acknowledges (always, also with thinning off), then plans with this
// machine's recovery pins and applies a ready plan. Returns
//   {"status": "off"} for a retention below 1 day;
//   {"status": "incomplete" | "unconfirmed" | "nothing", "waitingFor": [...],
//    "cutoffDay": day or null} for a plan that is not ready;
//   {"status": "thinned", "removedTransactions", "removedRevisions",
//    "freedBytes", "cutoffDay"} after applying.
// `localStateDirectory` is the vault's per-device folder (recovery drafts).
// Every failure propagates.
// The vault, its per-device folder and the replica are those of the
// transaction's writer.
Json runHistoryThinning(WriteTransaction& transaction, std::int64_t retentionDays,
                        const history_thinning::ThinningSources& sources);

// Applies a ready plan made from `graph` (the steps above). StateError
// "Nothing to thin" for a plan with a status or without removed
// transactions; FormatError "Thinned history does not resolve", "Removed
// transactions are still read", "Thinning changed the objects" or "Thinning
// changed a current version" when the dry run differs (nothing deleted);
// "Thinned history does not resolve" after the final reopening (the record
// and the deletions stay); FileSystemError "Revision directory is not
// durable" when a folder sync does not succeed; the pack reader's and
// writer's failures (replacement packs written before stay beside the old
// ones; nothing is deleted yet). The deletions also clear the files of
// transactions that earlier records removed (a run that stopped after its
// record, a pack another replica wrote meanwhile): packs are rewritten
// without them and their loose files go, each only with the recorded hash.
ThinningResult applyHistoryThinning(WriteTransaction& transaction, const VaultGraph& graph,
                                    const thinning_plan::ThinningPlan& plan, std::int64_t retentionDays,
                                    const history_thinning::ThinningSources& sources);

// Declares `retiredReplicaId` retired in this replica's acknowledgement, so
// that no later plan on any replica waits for it. Succeeds when the
// acknowledgement was written or already lists it; otherwise FormatError
// "History is incomplete; retry later" (an incomplete graph or an invalid
// replica id).
void retireReplica(WriteTransaction& transaction, const std::string& retiredReplicaId,
                   const history_thinning::ThinningSources& sources);

// The thinning record of a ready plan: a new record id, this replica,
// `createdAt` now, the plan's cutoff, entries and deleted blocks, and its
// hash. Validated before it is returned.
Json thinningRecordOf(const std::string& vaultId, const thinning_plan::ThinningPlan& plan,
                      const std::string& replicaId, std::int64_t retentionDays,
                      const history_thinning::ThinningSources& sources);

}  // namespace thinning_run
}  // namespace vardle
