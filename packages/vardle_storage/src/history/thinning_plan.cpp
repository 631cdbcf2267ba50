/*
 * Decides which old transactions can leave a vault's history and how the surviving revisions are
 * linked afterwards; it changes no file itself. Planning stops early with a status when the graph
 * is incomplete or a required replica has not confirmed the same history. Otherwise a cutoff day
 * is settled and the planner runs in a fixed order: days of revisions, candidates per object,
 * whole transactions, then new links for what stays. Each step reads sets the one before it
 * filled, so the order cannot be changed. A plan that comes back without a status is one to apply.
 */
#include "vardle_storage/history/thinning_plan.h"

#include <algorithm>
#include <utility>

#include "vardle_domain/canonical.h"
#include "vardle_domain/document_delta.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_manifest.h"
#include "vardle_storage/vault_layout.h"

namespace vardle::thinning_plan {
namespace {

using replica_ack::ReplicaAcks;

// Materialized copies are read with this cap when looking for the revision
// they show.
constexpr std::size_t kMirrorMaxBytes = 67'108'864;

Json stringArray(const std::vector<std::string>& items) {
  JsonArray array;
  for (const std::string& item : items)
    array.emplace_back(item);
  return Json(std::move(array));
}

// Gives the plan's lists an order that does not depend on how the set iterates.
std::vector<std::string> sorted(const StringSet& items) {
  std::vector<std::string> list(items.begin(), items.end());
  std::sort(list.begin(), list.end());
  return list;
}

// Builds a plan that stops here: a set status tells the caller there is nothing to apply.
ThinningPlan withStatus(std::string status, std::vector<std::string> waitingFor = {},
                        std::optional<std::string> cutoffDay = std::nullopt) {
  ThinningPlan plan;
  plan.status = std::move(status);
  plan.waitingFor = std::move(waitingFor);
  plan.cutoffDay = std::move(cutoffDay);
  return plan;
}

// Who must have confirmed this replica's history, and what their
// acknowledgements add.
struct Confirmation {
  // Required replicas with no acknowledgement, or with one that does not match this graph.
  std::vector<std::string> waitingFor;
  // Starts from this replica's own pins and grows by those of each replica that confirmed.
  std::set<std::string> pins;
  // Stays empty when no replica is required; the cutoff then follows from the retention alone.
  std::optional<std::string> earliestLastDay;
};

// A replica confirms when the digest it recorded for its last day equals the digest this graph has
// for that same day. If its last day is Tuesday and the two Tuesday digests differ, or this graph
// has no Tuesday, it is waited for.
Confirmation confirm(const std::vector<std::string>& required, const ReplicaAcks& acks,
                     const replica_ack::DayDigests& digests, std::set<std::string> pins) {
  std::map<std::string, std::string> digestOfDay(digests.begin(), digests.end());
  Confirmation result;
  for (const std::string& replicaId : required) {
    const auto ack = acks.find(replicaId);
    // A missing acknowledgement and a day unknown here both become the end iterator, so the test
    // below covers both and does not touch `ack` when there is none.
    const auto digest = ack == acks.end() ? digestOfDay.end() : digestOfDay.find(ack->second.lastDay());
    if (digest == digestOfDay.end() || digest->second != ack->second.lastDigest()) {
      result.waitingFor.push_back(replicaId);
      continue;
    }
    pins.insert(ack->second.pinned.begin(), ack->second.pinned.end());
    // Days are compared as text, here and throughout the planner, which relies on the text sorting
    // in date order.
    if (!result.earliestLastDay || ack->second.lastDay() < *result.earliestLastDay)
      result.earliestLastDay = ack->second.lastDay();
  }
  result.pins = std::move(pins);
  return result;
}

// Whoever is known must confirm, except this replica and the retired ones. A retirement named in a
// single acknowledgement is enough, whichever replica wrote it.
std::vector<std::string> requiredReplicas(const std::string& vaultDirectory, const VaultGraph& graph,
                                          const ReplicaAcks& acks, const std::string& localReplicaId,
                                          FileSystem& files) {
  std::set<std::string> retired;
  for (const auto& [replicaId, ack] : acks)
    retired.insert(ack.retired.begin(), ack.retired.end());
  std::vector<std::string> required;
  for (const std::string& replicaId : knownReplicas(vaultDirectory, graph, acks, files)) {
    if (replicaId != localReplicaId && !retired.contains(replicaId)) required.push_back(replicaId);
  }
  return required;
}

// One plan over one graph: the revisions' days, the candidates and the
// re-linking of what survives.
class Planner {
 public:
  // The directory, graph and file system are kept by reference and must outlive the planner; pins
  // and cutoff are owned.
  Planner(const std::string& vaultDirectory, VaultGraph& graph, std::set<std::string> pins,
          std::string cutoff, FileSystem& files)
      : vaultDirectory_(vaultDirectory),
        graph_(graph),
        pins_(std::move(pins)),
        cutoff_(std::move(cutoff)),
        files_(files) {}

  ThinningPlan plan() {
    const std::string genesisId = readVaultManifest(vaultDirectory_, files_).genesisTransactionId;
    mapRevisionDays();
    for (const std::string& objectId : graph_.objectIds())
      findCandidates(objectId);
    ThinningPlan plan;
    plan.cutoffDay = cutoff_;
    plan.removedTransactions = removedTransactions(genesisId);
    // The cutoff stays in the plan even when nothing goes, so the caller can still report it.
    if (plan.removedTransactions.empty()) {
      plan.status = "nothing";
      return plan;
    }
    // Runs after the removed set is complete, since re-linking asks of each parent and base
    // whether it goes.
    for (const std::string& objectId : objectsOfRemovedRevisions(plan.removedTransactions))
      relink(objectId, plan);
    for (auto& [objectId, blockIds] : deletedBlocks_)
      plan.deletedBlocks.emplace(objectId, sorted(blockIds));
    return plan;
  }

 private:
  void mapRevisionDays() {
    for (const auto& [transactionId, transaction] : graph_.transactions()) {
      const std::string day = replica_ack::transactionDay(transaction);
      // `emplace` keeps the first day met if a revision hash turns up in more than one
      // transaction.
      for (const Json& revision : transaction["revisions"].asArray())
        revisionDay_.emplace(revision["revisionHash"].asString(), day);
    }
  }

  // The reference points into the day map or to the static fallback, so it holds as long as the
  // map is not changed; `dayTips` keeps one across its inner loop.
  const std::string& dayOf(const std::string& revisionHash) const {
    static const std::string kUnknown(replica_ack::kUnknownDay);
    const auto found = revisionDay_.find(revisionHash);
    return found == revisionDay_.end() ? kUnknown : found->second;
  }

  // The object's revisions ordered by day, entry order within a day (a
  // parent is taken in before its children).
  std::vector<std::string> revisionsByDay(const std::string& objectId) const {
    std::vector<std::string> hashes;
    for (const ObjectRevision& revision : graph_.revisionsOf(objectId))
      hashes.push_back(revision.revisionHash());
    // The sort must be stable: days alone would leave a parent and child of the same day in
    // arbitrary order.
    std::stable_sort(hashes.begin(), hashes.end(),
                     [this](const std::string& a, const std::string& b) { return dayOf(a) < dayOf(b); });
    return hashes;
  }

  // Revisions with no child on the same or an earlier day.
  StringSet dayTips(const std::vector<std::string>& byDay) const {
    // Takes the days in order and keeps `leaves`, the revisions seen so far without a seen child;
    // what is a leaf when a day ends is a tip for good. With A and B on Monday and C on Tuesday,
    // each the child of the one before, B replaces A within Monday and becomes a tip. C later
    // takes B off the leaves, but B remains a tip, so Monday keeps its last state.
    StringSet ofObject(byDay.begin(), byDay.end());
    StringMap<std::vector<std::string>> children;
    StringMap<std::vector<std::string>> parents;
    for (const std::string& hash : byDay) {
      std::vector<std::string>& own = parents[hash];
      for (std::string& parent : graph_.parentsOf(hash)) {
        // Parents outside this object do not count towards its tips.
        if (!ofObject.contains(parent)) continue;
        children[parent].push_back(hash);
        own.push_back(std::move(parent));
      }
    }
    StringSet seen;
    StringSet leaves;
    StringSet tips;
    for (std::size_t at = 0; at < byDay.size();) {
      const std::string& day = dayOf(byDay[at]);
      for (; at < byDay.size() && dayOf(byDay[at]) == day; ++at) {
        const std::string& hash = byDay[at];
        seen.insert(hash);
        // A child can sort ahead of its parent, for instance when its day is earlier; the parent
        // is then no leaf from the start.
        const auto& own = children[hash];
        if (std::none_of(own.begin(), own.end(),
                         [&](const std::string& child) { return seen.contains(child); }))
          leaves.insert(hash);
        for (const std::string& parent : parents[hash])
          if (seen.contains(parent)) leaves.erase(parent);
      }
      tips.insert(leaves.begin(), leaves.end());
    }
    return tips;
  }

  // Collects the revisions before the cutoff that are neither a day's tip, pinned, nor shown by a
  // copy. An object with several heads, or none, is left whole.
  void findCandidates(const std::string& objectId) {
    if (graph_.heads(objectId).size() != 1) return;
    const std::vector<std::string> byDay = revisionsByDay(objectId);
    // The list is sorted by day, so if its first revision is not before the cutoff, none is.
    if (byDay.empty() || !(dayOf(byDay.front()) < cutoff_)) return;
    const StringSet tips = dayTips(byDay);
    std::vector<std::string> found;
    for (const std::string& hash : byDay) {
      // The comparison is strict: revisions of the cutoff day itself stay.
      if (!(dayOf(hash) < cutoff_)) break;
      if (!tips.contains(hash) && !pins_.contains(hash)) found.push_back(hash);
    }
    // Spares reading the materialized copies when there is nothing to protect.
    if (found.empty()) return;
    const StringSet shown = mirrorShows(objectId);
    for (std::string& hash : found)
      if (!shown.contains(hash)) candidates_.insert(std::move(hash));
  }

  // The revisions the object's materialized copies display.
  StringSet mirrorShows(const std::string& objectId) const {
    StringSet shown;
    // An object id names a file; only a well-formed one is looked up.
    if (!ids::isLowerUuid(objectId)) return shown;
    for (const std::string& path : {vault_layout::documentCopyPath(vaultDirectory_, objectId),
                                    vault_layout::entityCopyPath(vaultDirectory_, objectId)}) {
      // The `try` sits inside the loop so that a failed document copy does not keep the entity
      // copy from being read.
      try {
        const Json copy = strict_json::readVaultJsonFile(files_, path, kMirrorMaxBytes);
        if (const Json* display = copy.find("displayRevisionHash"); display != nullptr && display->isString())
          shown.insert(display->asString());
      } catch (const FormatError&) {
        // A missing or unreadable copy shows nothing.
      }
    }
    return shown;
  }

  // A transaction goes as a whole or not at all. If it holds r1, a candidate, and r2, which is
  // pinned, it stays and r1 with it: `removedRevisions_` is filled from removed transactions, not
  // from candidates. The genesis transaction stays in any case.
  std::vector<Json> removedTransactions(const std::string& genesisId) {
    std::vector<Json> removed;
    for (const auto& [transactionId, transaction] : graph_.transactions()) {
      if (transactionId == genesisId) continue;
      const JsonArray& revisions = transaction["revisions"].asArray();
      const bool allGo =
          !revisions.empty() && std::all_of(revisions.begin(), revisions.end(), [&](const Json& r) {
            return candidates_.contains(r["revisionHash"].asString());
          });
      if (!allGo) continue;
      std::vector<std::string> hashes;
      for (const Json& revision : revisions) {
        hashes.push_back(revision["revisionHash"].asString());
        removedRevisions_.insert(hashes.back());
      }
      std::sort(hashes.begin(), hashes.end());
      removed.push_back(Json::object({{"transactionId", transactionId},
                                      {"transactionHash", transaction["transactionHash"]},
                                      {"day", replica_ack::transactionDay(transaction)},
                                      {"revisions", stringArray(hashes)}}));
    }
    // Ordered by id, so the plan does not depend on the graph's iteration order.
    std::sort(removed.begin(), removed.end(), [](const Json& a, const Json& b) {
      return a["transactionId"].asString() < b["transactionId"].asString();
    });
    return removed;
  }

  // Lists each object once, in the order first met.
  std::vector<std::string> objectsOfRemovedRevisions(const std::vector<Json>& removed) const {
    std::vector<std::string> objects;
    StringSet listed;
    for (const Json& entry : removed) {
      for (const Json& hash : entry["revisions"].asArray()) {
        const RevisionStatePtr* state = graph_.states().find(hash.asString());
        if (state != nullptr && listed.insert((*state)->objectId()).second)
          objects.push_back((*state)->objectId());
      }
    }
    return objects;
  }

  // Asks the final set, not `candidates_`: a candidate whose transaction stays counts as
  // surviving.
  bool removed(const std::string& hash) const { return removedRevisions_.contains(hash); }

  // Goes through the object in day order, so a parent normally has its new base planned before a
  // child's chain is measured. Revisions that go give up their deleted block ids; those that stay
  // get an entry if a parent or their state base goes.
  void relink(const std::string& objectId, ThinningPlan& plan) {
    for (const std::string& hash : revisionsByDay(objectId)) {
      const RevisionStatePtr& state = *graph_.states().find(hash);
      if (removed(hash)) {
        const Json record = state->revision();
        collectDeletedBlocks(objectId, record["payload"]);
        continue;
      }
      const std::vector<std::string> parents = graph_.parentsOf(hash);
      const std::optional<std::string> base = graph_.stateBaseOf(hash);
      const bool baseGone = base && removed(*base);
      if (!baseGone &&
          std::none_of(parents.begin(), parents.end(), [this](const auto& p) { return removed(p); }))
        continue;
      const std::vector<std::string> ancestors = resolveAncestors(parents);
      // An entry without an anchor means that the parents change but the revision's own state base
      // survives.
      Json entry = Json::object(
          {{"revisionHash", hash}, {"objectId", objectId}, {"ancestors", stringArray(ancestors)}});
      if (baseGone) {
        Json anchor = anchorFor(*state, ancestors);
        // An empty optional is a decision too: it marks a snapshot, while a hash absent from the
        // map keeps the graph's base.
        plannedBase_[hash] =
            anchor["base"].isString() ? std::optional(anchor["base"].asString()) : std::nullopt;
        // Drops a length that may have been remembered with the old base.
        chainLengths_.erase(hash);
        entry.mutableObject().set("anchor", std::move(anchor));
      }
      plan.kept.push_back(std::move(entry));
    }
  }

  // The ids are gathered from the removed deltas because those are what recorded the deletions.
  // Other payload kinds, and ids that are not strings, add nothing.
  void collectDeletedBlocks(const std::string& objectId, const Json& payload) {
    if (payload["kind"] != Json("document_delta")) return;
    const Json* ids = payload.find("deleteBlockIds");
    if (ids == nullptr || !ids->isArray()) return;
    for (const Json& id : ids->asArray())
      if (id.isString()) deletedBlocks_[objectId].insert(id.asString());
  }

  // The nearest surviving ancestors reached through these parents: a
  // surviving parent is taken, a removed one is walked through. An explicit
  // stack, since a day of autosaves can chain thousands of removed revisions.
  std::vector<std::string> resolveAncestors(const std::vector<std::string>& parents) const {
    // For a kept K whose parents run R2, R1, P with both R revisions removed, the walk passes
    // through them and returns P. The result is empty when no survivor is reached. It is not
    // reduced: a survivor may be listed beside its own ancestor if separate branches lead to both.
    StringSet visited;
    StringSet found;
    std::vector<std::string> stack(parents.rbegin(), parents.rend());
    while (!stack.empty()) {
      std::string hash = std::move(stack.back());
      stack.pop_back();
      if (!visited.insert(hash).second) continue;
      if (!removed(hash)) {
        found.insert(std::move(hash));
        continue;
      }
      for (std::string& parent : graph_.parentsOf(hash))
        if (!visited.contains(parent)) stack.push_back(std::move(parent));
    }
    return sorted(found);
  }

  // The planned base takes precedence, so chains are measured as they will be after thinning.
  std::optional<std::string> stateBase(const std::string& hash) const {
    if (const auto planned = plannedBase_.find(hash); planned != plannedBase_.end()) return planned->second;
    return graph_.stateBaseOf(hash);
  }

  // Links of the delta chain ending at `hash`, remembered within the plan.
  std::int64_t chainLength(const std::string& hash) {
    // Walks back to a remembered length or to the start of the chain, then numbers the path
    // forwards. For a snapshot S with deltas D1 and D2 on top, S gets 0, the path holds D2 and D1,
    // and the reverse pass gives D1 1 and D2 2.
    std::vector<std::string> path;
    std::string current = hash;
    std::int64_t length = 0;
    for (;;) {
      if (const auto known = chainLengths_.find(current); known != chainLengths_.end()) {
        length = known->second;
        break;
      }
      const std::optional<std::string> base = stateBase(current);
      // The chain starts at a revision without a base or with one the graph does not hold. The
      // size test ends the walk should bases form a loop.
      if (!base || !graph_.states().contains(*base) || path.size() > graph_.states().size()) {
        chainLengths_[current] = 0;
        break;
      }
      path.push_back(std::move(current));
      current = *base;
    }
    for (auto at = path.rbegin(); at != path.rend(); ++at)
      chainLengths_[*at] = ++length;
    return length;
  }

  // How the state of a kept revision whose base goes is rebuilt: a delta on
  // its single surviving ancestor while that chain stays short and the delta
  // reproduces the exact state hash, else a snapshot.
  Json anchorFor(RevisionState& revision, const std::vector<std::string>& ancestors) {
    const Json state = revision.state();
    // The new link adds one to the ancestor's chain, so a strict test keeps the result at or below
    // the limit. Several ancestors, or none, lead to a snapshot.
    if (state["kind"] == Json("document") && ancestors.size() == 1 &&
        chainLength(ancestors.front()) < kAnchorChainLimit) {
      const Json ancestorState = (*graph_.states().find(ancestors.front()))->state();
      if (ancestorState["kind"] == Json("document")) {
        try {
          Json delta = document_delta::makeDocumentDelta(ancestors.front(), ancestorState, state);
          // The delta is applied and hashed before it is used, so a kept revision keeps matching
          // its recorded state hash; a difference falls through to the snapshot.
          const Json rebuilt = document_delta::applyDocumentDelta(ancestorState, delta);
          if (Json(canonical::jsonHash(rebuilt)) == revision.revision()["stateHash"])
            return Json::object({{"base", ancestors.front()}, {"payload", std::move(delta)}});
        } catch (const Error&) {
          // No delta between these states: the snapshot below holds.
        }
      }
    }
    return Json::object(
        {{"base", nullptr}, {"payload", Json::object({{"kind", "snapshot"}, {"state", state}})}});
  }

  const std::string& vaultDirectory_;
  VaultGraph& graph_;
  const std::set<std::string> pins_;
  const std::string cutoff_;
  FileSystem& files_;

  StringMap<std::string> revisionDay_;
  // May still hold revisions that stay because their transaction does.
  StringSet candidates_;
  StringSet removedRevisions_;
  StringMap<StringSet> deletedBlocks_;
  // New state bases chosen so far, read by later chain measurements.
  StringMap<std::optional<std::string>> plannedBase_;
  StringMap<std::int64_t> chainLengths_;
};

}  // namespace

// Sums the revision lists per transaction: two transactions with 3 and 1 revisions give 4.
std::int64_t ThinningPlan::removedRevisionCount() const {
  std::int64_t count = 0;
  for (const Json& entry : removedTransactions)
    count += static_cast<std::int64_t>(entry["revisions"].size());
  return count;
}

// Joins three sources: who wrote an acknowledgement, who authored a revision, and who has a folder
// for loose files. A replica that has written files but never acknowledged is thus still waited
// for.
std::set<std::string> knownReplicas(const std::string& vaultDirectory, const VaultGraph& graph,
                                    const ReplicaAcks& acks, FileSystem& files) {
  std::set<std::string> known;
  for (const auto& [replicaId, ack] : acks)
    known.insert(replicaId);
  for (const auto& [hash, state] : graph.states()) {
    const Json record = state->revision();
    const Json& author = record["author"];
    if (author["kind"] == Json("replica") && author["replicaId"].isString())
      known.insert(author["replicaId"].asString());
  }
  const std::string loose = vault_layout::looseDirectory(vaultDirectory);
  const std::optional<EntryStatus> status = inspectEntry(files, loose, false, "Directory status");
  if (status && status->type == EntryType::directory) {
    for (const DirectoryEntry& entry : files.list(loose)) {
      // An entry listed as `other` is looked up again and counts if that reports a directory.
      const bool folder = entry.type == EntryType::directory || (entry.type == EntryType::other && [&] {
                            const auto inner = files.linkStatus(vault_layout::join(loose, entry.name));
                            return inner && inner->type == EntryType::directory;
                          }());
      // The folder name is taken as the replica id as it stands, so each folder here names a
      // replica that must confirm or be retired.
      if (folder) known.insert(entry.name);
    }
  }
  return known;
}

// The checks come from cheap to final: a complete graph, then confirmation by the others, then the
// plan itself.
ThinningPlan planHistoryThinning(const std::string& vaultDirectory, VaultGraph& graph,
                                 const std::set<std::string>& pins, worker::Instant now,
                                 const std::string& localReplicaId, std::int64_t retentionDays,
                                 FileSystem& files) {
  if (!replica_ack::isComplete(graph)) return withStatus("incomplete");
  const ReplicaAcks acks = replica_ack::readReplicaAcks(vaultDirectory, graph.vaultId(), files);
  const std::vector<std::string> required =
      requiredReplicas(vaultDirectory, graph, acks, localReplicaId, files);
  Confirmation confirmation =
      confirm(required, acks, replica_ack::dayDigests(graph.transactions(), *graph.thinning()), pins);
  if (!confirmation.waitingFor.empty()) return withStatus("unconfirmed", std::move(confirmation.waitingFor));

  // With now on 10 June and 30 days of retention the cutoff is 11 May. If the earliest last day
  // among the confirming replicas is 8 May, it moves back to 8 May; a later one changes nothing.
  // No day beyond what each of them has confirmed is thinned.
  std::string cutoff = replica_ack::utcDay(now - std::chrono::hours(24) * retentionDays);
  if (confirmation.earliestLastDay && *confirmation.earliestLastDay < cutoff)
    cutoff = *confirmation.earliestLastDay;
  return Planner(vaultDirectory, graph, std::move(confirmation.pins), std::move(cutoff), files).plan();
}

}  // namespace vardle::thinning_plan
