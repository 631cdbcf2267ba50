#pragma once

// The block editor widget: one view of a document held by an
// `EditorController`, a custom-painted scroll area the user types into.
//
// Rows: one row per block in document order, stacked at the content width
// less the padding; a table shows one row per table row instead of its
// blocks. Only rows near the viewport (one viewport height above and below)
// are built: they carry a laid-out `RenderBlockText`, their controls and the
// host's widgets; the others keep the height they had when last laid out, or
// an estimate from their text length (estimated anew when the width
// changes). The row tops are a prefix sum searched
// in logarithmic time. When a row above the viewport changes height, the
// scroll value moves by the same amount so that what the user reads stays
// put; a view scrolled to the end stays at the end instead, so the end of
// the document can always be scrolled to at once. Each block type has its look (`block_row`): markers,
// frames, task marks and chips, code with its language chip and syntax colours
// (`CodeHighlights`), embed cards, dividers, images (bytes through the
// delegate's loader into the view's `AssetCache`, decoded on a background
// pool), attachments and protected boxes.
//
// Tables: columns take their cells' widths; a table wider than the view
// scrolls horizontally (wheel or trackpad with a horizontal delta, or
// Shift+wheel), all its rows together, and only the columns within 160 px of
// the visible part are built, plus the columns holding the selection's ends.
// A column's right edge drags its width (40..1200, committed on release).
// Tab and Shift+Tab move between cells; Tab in the last cell adds a row.
//
// Grip: hovering a block shows its grip at the left; dragging it shows a
// drop line between blocks (a table counts as one target) and, released,
// moves the block with its children (`moveBlockTo`, one undo step). Near the
// top and bottom 48 px the view scrolls by itself every 16 ms.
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
// undo step. `inputMethodQuery` answers the caret block's text (the whole
// text up to 4000 units, else 2000 units to caret stops around the
// selection), the caret and anchor inside it and the caret rectangle; a
// selection across blocks or longer than 1000 units shows as a caret at its
// focus. A line break committed at a caret splits the block (in code it is
// typed), and object replacement characters are dropped.
//
// Clipboard: copy puts the selection on `QClipboard` as plain text and
// keeps the controller's internal fragment; paste inserts the internal
// fragment when the clipboard text is still its text ("\r\n" read as
// "\n"), else the clipboard's text as plain paragraphs; into a code block
// the text goes as typed. A delegate with `onCopy` and `onPaste` takes
// copy, cut and paste over completely.
//
// Assistive technology (block_editor_accessible.cpp): while accessibility is
// active, every text change of a block whose row is built is sent to the
// row's node as an insert, remove or update event after the rows are laid
// out, and the caret and selection to the caret row's node.
//
// Scrolling follows the caret only when the caret or the selection moved,
// or an edit touched the caret's blocks: a decoration refresh, a task
// changed elsewhere or a merge landing leave the view where the reader is.
// Gaining the focus shows the caret only when it moved meanwhile, so the
// place a host scrolled to after opening stays.
//
// Direction: a block whose first strongly directed character is Hebrew,
// Arabic or another right-to-left script is laid out right to left and
// aligned to the right edge.
//
// Ownership: the controller, the timers and the style must outlive the view.
// Failures: a task edit or an undo or redo the editor core refuses
// (TaskCommandError, StaleUndoError) goes to the delegate's `onTaskError`;
// without one it is dropped with a warning, as is any other refusal of a
// key's command (the key then does nothing). User-interface thread only.

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QLineF>
#include <QMargins>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vardle_editor_core/controller.h"
#include "vardle_editor_core/style.h"
#include "vardle_editor_core/task_commands.h"
#include "vardle_editor_ui/asset_view.h"
#include "vardle_editor_ui/block_row.h"
#include "vardle_editor_ui/block_text.h"
#include "vardle_editor_ui/code_highlights.h"
#include "vardle_editor_ui/delegate.h"
#include "vardle_editor_ui/navigation.h"
#include "vardle_editor_ui/observable.h"
#include "vardle_editor_ui/table_view.h"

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
// Where the editors' accessibility events go: to `QAccessible` while the
// platform's accessibility is active (a reader listens; Qt drops events
// otherwise), or to a listener put in its place (tests; it counts as a
// reader listening). An empty listener gives the events back to Qt.
using AccessibilityListener = std::function<void(QAccessibleEvent& event)>;
void setAccessibilityListener(AccessibilityListener listener);
// The actions a text row's node offers while it holds the caret of the
// focused view, besides its press and link actions: copy, cut and paste, as
// the keys do.
QString copyTextAction();
QString cutTextAction();
QString pasteTextAction();

class BlockEditorView : public QAbstractScrollArea, private BlockTextHost {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kBlinkInterval{530};
  static constexpr double kRowGap = 6.0;
  static constexpr double kStopRowHeight = 24.0;
  static constexpr int kImeWindow = 4000;
  static constexpr std::int64_t kImeCaretOnlyRange = 1000;
  static constexpr qint64 kMultiClickMs = 300;
  static constexpr double kMultiClickDistance = 100.0;

  struct Options {
    QMargins padding{16, 12, 16, 48};
    bool reducedMotion = false;
  };

  // Attaches to the controller at once; the style's fields give the body
  // text (the view keeps a copy). Object name "block-editor".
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
  // The first block in document order whose row meets the viewport: a
  // block outside tables, or the first laid-out block inside a visible
  // table's cells (never a table, table row or cell); none when no such
  // row meets it.
  std::optional<std::string> firstVisibleBlockId();
  // Scrolls so the block's row top is at the top of the viewport.
  void scrollToBlock(const std::string& blockId);
  // Places the caret at the block's start and shows it: its row at the top
  // with 6 px around the caret, with `atTop` the row top 16 px below the
  // viewport's top; with `flash` the row is highlighted
  // in the style's "yellow" for `kFlashDuration` (a second flash restarts
  // it). Nothing for a block not in the tree or hidden.
  void revealBlock(const std::string& blockId, bool atTop = false, bool flash = false);
  static constexpr std::chrono::milliseconds kFlashDuration{1200};
  static constexpr double kRevealTopMargin = 16;
  std::optional<std::string> flashBlock() const { return flashBlock_; }

  // Host services and texts; the view keeps copies. Without them the view
  // uses no callbacks and `defaultEditorStrings()`.
  void setDelegate(EditorDelegate delegate);
  // Lays the row of `blockId` out again because what the delegate shows of
  // it (an embed's display) changed; nothing when no row shows it.
  void refreshEmbed(const std::string& blockId);
  void setStrings(EditorStrings strings);
  // A new look (the window switched between light and dark): every row is
  // laid out and painted again with it.
  void setEditorStyle(EditorStyle style);
  const EditorDelegate& delegate() const noexcept { return delegate_; }
  // Asked first when a line break is typed at a caret outside code (Return
  // or an input method's committed "\n"); true when it took the break (an
  // open menu applies its item) and the block is not split.
  using LineBreakRouter = std::function<bool()>;
  void setLineBreakRouter(LineBreakRouter router) { lineBreakRouter_ = std::move(router); }
  AssetCache& assetCache() noexcept { return assets_; }
  CodeHighlights& codeHighlights() noexcept { return *highlights_; }

  // Tables: the horizontal offset shared by a table's rows, and scrolling
  // it (clamped to the content); the columns built in a table row.
  double tableOffset(const std::string& tableId) const;
  // Where the caret is in a table, for assistive technology: the strings'
  // table label and cell label ("Tabelle, 2 Zeilen, 3 Spalten, Zeile 1,
  // Spalte 2" with the host's texts); empty outside a table.
  QString caretCellLabel() const;
  void scrollTable(const std::string& tableId, double dx);
  std::vector<std::size_t> builtColumns(const std::string& tableRowId);
  // Drags a column's width by dx (clamped to 40..1200); `commit` ends the
  // drag and stores the width through the editor core.
  void dragColumnWidth(const std::string& tableId, std::size_t column, double dx, bool commit);
  double columnWidth(const std::string& tableId, std::size_t column);

  // The grip (viewport coordinates).
  struct DropTarget {
    std::string blockId;
    bool after = false;
    friend bool operator==(const DropTarget&, const DropTarget&) = default;
  };
  static constexpr double kAutoScrollBand = 48;
  static constexpr std::chrono::milliseconds kAutoScrollTick{16};
  // Pixels per tick for a pointer at `y` in a viewport of `height`.
  static double autoScrollSpeed(double y, double height);
  std::optional<std::string> gripBlock() const { return gripBlock_; }
  std::optional<DropTarget> dropTarget() const { return dropTarget_; }
  std::optional<QRectF> gripRect();
  std::optional<QLineF> dropLine();
  void gripDragStart(const std::string& blockId, QPointF point);
  void gripDragUpdate(QPointF point);
  void gripDragEnd();
  void gripDragCancel();
  // Find highlights: the matches (each within one block) and the index of
  // the current one; an empty list clears them. Only the laid-out rows take
  // the new highlights, the others when they are laid out.
  void setFindHighlights(const std::vector<DocSelection>& matches, std::optional<std::size_t> current);
  std::size_t findHighlightCount() const noexcept { return findCount_; }

  void copy();
  void cut();
  void paste();
  void selectAll();
  // Completes or reopens one task (the task mark's action) through the
  // delegate's next-occurrence rule; a refusal goes to `onTaskError`.
  void toggleTask(const std::string& blockId);
  // Ctrl+Shift+Return: opens the caret block's embed (web card, reference
  // embed) or asset (image, attachment) unless it is protected, else the
  // reference at or touching the caret, through the delegate.
  void openAtCaret();
  // A press released within this distance of itself is a tap: a reference
  // opens, a link opens only while Ctrl is held, a decoration is reported.
  static constexpr double kTapSlop = 18.0;

  // Key combinations and the editor-core command each runs through the
  // controller, in map order. Besides them: Ctrl+Return completes the
  // selected tasks (one task toggles), Ctrl+Up/Down go to the previous or
  // next paragraph boundary, Ctrl+Backspace/Delete delete to the word
  // boundary and Ctrl+Shift+Backspace/Delete to the visual line's start or
  // end; Left, Right, Up and Down at the edge of a leading or trailing table
  // or code block make an empty paragraph before or after it.
  static const std::vector<std::pair<QKeyCombination, std::function<TransactionPtr(EditorEngine&)>>>&
  defaultShortcuts();

  // Hidden blocks (closed tasks folded away by the host). `hidden` true
  // hides a block with its whole subtree; hidden blocks that follow each
  // other under the same parent, with no shown row between them, form one
  // run, and `runRow` builds the widget that stands in its place (parented
  // to the viewport, owned by the view, key `hiddenRunKey` of the run's
  // first block, placed at the run's depth with 4 px above and below).
  // Without `runRow` hidden blocks leave no row. The rows follow the test
  // when the document's order, the decoration revision or these settings
  // change. Hidden blocks are skipped by every caret move, get no row
  // geometry, no grip and no find highlight.
  using HiddenTest = std::function<bool(const Block& block)>;
  using HiddenRunRow = std::function<QWidget*(QWidget* parent, const std::vector<std::string>& blockIds)>;
  void setHiddenBlocks(HiddenTest hidden, HiddenRunRow runRow);
  bool isHidden(const std::string& blockId) const { return hidden_.contains(blockId); }
  // U+0000, "hidden-run:" and the run's first block id.
  static std::string hiddenRunKey(const std::string& firstBlockId);
  // The row keys in order: block ids, table row ids and hidden-run keys.
  std::vector<std::string> rowKeys() const;
  // The widget of a hidden run's row while the row is built, else null.
  QWidget* hiddenRunWidget(const std::string& key) const;

  // Assistive technology: the built rows in order, each with its rectangle
  // in viewport coordinates and its controls (task mark, task chips,
  // language chip) in the same coordinates.
  struct AccessibleRow {
    std::string key;
    QRectF rect;
    std::vector<block_row::Control> controls;
    std::vector<std::string> hiddenRun;                     // a hidden run's blocks
    std::vector<std::pair<std::string, QRectF>> cellTexts;  // a table row's laid-out cell blocks
  };
  std::vector<AccessibleRow> accessibleRows();
  std::optional<AccessibleRow> accessibleRow(const std::string& key);
  // The spoken kind of a text block ("Aufzählungspunkt", "Punkt 2",
  // "Aufgabe, Erledigt", ...) with the host's strings; empty for none.
  QString blockHint(const Block& block);
  // The labels of the block's links and references, in text order.
  std::vector<QString> linkLabels(const Block& block) const;
  // The cell label of a block inside a table cell, else empty.
  QString cellLabelOf(const std::string& blockId) const;
  // What assistive technology does: focus the view and put the caret at the
  // end of the block unless it is in it already; open the block's i-th link
  // or reference through the delegate; press a row's control as a click
  // does (`secondary`: as a secondary click).
  void accessibleTap(const std::string& blockId);
  // Selects [start, end) of the block's text (caret stops at or before,
  // clamped to the text) and focuses the view; nothing for a block that
  // takes no text or is hidden.
  void accessibleSelect(const std::string& blockId, std::int64_t start, std::int64_t end);
  void accessibleOpenLink(const std::string& blockId, std::size_t index);
  // Replaces [start, end) of the block's text (caret stops at or before,
  // clamped to the text) by `text` through the controller, as typing does;
  // nothing for a read-only document, a block that takes no text or is
  // hidden, or a protected block (which the editor core refuses).
  void accessibleReplace(const std::string& blockId, std::int64_t start, std::int64_t end,
                         std::u16string_view text);
  void pressRowControl(const std::string& key, const QString& controlKey, bool secondary);
  const EditorStrings& strings() const noexcept { return strings_; }
  const EditorStyle& editorStyle() const noexcept { return style_; }

  // For tests and diagnostics.
  bool caretVisible() const noexcept { return blink_.value(); }
  // The caret is drawn at the end of the upper line of a soft wrap.
  bool caretUpstream() const;
  std::size_t laidOutRows() const;
  // How many times a row was laid out since the view was made: typing lays
  // out the typed row alone, as do caret moves inside one row.
  std::size_t rowLayouts() const noexcept { return rowLayouts_; }
  // Bytes of the decoded pictures the built image rows hold.
  std::size_t decodedPictureBytes() const;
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
  void wheelEvent(QWheelEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  bool event(QEvent* event) override;

 private:
  struct Row;
  struct Cell;
  struct ImageEntry;
  struct TableState;
  enum class Granularity { character, word, block };

  // BlockTextHost.
  void markNeedsLayout(RenderBlockText& text) override;
  void markNeedsPaint(RenderBlockText& text) override;
  EditorTimers& timers() override { return timers_; }

  // Rows.
  // True when the rows were rebuilt (everything is laid out again).
  bool syncRows();
  void ensureLayout();
  void layoutRange(double top, double bottom);
  double layoutRowAt(std::size_t index, double width);
  void layoutStaleRows();
  void repaintContent(double top, double bottom);
  void repaintRow(std::size_t index);
  void repaintAll();
  void releaseRowsOutside(double margin);
  void updateTops();
  void updateScrollRange();
  std::size_t rowAtY(double y) const;
  double estimatedHeight(const Block& block) const;
  void estimateUnbuiltRows();
  double contentWidth() const;
  double scrollY() const;
  BlockTextProperties propertiesFor(const Block& block, std::int64_t orderIndex) const;
  void refreshProperties();
  bool refreshChangedProperties();
  bool addSelectedBlocks(std::vector<std::string>& blocks,
                         const std::optional<DocSelection>& selection) const;
  void refreshBlock(const std::string& blockId);
  block_row::Context rowContext() const;
  block_row::Facts factsFor(const Block& block);
  bool selectedAsWhole(const std::string& blockId) const;
  int numberOf(const Block& block) const;
  // Numbers of numbered items, computed once per sibling group and
  // structure revision.
  mutable std::unordered_map<std::string, int> numbers_;
  mutable std::int64_t numbersRevision_ = -1;
  double layoutRow(Row& row, const Block& block, double width);
  void placeRow(Row& row, double top);
  void paintRow(QPainter& painter, Row& row, std::size_t index, double y0, const QRectF& visible);
  void syncHostWidget(Row& row, const Block& block);
  void recycleWidget(const std::string& blockId, QPointer<QWidget> widget);
  std::optional<std::size_t> rowIndexOf(const std::string& blockId) const;

  // Tables.
  TableState& tableState(const std::string& tableId);
  std::vector<double> tableWidths(const std::string& tableId, const TableState& state) const;
  double layoutTableRow(Row& row, const Block& tableRow, double width);
  std::vector<std::size_t> pinnedColumns(const std::string& tableRowId) const;
  void paintTableRow(QPainter& painter, Row& row, double y0, const QRectF& visible);
  bool tabInTable(bool forward);
  void revealCaretInTable(const std::string& blockId);
  std::optional<std::pair<std::string, std::size_t>> resizeHandleAt(QPointF contentPoint);

  // Images.
  block_row::ImageView imageViewFor(const Block& block, double width);
  void loadImage(const std::string& blockId, const Json& asset, ImageEntry& entry);
  void decodeImage(const std::string& blockId, ImageEntry& entry);

  // Controls and the grip.
  bool pressControl(QMouseEvent* event, QPointF contentPoint);
  void updateGripHover(QPointF point);
  void updateDrop();
  void autoScrollTick();
  double contentY(QPointF point) const { return point.y() + scrollY(); }

  // Selection and edits.
  void onControllerChanged();
  void revealCaretIfMoved();
  void markCaretShown();
  void onTransaction(const Transaction& transaction);
  void select(const std::optional<DocSelection>& selection, bool vertical = false);
  void moveCaret(const std::function<DocPosition(const DocPosition&)>& step, bool extend, bool forward,
                 bool characterWise);
  void moveVertically(bool forward, bool extend);
  void moveByPage(bool forward, bool extend);
  std::optional<DocPosition> verticalAcrossCells(const DocPosition& from, bool forward,
                                                 std::optional<double> goalX);
  void deleteTo(const std::function<DocPosition(const DocPosition&)>& step, bool forward);
  bool leaveAtEdge(bool forward);
  bool sameLine(const DocPosition& a, const DocPosition& b);
  void toggleSelectedTasks();
  NextOccurrence nextOccurrence() const;
  // Runs an edit; the editor core's refusals of task edits and stale undo
  // steps go to the delegate's `onTaskError`.
  void guard(const std::function<void()>& edit);
  bool routeLineBreak();
  void createFirstBlock();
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
  // The unit of the current granularity at a position: the word before it
  // when the press hit its trailing side, the whole block, or the position.
  DocSelection unitAt(const DocPosition& position, bool trailing) const;

  // Input method.
  struct ImeWindow {
    std::string blockId;
    std::int64_t start = 0;  // of the window in the block's text
    std::u16string_view text;
    bool caretOnly = false;  // the selection is shown as a caret at its focus
  };
  std::optional<ImeWindow> imeWindow() const;
  void applyImeEdit(const QInputMethodEvent& event);
  void applyImeText(const DocPosition& start, const DocPosition& end, const std::u16string& preedit,
                    const std::u16string& text, bool wasComposing);

  // Links, references, decorations, embeds and assets.
  struct InlineTap {
    enum class Kind { reference, link, decoration };
    std::string blockId;
    Kind kind = Kind::reference;
    std::string targetId;
    std::string targetKind;
    std::string url;
    std::optional<InlineDecoration> decoration;
    QPointF pressPoint;  // viewport coordinates
  };
  std::optional<InlineTap> inlineAt(QPointF viewportPoint);
  void releaseInlineTap(QPointF viewportPoint, Qt::KeyboardModifiers modifiers);
  void openTarget(const std::string& targetId, const std::string& targetKind);
  // Open an unprotected embed (web card, reference embed) or an asset
  // (image, attachment, unless protected) through the delegate; false for
  // another block.
  bool openEmbed(const Block& block);
  bool openAsset(const Block& block);
  bool openStopAt(const DocPosition& position);
  // Offset 0 of the block stop (image, divider, embed, table...) whose row
  // is under the point, or none.
  std::optional<DocPosition> blockStopAt(QPointF viewportPoint);
  // Tells the delegate when the pointer enters or leaves a decoration.
  void hoverDecoration(const std::optional<InlineTap>& thing, QPointF globalPoint);

  EditorController& controller_;
  EditorTimers& timers_;
  EditorStyle style_;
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
  bool layoutDirty_ = true;  // every row of the window is laid out again
  // Rows (by row id) whose content changed since their layout: the next
  // layout takes only them when nothing else is dirty.
  std::unordered_set<std::string> staleRows_;
  // What the rows' text properties were last refreshed for. A notification
  // that changed only these and the text of some blocks refreshes just the
  // blocks involved.
  struct ShownState {
    std::optional<DocSelection> selection;
    std::optional<ComposingRegion> composing;
    bool focused = false;
  };
  std::optional<ShownState> shown_;
  std::vector<std::string> editedBlocks_;  // by the transactions since the last notification
  bool structuralEdit_ = false;            // one of them did more than replace runs
  bool paintingAll_ = false;               // a paint event of the whole viewport is laying out

  std::optional<DocSelection> ownSelection_;
  std::optional<double> goalX_;
  bool inVerticalMove_ = false;
  bool applyingInput_ = false;

  Granularity granularity_ = Granularity::character;
  std::optional<DocSelection> anchorUnit_;  // ordered, from press to release
  // Drawn at the end of the upper line of a soft wrap (a click past the end
  // of a wrapped line, a vertical move landing there).
  std::optional<DocPosition> upstreamCaret_;
  // What the caret was last shown for.
  std::optional<DocSelection> shownSelection_;
  TransactionPtr shownTransaction_;
  bool focusingByPointer_ = false;  // a click is taking the focus
  std::int64_t revisionSeen_ = -1;  // the document's revision at the last notification
  LineBreakRouter lineBreakRouter_;
  int clickCount_ = 0;
  qint64 lastClickTime_ = 0;
  QPointF lastClickPoint_;
  std::optional<InlineTap> pendingTap_;         // a single press on a link, reference or decoration
  std::optional<InlineTap> hoveredDecoration_;  // last reported to the delegate

  EditorDelegate delegate_;
  EditorStrings strings_;
  std::unique_ptr<CodeHighlights> highlights_;
  AssetCache assets_;
  std::unique_ptr<BackgroundPool> imagePool_;
  std::unique_ptr<QObject> imageContext_;  // receives decoded pictures
  std::map<std::string, std::unique_ptr<ImageEntry>> images_;
  std::map<std::string, std::unique_ptr<TableState>> tables_;
  std::unordered_map<std::string, std::size_t> rowIndex_;  // every block to its row
  static constexpr std::size_t kRecycledWidgets = 64;
  std::map<std::string, QPointer<QWidget>> recycledWidgets_;
  std::deque<std::string> recycledOrder_;  // oldest first

  std::optional<std::string> gripBlock_;
  std::optional<std::string> draggedBlock_;
  std::optional<DropTarget> dropTarget_;
  std::optional<QPointF> dragPoint_;
  EditorTimers::TimerId autoScrollTimer_ = 0;
  double autoScrollSpeed_ = 0;
  std::optional<std::pair<std::string, std::size_t>> resizing_;  // table, column
  double resizeStartX_ = 0;
  std::size_t findCount_ = 0;
  std::optional<DocSelection> findCurrent_;
  // Block id -> the ranges of its matches.
  std::unordered_map<std::string, std::vector<TextRange>> findRanges_;

  // Hidden blocks and the flash.
  void activateControl(const std::string& blockId, const block_row::Control& control, QRectF anchor,
                       bool secondary);
  void syncHiddenRow(Row& row);
  double layoutHiddenRow(Row& row);
  void dropHiddenRowWidget(Row& row);
  void placeHiddenRowWidget(Row& row, double top);
  QRectF rowRectInViewport(std::size_t index) const;
  HiddenTest hiddenTest_;
  HiddenRunRow hiddenRunRow_;
  std::int64_t hiddenEpoch_ = 0;
  std::int64_t hiddenSeen_ = -1;
  std::unordered_set<std::string> hidden_;  // hidden blocks with their subtrees
  std::optional<std::string> flashBlock_;
  EditorTimers::TimerId flashTimer_ = 0;

  // Assistive technology: text changes of the transactions since the last
  // notification, told to the rows' nodes once the rows are laid out.
  struct TextChange {
    std::string blockId;
    std::int64_t position = 0;
    QString removed;
    QString inserted;
  };
  std::vector<TextChange> textChanges_;
  void announceChanges();
  std::size_t rowLayouts_ = 0;
};

}  // namespace vardle::editor
