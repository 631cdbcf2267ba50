/*
 * Keeps the undo and redo history as two lists whose newest entry is last, and steps text editors
 * through their own history. A caller takes an action from next, carries it out, then calls
 * applied to move it to the opposite list. Changes are made on a copy and published through
 * setState.
 */
#include "desktop_state/undo_coordinator.h"

#include "desktop_state/vault_session.h"

namespace qavro::state {

std::string editorUndoResultText(EditorUndoResult result) {
  switch (result) {
    case EditorUndoResult::nothing:
      return "EditorUndoResult.nothing";
    case EditorUndoResult::done:
      return "EditorUndoResult.done";
    case EditorUndoResult::stale:
      return "EditorUndoResult.stale";
  }
  // Reached only for a value outside the named cases, which then reads as nothing.
  return "EditorUndoResult.nothing";
}

// A new action empties the redo list, since the undone actions no longer follow from the current
// state.
void UndoCoordinator::record(KnowledgeActionPtr action) {
  std::vector<KnowledgeActionPtr> undo = state().undo;
  undo.push_back(std::move(action));
  // Drops the oldest entries; one entry over the limit removes just the first. Without the size
  // check, the end of the range would lie before the start of the list.
  if (undo.size() > kUndoLimit) undo.erase(undo.begin(), undo.end() - kUndoLimit);
  setState(UndoState{std::move(undo), {}});
}

// Only peeks: the action stays listed until applied is called, so one that fails can be tried
// again.
KnowledgeActionPtr UndoCoordinator::next(bool undo) const {
  const auto& list = undo ? state().undo : state().redo;
  return list.empty() ? nullptr : list.back();
}

void UndoCoordinator::applied(const KnowledgeActionPtr& action, bool undo) {
  UndoState next = state();
  auto& from = undo ? next.undo : next.redo;
  auto& to = undo ? next.redo : next.undo;
  // Moves the action only if it is still the newest entry, so a repeated or outdated call changes
  // nothing. With undo [A, B] and redo [], applying B as an undo leaves [A] and [B].
  if (from.empty() || from.back() != action) return;
  from.pop_back();
  to.push_back(action);
  setState(std::move(next));
}

// The flag here means redo, the opposite sense of the flag in next and applied. The two lists are
// not touched.
EditorUndoResult UndoCoordinator::editorStep(UndoableEditor* editor, bool redo) {
  if (!editor) return EditorUndoResult::nothing;
  if (redo ? !editor->canRedo() : !editor->canUndo()) return EditorUndoResult::nothing;
  return editor->step(redo) == UndoableEditor::StepOutcome::applied ? EditorUndoResult::done
                                                                    : EditorUndoResult::stale;
}

namespace undo_coordinator {
const NotifierProvider<UndoCoordinator> undoCoordinatorProvider("undoCoordinatorProvider",
                                                                [](BuildContext& context) {
                                                                  // The history belongs to one vault directory, so
                                                                  // this provider depends on the vault identity and
                                                                  // builds a coordinator with empty lists.
                                                                  context.watch(
                                                                      vault_session::vaultIdentityProvider);
                                                                  return std::make_shared<UndoCoordinator>();
                                                                });
}

}  // namespace qavro::state
