#pragma once

// Vault-level undo and redo of KnowledgeActions (changes that moved results
// from one document into another and are undone as a whole), and the
// editor-level undo step of one document editor. The undo list keeps the 20
// newest actions. Starts over when another vault is opened or the vault is
// closed; a reload keeps it.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_state/container.h"

namespace qavro::state {

struct KnowledgeAction {
  std::string sourceId;                     // where the change started
  std::string targetId;                     // what received the results
  std::string sourceBefore;                 // the source's single head before
  std::optional<std::string> targetBefore;  // none when the change created the target
  std::string sourceAfter;
  std::string targetAfter;
  std::string sourceBlockId;  // shown in the source after an undo
  std::string targetBlockId;  // shown in the target after a redo
  // The target state an undo produced when it trashed a created target; set
  // by that undo, read by a later redo. The only field that changes.
  std::optional<std::string> targetAfterUndo;
};

using KnowledgeActionPtr = std::shared_ptr<KnowledgeAction>;

// Both lists oldest first; the last element is the next to undo or redo.
// Actions compare by identity.
struct UndoState {
  std::vector<KnowledgeActionPtr> undo;
  std::vector<KnowledgeActionPtr> redo;
  friend bool operator==(const UndoState&, const UndoState&) = default;
};

enum class EditorUndoResult { nothing, done, stale };
// "EditorUndoResult.done".
std::string editorUndoResultText(EditorUndoResult result);

// What the coordinator needs of a document editor's undo history.
class UndoableEditor {
 public:
  enum class StepOutcome { applied, stale };
  virtual ~UndoableEditor() = default;
  virtual bool canUndo() const = 0;
  virtual bool canRedo() const = 0;
  // Runs the engine's undo (or redo) through the editor's controller; `stale`
  // when the step no longer applied and was dropped. Other failures throw.
  virtual StepOutcome step(bool redo) = 0;
};

class UndoCoordinator final : public Notifier<UndoState> {
 public:
  static constexpr std::size_t kUndoLimit = 20;

  UndoCoordinator() : Notifier(UndoState{}) {}

  // Pushes onto the undo list (dropping the oldest beyond the limit) and
  // empties the redo list.
  void record(KnowledgeActionPtr action);
  // The next action to undo (undo true) or redo, or null.
  KnowledgeActionPtr next(bool undo) const;
  // After the action was carried out: moves it from the end of the undo
  // (undo true) or redo list to the other list. Nothing when it is not the
  // last action of that list.
  void applied(const KnowledgeActionPtr& action, bool undo);
  void clear() { setState(UndoState{}); }

  // The editor-level step: `nothing` without an editor or without a step to
  // take, `done` after it, `stale` when the step was dropped.
  static EditorUndoResult editorStep(UndoableEditor* editor, bool redo);
};

namespace undo_coordinator {
extern const NotifierProvider<UndoCoordinator> undoCoordinatorProvider;
}

}  // namespace qavro::state
