/*
 * Folds closed tasks out of view and words the lines that stand for them. Switching on takes a
 * snapshot of the tasks closed at that moment; hides() then tests a block against both that set
 * and the document as it is now. hiddenRuns() walks the document through hides() and groups
 * neighbours under one parent. The size of such a run, with its cancelled part, picks the label.
 */
#include "desktop_document_pane/task_folding.h"

#include "desktop_i18n/l10n.h"
#include "vardle_editor_ui/block_row.h"

namespace qavro::pane {

using vardle::editor::Block;
using vardle::editor::EditorDocument;
using vardle::editor::block_row::isClosedTask;
using vardle::editor::block_row::taskStatus;

void TaskFolding::toggle(const EditorDocument& document, const std::optional<std::string>& caretBlock) {
  on_ = !on_;
  folded_.clear();
  if (!on_) return;
  for (const std::string& id : document.order())
    if (isClosedTask(document.block(id))) folded_.insert(id);
  // The caret's block and its ancestors stay visible, so that switching on does not fold away the
  // place being edited.
  if (!caretBlock || !document.maybeBlock(*caretBlock)) return;
  for (std::optional<std::string> id = *caretBlock; id; id = document.parentOf(*id))
    folded_.erase(*id);
}

void TaskFolding::unfold(const std::vector<std::string>& ids) {
  for (const std::string& id : ids)
    folded_.erase(id);
}

// A folded task that is reopened shows again without a change to the set; one closed after the
// switch stays visible, as its id was not collected.
bool TaskFolding::hides(const EditorDocument& document, const Block& block) const {
  return on_ && folded_.contains(block.id()) && document.isInTree(block.id()) && isClosedTask(block);
}

void TaskFolding::reset() {
  on_ = false;
  folded_.clear();
}

std::size_t cancelledTasks(const EditorDocument& document, const std::vector<std::string>& ids) {
  std::size_t cancelled = 0;
  for (const std::string& id : ids)
    if (const Block* block = document.maybeBlock(id); block && taskStatus(*block) == "cancelled") ++cancelled;
  return cancelled;
}

// `cancelled` is a part of `count`: 3 with 0 gives the done wording, 3 with 3 the cancelled one, 3
// with 1 the mixed one.
std::string hiddenRunLabel(std::size_t count, std::size_t cancelled) {
  if (count == 1) return l10n::tr(cancelled == 1 ? "1 abgebrochene Aufgabe" : "1 erledigte Aufgabe");
  const std::string n = std::to_string(count);
  if (cancelled == 0) return l10n::tr("{0} erledigte Aufgaben", {n});
  if (cancelled == count) return l10n::tr("{0} abgebrochene Aufgaben", {n});
  return l10n::tr("{0} erledigte oder abgebrochene Aufgaben", {n});
}

std::string hiddenRunHint(const std::string& label) {
  return l10n::tr("{0}, eingeklappt. Einblenden", {label});
}

std::vector<std::vector<std::string>> hiddenRuns(const EditorDocument& document, const TaskFolding& folding) {
  std::vector<std::vector<std::string>> runs;
  std::optional<std::string> runParent;
  bool extending = false;
  std::optional<std::string> skipping;  // the hidden block whose subtree is being skipped
  for (const std::string& id : document.order()) {
    // The whole subtree counts as one hidden entry; this relies on descendants following their
    // ancestor directly in order().
    if (skipping && document.isAncestorOrSelf(*skipping, id)) continue;
    skipping.reset();
    const Block& block = document.block(id);
    if (!folding.hides(document, block)) {
      extending = false;
      continue;
    }
    skipping = id;
    const std::optional<std::string> parent = document.parentOf(id);
    // A change of parent starts a new run: a hidden last child of a visible A, followed by a
    // hidden sibling of A, gives two runs.
    if (extending && parent == runParent) {
      runs.back().push_back(id);
    } else {
      runs.push_back({id});
      runParent = parent;
      extending = true;
    }
  }
  return runs;
}

}  // namespace qavro::pane
