#pragma once

// Merging a project or topic (the source) into another project or topic.
//
// Documents filed under the source are refiled under the target (their
// `projectIds`, `topicIds` and `primaryProjectId`), the source's direct
// children move under the target, terms whose scope or alias scopes name the
// source are rescoped to the target, the source goes to the trash and a live
// "link_redirect" from source to target records the merge, with a
// "mergeUndo" extension of what it changed:
//   {documents: [{id, projectIds, topicIds, primaryProjectId}] (before),
//    children: [{id, parentId}] (before), terms: [ids]}
// Id lists that the merge rewrites lose the source, keep each id once, gain
// the target where it belongs and come out sorted by code units.
//
// The caller collects the affected objects with their current heads and
// commits the plan in one transaction ("merge_entities"). Every planned state
// passes `validateAggregate` when its input did.
//
// Failures: FormatError with the texts below; TypeError when a document's
// `projectIds` or `topicIds` is not a list of strings or a child topic's
// `data` is not an object.
//
// Threads: synchronous and stateless.

#include <string>
#include <string_view>
#include <vector>

#include "vardle_storage/people/merge_write.h"

namespace vardle::entity_merge {

using merges::IdSource;
using merges::MergeWrite;

// An object as the caller read it: its single head and that head's state.
struct HeadState {
  std::string revisionHash;
  Json state;
};

// The writes of merging `source` into the entity `targetId` of `targetKind`
// ("project" or "topic"): the changed documents, the children, the changed
// terms (each in the given order), the source's trash copy and the new
// redirect. Documents and terms that do not name the source are not written.
// A child that is the target itself takes the source's parent instead, so
// that no entity becomes its own parent; `sourceParentKind` is the kind
// ("project" or "topic") of that parent as the caller read it from the
// parent's own state (a project may be filed under a topic), ignored when the
// source has no parent.
std::vector<MergeWrite> planEntityMerge(worker::Instant now, const std::vector<HeadState>& children,
                                        const std::vector<HeadState>& documents, const HeadState& source,
                                        std::string_view sourceParentKind, std::string_view targetId,
                                        std::string_view targetKind, const std::vector<HeadState>& terms,
                                        const IdSource& newId = {});

}  // namespace vardle::entity_merge
