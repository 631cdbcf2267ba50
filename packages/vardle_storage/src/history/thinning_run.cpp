/*
 * Carries out history thinning on disk, along with the acknowledgements it depends on. A run opens
 * the graph, writes this replica's acknowledgement, makes a plan and applies it. Applying first
 * reads the vault through the new record to see that heads and objects stay the same, then
 * publishes the record, deletes files and opens the vault again as a last check. The record must
 * come before the deletions: if a run stops in between, the files left over are already recorded
 * as removed, and a later applied plan clears them.
 */
#include "vardle_storage/history/thinning_run.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "vardle_domain/canonical.h"
#include "vardle_domain/document_templates.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/iso8601.h"
#include "vardle_storage/file_system/directory_durability.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/history/replica_ack.h"
#include "vardle_storage/packs/revision_pack.h"
#include "vardle_storage/vault_layout.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_storage/writer/vault_writer.h"

namespace vardle::thinning_run {
namespace {

using history_thinning::ThinningSources;
using thinning_plan::ThinningPlan;

// With a pending record the vault is read as if that record were already published; the null
// default reads what is on disk.
std::shared_ptr<VaultGraph> openGraph(const std::string& vaultDirectory, const ThinningSources& sources,
                                      Json pendingRecord = Json()) {
  vault_graph::OpenOptions options{.fileSystem = sources.fileSystem};
  options.pendingThinningRecord = std::move(pendingRecord);
  return vault_graph::open(vaultDirectory, options);
}

Json stringArray(const std::vector<std::string>& items) {
  JsonArray array;
  for (const std::string& item : items)
    array.emplace_back(item);
  return Json(std::move(array));
}

// Removed transaction id to its recorded hash.
StringMap<std::string> removedHashes(const ThinningPlan& plan) {
  StringMap<std::string> removed;
  for (const Json& entry : plan.removedTransactions)
    removed.emplace(entry["transactionId"].asString(), entry["transactionHash"].asString());
  return removed;
}

// What the deletion clears away: the plan's transactions, and those earlier
// records removed whose files are still there (a run that stopped before its
// deletions, or a pack another replica wrote while this one thinned).
StringMap<std::string> filesToClear(const StringMap<std::string>& removed, const ThinningIndex& earlier) {
  StringMap<std::string> clear = removed;
  // `emplace` leaves the plan's hash in place when an earlier record names the same transaction.
  for (const auto& [transactionId, entry] : earlier.removedTransactions)
    clear.emplace(transactionId, entry.hash);
  return clear;
}

// Turns the heads into one canonical text, so two graphs that list the same heads in different
// order compare equal.
std::string sortedHeads(const VaultGraph& graph, const std::string& objectId) {
  std::vector<std::string> hashes;
  for (const RevisionStatePtr& head : graph.heads(objectId))
    hashes.push_back(head->revisionHash());
  std::sort(hashes.begin(), hashes.end());
  return canonical::canonicalJson(stringArray(hashes));
}

// The graph read through the new record must hold what the plan's graph
// held: the same objects with the same heads, none of the removed
// transactions, nothing pending.
void requireSameCurrent(const VaultGraph& before, const VaultGraph& after,
                        const StringMap<std::string>& removed) {
  // Each throw in this function comes before the record is published and before a file is deleted,
  // so the revisions on disk are still whole.
  if (after.isIncomplete()) throw FormatError(vault_messages::kThinnedHistoryUnresolved);
  for (const auto& [transactionId, hash] : removed)
    if (after.transactions().contains(transactionId))
      throw FormatError(vault_messages::kRemovedTransactionsStillRead);
  const std::set<std::string> objectsBefore(before.objectIds().begin(), before.objectIds().end());
  const std::set<std::string> objectsAfter(after.objectIds().begin(), after.objectIds().end());
  if (objectsBefore != objectsAfter) throw FormatError(vault_messages::kThinningChangedObjects);
  for (const std::string& objectId : objectsBefore)
    if (sortedHeads(before, objectId) != sortedHeads(after, objectId))
      throw FormatError(vault_messages::kThinningChangedCurrentVersion);
}

// Gives "a/b" for "a/b/c.json"; a path without a slash comes back unchanged.
std::string parentOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

// A missing file counts as 0 bytes.
std::int64_t sizeOf(FileSystem& files, const std::string& path) {
  const std::optional<EntryStatus> status = files.linkStatus(path);
  return status ? status->size : 0;
}

// The deleting half of applying, after the record is published.
class Deletion {
 public:
  // The directory, graph and file system are kept by reference and must outlive this object; the
  // map of removed hashes is owned.
  Deletion(const std::string& vaultDirectory, const VaultGraph& graph, StringMap<std::string> removed,
           const ThinningSources& sources)
      : vaultDirectory_(vaultDirectory),
        graph_(graph),
        removed_(std::move(removed)),
        files_(sources.files()) {}

  // The order protects the transactions that stay: replacement packs are written before the packs
  // they replace are deleted. Folders are synced last, when the deletions are done.
  std::int64_t run() {
    // Listed once, before new packs are written, so the loop below does not take up its own
    // output.
    const vault_graph::VaultListing listing = vault_graph::listRevisionFolders(vaultDirectory_, files_);
    const std::vector<std::string> oldPacks = rewritePacks(listing.packs);
    deleteLooseFiles(listing.loose);
    for (const std::string& pack : oldPacks)
      deleteFile(pack);
    syncFolders();
    return freedBytes_;
  }

 private:
  // Replaces every pack holding a removed transaction by a pack of its
  // remaining ones; returns the packs to delete.
  std::vector<std::string> rewritePacks(const std::vector<vault_graph::VaultListing::Entry>& packs) {
    std::vector<std::string> replaced;
    for (const auto& pack : packs) {
      // Anything that is not a regular .zip file is passed over and stays.
      if (!pack.regularFile || !pack.path.ends_with(".zip")) continue;
      revision_pack::TransactionBytes members =
          revision_pack::readRevisionPackBytes(files_, pack.path, graph_.vaultId());
      // Each member is judged once: judging one may parse its bytes.
      const auto kept = std::remove_if(members.begin(), members.end(), [this](const auto& member) {
        return isRemoved(member.first, member.second);
      });
      // A pack without removed members is neither rewritten nor deleted.
      if (kept == members.end()) continue;
      members.erase(kept, members.end());
      // A pack whose members all go gets no replacement, and is still returned for deletion.
      if (!members.empty()) {
        const std::string written = revision_pack::writeRevisionPackFromBytes(
            files_, vaultDirectory_, graph_.vaultId(), members, graph_.transactions());
        // The replacement takes space again, so the total is net: a 100-byte pack replaced by one
        // of 70 frees 30.
        freedBytes_ -= sizeOf(files_, written);
      }
      replaced.push_back(pack.path);
    }
    return replaced;
  }

  // A pack member goes when it is a removed transaction with the removed
  // hash; another transaction under a removed id is part of the history.
  bool isRemoved(const std::string& transactionId, const std::string& bytes) const {
    // The id is looked up first, so bytes are parsed just for members whose id is on the list.
    const auto hash = removed_.find(transactionId);
    if (hash == removed_.end()) return false;
    return strict_json::parseVaultJson(bytes)["transactionHash"] == Json(hash->second);
  }

  // Deletes the loose files that hold exactly a removed transaction.
  void deleteLooseFiles(const std::vector<vault_graph::VaultListing::Entry>& loose) {
    for (const auto& file : loose) {
      if (!file.regularFile || !file.path.ends_with(".json")) continue;
      const std::size_t slash = file.path.find_last_of('/');
      // Cuts out the name between the last slash and the 5 characters of ".json". For
      // "loose/r1/ab.json" the slash is at 8 and the size is 16, which leaves 16 - 8 - 1 - 5 = 2
      // characters: "ab".
      const std::string transactionId = file.path.substr(slash + 1, file.path.size() - slash - 1 - 5);
      const auto hash = removed_.find(transactionId);
      if (hash == removed_.end()) continue;
      // The name alone does not decide; the content must carry the same id and hash.
      if (holdsTransaction(file.path, transactionId, hash->second)) deleteFile(file.path);
    }
  }

  // Only a file that reads as the removed transaction itself is deleted; one
  // that does not read is left alone as well.
  bool holdsTransaction(const std::string& path, const std::string& transactionId, const std::string& hash) {
    try {
      const Json transaction = strict_json::readVaultJsonFile(files_, path);
      return transaction["transactionId"] == Json(transactionId) &&
             transaction["transactionHash"] == Json(hash);
    } catch (const FormatError&) {
      return false;
    }
  }

  void deleteFile(const std::string& path) {
    // Measured before the removal, since afterwards there is nothing to measure. The bytes count
    // if `remove` reports success, while the folder is synced either way.
    const std::int64_t size = sizeOf(files_, path);
    if (files_.remove(path)) freedBytes_ += size;
    touched_.insert(parentOf(path));
  }

  // Syncs each touched folder once. A failure is thrown although the record is published and the
  // files are already removed, so the caller gets no result for this run.
  void syncFolders() {
    for (const std::string& folder : touched_)
      if (!directory_durability::syncDirectory(files_, folder))
        throw FileSystemError(vault_messages::kRevisionDirectoryNotDurable, folder);
  }

  const std::string& vaultDirectory_;
  const VaultGraph& graph_;
  // Transaction id to recorded hash, covering the plan and earlier records.
  const StringMap<std::string> removed_;
  FileSystem& files_;
  std::set<std::string> touched_;
  // Net of the packs written, not a plain sum of deleted files.
  std::int64_t freedBytes_ = 0;
};

// The check after deleting: the vault must still resolve and hold none of the plan's transactions.
// Heads were compared before publishing and are not compared again.
void requireResolves(const VaultGraph& graph, const StringMap<std::string>& removed) {
  bool resolves = !graph.isIncomplete();
  for (const auto& [transactionId, hash] : removed)
    resolves = resolves && !graph.transactions().contains(transactionId);
  if (!resolves) throw FormatError(vault_messages::kThinnedHistoryUnresolved);
}

// Needs a plan with a status, which it reads without a check; the caller tests for it first.
Json planOutcome(const ThinningPlan& plan) {
  return Json::object({{"status", *plan.status},
                       {"waitingFor", stringArray(plan.waitingFor)},
                       {"cutoffDay", plan.cutoffDay ? Json(*plan.cutoffDay) : Json()}});
}

}  // namespace

// Turns a plan into the record that gets published. Each call draws a fresh id and the current
// time, so the same plan gives a different record the second time.
Json thinningRecordOf(const std::string& vaultId, const ThinningPlan& plan, const std::string& replicaId,
                      std::int64_t retentionDays, const ThinningSources& sources) {
  JsonObject deletedBlocks;
  for (const auto& [objectId, blockIds] : plan.deletedBlocks)
    deletedBlocks.set(objectId, stringArray(blockIds));
  Json record = Json::object({{"formatId", "vardle/history-thinning"},
                              {"formatVersion", 1},
                              {"vaultId", vaultId},
                              {"recordId", sources.freshId()},
                              {"replicaId", replicaId},
                              {"createdAt", iso8601::writeUtc(sources.now())},
                              {"retentionDays", Json(static_cast<long long>(retentionDays))},
                              {"cutoffDay", plan.cutoffDay ? Json(*plan.cutoffDay) : Json()},
                              {"removedTransactions", Json(JsonArray(plan.removedTransactions))},
                              {"kept", Json(JsonArray(plan.kept))},
                              {"deletedBlocks", Json(std::move(deletedBlocks))}});
  // Set last, once the other fields are in place, because a later change to them would no longer
  // match the hash.
  record.mutableObject().set("recordHash", canonical::envelopeHash(record, "recordHash"));
  // Validated in its finished form, hash included, before a caller can publish it.
  history_thinning::validateThinningRecord(record, vaultId);
  return record;
}

// Takes a plan made from this same `graph`; the heads are compared against it and pack members are
// looked up in its transactions.
ThinningResult applyHistoryThinning(WriteTransaction& transaction, const VaultGraph& graph,
                                    const ThinningPlan& plan, std::int64_t retentionDays,
                                    const ThinningSources& sources) {
  const std::string& vaultDirectory = transaction.writer().vaultDirectory();
  const std::string& replicaId = transaction.writer().replicaId();
  // A status means planning stopped early, so such a plan is refused before anything is written.
  if (plan.status || plan.removedTransactions.empty()) throw StateError(vault_messages::kNothingToThin);
  const StringMap<std::string> removed = removedHashes(plan);

  history_thinning::ensureThinningFeature(vaultDirectory, sources);
  const Json record = thinningRecordOf(graph.vaultId(), plan, replicaId, retentionDays, sources);
  // A rehearsal: the record exists just in memory here, and a difference in objects or heads ends
  // the run.
  requireSameCurrent(graph, *openGraph(vaultDirectory, sources, record), removed);

  const std::string directory = history_thinning::thinningDirectory(vaultDirectory);
  directory_durability::createDirectoryDurably(sources.files(), directory);
  // The turning point. Up to here no revision file has been deleted; from here on readers find the
  // record, and its transactions may go.
  history_thinning::publishFile(sources, directory, record["recordId"].asString() + ".json",
                                canonical::canonicalJson(record));

  ThinningResult result;
  // Also clears files that earlier records removed, so the freed bytes can include more than this
  // plan's transactions.
  result.freedBytes =
      Deletion(vaultDirectory, graph, filesToClear(removed, *graph.thinning()), sources).run();
  // Opened without a pending record, to prove that the published one and the remaining files are
  // enough.
  requireResolves(*openGraph(vaultDirectory, sources), removed);
  // Counts the plan's transactions, not the leftovers of earlier records cleared along the way.
  result.removedTransactions = static_cast<std::int64_t>(removed.size());
  result.removedRevisions = plan.removedRevisionCount();
  return result;
}

// Returns an outcome with a status in each case: "off", the status at which planning stopped, or
// "thinned" with the counts.
Json runHistoryThinning(WriteTransaction& transaction, std::int64_t retentionDays,
                        const ThinningSources& sources) {
  const std::string& vaultDirectory = transaction.writer().vaultDirectory();
  const std::string& localStateDirectory = transaction.writer().localDirectory();
  const std::string& replicaId = transaction.writer().replicaId();
  const std::shared_ptr<VaultGraph> graph = openGraph(vaultDirectory, sources);
  const std::set<std::string> pins =
      replica_ack::recoveryPins(localStateDirectory, graph->vaultId(), sources.fileSystem);
  // Written before the retention is looked at: even with thinning off here, other replicas need
  // this acknowledgement to confirm their own history.
  replica_ack::writeReplicaAck(vaultDirectory, *graph, replicaId, pins, {}, sources);
  // Zero and negative retention both switch thinning off.
  if (retentionDays < 1) return Json::object({{"status", "off"}});

  const ThinningPlan plan = thinning_plan::planHistoryThinning(vaultDirectory, *graph, pins, sources.now(),
                                                               replicaId, retentionDays, sources.files());
  if (plan.status) return planOutcome(plan);
  const ThinningResult result = applyHistoryThinning(transaction, *graph, plan, retentionDays, sources);
  // The cutoff can be read without a check, since a plan without a status comes from the planner,
  // which sets it.
  return Json::object({{"status", "thinned"},
                       {"removedTransactions", Json(static_cast<long long>(result.removedTransactions))},
                       {"removedRevisions", Json(static_cast<long long>(result.removedRevisions))},
                       {"freedBytes", Json(static_cast<long long>(result.freedBytes))},
                       {"cutoffDay", *plan.cutoffDay}});
}

// Names another replica as retired in this replica's own acknowledgement, after which planning no
// longer waits for it.
void retireReplica(WriteTransaction& transaction, const std::string& retiredReplicaId,
                   const ThinningSources& sources) {
  const std::string& vaultDirectory = transaction.writer().vaultDirectory();
  const std::string& localStateDirectory = transaction.writer().localDirectory();
  const std::string& replicaId = transaction.writer().replicaId();
  const std::shared_ptr<VaultGraph> graph = openGraph(vaultDirectory, sources);
  const std::set<std::string> pins =
      replica_ack::recoveryPins(localStateDirectory, graph->vaultId(), sources.fileSystem);
  if (replica_ack::writeReplicaAck(vaultDirectory, *graph, replicaId, pins, {retiredReplicaId}, sources))
    return;
  // Nothing was written, which is fine if the acknowledgement on disk already lists the replica,
  // as when it is retired twice. Otherwise the retirement did not take hold and the caller is told
  // to retry.
  const replica_ack::ReplicaAcks acks =
      replica_ack::readReplicaAcks(vaultDirectory, graph->vaultId(), sources.files());
  const auto mine = acks.find(replicaId);
  if (mine == acks.end() || !mine->second.retired.contains(retiredReplicaId))
    throw FormatError(vault_messages::kHistoryIncompleteRetryLater);
}

}  // namespace vardle::thinning_run
