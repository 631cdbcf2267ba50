/*
 * Records the operations of one edit together with their inverses and the ids of the blocks they
 * touch. An operation added to the builder is tracked, then applied to the document at once, and
 * the inverse it returns is kept. From there, rollback takes the document back, or build packs the
 * records into a transaction whose change set gives the net effect.
 */
#include "vardle_editor_core/transaction.h"

#include <string>
#include <utility>

namespace vardle::editor {

std::string toString(UndoGrouping grouping) {
  switch (grouping) {
    case UndoGrouping::none:
      return "UndoGrouping.none";
    case UndoGrouping::typing:
      return "UndoGrouping.typing";
    case UndoGrouping::composing:
      return "UndoGrouping.composing";
    case UndoGrouping::separate:
      return "UndoGrouping.separate";
  }
  // Reached only by a value outside the enumerators, which a cast can produce.
  return "UndoGrouping.separate";
}

// --- IdSet

IdSet::IdSet(std::initializer_list<std::string> ids) {
  for (const std::string& id : ids)
    insert(id);
}

// index_ answers membership and ids_ keeps the order of first insertion, so both must grow
// together. A duplicate changes neither and returns false.
bool IdSet::insert(std::string_view id) {
  if (index_.contains(id)) return false;
  index_.emplace(id);
  ids_.emplace_back(id);
  return true;
}

bool IdSet::contains(std::string_view id) const { return index_.contains(id); }

IdSet IdSet::without(const IdSet& a, const IdSet* b) const {
  IdSet result;
  for (const std::string& id : ids_) {
    if (!a.contains(id) && (b == nullptr || !b->contains(id))) result.insert(id);
  }
  return result;
}

// --- ChangeSet

ChangeSet::ChangeSet(std::optional<std::string> tx, IdSet inserted, IdSet changed, IdSet removed)
    : tx_(std::move(tx)),
      inserted_(std::move(inserted)),
      changed_(std::move(changed)),
      removed_(std::move(removed)) {}

bool ChangeSet::touches(std::string_view id) const {
  return inserted_.contains(id) || changed_.contains(id) || removed_.contains(id);
}

// One inserted and two changed blocks read as: ChangeSet(tx: null, +{a} ~{b, c} -{}).
std::string ChangeSet::toString() const {
  auto braces = [](const IdSet& set) {
    std::string text = "{";
    for (std::size_t i = 0; i < set.size(); ++i)
      text += (i ? ", " : "") + set.ids()[i];
    return text + "}";
  };
  return "ChangeSet(tx: " + (tx_ ? *tx_ : std::string("null")) + ", +" + braces(inserted_) + " ~" +
         braces(changed_) + " -" + braces(removed_) + ")";
}

// --- TransactionBuilder

TransactionBuilder::TransactionBuilder(EditorDocument& document, std::optional<DocSelection> selectionBefore)
    : document_(document), selectionBefore_(std::move(selectionBefore)) {}

// Must run before the operation is applied: for a removal or a move, the old parent can be read
// only while the block is still in its old place. Removed ids are collected in add instead.
void TransactionBuilder::track(const Operation& operation) {
  switch (operation.kind()) {
    case OperationKind::replaceRuns:
      changed_.insert(static_cast<const ReplaceRuns&>(operation).blockId());
      break;
    case OperationKind::setBlock:
      changed_.insert(static_cast<const SetBlock&>(operation).blockId());
      break;
    case OperationKind::insertSubtree: {
      const auto& insert = static_cast<const InsertSubtree&>(operation);
      for (const Block& block : insert.blocks())
        inserted_.insert(block.id());
      if (insert.parentId()) changed_.insert(*insert.parentId());
      break;
    }
    case OperationKind::removeSubtree: {
      const auto& remove = static_cast<const RemoveSubtree&>(operation);
      if (document_.isInTree(remove.blockId())) {
        if (std::optional<std::string> parent = document_.parentOf(remove.blockId()))
          changed_.insert(*parent);
      }
      break;
    }
    case OperationKind::moveBlock: {
      const auto& move = static_cast<const MoveBlock&>(operation);
      changed_.insert(move.blockId());
      if (document_.isInTree(move.blockId())) {
        if (std::optional<std::string> parent = document_.parentOf(move.blockId())) changed_.insert(*parent);
      }
      if (move.parentId()) changed_.insert(*move.parentId());
      break;
    }
  }
}

void TransactionBuilder::add(OperationPtr operation) {
  track(*operation);
  OperationPtr inverse = operation->apply(document_);
  operations_.push_back(std::move(operation));
  // An inverse that inserts a subtree means that the operation removed one, so its blocks name the
  // descendants that went as well as the root.
  if (inverse->kind() == OperationKind::insertSubtree) {
    for (const Block& block : static_cast<const InsertSubtree&>(*inverse).blocks())
      removed_.insert(block.id());
  }
  inverses_.push_back(std::move(inverse));
}

// The last operation is undone first, since an inverse expects the document as its own operation
// left it.
void TransactionBuilder::rollback() {
  for (auto inverse = inverses_.rbegin(); inverse != inverses_.rend(); ++inverse)
    (*inverse)->restore(document_);
  operations_.clear();
  inverses_.clear();
}

TransactionPtr TransactionBuilder::build(std::optional<std::string> groupKey, UndoGrouping grouping,
                                         std::optional<DocSelection> selectionAfter) const {
  auto transaction = std::make_shared<Transaction>();
  transaction->operations = operations_;
  // Stored last to first, so that running them from the front undoes the edit.
  transaction->inverses.assign(inverses_.rbegin(), inverses_.rend());
  transaction->selectionBefore = selectionBefore_;
  transaction->selectionAfter = std::move(selectionAfter);
  // The three sets share no id. A block inserted and then removed in the same edit appears in
  // none: with inserted {p}, changed {root, p} and removed {p}, only root remains, as changed.
  transaction->changeSet = ChangeSet(std::nullopt, inserted_.without(removed_),
                                     changed_.without(inserted_, &removed_), removed_.without(inserted_));
  transaction->grouping = grouping;
  transaction->groupKey = std::move(groupKey);
  return transaction;
}

}  // namespace vardle::editor
