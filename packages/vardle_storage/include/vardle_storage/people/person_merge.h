#pragma once

// Merging two person entries that stand for one human, and undoing it.
//
// A merge moves meeting participations, task assignments and the workspace's
// own person (`selfPersonId`) from the source person to the target, moves the
// source to the trash and adds a live "link_redirect" from source to target,
// whose "mergeUndo" extension records every list it changed:
//   {documents: [{id, participants?: {before, after},
//                 tasks?: [{blockId, before, after}]}],
//    settings: id of the changed workspace settings or null}
// The undo puts back each list that still reads as the merge left it; lists
// edited since, and documents no longer live, are left alone and counted.
//
// Both plans are pure: they read the graph and return `MergeWrite`s for the
// caller to commit in one transaction ("merge_persons", "unmerge_persons").
// Every planned state passes `validateAggregate` when its input did.
//
// Failures are FormatError with the texts below.
//
// Threads: synchronous and stateless. The graph is only read, but reading a
// head's state may load and keep it, so a graph is used on its own thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/people/merge_write.h"

namespace vardle::person_merge {

using merges::IdSource;
using merges::MergeWrite;

// A live merge redirect (of people, projects or topics). Immutable.
struct ActivePersonMerge {
  std::string id;  // the redirect object
  std::string fromId;
  std::string toId;

  friend bool operator==(const ActivePersonMerge&, const ActivePersonMerge&) = default;
};

// Every live "link_redirect" with one head and the reason "merge_entities",
// sorted by redirect id. Objects whose attached summary names another kind
// are not loaded.
std::vector<ActivePersonMerge> activePersonMerges(const VaultGraph& graph);

// The writes of merging person `fromId` into `toId`, in this order: the
// workspace settings and documents that change (graph object order), the
// source person's trash copy, the new redirect. Checks, in order:
// vault_messages::kPersonMergedIntoItself; both are live persons with one head
// (vault_messages::kPeopleUnavailable); for each active merge by id, vault_messages::kPersonAlreadyMerged
// when it merged `fromId` away and vault_messages::kTargetPersonMergedAway when it merged `toId` away.
std::vector<MergeWrite> planPersonMerge(const VaultGraph& graph, worker::Instant now, std::string_view fromId,
                                        std::string_view toId, const IdSource& newId = {});

struct MergeUndoPlan {
  std::int64_t skipped = 0;  // lists and documents left as they are
  std::vector<MergeWrite> writes;
};

// The writes that undo the merge recorded by the redirect `redirectId`: the
// restored documents, the settings, the source person taken out of the trash
// and the redirect moved to the trash. vault_messages::kNotAnActivePersonMerge unless the redirect
// is a live merge redirect with one head; vault_messages::kMergedPersonUnavailable unless its
// source is a person with one head (so merges of projects and topics are
// refused).
MergeUndoPlan planPersonMergeUndo(const VaultGraph& graph, worker::Instant now, std::string_view redirectId);

}  // namespace vardle::person_merge
