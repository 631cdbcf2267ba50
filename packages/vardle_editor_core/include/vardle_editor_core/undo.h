#pragma once

// The undo history of one open document: steps of transactions, oldest
// first, on an undo list and a redo list.
//
// A recorded transaction joins the newest undo step when that step is still
// open, has the same group key (two absent keys are equal) and
//   typing:    the step is a typing step and its newest transaction is less
//              than the typing window (2 s) old; each join moves the step's
//              time on, so typing with short pauses keeps extending it.
//              The times are steady times (a wall clock set back or ahead
//              between two keystrokes neither joins nor splits them);
//   composing: the step is a composing step, however much time passed.
// Anything else starts a new step and closes the previous one. Recording
// empties the redo list; transactions without operations or with grouping
// `none` are not recorded and leave the redo list alone. At most `limit`
// (500) steps are kept; the oldest go first.
//
// Not synchronised; owned by the engine and used on its thread.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "vardle_editor_core/transaction.h"
#include "vardle_worker/clock.h"

namespace vardle::editor {

struct UndoStep {
  std::vector<TransactionPtr> transactions;  // in the order made; at least one
  UndoGrouping grouping = UndoGrouping::separate;
  std::optional<std::string> groupKey;
  worker::TimePoint time;  // steady time of the newest transaction joined
  bool open = true;

  // The operations of all transactions, oldest transaction first.
  std::vector<OperationPtr> operations() const;
  // The inverses of all transactions, newest first: applying them in order
  // undoes the whole step.
  std::vector<OperationPtr> inverses() const;
  const std::optional<DocSelection>& selectionBefore() const { return transactions.front()->selectionBefore; }
  const std::optional<DocSelection>& selectionAfter() const { return transactions.back()->selectionAfter; }
};

class UndoHistory {
 public:
  static constexpr std::chrono::microseconds kTypingWindow = std::chrono::seconds(2);
  static constexpr std::size_t kLimit = 500;

  explicit UndoHistory(std::chrono::microseconds typingWindow = kTypingWindow, std::size_t limit = kLimit);

  void record(const TransactionPtr& transaction, worker::TimePoint time);
  // Closes the newest undo step, if any.
  void breakGroup();
  // Moves the newest undo step, closed, to the redo list and returns it.
  std::optional<UndoStep> takeUndo();
  // Moves the newest redo step back to the undo list (still closed).
  std::optional<UndoStep> takeRedo();
  void dropLastUndo();
  void dropLastRedo();

  bool canUndo() const noexcept { return !undoSteps_.empty(); }
  bool canRedo() const noexcept { return !redoSteps_.empty(); }
  const std::deque<UndoStep>& undoSteps() const noexcept { return undoSteps_; }
  const std::deque<UndoStep>& redoSteps() const noexcept { return redoSteps_; }
  std::chrono::microseconds typingWindow() const noexcept { return typingWindow_; }
  std::size_t limit() const noexcept { return limit_; }

 private:
  bool joins(const UndoStep& step, const Transaction& transaction, worker::TimePoint time) const;

  std::chrono::microseconds typingWindow_;
  std::size_t limit_;
  std::deque<UndoStep> undoSteps_;
  std::deque<UndoStep> redoSteps_;
};

}  // namespace vardle::editor
