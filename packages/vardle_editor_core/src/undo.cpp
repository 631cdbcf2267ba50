/*
 * Keeps transactions as undo and redo steps and decides which of them merge. record adds to the
 * newest open step or starts a new one; takeUndo and takeRedo hand out a step and move it to the
 * other stack, leaving it to the caller to run its operations.
 */
#include "vardle_editor_core/undo.h"

#include <utility>

namespace vardle::editor {

std::vector<OperationPtr> UndoStep::operations() const {
  std::vector<OperationPtr> result;
  for (const TransactionPtr& transaction : transactions) {
    result.insert(result.end(), transaction->operations.begin(), transaction->operations.end());
  }
  return result;
}

// Goes through the transactions newest first, while each already stores its own inverses reversed.
// For a transaction with a and b and a later one with c, the result undoes c, b, a.
std::vector<OperationPtr> UndoStep::inverses() const {
  std::vector<OperationPtr> result;
  for (auto transaction = transactions.rbegin(); transaction != transactions.rend(); ++transaction) {
    result.insert(result.end(), (*transaction)->inverses.begin(), (*transaction)->inverses.end());
  }
  return result;
}

UndoHistory::UndoHistory(std::chrono::microseconds typingWindow, std::size_t limit)
    : typingWindow_(typingWindow), limit_(limit) {}

bool UndoHistory::joins(const UndoStep& step, const Transaction& transaction, worker::TimePoint time) const {
  if (transaction.groupKey != step.groupKey) return false;
  switch (transaction.grouping) {
    case UndoGrouping::typing:
      // The window counts from the step's latest transaction, not its first, so steady typing
      // stays in one step. A gap equal to the window no longer joins.
      return step.grouping == UndoGrouping::typing &&
             std::chrono::duration_cast<std::chrono::microseconds>(time - step.time) < typingWindow_;
    case UndoGrouping::composing:
      return step.grouping == UndoGrouping::composing;
    default:
      return false;
  }
}

void UndoHistory::record(const TransactionPtr& transaction, worker::TimePoint time) {
  // An edit that only moves the selection has no operations, so it neither clears the redo steps
  // nor closes the open step.
  if (transaction->operations.empty() || transaction->grouping == UndoGrouping::none) return;
  redoSteps_.clear();
  if (!undoSteps_.empty()) {
    UndoStep& newest = undoSteps_.back();
    if (newest.open && joins(newest, *transaction, time)) {
      newest.transactions.push_back(transaction);
      newest.time = time;
      return;
    }
    newest.open = false;
  }
  undoSteps_.push_back(UndoStep{{transaction}, transaction->grouping, transaction->groupKey, time, true});
  while (undoSteps_.size() > limit_)
    undoSteps_.pop_front();
}

void UndoHistory::breakGroup() {
  if (!undoSteps_.empty()) undoSteps_.back().open = false;
}

std::optional<UndoStep> UndoHistory::takeUndo() {
  if (undoSteps_.empty()) return std::nullopt;
  UndoStep step = std::move(undoSteps_.back());
  undoSteps_.pop_back();
  // Closed before it is copied, so that typing after a redo cannot join the restored step.
  step.open = false;
  redoSteps_.push_back(step);
  return step;
}

std::optional<UndoStep> UndoHistory::takeRedo() {
  if (redoSteps_.empty()) return std::nullopt;
  UndoStep step = std::move(redoSteps_.back());
  redoSteps_.pop_back();
  undoSteps_.push_back(step);
  return step;
}

void UndoHistory::dropLastUndo() {
  if (!undoSteps_.empty()) undoSteps_.pop_back();
}

// Right after takeUndo, this discards the step that was just moved here.
void UndoHistory::dropLastRedo() {
  if (!redoSteps_.empty()) redoSteps_.pop_back();
}

}  // namespace vardle::editor
