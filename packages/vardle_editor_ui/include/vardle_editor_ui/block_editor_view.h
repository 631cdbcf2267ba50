#pragma once

// The block editor widget: one view of a document held by an
// `EditorController`, a custom-painted scroll area the user types into.
//
// Rows: one row per block in document order, stacked at the content width
// less the padding. Only rows near the viewport (one viewport height above
// and below) carry a laid-out `RenderBlockText`; the others keep the height
// they had when last laid out, or an estimate from their text length. The
// row tops are a prefix sum searched in logarithmic time. When a row above
// the viewport changes height, the scroll value moves by the same amount so
// that what the user reads stays put. Blocks that take no text are drawn as
// a plain 24 px row.
//
// Editing: every key, pointer and input-method action goes through the
// controller (`EditorController::run` with the editor core's commands, or
// `EditorController::select`), so each edit is one transaction in the
// engine's undo history and every other view of the controller rebuilds.
// The view keeps its own selection while another view of the same
// controller is active (it gets the engine's selection when it loses the
// focus) and takes the engine's selection again when it gains the focus.
//
// Caret blink: 530 ms per phase through the `EditorTimers` seam, only while
// the view has the focus and the selection is collapsed, and never when
// `reducedMotion` is set.
//
// Input methods: the view accepts Qt's input-method protocol. Preedit text
// is written into the document as the controller's composing region (drawn
// underlined); a commit replaces it. All edits of one composition join one
// undo step. `inputMethodQuery` answers the caret block's text (a window of
// at most 4000 units around the caret), the caret and anchor inside it and
// the caret rectangle.
//
// Clipboard: copy puts the selection on `QClipboard` as plain text and
// keeps the controller's internal fragment; paste inserts the internal
// fragment when the clipboard text is still the one copied from it, else
// the clipboard's plain text.
//
// Ownership: the controller, the timers and the style must outlive the view.
// Failures: a stale undo step is dropped by the engine and the key press
// does nothing more; other failures of the editor core propagate.
// User-interface thread only.

#include <QAbstractScrollArea>
#include <QMargins>
#include <QPointF>
#include <QRectF>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vardle_editor_core/controller.h"
#include "vardle_editor_core/style.h"
#include "vardle_editor_ui/block_text.h"
#include "vardle_editor_ui/navigation.h"
#include "vardle_editor_ui/observable.h"

namespace vardle::editor {

// `EditorTimers` over Qt's single-shot timers for the running program.
class QtEditorTimers : public EditorTimers {
 public:
  QtEditorTimers();
  ~QtEditorTimers() override;
  TimerId startSingleShot(std::chrono::milliseconds delay, std::function<void()> fire) override;
  void cancel(TimerId id) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Lets assistive technology read and edit the editor's caret block as one
// editable text (caret, selection, character rectangles). Installed once per
// process by the first view.
void installEditorAccessibility();

class BlockEditorView : public QAbstractScrollArea, private BlockTextHost {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kBlinkInterval{530};
  static constexpr double kRowGap = 6.0;
  static constexpr double kStopRowHeight = 24.0;
  static constexpr int kImeWindow = 4000;
  static constexpr qint64 kMultiClickMs = 300;
  static constexpr double kMultiClickDistance = 100.0;

  struct Options {
    QMargins padding{16, 12, 16, 48};
    bool reducedMotion = false;
  };

  // Attaches to the controller at once; the style's fields give the body
  // text. Object name "block-editor".
  BlockEditorView(EditorController& controller, EditorTimers& timers, const EditorStyle& style,
                  Options options, QWidget* parent = nullptr);
  BlockEditorView(EditorController& controller, EditorTimers& timers, const EditorStyle& style,
                  QWidget* parent = nullptr)
      : BlockEditorView(controller, timers, style, Options{}, parent) {}
  ~BlockEditorView() override;

  EditorController& controller() noexcept { return controller_; }
  // The engine's selection while this view is active, else the own one.
  std::optional<DocSelection> viewSelection() const;
  bool isActiveView() const;

  // Content coordinates (logical pixels, y from the top of the document).
  // The caret rectangle while its row is laid out, else none.
  std::optional<QRectF> caretRect();
  // The first block whose row meets the viewport, or none.
  std::optional<std::string> firstVisibleBlockId();
  // Scrolls so the block's row top is at the top of the viewport.
  void scrollToBlock(const std::string& blockId);
  // Places the caret at the block's start and shows it.
  void revealBlock(const std::string& blockId);

  // Find highlights: the matches (each within one block) and the index of
  // the current one; an empty list clears them. Only the laid-out rows take
  // the new highlights, the others when they are laid out.
  void setFindHighlights(const std::vector<DocSelection>& matches, std::optional<std::size_t> current);
  std::size_t findHighlightCount() const noexcept { return findCount_; }

  void copy();
  void cut();
  void paste();
  void selectAll();

  // Key combinations and the editor-core command each runs through the
  // controller, in map order.
  static const std::vector<std::pair<QKeyCombination, std::function<TransactionPtr(EditorEngine&)>>>&
  defaultShortcuts();

  // For tests and diagnostics.
  bool caretVisible() const noexcept { return blink_.value(); }
  std::size_t laidOutRows() const;
  RenderBlockText* textOf(const std::string& blockId) const { return registry_[blockId]; }
  const BlockLayoutRegistry& registry() const noexcept { return registry_; }

 Q_SIGNALS:
  // A secondary click or the menu key, at a global point; the caret moves
  // to a click outside the selection first.
  void contextMenuRequested(QPoint globalPosition);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  bool event(QEvent* event) override;

 private:
  struct Row;
  enum class Granularity { character, word, block };

  // BlockTextHost.
  void markNeedsLayout(RenderBlockText& text) override;
  void markNeedsPaint(RenderBlockText& text) override;
  EditorTimers& timers() override { return timers_; }

  // Rows.
  void syncRows();
  void ensureLayout();
  void layoutRange(double top, double bottom);
  void releaseRowsOutside(double margin);
  void updateTops();
  void updateScrollRange();
  std::size_t rowAtY(double y) const;
  double estimatedHeight(const Block& block) const;
  double contentWidth() const;
  double scrollY() const;
  BlockTextProperties propertiesFor(const Block& block, std::int64_t orderIndex) const;
  void refreshProperties();

  // Selection and edits.
  void onControllerChanged();
  void onTransaction(const Transaction& transaction);
  void select(const std::optional<DocSelection>& selection, bool vertical = false);
  void moveCaret(const std::function<DocPosition(const DocPosition&)>& step, bool extend, bool forward,
                 bool characterWise);
  void moveVertically(bool forward, bool extend);
  void moveByPage(bool forward, bool extend);
  void deleteTo(const std::function<DocPosition(const DocPosition&)>& step);
  bool runShortcut(QKeyEvent* event);
  bool runMappedKey(QKeyEvent* event);
  bool runEditKey(QKeyEvent* event);
  bool runMoveKey(QKeyEvent* event);
  void undoOrRedo(bool redo);
  CaretNavigator navigator() const;
  void revealCaret();
  void restartBlink();
  void blinkTick();

  // Pointer.
  std::optional<DocPosition> positionAt(QPointF viewportPoint);
  DocSelection expandTo(const DocPosition& anchor, const DocPosition& focus) const;

  // Input method.
  void applyImeEdit(const QInputMethodEvent& event);

  EditorController& controller_;
  EditorTimers& timers_;
  const EditorStyle& style_;
  Options options_;
  BlockLayoutRegistry registry_;
  CaretBlink blink_;
  EditorTimers::TimerId blinkTimer_ = 0;
  EditorController::ListenerId listener_ = 0;
  EditorEngine::ListenerId engineListener_ = 0;

  std::vector<std::unique_ptr<Row>> rows_;
  std::vector<double> tops_;  // tops_[i]: top of row i; tops_.back(): content height
  const std::vector<std::string>* orderSeen_ = nullptr;
  std::int64_t decorationsSeen_ = -1;
  bool layoutDirty_ = true;
  double laidWidth_ = -1;

  std::optional<DocSelection> ownSelection_;
  std::optional<double> goalX_;
  bool inVerticalMove_ = false;
  bool applyingInput_ = false;

  Granularity granularity_ = Granularity::character;
  std::optional<DocPosition> dragAnchor_;
  int clickCount_ = 0;
  qint64 lastClickTime_ = 0;
  QPointF lastClickPoint_;
  QString copiedText_;

  std::size_t findCount_ = 0;
  std::optional<DocSelection> findCurrent_;
  // Block id -> the ranges of its matches.
  std::unordered_map<std::string, std::vector<TextRange>> findRanges_;
};

}  // namespace vardle::editor
