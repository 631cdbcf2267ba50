#pragma once

// The editor's pointer formatting: the format bar above the main view's
// editor and the small toolbar over a text selection (both views).
//
// Format bar ("format-bar"): one row, scrolling sideways when narrow (28 px
// left and right, 9 px above and below): the block style select
// "block-style" (168 px; tooltip "Blocktyp ändern · / am Absatzanfang
// öffnet die Auswahl") showing the style of the block where the selection
// starts, a separator, the six mark buttons, a separator and the nine
// insert buttons of `formatBarButtons`, each keyed "format-" followed by
// its translated label, which is also its tooltip. A button is drawn in
// the accent colour while active (`formatButtonActive`), else muted. The
// bar is enabled while the document may be written and a selection
// exists; otherwise the select cannot be changed and no button acts (a
// press that reaches a stale button anyway changes nothing). It follows
// every notification of the editor's controller with one refresh.
//
// Selection toolbar ("selection-toolbar"): 38 px high, on the list colour,
// the seven buttons of `selectionToolbarButtons` keyed "selection-" and the
// name. It shows only while the document may be written, the selection is
// not collapsed, the editor has the keyboard focus, the stacking area it
// lies in has a size and the editor reports the selection's rectangle
// (the caret boxes of its start and end, where laid out; else the caret's);
// it is placed by `selectionToolbarPlace` once the editor has laid out (a
// queued call after a change of the selection, the focus, the scroll
// position or the area's size).
//
// The buttons run their window command by id through `run`, which the
// wiring binds to the view the bar belongs to.
//
// Ownership: both are Qt children of the given parent and watch the
// controller and the editor view only while these live. User-interface
// thread only.

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_editor_core/controller.h"
#include "vardle_editor_core/document.h"
#include "vardle_editor_core/position.h"

namespace vardle::editor {
class BlockEditorView;
}
namespace qavro::ui {
class MIconButton;
class MSelect;
}  // namespace qavro::ui

namespace qavro::editor_integration {

// The style id a block shows as ("heading" and its level, 1 without an
// integer one; a level the select does not offer shows no item;
// "task" "todo_list"; "bullet_item" "bulleted_list"; "numbered_item"
// "numbered_list"; "quote", "callout"; "code" "code_block"); "paragraph"
// for every other type and for no block.
std::string blockStyleId(const vardle::editor::Block* block);

// The style select's items: value and German label.
struct BlockStyleChoice {
  const char* value;
  const char* label;
};
const std::vector<BlockStyleChoice>& blockStyleChoices();

struct FormatButton {
  const char* label;  // German source text
  const char* icon;
  const char* command;
  bool mark;  // one of the six mark buttons
};
// The fifteen buttons in bar order: six marks, then nine inserts.
const std::vector<FormatButton>& formatBarButtons();

struct ToolbarButton {
  const char* name;
  const char* label;
  const char* icon;
  const char* command;
};
const std::vector<ToolbarButton>& selectionToolbarButtons();

// What the bars show of an editor at one moment.
struct FormatFacts {
  std::optional<vardle::editor::DocSelection> selection;
  std::string style = "paragraph";
  vardle::JsonObject marks;  // shared by the selection
  bool webLink = false;
};
FormatFacts formatFactsOf(vardle::editor::EditorEngine& engine);
// Whether the button of `command` shows as active.
bool formatButtonActive(std::string_view command, const FormatFacts& facts);

inline constexpr int kSelectionToolbarHeight = 38;
inline constexpr int kSelectionToolbarReach = 300;
// The toolbar's top-left corner in an area of `area` for a selection
// rectangle in the area's coordinates; none when the selection is out of
// view. Left: x kept between 0 and width − 300 (0 when the area is that
// narrow); top: 44 px above the selection, else 6 px below it, but never
// lower than the area's height − 38 (then over the selection).
std::optional<QPoint> selectionToolbarPlace(QSize area, QRect selection);

struct FormatBarHooks {
  // Alive while the controller lives; expired: the bars no longer read it.
  std::weak_ptr<const bool> life;
  // No operation runs and the vault may be written.
  std::function<bool()> writable;
  // Runs a window command by id in the bar's view.
  std::function<void(const std::string& commandId)> run;
  // Sets the block style of the selection taken when the bar was refreshed.
  std::function<void(const std::string& styleId, const std::optional<vardle::editor::DocSelection>& at)>
      formatBlock;
};

class EditorFormatBar final : public QWidget {
  Q_OBJECT
 public:
  EditorFormatBar(vardle::editor::EditorController& controller, FormatBarHooks hooks,
                  QWidget* parent = nullptr);
  ~EditorFormatBar() override;

  // Reads the editor again (the controller's notifications call it).
  void refresh();
  bool barEnabled() const { return enabled_; }
  int refreshes() const { return refreshes_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void press(const std::string& command);

  vardle::editor::EditorController* controller_;
  FormatBarHooks hooks_;
  vardle::editor::EditorController::ListenerId listener_ = 0;
  ui::MSelect* style_ = nullptr;
  std::vector<std::pair<const FormatButton*, ui::MIconButton*>> buttons_;
  std::optional<vardle::editor::DocSelection> selection_;
  bool enabled_ = false;
  std::optional<std::uint32_t> shownActive_;  // the buttons' active bits as shown
  bool shownEnabled_ = false;
  int refreshes_ = 0;
};

class SelectionToolbar final : public QWidget {
  Q_OBJECT
 public:
  // `area` is the parent the toolbar floats in, over `editor`.
  SelectionToolbar(vardle::editor::BlockEditorView& editor, FormatBarHooks hooks, QWidget* area);
  ~SelectionToolbar() override;

  // Places or hides the toolbar now.
  void place();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void schedule();

  QPointer<vardle::editor::BlockEditorView> editor_;
  FormatBarHooks hooks_;
  vardle::editor::EditorController::ListenerId listener_ = 0;
  std::vector<std::pair<const ToolbarButton*, ui::MIconButton*>> buttons_;
  bool scheduled_ = false;
};

}  // namespace qavro::editor_integration
