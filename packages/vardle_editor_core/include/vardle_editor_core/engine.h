#pragma once

// The editing engine of one open document: the only way the document
// changes.
//
// `edit` runs an edit function with a `TransactionBuilder`; the function adds
// operations and returns the selection to show afterwards. The edit is
// all-or-nothing: when the function throws, everything it applied is rolled
// back and the failure propagates unchanged (selection, history, unconfirmed
// list and listeners untouched). A finished edit becomes a `Transaction`: it
// sets the selection (as returned, unresolved), is recorded in the undo
// history with the clock's steady time, is appended to the unconfirmed list until
// the save pipeline confirms it, and is passed to every listener.
//
// Listeners run synchronously inside `edit`, in registration order, over the
// list as it was when the edit finished (additions and removals made while
// they run take effect from the next edit). Every listener is called even
// when one throws; the first failure is rethrown to the caller of `edit`
// afterwards, with the edit applied, recorded and unconfirmed.
//
// `undo` and `redo` replay a step's inverses (or operations) as an edit with
// grouping `none`: not recorded, but unconfirmed and announced like any edit.
// A replay that fails leaves the document unchanged, discards the step from
// both lists and throws StaleUndoError with the cause, so the next undo goes
// further back.
//
// While read-only, `edit`, `undo` and `redo` do nothing and return null.
//
// The clock and the id source are seams; by default the system clock and
// fresh random lower-case UUIDs. The engine lives on the user-interface
// thread and is not synchronised.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vardle_editor_core/document.h"
#include "vardle_editor_core/position.h"
#include "vardle_editor_core/runs.h"
#include "vardle_editor_core/transaction.h"
#include "vardle_editor_core/undo.h"
#include "vardle_worker/clock.h"

namespace vardle::editor {

struct EngineSources {
  // New ids for blocks and reference runs; empty: ids::newVaultId.
  std::function<std::string()> newId;
  // Its steady time groups typing into undo steps, its wall time stamps
  // completed tasks; null: the system clock.
  std::shared_ptr<const worker::Clock> clock = worker::systemClock();
};

class EditorEngine {
 public:
  using EditFunction = std::function<std::optional<DocSelection>(TransactionBuilder&)>;
  using Listener = std::function<void(const TransactionPtr&)>;
  using ListenerId = std::uint64_t;

  explicit EditorEngine(EditorDocument document, EngineSources sources = {});
  EditorEngine(const EditorEngine&) = delete;
  EditorEngine& operator=(const EditorEngine&) = delete;

  // The transaction, or null when read-only or when no operation was applied
  // (a selection the function returned is then taken as it is).
  TransactionPtr edit(const EditFunction& function, UndoGrouping grouping = UndoGrouping::separate,
                      std::optional<std::string> groupKey = std::nullopt);

  // Resolves the selection onto caret stops of blocks in the tree (null when
  // either end cannot be resolved). A real change closes the undo group and
  // forgets pending marks, unless `keepGroup`.
  void select(const std::optional<DocSelection>& selection, bool keepGroup = false);

  // The replay's transaction, or null when there is nothing to undo or redo.
  // StaleUndoError when the step no longer applies.
  TransactionPtr undo();
  TransactionPtr redo();

  // Every transaction since the last confirmation, oldest first.
  const std::vector<TransactionPtr>& unconfirmed() const noexcept { return unconfirmed_; }
  // Forgets the oldest n unconfirmed transactions (clamped to 0..count).
  void confirm(std::int64_t n);

  ListenerId addListener(Listener listener);
  // Removes the listener; an unknown id is ignored.
  void removeListener(ListenerId id);

  bool readOnly() const noexcept { return readOnly_; }
  void setReadOnly(bool readOnly) noexcept { readOnly_ = readOnly; }
  // Marks that text typed at a collapsed caret will carry, or nullopt for the
  // marks in force before the caret. Kept across edits; cleared by a real
  // selection change and by undo and redo.
  const std::optional<Marks>& pendingMarks() const noexcept { return pendingMarks_; }
  void setPendingMarks(std::optional<Marks> marks) { pendingMarks_ = std::move(marks); }
  const std::optional<DocSelection>& selection() const noexcept { return selection_; }
  const EditorDocument& document() const noexcept { return document_; }
  UndoHistory& history() noexcept { return history_; }
  const UndoHistory& history() const noexcept { return history_; }

  std::string newId() const { return newId_(); }
  // The wall-clock instant, for stamps the document keeps.
  worker::Instant now() const { return clock_->wallNow(); }

 private:
  // An applied edit and the first failure of its listeners, kept apart so
  // that a replay's own failure is told from a listener's.
  struct EditOutcome {
    TransactionPtr transaction;
    std::exception_ptr listenerFailure;
  };
  EditOutcome run(const EditFunction& function, UndoGrouping grouping, std::optional<std::string> groupKey);
  EditOutcome replay(const std::vector<OperationPtr>& operations,
                     const std::optional<DocSelection>& selection);
  std::exception_ptr notify(const TransactionPtr& transaction);

  EditorDocument document_;
  std::function<std::string()> newId_;
  std::shared_ptr<const worker::Clock> clock_;
  UndoHistory history_;
  std::optional<DocSelection> selection_;
  bool readOnly_ = false;
  std::optional<Marks> pendingMarks_;
  std::vector<std::pair<ListenerId, Listener>> listeners_;
  ListenerId nextListenerId_ = 1;
  std::vector<TransactionPtr> unconfirmed_;
};

}  // namespace vardle::editor
