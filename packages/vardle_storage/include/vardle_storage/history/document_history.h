#pragma once

// The version history of one object, the comparison of two document states,
// and the state copies behind restore, revert and moving to the trash.
//
// Everything here is pure: the functions read aggregate states and the
// revision graph and return values or new states; committing a new state
// (with the heads that were read) is the caller's business. Inputs are never
// changed: a returned state is an independent copy (values are shared and
// copied on write, so a copy costs nothing until it is changed).
//
// Threads: synchronous and stateless. The graph is only read, but reading a
// head's state may load and keep it inside its `RevisionState`, so a graph is
// used on the thread that owns it.
//
// Failures: the three guards below throw with their fixed texts. States are
// not validated otherwise: `diffDocumentStates` throws TypeError when a
// state's `data` is not an object or a block id in the tree names a value
// that is not an object.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_worker/clock.h"

namespace vardle::document_history {

enum class BlockChangeKind { added, removed, changed, moved };

// "BlockChangeKind.<member>".
std::string_view toString(BlockChangeKind kind) noexcept;

// One block that differs between two document states.
//   added:   afterText only.
//   removed: beforeText only.
//   changed: both texts and one or more parts, in this order: "type",
//            "text" or "format", "task" or "task.<key>" entries, "attrs".
//   moved:   afterText only.
class BlockChange {
 public:
  BlockChange(BlockChangeKind kind, std::optional<std::string> beforeText,
              std::optional<std::string> afterText, std::vector<std::string> changedParts = {})
      : kind_(kind),
        beforeText_(std::move(beforeText)),
        afterText_(std::move(afterText)),
        changedParts_(std::move(changedParts)) {}

  BlockChangeKind kind() const noexcept { return kind_; }
  const std::optional<std::string>& beforeText() const noexcept { return beforeText_; }
  const std::optional<std::string>& afterText() const noexcept { return afterText_; }
  const std::vector<std::string>& changedParts() const noexcept { return changedParts_; }

  friend bool operator==(const BlockChange&, const BlockChange&) = default;

 private:
  BlockChangeKind kind_;
  std::optional<std::string> beforeText_;
  std::optional<std::string> afterText_;
  std::vector<std::string> changedParts_;
};

class DocumentDiff;
DocumentDiff diffDocumentStates(const Json& older, const Json& newer);

// What changed between two states of a document; made only by
// `diffDocumentStates`.
class DocumentDiff {
 public:
  // The titles (`title`, or `name` for objects without titles) of the older
  // and newer state; none when the value is missing or not a string.
  const std::optional<std::string>& titleBefore() const noexcept { return titleBefore_; }
  const std::optional<std::string>& titleAfter() const noexcept { return titleAfter_; }
  // Top-level data fields whose values differ, in code-unit order, then
  // "deletedAt" when the envelope's deletion time differs. The title field,
  // "rootBlockIds" and "blocksById" never appear.
  const std::vector<std::string>& changedFields() const noexcept { return changedFields_; }
  // Changes in the newer state's block order, then the removed blocks in the
  // older state's order. Moves are listed only when nothing else changed.
  const std::vector<BlockChange>& blockChanges() const noexcept { return blockChanges_; }
  bool isEmpty() const noexcept {
    return titleBefore_ == titleAfter_ && changedFields_.empty() && blockChanges_.empty();
  }

 private:
  friend DocumentDiff diffDocumentStates(const Json& older, const Json& newer);
  DocumentDiff(std::optional<std::string> titleBefore, std::optional<std::string> titleAfter,
               std::vector<std::string> changedFields, std::vector<BlockChange> blockChanges)
      : titleBefore_(std::move(titleBefore)),
        titleAfter_(std::move(titleAfter)),
        changedFields_(std::move(changedFields)),
        blockChanges_(std::move(blockChanges)) {}

  std::optional<std::string> titleBefore_;
  std::optional<std::string> titleAfter_;
  std::vector<std::string> changedFields_;
  std::vector<BlockChange> blockChanges_;
};

// Every revision of the object in the graph, oldest first: by `authoredAt`
// in code-unit order, equal times by revision hash. Empty for an unknown
// object.
std::vector<RevisionStatePtr> objectHistory(const VaultGraph& graph, std::string_view objectId);

// Compares two aggregate states block by block (see `DocumentDiff`). Blocks
// are walked depth first from `rootBlockIds`; an id without a block is
// skipped with everything below it, and a block reached a second time (a
// state that is not a tree) is not walked again.
DocumentDiff diffDocumentStates(const Json& older, const Json& newer);

// The `text` of every text-carrying run of the block, in order and without
// separators; reference runs and child blocks add nothing.
std::string blockPlainText(const Json& block);

// A copy taken out of the trash: `deletedAt` null, `updatedAt` now.
// StateError "Object is not deleted" when `deletedAt` is null.
Json restoredState(const Json& state, worker::Instant now);

// The older version's state as the new current one: it keeps the current
// state's `createdAt`, is not deleted and is updated now; data and extensions
// come from the older version. ArgumentError "Versions belong to different
// objects" when the two `id` values differ.
Json revertedState(const Json& current, const Json& older, worker::Instant now);

// A copy moved to the trash: `deletedAt` and `updatedAt` both the text of now.
// StateError "Object is already deleted" when `deletedAt` is not null.
Json tombstoneState(const Json& state, worker::Instant now);

// The single head of each deleted document, newest deletion first (by the
// summary's update time, else the state's `deletedAt`), equal times by object
// id. A document in conflict (several heads) is never listed.
std::vector<RevisionStatePtr> trashedDocuments(const VaultGraph& graph);

}  // namespace vardle::document_history
