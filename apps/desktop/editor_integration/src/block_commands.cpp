/*
 * Turns menu and toolbar choices into edits run through an editor controller, and supplies the
 * rows such choices are made from. Ids from the interface are translated to engine names, a
 * selection handed in by the caller is restored first, and then one engine command runs. The
 * result says whether something changed, whether the editor should take the focus and what message
 * to show. Marks, moves and formats turn exceptions into such a message, while the insertions let
 * them pass to the caller. The quick insert dialog only reports the chosen text and does not
 * insert it.
 */
#include "desktop_editor_integration/block_commands.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QVariant>

#include "desktop_i18n/l10n.h"
#include "desktop_i18n/quick_inserts.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/list.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/tokens.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/block_commands.h"
#include "vardle_editor_core/reference_commands.h"
#include "vardle_editor_core/table_commands.h"
#include "vardle_editor_core/text_editing.h"

namespace qavro::editor_integration {

using vardle::editor::DocSelection;
using vardle::editor::EditorController;
using vardle::editor::EditorEngine;

namespace {

// Must be called from within a catch block, because it reads the exception currently being
// handled.
std::string describedFailure(const FailureText& describe) {
  return describe ? describe(std::current_exception()) : std::string("?");
}

// Runs one edit through the controller; a throw becomes `failureText` with
// the described failure.
template <typename Edit>
BlockEdit runBlockEdit(EditorController& controller, const char* failureText, const FailureText& describe,
                       Edit&& edit) {
  BlockEdit outcome;
  try {
    // A null transaction means that the command changed nothing. This leaves `edited` false
    // without a message, so callers can tell it from a failure.
    outcome.edited = controller.run(std::forward<Edit>(edit)) != nullptr;
  } catch (...) {
    outcome.message = l10n::tr(failureText, {describedFailure(describe)});
  }
  return outcome;
}

constexpr char kMarkFailed[] = "Textformat konnte nicht angewendet werden: {0}";

}  // namespace

// Only these two names differ from the engine's; any other passes through unchanged and unchecked.
std::string markNameOf(std::string_view name) {
  if (name == "strikethrough") return "strike";
  if (name == "code") return "inline_code";
  return std::string(name);
}

BlockEdit toggleSelectedMark(EditorController& controller, std::string_view name,
                             const FailureText& describe) {
  if (!controller.engine().selection()) return {};
  const std::string mark = markNameOf(name);
  return runBlockEdit(controller, kMarkFailed, describe,
                      [&](EditorEngine& engine) { return vardle::editor::toggleMark(engine, mark); });
}

BlockEdit toggleHighlight(EditorController& controller, const FailureText& describe) {
  const std::optional<DocSelection> selection = controller.engine().selection();
  // A bare caret is refused here, whereas the toggle for named marks leaves that case to the
  // engine.
  if (!selection || selection->isCollapsed()) return {};
  return runBlockEdit(controller, kMarkFailed, describe, [](EditorEngine& engine) {
    return vardle::editor::toggleMark(engine, "highlight", vardle::Json("yellow"));
  });
}

std::optional<BlockType> blockTypeOf(std::string_view styleId) {
  static const std::vector<std::pair<std::string_view, BlockType>> styles{
      {"paragraph", {"paragraph", std::nullopt}},
      {"heading1", {"heading", 1}},
      {"heading2", {"heading", 2}},
      {"heading3", {"heading", 3}},
      {"bulleted_list", {"bullet_item", std::nullopt}},
      {"numbered_list", {"numbered_item", std::nullopt}},
      {"todo_list", {"task", std::nullopt}},
      {"quote", {"quote", std::nullopt}},
      {"callout", {"callout", std::nullopt}},
      {"code_block", {"code", std::nullopt}},
  };
  for (const auto& [id, type] : styles)
    if (id == styleId) return type;
  return std::nullopt;
}

BlockEdit moveSelectedBlock(EditorController& controller, std::int64_t delta,
                            const std::optional<DocSelection>& selection, const FailureText& describe) {
  // Opening a menu can cost the editor its selection, so a remembered one is put back first.
  // Without one, the controller's current selection is used.
  if (selection) controller.select(selection);
  if (!controller.engine().selection()) return {};
  BlockEdit outcome =
      runBlockEdit(controller, "Block konnte nicht verschoben werden: {0}", describe,
                   [delta](EditorEngine& engine) { return vardle::editor::moveBlocks(engine, delta); });
  // Focus follows only a real move; a block already at its limit, or a failure, leaves it where it
  // was.
  outcome.focus = outcome.edited;
  return outcome;
}

BlockEdit formatSelectedBlock(EditorController& controller, std::string_view styleId,
                              const std::optional<DocSelection>& selection, const FailureText& describe) {
  // The style is resolved before the selection is touched, so an unknown id has no side effect at
  // all.
  const std::optional<BlockType> style = blockTypeOf(styleId);
  if (!style) return {};
  if (selection) controller.select(selection);
  if (!controller.engine().selection()) return {};
  BlockEdit outcome = runBlockEdit(
      controller, "Blockformat konnte nicht angewendet werden: {0}", describe,
      [&](EditorEngine& engine) { return vardle::editor::setBlockType(engine, style->type, style->level); });
  // Unlike a move, a format that changes nothing still returns the focus to the editor; only a
  // failure withholds it.
  outcome.focus = !outcome.message;
  return outcome;
}

namespace {

// A new block at `selection`; the acting editor takes the focus after it.
BlockEdit insertBlockAt(EditorController& controller, const std::optional<DocSelection>& selection,
                        vardle::editor::TransactionPtr (*insert)(EditorEngine&)) {
  // The selection is passed on even when it is empty, unlike in the move and format commands. It
  // has to precede the run, since the insert command receives nothing but the engine.
  controller.select(selection);
  return {.edited = controller.run(insert) != nullptr, .focus = true};
}

}  // namespace

BlockEdit insertTableAt(EditorController& controller, const std::optional<DocSelection>& selection) {
  return insertBlockAt(controller, selection, vardle::editor::insertTable);
}

BlockEdit insertDividerAt(EditorController& controller, const std::optional<DocSelection>& selection) {
  return insertBlockAt(controller, selection, vardle::editor::insertDivider);
}

BlockEdit insertTextAt(EditorController& controller, const std::string& text,
                       const std::optional<DocSelection>& selection) {
  if (!selection) return {.message = l10n::tr("Zuerst die Einfügestelle im Text wählen.")};
  const vardle::editor::EditorDocument& document = controller.engine().document();
  // A remembered selection whose block is gone, or whose start lies in a
  // block without text, changes nothing.
  const std::optional<DocSelection> resolved = vardle::editor::resolveSelection(document, *selection);
  // The range is ordered first, so for a selection dragged backwards the block nearer the
  // document's start is the one checked.
  const vardle::editor::Block* block =
      resolved ? document.maybeBlock(vardle::editor::orderedRange(document, *resolved).first.blockId)
               : nullptr;
  if (!block || !block->acceptsText()) return {.message = l10n::tr("Das passt nur in einen Textblock.")};
  const DocSelection& place = *resolved;
  // Tested after the place, so an unsuitable place gives its message even when there is nothing to
  // insert.
  if (text.empty()) return {};
  BlockEdit outcome;
  // The engine works on UTF-16 units, so the UTF-8 text is converted before it replaces the
  // selected range.
  const std::u16string units = vardle::utf16::fromUtf8(text);
  outcome.edited = controller.run([&](EditorEngine& engine) {
    return vardle::editor::replaceText(engine, place, units);
  }) != nullptr;
  outcome.focus = true;
  return outcome;
}

// Moves are judged among siblings only: in a, b, c the block a cannot go up, c cannot go down, and
// an only child can do neither. A block outside the tree has no actions.
std::optional<BlockActions> blockActionsOf(const vardle::editor::EditorDocument& document,
                                           std::string_view blockId) {
  if (!document.isInTree(blockId)) return std::nullopt;
  const std::vector<std::string>& siblings = document.siblingsOf(blockId);
  std::size_t index = 0;
  while (index < siblings.size() && siblings[index] != blockId)
    ++index;
  return BlockActions{.canMoveUp = index >= 1,
                      .canMoveDown = index + 1 < siblings.size(),
                      .root = !document.parentOf(blockId).has_value()};
}

const std::vector<BlockActionEntry>& blockActionEntries() {
  static const std::vector<BlockActionEntry> entries{
      {"up", "Nach oben verschieben"},
      {"down", "Nach unten verschieben"},
      {"link", "Link zum Block kopieren"},
      {"extract", "In anderes Dokument auslagern…"},
      {"", ""},
      {"heading1", "Als Überschrift"},
      {"todo_list", "Als Aufgabe"},
  };
  return entries;
}

std::vector<QuickInsertRow> quickInsertRows(const i18n::DateTime& now, std::string_view documentTitle) {
  std::vector<QuickInsertRow> rows;
  for (i18n::QuickInsert kind : i18n::allQuickInserts()) {
    // Without a title this row would have nothing to insert, so it is left out.
    if (kind == i18n::QuickInsert::documentTitle && documentTitle.empty()) continue;
    const std::string_view command = i18n::quickInsertCommand(kind);
    // The key keeps what follows the first dot, so a command ending in ".date" gives
    // "insert-date". Without a dot, `npos + 1` wraps to 0 and the whole command is kept.
    rows.push_back({"insert-" + std::string(command.substr(command.find('.') + 1)),
                    std::string(i18n::quickInsertLabel(kind)),
                    i18n::quickInsertText(kind, now, documentTitle)});
  }
  return rows;
}

// Puts a title on one line by replacing each line break with a space. In "A\r\nB" the carriage
// return is skipped and the line feed replaced, giving "A B" with a single space.
std::string titleLineForInsert(std::string_view title) {
  std::string line;
  // The input's size is enough, because no replacement is longer than what it replaces.
  line.reserve(title.size());
  for (std::size_t i = 0; i < title.size(); ++i) {
    if (title[i] == '\r' && i + 1 < title.size() && title[i + 1] == '\n') continue;
    if (title[i] == '\r' || title[i] == '\n') {
      line.push_back(' ');
    } else if (title.substr(i, 3) == "\u2028" || title.substr(i, 3) == "\u2029") {
      line.push_back(' ');
      // Both separators take three bytes in UTF-8; these two steps and the loop's own increment
      // pass over all of them.
      i += 2;
    } else {
      line.push_back(title[i]);
    }
  }
  return line;
}

// The braces are part of the inserted text: choosing such a row yields the field itself, not a
// value.
const std::vector<QuickInsertRow>& templateFieldRows() {
  static const std::vector<QuickInsertRow> rows{
      {"placeholder-date", "Datum des neuen Dokuments", "{{Datum}}"},
      {"placeholder-title", "Titel des neuen Dokuments", "{{Titel}}"},
      {"placeholder-project", "Name des Hauptprojekts", "{{Projekt}}"},
  };
  return rows;
}

namespace {

QLabel* quickInsertHeading(const char* text) {
  auto* label = new QLabel(ui::trq(text).toUpper());
  // Plain text keeps Qt from interpreting a translation as markup.
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPixelSize(11);
  font.setBold(true);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, ui::MTokens::of(label).muted());
  label->setPalette(palette);
  return label;
}

// A tap closes the dialog with the row's text as its result. The text is copied into the handler,
// but the route is held by reference and must outlive the row.
ui::MListRow* quickInsertListRow(ui::DialogRoute& route, const QuickInsertRow& row, bool autofocus) {
  auto* widget = new ui::MListRow(
      {.title = ui::trq(row.label.c_str()),
       .subtitle = QString::fromStdString(row.text),
       .onTap = [&route, text = row.text] { route.requestClose(QString::fromStdString(text)); },
       .autofocus = autofocus});
  widget->setObjectName(QString::fromStdString(row.key));
  return widget;
}

}  // namespace

void showQuickInsertDialog(QWidget* parent, const std::vector<QuickInsertRow>& quickInserts,
                           std::function<void(std::optional<std::string>)> done) {
  ui::showMDialog(
      parent,
      [quickInserts](ui::DialogRoute& route) {
        std::vector<QWidget*> entries{quickInsertHeading("Jetzt")};
        for (const QuickInsertRow& row : quickInserts)
          entries.push_back(quickInsertListRow(route, row, row.key == "insert-date"));
        entries.push_back(quickInsertHeading("Vorlagenfelder"));
        auto* note =
            new QLabel(ui::trq("Nur für Vorlagen: Das Feld bleibt hier als Text stehen. Erst ein "
                               "neues Dokument aus dieser Vorlage bekommt den Wert."));
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        QFont font = note->font();
        font.setPixelSize(12);
        note->setFont(font);
        QPalette palette = note->palette();
        palette.setColor(QPalette::WindowText, ui::MTokens::of(note).muted());
        note->setPalette(palette);
        entries.push_back(note);
        for (const QuickInsertRow& row : templateFieldRows())
          entries.push_back(quickInsertListRow(route, row, false));
        auto* list = new ui::MArrowList(entries);
        list->setObjectName("quick-insert-rows");
        auto* dialog = new ui::MDialog(
            {.title = ui::trq("Einfügen"), .content = list, .width = kQuickInsertDialogWidth}, route);
        dialog->setObjectName("quick-insert-dialog");
        return dialog;
      },
      {},
      [done = std::move(done)](const QVariant& result) {
        // An invalid result means that the dialog closed without a choice. An empty string is
        // still a valid result, so it reaches the caller as a chosen text.
        done(result.isValid() ? std::optional<std::string>(result.toString().toStdString()) : std::nullopt);
      });
}

}  // namespace qavro::editor_integration
