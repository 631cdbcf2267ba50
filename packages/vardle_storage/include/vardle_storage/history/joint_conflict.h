#pragma once

// Conflicts that span several objects written together.
//
// When one transaction wrote several objects (blocks moved from one document
// into another) and two replicas both did such work, the heads of those
// objects belong together: resolving one alone could pair a version of it
// with the wrong version of the other. A joint conflict groups the objects
// and, where it can, splits their heads into consistent sides, so that the
// user picks one side and every object gets that side's head.
//
// Pure and stateless; the graph is only read, never changed, and nothing
// throws on a well-formed graph. The vault writer recomputes the joint
// conflict on its current graph before it commits a side.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_storage/graph/vault_graph.h"

namespace vardle::joint_conflict {

// Why a joint conflict cannot be resolved side by side.
inline constexpr char kOneSidedReason[] =
    "A related document changed on only one side; both versions are kept until it can be decided safely.";
inline constexpr char kInconsistentReason[] =
    "The versions of the related documents cannot be assigned to consistent sides; both versions are kept.";

// One side: every object of the joint conflict to one of its current heads.
class JointSide {
 public:
  explicit JointSide(std::map<std::string, std::string> sideHeads) : sideHeads_(std::move(sideHeads)) {}
  const std::map<std::string, std::string>& sideHeads() const noexcept { return sideHeads_; }

 private:
  std::map<std::string, std::string> sideHeads_;
};

class JointConflict {
 public:
  // A resolvable conflict with its sides.
  JointConflict(std::vector<std::string> documentIds, std::vector<JointSide> sides)
      : documentIds_(std::move(documentIds)), sides_(std::move(sides)) {}
  // A blocked conflict: no sides, one of the two reason texts.
  JointConflict(std::vector<std::string> documentIds, std::string blockingReason)
      : documentIds_(std::move(documentIds)), blockingReason_(std::move(blockingReason)) {}

  // Every object of the joint conflict, the starting one included, in
  // code-unit order.
  const std::vector<std::string>& documentIds() const noexcept { return documentIds_; }
  const std::vector<JointSide>& sides() const noexcept { return sides_; }
  const std::optional<std::string>& blockingReason() const noexcept { return blockingReason_; }
  // Not blocked, and at least two sides to choose from.
  bool resolvable() const noexcept { return !blockingReason_ && sides_.size() >= 2; }

 private:
  std::vector<std::string> documentIds_;
  std::vector<JointSide> sides_;
  std::optional<std::string> blockingReason_;
};

// The joint conflict of a document, or none when its divergent revisions
// involve no other object. Related objects are those written in one
// transaction with a divergent revision of an object already related; one
// that has a single head blocks the conflict (`kOneSidedReason`) and is not
// listed. Heads are grouped by the transactions whose divergent revisions
// they descend from; a group holding a head of every object is a side, the
// remaining heads pooled together form one more side. A group with two heads
// of one object, or a pool that misses an object, blocks the conflict
// (`kInconsistentReason`).
std::optional<JointConflict> jointConflictFor(const VaultGraph& graph, std::string_view documentId);

}  // namespace vardle::joint_conflict
