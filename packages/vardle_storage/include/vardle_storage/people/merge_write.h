#pragma once

// Planned writes of a merge (of people, projects or topics) or of its undo,
// the redirect object that records a merge, and the commit of a whole plan.
//
// A plan is a list of complete aggregate states, each with the heads it was
// computed from; the writer commits all of them in one transaction or none
// (FormatError "Stale aggregate revision" when any object's heads moved since
// planning).

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_worker/clock.h"

namespace vardle::merges {

// Yields a fresh lower-case UUID per call; empty means random version-4 ids.
using IdSource = std::function<std::string()>;

// The redirect's `data.reason` for merges of people, projects and topics.
inline constexpr char kMergeReason[] = "merge_entities";
// The redirect extension that holds what a merge changed.
inline constexpr char kMergeUndoExtension[] = "mergeUndo";

// One planned write: the complete state to commit and the revision hashes
// that must be the object's current heads (one for an existing object, none
// for a new one). Immutable.
class MergeWrite {
 public:
  MergeWrite(Json mergeState, std::vector<std::string> expectedHeads)
      : mergeState_(std::move(mergeState)), expectedHeads_(std::move(expectedHeads)) {}

  const Json& mergeState() const noexcept { return mergeState_; }
  const std::vector<std::string>& expectedHeads() const noexcept { return expectedHeads_; }

 private:
  Json mergeState_;
  std::vector<std::string> expectedHeads_;
};

// A copy of `state` with the given top-level members replaced.
Json withMembers(const Json& state, std::initializer_list<std::pair<std::string_view, Json>> members);

// A new live "link_redirect" from `fromId` to `toId` with the reason
// kMergeReason, created at `at`, carrying `undoRecord` as kMergeUndoExtension.
Json newMergeRedirect(const IdSource& newId, const std::string& at, std::string_view fromId,
                      std::string_view toId, Json undoRecord);

// Commits every state of the plan in one transaction under `operationName`
// ("merge_persons", "unmerge_persons", "merge_entities") and returns its
// transaction hash. The planned timestamps are kept unless the options say
// otherwise, inside `transaction`. The writer's failures propagate; nothing is
// written then.
std::string commitMergeWrites(WriteTransaction& transaction, const std::vector<MergeWrite>& writes,
                              std::string_view operationName, VaultCommitOptions options = {true, {}});

}  // namespace vardle::merges
