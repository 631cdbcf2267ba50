/*
 * Runs edits against one document and keeps its selection, undo history, unconfirmed transactions
 * and listeners in step. Edits, undo and redo all go through run(), which fills a builder, records
 * the transaction and then notifies the listeners. Undo and redo replay a stored step as an edit
 * of its own, so listeners receive a transaction for them too. A listener's failure travels back
 * in the outcome and is rethrown by the public call once the change is in place.
 */
#include "vardle_editor_core/engine.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "vardle_domain/ids.h"
#include "vardle_editor_core/errors.h"

namespace vardle::editor {

EditorEngine::EditorEngine(EditorDocument document, EngineSources sources)
    : document_(std::move(document)),
      newId_(sources.newId ? std::move(sources.newId) : std::function<std::string()>(ids::newVaultId)),
      clock_(sources.clock ? std::move(sources.clock) : worker::systemClock()) {}

TransactionPtr EditorEngine::edit(const EditFunction& function, UndoGrouping grouping,
                                  std::optional<std::string> groupKey) {
  EditOutcome outcome = run(function, grouping, std::move(groupKey));
  if (outcome.listenerFailure) std::rethrow_exception(outcome.listenerFailure);
  return outcome.transaction;
}

EditorEngine::EditOutcome EditorEngine::run(const EditFunction& function, UndoGrouping grouping,
                                            std::optional<std::string> groupKey) {
  if (readOnly_) return {};
  TransactionBuilder builder(document_, selection_);
  std::optional<DocSelection> after;
  try {
    after = function(builder);
  } catch (...) {
    // The builder changes the document while the function runs, so a failure midway has to be
    // undone here; selection and history are still untouched at this point.
    builder.rollback();
    throw;
  }
  // Without operations nothing is recorded or announced. A returned selection still takes effect,
  // and nullopt leaves the current one, whereas after a real change nullopt clears it.
  if (builder.isEmpty()) {
    if (after) selection_ = std::move(after);
    return {};
  }
  TransactionPtr transaction = builder.build(std::move(groupKey), grouping, after);
  selection_ = std::move(after);
  history_.record(transaction, clock_->now());
  unconfirmed_.push_back(transaction);
  // Listeners come last, so one that reads the engine sees the finished state.
  return {transaction, notify(transaction)};
}

std::exception_ptr EditorEngine::notify(const TransactionPtr& transaction) {
  // Iterates over a copy, because a listener may add or remove listeners while it runs. One that
  // throws does not keep the later ones from being called; the first failure is kept.
  const std::vector<std::pair<ListenerId, Listener>> listeners = listeners_;
  std::exception_ptr firstFailure;
  for (const auto& [id, listener] : listeners) {
    try {
      listener(transaction);
    } catch (...) {
      if (!firstFailure) firstFailure = std::current_exception();
    }
  }
  return firstFailure;
}

void EditorEngine::select(const std::optional<DocSelection>& selection, bool keepGroup) {
  // Resolved before the comparison, so a selection that resolves to the current one neither ends
  // the undo group nor drops the pending marks.
  std::optional<DocSelection> resolved = selection ? resolveSelection(document_, *selection) : std::nullopt;
  if (resolved != selection_ && !keepGroup) {
    history_.breakGroup();
    pendingMarks_.reset();
  }
  selection_ = std::move(resolved);
}

EditorEngine::EditOutcome EditorEngine::replay(const std::vector<OperationPtr>& operations,
                                               const std::optional<DocSelection>& selection) {
  pendingMarks_.reset();
  return run(
      [&](TransactionBuilder& builder) -> std::optional<DocSelection> {
        for (const OperationPtr& operation : operations)
          builder.add(operation);
        // Resolved against the document as the operations have left it, since the stored selection
        // may name blocks they have just brought back.
        return selection ? resolveSelection(builder.document(), *selection) : std::nullopt;
      },
      UndoGrouping::none, std::nullopt);
}

TransactionPtr EditorEngine::undo() {
  if (readOnly_) return nullptr;
  std::optional<UndoStep> step = history_.takeUndo();
  if (!step) return nullptr;
  EditOutcome outcome;
  try {
    outcome = replay(step->inverses(), step->selectionBefore());
  } catch (...) {
    // A step that cannot be replayed must not be offered for redo either. Listener failures do not
    // land here, because run() returns them instead of throwing.
    history_.dropLastRedo();
    throw StaleUndoError(std::current_exception());
  }
  if (outcome.listenerFailure) std::rethrow_exception(outcome.listenerFailure);
  return outcome.transaction;
}

TransactionPtr EditorEngine::redo() {
  if (readOnly_) return nullptr;
  std::optional<UndoStep> step = history_.takeRedo();
  if (!step) return nullptr;
  EditOutcome outcome;
  try {
    outcome = replay(step->operations(), step->selectionAfter());
  } catch (...) {
    history_.dropLastUndo();
    throw StaleUndoError(std::current_exception());
  }
  if (outcome.listenerFailure) std::rethrow_exception(outcome.listenerFailure);
  return outcome.transaction;
}

void EditorEngine::confirm(std::int64_t n) {
  const auto count = static_cast<std::int64_t>(unconfirmed_.size());
  // Drops from the oldest end. With 3 unconfirmed, n = 5 drops 3 and n = -1 drops none.
  const std::int64_t dropped = std::clamp<std::int64_t>(n, 0, count);
  unconfirmed_.erase(unconfirmed_.begin(), unconfirmed_.begin() + dropped);
}

EditorEngine::ListenerId EditorEngine::addListener(Listener listener) {
  const ListenerId id = nextListenerId_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void EditorEngine::removeListener(ListenerId id) {
  auto found = std::find_if(listeners_.begin(), listeners_.end(),
                            [&](const auto& entry) { return entry.first == id; });
  if (found != listeners_.end()) listeners_.erase(found);
}

}  // namespace vardle::editor
