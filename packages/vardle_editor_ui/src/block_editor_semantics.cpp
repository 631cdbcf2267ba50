// The facts assistive technology reads from a block (its spoken kind, its
// links, its table cell) and the actions it runs on the editor.
#include <QScrollBar>

#include "vardle_editor_core/errors.h"
#include "vardle_editor_core/position.h"
#include "vardle_editor_core/table_commands.h"
#include "vardle_editor_core/text_editing.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_editor_ui/block_row.h"

namespace vardle::editor {

namespace {

// A null map, a map that is not an object, a missing key and a value of another type all give an
// empty string, so callers can pass the result of find() unchecked.
std::string stringMember(const Json* map, std::string_view key) {
  const Json* value = map != nullptr && map->isObject() ? map->find(key) : nullptr;
  return value != nullptr && value->isString() ? value->asString() : std::string();
}

// linkLabels and accessibleOpenLink both filter with this test, which keeps a label's position
// equal to the index that opens it.
bool isLinkLike(const Run& run) { return run.kind() == RunKind::reference || run.kind() == RunKind::link; }

}  // namespace

QString BlockEditorView::blockHint(const Block& block) {
  const std::string& type = block.type();
  if (type == "bullet_item") return strings_.bulletLabel;
  if (type == "numbered_item")
    return strings_.formatNumber ? strings_.formatNumber(numberOf(block)) : QString();
  if (type == "quote") return strings_.quoteLabel;
  if (type == "callout")
    return block_row::isOpenPoint(block) ? strings_.openPointLabel : strings_.calloutLabel;
  if (type == "code") return strings_.codeLabel;
  // Types not matched so far and other than task get an empty hint; the rest handles tasks only.
  if (type != "task") return {};
  const Json* task = block.attrs().find("task");
  const std::string status = stringMember(task, "status");
  // A status without a label is returned as its raw text, and a missing one is looked up as the
  // empty string.
  const auto label = strings_.statusLabels.find(status);
  const QString statusText =
      label != strings_.statusLabels.end() ? label->second : QString::fromStdString(status);
  // Stays unset unless the task holds a due object and the host supplied formatDue; without
  // formatTask the due part is dropped.
  std::optional<QString> dueText;
  const Json* due = task != nullptr && task->isObject() ? task->find("due") : nullptr;
  if (due != nullptr && due->isObject() && strings_.formatDue) dueText = strings_.formatDue(*due);
  return strings_.formatTask ? strings_.formatTask(statusText, dueText) : statusText;
}

std::vector<QString> BlockEditorView::linkLabels(const Block& block) const {
  std::vector<QString> labels;
  for (const RunPtr& run : block.runs())
    if (isLinkLike(*run)) {
      const QString text = QString::fromStdU16String(run->text());
      labels.push_back(strings_.formatOpen ? strings_.formatOpen(text) : text);
    }
  return labels;
}

// Empty when the block is gone, no formatter is set or the block is in no table. Positions count
// from zero and labels from one: row 0, column 2 is formatted as (1, 3).
QString BlockEditorView::cellLabelOf(const std::string& blockId) const {
  const EditorDocument& document = controller_.engine().document();
  if (!document.maybeBlock(blockId) || !strings_.formatCell) return {};
  const auto position = tableAt(document, DocPosition{blockId, 0});
  if (!position) return {};
  return strings_.formatCell(static_cast<std::int64_t>(position->row()) + 1,
                             static_cast<std::int64_t>(position->column()) + 1);
}

void BlockEditorView::accessibleTap(const std::string& blockId) {
  const EditorDocument& document = controller_.engine().document();
  const Block* block = document.maybeBlock(blockId);
  if (block == nullptr || !block->acceptsText() || hidden_.contains(blockId)) return;
  // Focus comes before the selection is read, because focusInEvent activates this view and can
  // itself place a caret.
  setFocus(Qt::OtherFocusReason);
  const auto selection = viewSelection();
  // A selection whose extent is already in this block is kept; otherwise the caret goes to the
  // block's end.
  if (selection && selection->extent.blockId == blockId) return;
  select(DocSelection::collapsed({blockId, block->length()}));
}

void BlockEditorView::accessibleReplace(const std::string& blockId, std::int64_t start, std::int64_t end,
                                        std::u16string_view text) {
  const Block* block = controller_.engine().document().maybeBlock(blockId);
  if (block == nullptr || !block->acceptsText() || hidden_.contains(blockId) ||
      controller_.engine().readOnly())
    return;
  // Clamps to the text, then moves back to a caret stop so an edit cannot begin or end between
  // stops. In a block of length 5, offset 9 becomes 5 and -2 becomes 0.
  const auto stop = [&](std::int64_t offset) {
    return DocPosition{
        blockId, caretStopAtOrBefore(block->runs(), std::clamp<std::int64_t>(offset, 0, block->length()))};
  };
  // Reversed offsets are put in order: 7 and 3 replace the text from 3 to 7.
  const DocSelection range{stop(std::min(start, end)), stop(std::max(start, end))};
  try {
    controller_.run([&](EditorEngine& engine) { return replaceText(engine, range, text); });
  } catch (const ProtectedContentError&) {
    // A protected block refuses the edit: nothing changed.
  }
}

// Negative offsets are refused here, while accessibleReplace clamps them. Read-only documents can
// still be selected in.
void BlockEditorView::accessibleSelect(const std::string& blockId, std::int64_t start, std::int64_t end) {
  const Block* block = controller_.engine().document().maybeBlock(blockId);
  if (block == nullptr || !block->acceptsText() || hidden_.contains(blockId) || start < 0 || end < 0) return;
  // In a view that is not active, select() changes only that view's own selection, so focus is
  // taken first.
  if (!hasFocus()) setFocus(Qt::OtherFocusReason);
  const auto stop = [&](std::int64_t offset) {
    return DocPosition{
        blockId, caretStopAtOrBefore(block->runs(), std::clamp<std::int64_t>(offset, 0, block->length()))};
  };
  // The order is kept: start is the anchor and end the extent, so 7 and 3 select backwards.
  select(DocSelection{stop(start), stop(end)});
}

void BlockEditorView::accessibleOpenLink(const std::string& blockId, std::size_t index) {
  const Block* block = controller_.engine().document().maybeBlock(blockId);
  if (block == nullptr) return;
  std::size_t seen = 0;
  for (const RunPtr& run : block->runs()) {
    if (!isLinkLike(*run)) continue;
    // Only link-like runs advance the count. With runs text, link, text, reference, index 1 skips
    // the link at count 0 and opens the reference.
    if (seen++ != index) continue;
    if (run->kind() == RunKind::reference) {
      const Json& map = static_cast<const ReferenceRun&>(*run).json();
      const Json* target = map.isObject() ? map.find("targetId") : nullptr;
      // A reference without a string targetId opens nothing; a missing targetKind is passed as an
      // empty string.
      if (target != nullptr && target->isString())
        openTarget(target->asString(), stringMember(&map, "targetKind"));
    } else if (delegate_.openWebLink) {
      delegate_.openWebLink(static_cast<const LinkRun&>(*run).url());
    }
    // Ends at the matching run even if nothing opened; an index past the last link leaves the loop
    // without effect.
    return;
  }
}

}  // namespace vardle::editor
