/*
 * Gathers what the application's commands need to know about the editor at this moment: selection,
 * undo state, the block at the selection's start and its task fields. The start block is found
 * first, in document order, and the block facts are filled in only when that block is in the tree.
 * The asset lookup is shared, so the facts and a caller asking for the caret's asset follow the
 * same rule.
 */
#include "desktop_documents/command_facts.h"

#include <algorithm>

#include "vardle_domain/utf16.h"
#include "vardle_editor_core/task_commands.h"

namespace qavro::documents {
namespace {

// The block where the selection starts in document order.
std::string commandSelectionStart(const vardle::editor::EditorDocument& document,
                                  const vardle::editor::DocSelection& selection) {
  // A selection drawn backwards has its anchor after its extent, so the two are compared by
  // document order. If neither block is in the tree the extent's id comes back all the same, which
  // is why callers test `isInTree` again.
  const std::string& anchor = selection.anchor.blockId;
  const std::string& extent = selection.extent.blockId;
  if (!document.isInTree(anchor)) return extent;
  if (!document.isInTree(extent)) return anchor;
  return document.orderIndexOf(anchor) <= document.orderIndexOf(extent) ? anchor : extent;
}

}  // namespace

const vardle::Json* assetAt(const vardle::editor::Block* block) {
  // A protected block counts as one without an asset, and so does an "asset" attribute that is not
  // an object.
  if (!block || (block->type() != "attachment" && block->type() != "image") || block->isProtected())
    return nullptr;
  const vardle::Json* asset = block->attrs().find("asset");
  return asset && asset->isObject() ? asset : nullptr;
}

const vardle::Json* caretAsset(const vardle::editor::EditorDocument& document,
                               const vardle::editor::DocSelection& selection) {
  const std::string start = commandSelectionStart(document, selection);
  return document.isInTree(start) ? assetAt(document.maybeBlock(start)) : nullptr;
}

home::EditorFacts commandFactsOf(DocumentEditor& editor) {
  home::EditorFacts facts;
  vardle::editor::EditorEngine& engine = editor.controller().engine();
  const vardle::editor::EditorDocument& document = engine.document();
  facts.selection = engine.selection();
  facts.canUndo = engine.history().canUndo();
  facts.canRedo = engine.history().canRedo();
  // Without a selection only the undo and redo facts are filled in; the rest keep their defaults.
  if (!facts.selection) return facts;
  facts.referenceTarget = editor.referenceTargetAt(facts.selection);
  const std::string start = commandSelectionStart(document, *facts.selection);
  if (const vardle::editor::Block* block = document.maybeBlock(start); block && document.isInTree(start)) {
    facts.caretBlockId = start;
    facts.caretBlockType = block->type();
    facts.caretText = vardle::utf16::toUtf8(block->text());
    facts.caretHasAsset = assetAt(block) != nullptr;
    if (block->type() == "task") {
      // Looks at direct children only: a paragraph under a subtask does not set the flag for the
      // outer task.
      for (const std::string& child : block->children())
        if (const vardle::editor::Block* below = document.maybeBlock(child); below && below->type() != "task")
          facts.caretTaskHasOtherChild = true;
      facts.caretTaskHasOpenDescendant = !vardle::editor::openTaskDescendants(document, start).empty();
      if (const auto task = vardle::editor::taskOf(document, start)) {
        const vardle::Json& due = task->get("due");
        const vardle::Json& reminders = task->get("reminders");
        // A due of any kind counts, since only null means none.
        facts.caretTaskHasDue = !due.isNull();
        // Only a reminder the removal picker can offer counts: a map with an id.
        facts.caretTaskHasReminders =
            reminders.isArray() && std::any_of(reminders.asArray().begin(), reminders.asArray().end(),
                                               [](const vardle::Json& entry) {
                                                 const vardle::Json* id =
                                                     entry.isObject() ? entry.find("id") : nullptr;
                                                 return id && id->isString();
                                               });
      }
    }
  }
  // Asked of the whole selection, so it is filled in even when the start block is not in the tree.
  facts.selectedTaskIds = vardle::editor::selectedTaskIds(engine);
  // The extent decides here, not the start block: a selection that begins above a table and ends
  // inside it counts as in the table.
  facts.extentInTable = document.isInTree(facts.selection->extent.blockId) &&
                        document.tableOf(facts.selection->extent.blockId).has_value();
  return facts;
}

}  // namespace qavro::documents
