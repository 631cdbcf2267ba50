#pragma once

// What the block editor takes from its host besides the controller: one
// callback per host service (`EditorDelegate`), every text and formatter it
// shows (`EditorStrings`), and the inline decorations of a block's text
// (`InlineDecoration`: term and person mentions).
//
// Plain values without behaviour of their own. Every delegate callback but
// `loadImage` is optional: a call site tests it and skips the call (or takes
// its documented fallback) when it is empty; a host that shows image blocks
// must supply `loadImage`. The host fills `EditorStrings` in the interface
// language (German source texts through its translation table) and keeps
// one instance per language.
//
// Callbacks run on the user-interface thread; `loadImage` may complete later,
// on that thread, by calling its `done` with the bytes or nothing.

#include <QByteArray>
#include <QRectF>
#include <QString>
#include <Qt>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_editor_core/controller.h"
#include "vardle_editor_core/document.h"
#include "vardle_editor_core/embed_display.h"
#include "vardle_editor_core/task_commands.h"
#include "vardle_editor_ui/span.h"

class QWidget;

namespace vardle::editor {

// The task fields a row lets the host edit; the names appear in element keys.
enum class TaskField : std::uint8_t { status, priority, plannedDate, due, assignees, recurrence, reminders };
// "status", "priority", "plannedDate", "due", "assignees", "recurrence", "reminders".
const char* taskFieldName(TaskField field);

// One decorated stretch of a block's model text.
struct InlineDecoration {
  TextRange range;
  SpanStyle style;                               // merged over the text's own style
  std::optional<std::u16string> semanticsLabel;  // read once, on its first piece
  Json data;                                     // the host's own payload (null when absent)

  friend bool operator==(const InlineDecoration& a, const InlineDecoration& b) {
    return a.range == b.range && a.style == b.style && a.semanticsLabel == b.semanticsLabel &&
           a.data == b.data;
  }
};

struct EditorDelegate {
  // Rectangles are in the editor's content coordinates (logical pixels).
  std::function<void(const Block& block, const std::optional<std::string>& detectedLanguage, QRectF anchor)>
      chooseCodeLanguage;
  std::function<std::optional<EmbedDisplay>(const Block& block)> embedDisplay;
  std::function<void(const std::string& targetId, const std::string& targetKind)> openReference;
  std::function<void(const Block& block)> openWebCard;
  std::function<void(const std::string& url)> openWebLink;
  // The block map of a recurring task's next occurrence (task_commands.h).
  NextOccurrence nextOccurrence;
  std::function<void(const std::string& blockId, TaskField field, QRectF anchor)> onTaskField;
  // TaskCommandError and StaleUndoError of task edits and undo or redo.
  std::function<void(const std::exception& error)> onTaskError;
  std::function<void(const Json& asset, std::function<void(std::optional<QByteArray> bytes)> done)> loadImage;
  std::function<void(const Json& asset)> openAsset;
  // Nothing (or an empty optional) means no decorations.
  std::function<std::optional<std::vector<InlineDecoration>>(const Block& block)> inlineDecorations;
  // A tap on a decoration, with the keyboard modifiers held at its release.
  std::function<void(const Block& block, const InlineDecoration& decoration, Qt::KeyboardModifiers modifiers)>
      onDecorationTap;
  // Elements the host builds into rows; the editor takes ownership of the widget.
  std::function<QWidget*(QWidget* parent, const Block& block)> taskControls;
  std::function<QWidget*(QWidget* parent, const Block& block)> taskAccessory;
  std::function<QWidget*(QWidget* parent, const Block& block)> blockAccessory;
  std::function<void(bool cut)> onCopy;
  std::function<void()> onPaste;
  // Block and decoration are null when the pointer left every decoration.
  std::function<void(const Block* block, const InlineDecoration* decoration, QPointF globalPoint)>
      onDecorationHover;
};

struct EditorStrings {
  QString protectedTitle;
  QString protectedText;
  std::map<std::string, QString> statusLabels;    // task status to label
  std::map<std::string, QString> priorityLabels;  // priority to label
  QString toggleDoneTooltip;
  QString dueLabel;
  QString plannedLabel;
  QString recurringLabel;
  QString reminderLabel;
  QString targetUnavailable;
  std::function<QString(const std::string& isoDate)> formatDate;
  std::function<QString(const Json& due)> formatDue;
  std::function<QString(std::int64_t count)> formatPeople;
  QString attachmentLabel;
  QString imageLabel;
  QString imageLoading;
  QString imageNotLocal;
  std::function<QString(std::int64_t bytes)> formatBytes;
  std::function<QString(std::int64_t rows, std::int64_t columns)> formatTable;
  std::function<QString(std::int64_t row, std::int64_t column)> formatCell;
  QString documentLabel;
  QString bulletLabel;
  std::function<QString(std::int64_t number)> formatNumber;
  QString quoteLabel;
  QString calloutLabel;
  QString automaticLabel;
  QString plainTextLabel;
  QString changeCodeLanguage;
  QString todoLabel;
  QString openPointLabel;
  QString openPointHint;
  QString dragHint;
  QString codeLabel;
  std::function<QString(const QString& status, const std::optional<QString>& due)> formatTask;
  std::function<QString(const QString& linkText)> formatOpen;
};

}  // namespace vardle::editor
