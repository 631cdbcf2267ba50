#include "vardle_editor_ui/block_editor_view.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <map>

#include "editor_accessibility.h"
#include "vardle_editor_core/block_commands.h"
#include "vardle_editor_core/errors.h"
#include "vardle_editor_core/fragment.h"
#include "vardle_editor_core/table_commands.h"
#include "vardle_editor_core/task_commands.h"
#include "vardle_editor_core/text_editing.h"
#include "vardle_editor_core/words.h"
#include "vardle_editor_ui/image_size.h"
#include "vardle_editor_ui/style.h"
#include "vardle_editor_ui/table_view.h"

namespace vardle::editor {

// ---------------------------------------------------------------------------
// Qt timers

struct QtEditorTimers::Impl {
  QObject context;
  TimerId next = 1;
  std::map<TimerId, QTimer*> running;
};

QtEditorTimers::QtEditorTimers() : impl_(std::make_unique<Impl>()) {}
QtEditorTimers::~QtEditorTimers() = default;

EditorTimers::TimerId QtEditorTimers::startSingleShot(std::chrono::milliseconds delay,
                                                      std::function<void()> fire) {
  const TimerId id = impl_->next++;
  auto* timer = new QTimer(&impl_->context);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, fire = std::move(fire)]() {
    impl_->running.erase(id);
    timer->deleteLater();
    fire();
  });
  impl_->running[id] = timer;
  timer->start(delay);
  return id;
}

void QtEditorTimers::cancel(TimerId id) {
  const auto it = impl_->running.find(id);
  if (it == impl_->running.end()) return;
  it->second->stop();
  it->second->deleteLater();
  impl_->running.erase(it);
}

// ---------------------------------------------------------------------------
// Rows

// One built column of a table row: its cell box and the texts below it.
struct BlockEditorView::Cell {
  std::size_t column = 0;
  double x = 0;  // left edge in the table's content (before the shift)
  double width = 0;
  std::unique_ptr<RegisteredRowBox> box;
  std::vector<std::pair<std::string, double>> blocks;  // id, top inside the cell
};

struct BlockEditorView::Row {
  std::string id;
  double height = 0;
  std::unique_ptr<RegisteredRowBox> box;
  std::unique_ptr<RenderBlockText> text;
  block_row::TextFrame frame;
  std::vector<block_row::Control> controls;  // content coordinates
  std::vector<std::unique_ptr<EditorControlBox>> controlBoxes;
  QPointer<QWidget> hostWidget;
  // The blocks a hidden run's row stands for (empty for other rows).
  std::vector<std::string> hiddenRun;
  std::vector<std::string> widgetRun;  // the run its widget was built for
  // Table rows.
  std::string tableId;
  std::vector<Cell> cells;
  std::map<std::string, std::unique_ptr<RenderBlockText>> cellTexts;
};

struct BlockEditorView::ImageEntry {
  std::string key;
  block_row::ImageState state = block_row::ImageState::pending;
  std::optional<QByteArray> bytes;
  QImage picture;
  int decodeWidth = 0;
  bool decoding = false;
  EditorTimers::TimerId loadingTimer = 0;
  std::shared_ptr<int> generation = std::make_shared<int>(0);  // late answers of an old key are dropped
};

struct BlockEditorView::TableState {
  Observable<double> offset{0.0};
  std::map<std::size_t, double> overrides;  // column widths being dragged
  double viewportWidth = 0;
  std::optional<table_layout::Window> window;  // the columns built at the last layout
  mutable std::vector<double> storedWidths;    // of the document revision below
  mutable std::int64_t widthsRevision = -1;
};

BlockEditorView::BlockEditorView(EditorController& controller, EditorTimers& timers, const EditorStyle& style,
                                 Options options, QWidget* parent)
    : QAbstractScrollArea(parent),
      controller_(controller),
      timers_(timers),
      style_(style),
      options_(options) {
  installEditorAccessibility();
  setObjectName(QStringLiteral("block-editor"));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  // The window's focus routing treats the editor as a text field: keys
  // typed here belong to the text, not to the window's shortcuts.
  setProperty("qavroTextInput", true);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setAutoFillBackground(true);
  setFrameShape(QFrame::NoFrame);
  verticalScrollBar()->setSingleStep(20);
  listener_ = controller_.addListener([this] { onControllerChanged(); });
  engineListener_ = controller_.engine().addListener(
      [this](const TransactionPtr& transaction) { onTransaction(*transaction); });
  strings_ = defaultEditorStrings();
  highlights_ = std::make_unique<CodeHighlights>(timers_, [this] {
    layoutDirty_ = true;
    refreshProperties();
    viewport()->update();
  });
  imagePool_ = std::make_unique<BackgroundPool>(2);
  imageContext_ = std::make_unique<QObject>();
  viewport()->setMouseTracking(true);
  controller_.attachView(this, [this](const std::optional<DocSelection>& selection) {
    ownSelection_ = selection;
    refreshProperties();
    viewport()->update();
  });
  syncRows();
  // Opening shows the place the host scrolls to, not the stored caret.
  markCaretShown();
  revisionSeen_ = controller_.engine().document().revision();
}

BlockEditorView::~BlockEditorView() {
  if (flashTimer_ != 0) timers_.cancel(flashTimer_);
  if (blinkTimer_ != 0) timers_.cancel(blinkTimer_);
  if (autoScrollTimer_ != 0) timers_.cancel(autoScrollTimer_);
  for (auto& [id, entry] : images_)
    if (entry->loadingTimer != 0) timers_.cancel(entry->loadingTimer);
  highlights_->dispose();
  imagePool_.reset();     // joins: a decode still busy posts its picture first
  imageContext_.reset();  // pictures still queued are dropped with it
  controller_.removeListener(listener_);
  controller_.engine().removeListener(engineListener_);
  controller_.detachView(this);
  rows_.clear();
  registry_.dispose();
}

std::optional<DocSelection> BlockEditorView::viewSelection() const {
  return isActiveView() ? controller_.engine().selection() : ownSelection_;
}

bool BlockEditorView::isActiveView() const {
  const auto active = controller_.activeView();
  return active == nullptr || active == this;
}

std::size_t BlockEditorView::laidOutRows() const {
  return static_cast<std::size_t>(
      std::count_if(rows_.begin(), rows_.end(), [](const auto& row) { return row->text != nullptr; }));
}

std::size_t BlockEditorView::decodedPictureBytes() const {
  std::size_t bytes = 0;
  for (const auto& [id, entry] : images_)
    bytes += static_cast<std::size_t>(entry->picture.sizeInBytes());
  return bytes;
}

// The row list follows the document order; rows of blocks still there keep
// their measured heights and render objects.
bool BlockEditorView::syncRows() {
  const EditorDocument& document = controller_.engine().document();
  const auto& order = document.order();
  if (&order == orderSeen_ && controller_.decorationRevision() == decorationsSeen_ &&
      hiddenSeen_ == hiddenEpoch_ && !rows_.empty())
    return false;
  orderSeen_ = &order;
  decorationsSeen_ = controller_.decorationRevision();
  hiddenSeen_ = hiddenEpoch_;
  hidden_.clear();
  std::unordered_map<std::string, std::unique_ptr<Row>> old;
  for (auto& row : rows_)
    old.emplace(row->id, std::move(row));
  rows_.clear();
  rows_.reserve(order.size());
  rowIndex_.clear();
  std::size_t skip = 0;    // descendants of a hidden block still to pass
  Row* openRun = nullptr;  // the hidden run that the next hidden sibling joins
  std::optional<std::string> runParent;
  for (const std::string& id : order) {
    if (skip > 0) {
      --skip;
      continue;
    }
    const Block& shown = document.block(id);
    if (hiddenTest_ && !document.tableOf(id) && hiddenTest_(shown)) {
      const auto subtree = document.subtree(id);
      hidden_.insert(subtree.begin(), subtree.end());
      skip = subtree.size() - 1;
      if (!hiddenRunRow_) continue;
      const auto parent = document.parentOf(id);
      if (openRun != nullptr && parent == runParent) {
        openRun->hiddenRun.push_back(id);
        continue;
      }
      const std::string key = hiddenRunKey(id);
      rowIndex_[key] = rows_.size();
      auto it = old.find(key);
      auto row = it != old.end() ? std::move(it->second) : std::make_unique<Row>();
      row->id = key;
      row->hiddenRun = {id};
      if (row->height == 0) row->height = 28;
      rows_.push_back(std::move(row));
      openRun = rows_.back().get();
      runParent = parent;
      continue;
    }
    openRun = nullptr;
    // A table shows as its rows; the table and the blocks in its cells
    // belong to the table row that holds them.
    if (shown.type() == "table" || (shown.type() != "table_row" && document.tableOf(id))) {
      if (!rows_.empty() && !rows_.back()->tableId.empty()) rowIndex_[id] = rows_.size() - 1;
      if (shown.type() == "table") rowIndex_[id] = rows_.size();
      continue;
    }
    rowIndex_[id] = rows_.size();
    auto it = old.find(id);
    if (it != old.end()) {
      rows_.push_back(std::move(it->second));
      continue;
    }
    auto row = std::make_unique<Row>();
    row->id = id;
    if (shown.type() == "table_row") row->tableId = document.tableOf(id).value_or(std::string());
    row->height = estimatedHeight(document.block(id));
    rows_.push_back(std::move(row));
  }
  for (auto& [id, row] : old)
    if (row && row->hostWidget) {
      // Its block left the document (or its run the list). A run's widget
      // may be the very control whose press changed the rows.
      row->hostWidget->hide();
      if (row->hiddenRun.empty())
        delete row->hostWidget.data();
      else
        row->hostWidget->deleteLater();
    }
  for (auto& row : rows_)
    if (!row->hiddenRun.empty()) syncHiddenRow(*row);
  updateTops();
  layoutDirty_ = true;
  if (assistiveTechnologyActive()) {
    // Assistive technology reads the rows again.
    QAccessibleEvent reordered(this, QAccessible::ObjectReorder);
    tellAssistiveTechnology(reordered);
  }
  return true;
}

double BlockEditorView::contentWidth() const {
  return std::max(
      40.0, static_cast<double>(viewport()->width() - options_.padding.left() - options_.padding.right()));
}

double BlockEditorView::scrollY() const { return verticalScrollBar()->value(); }

double BlockEditorView::estimatedHeight(const Block& block) const {
  if (!block.isText()) return kStopRowHeight;
  const double lineHeight = 22.0;
  const double charsPerLine = std::max(10.0, contentWidth() / 8.0);
  const double lines = std::max(1.0, std::ceil(static_cast<double>(block.length()) / charsPerLine));
  return lines * lineHeight;
}

void BlockEditorView::updateTops() {
  tops_.resize(rows_.size() + 1);
  double y = options_.padding.top();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    tops_[i] = y;
    y += rows_[i]->height + kRowGap;
  }
  tops_[rows_.size()] = y + options_.padding.bottom();
  for (std::size_t i = 0; i < rows_.size(); ++i)
    placeRow(*rows_[i], tops_[i]);
}

// Places a row's boxes at its top: the row box, its text inside its frame,
// its controls, and a table row's cells shifted by the table's offset.
void BlockEditorView::placeRow(Row& row, double top) {
  const QPointF origin(options_.padding.left(), top);
  if (row.box) row.box->setOrigin(origin);
  if (row.text) row.text->setOrigin(origin + QPointF(row.frame.left, row.frame.top));
  for (std::size_t c = 0; c < row.controlBoxes.size() && c < row.controls.size(); ++c)
    row.controlBoxes[c]->setOrigin(origin + row.controls[c].rect.topLeft());
  if (row.tableId.empty()) return;
  const auto state = tables_.find(row.tableId);
  const double shift = state == tables_.end() ? 0.0 : state->second->offset.value();
  for (Cell& cell : row.cells) {
    const QPointF cellOrigin = origin + QPointF(cell.x - shift, 0);
    if (cell.box) cell.box->setOrigin(cellOrigin);
    for (const auto& [id, y] : cell.blocks)
      if (auto it = row.cellTexts.find(id); it != row.cellTexts.end())
        it->second->setOrigin(cellOrigin + QPointF(8, 2 + y));
  }
}

std::size_t BlockEditorView::rowAtY(double y) const {
  if (rows_.empty()) return 0;
  const auto it = std::upper_bound(tops_.begin(), tops_.end() - 1, y);
  return it == tops_.begin() ? 0 : static_cast<std::size_t>(it - tops_.begin() - 1);
}

void BlockEditorView::updateScrollRange() {
  const int maximum = std::max(0, static_cast<int>(std::ceil(tops_.back())) - viewport()->height());
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setRange(0, maximum);
}

BlockTextProperties BlockEditorView::propertiesFor(const Block& block, std::int64_t orderIndex) const {
  BlockTextProperties p;
  p.blockId = block.id();
  std::vector<InlineDecoration> decorations;
  if (block.type() == "code") {
    const auto answer = highlights_->of(block);
    decorations = block_row::syntaxDecorations(*answer.tokens, block.length(), *style_.fields().body);
  }
  if (delegate_.inlineDecorations)
    if (auto own = delegate_.inlineDecorations(block))
      decorations.insert(decorations.end(), own->begin(), own->end());
  p.display = spans::blockDisplay(block.runs(), block_row::textStyleOf(block, style_), style_, decorations,
                                  &delegate_, controller_.decorationRevision());
  p.registry = const_cast<BlockLayoutRegistry*>(&registry_);
  p.caretVisible = const_cast<CaretBlink*>(&blink_);
  // A right-to-left paragraph (Hebrew, Arabic, ...) keeps its own direction.
  if (QStringView(block.text()).isRightToLeft()) p.textDirection = Qt::RightToLeft;
  p.selectionColor = style::qColor(style_.fields().selection);
  p.caretColor = style::qColor(style_.fields().accent);
  if (block_row::isOpenPoint(block) && block.length() == 0) {
    SpanStyle hint = style::spanStyle(*block_row::textStyleOf(block, style_));
    hint.color = style::qColor(style_.fields().muted);
    p.placeholder = Span::text(strings_.openPointHint.toStdU16String(), hint);
  }
  const auto selection = viewSelection();
  const EditorDocument& document = controller_.engine().document();
  if (selection && document.maybeBlock(selection->anchor.blockId) &&
      document.maybeBlock(selection->extent.blockId)) {
    const auto [start, end] = orderedRange(document, *selection);
    const auto startIndex = document.orderIndexOf(start.blockId);
    const auto endIndex = document.orderIndexOf(end.blockId);
    if (startIndex <= orderIndex && orderIndex <= endIndex) {
      const TextRange range{orderIndex == startIndex ? start.offset : 0,
                            orderIndex == endIndex ? end.offset : block.length()};
      if (!selection->isCollapsed()) p.selection = range;
      p.selectionIncludesBreak = orderIndex < endIndex;
      if (hasFocus() && selection->isCollapsed() && selection->extent.blockId == block.id())
        p.caretOffset = selection->extent.offset;
      p.caretUpstream = selection->isCollapsed() && upstreamCaret_ == selection->extent;
    }
  }
  const auto& composing = controller_.composingRegion();
  if (composing && composing->blockId == block.id()) p.composing = composing->range;
  if (const auto found = findRanges_.find(block.id()); found != findRanges_.end()) {
    p.highlights = found->second;
    p.highlightColor = QColor(0xff, 0xd5, 0x4f, 0x66);
    p.currentHighlightColor = QColor(0xff, 0x9f, 0x1c, 0xb0);
    if (findCurrent_ && findCurrent_->anchor.blockId == block.id())
      p.currentHighlight = TextRange{std::min(findCurrent_->anchor.offset, findCurrent_->extent.offset),
                                     std::max(findCurrent_->anchor.offset, findCurrent_->extent.offset)};
  }
  return p;
}

void BlockEditorView::setFindHighlights(const std::vector<DocSelection>& matches,
                                        std::optional<std::size_t> current) {
  findRanges_.clear();
  // Matches come in document order: one lookup per block, not per match.
  std::vector<TextRange>* ranges = nullptr;
  const std::string* rangesBlock = nullptr;
  for (const DocSelection& match : matches) {
    if (match.anchor.blockId != match.extent.blockId) continue;
    if (!rangesBlock || *rangesBlock != match.anchor.blockId) {
      ranges = &findRanges_[match.anchor.blockId];
      rangesBlock = &match.anchor.blockId;
    }
    ranges->push_back(TextRange{std::min(match.anchor.offset, match.extent.offset),
                                std::max(match.anchor.offset, match.extent.offset)});
  }
  findCurrent_ =
      current && *current < matches.size() ? std::optional<DocSelection>(matches[*current]) : std::nullopt;
  findCount_ = matches.size();
  refreshProperties();
  viewport()->update();
}

void BlockEditorView::refreshProperties() {
  shown_ = ShownState{viewSelection(), controller_.composingRegion(), hasFocus()};
  const EditorDocument& document = controller_.engine().document();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    Row& row = *rows_[i];
    if (row.text)
      if (const Block* block = document.maybeBlock(row.id))
        row.text->update(propertiesFor(*block, document.orderIndexOf(row.id)));
    for (auto& [id, text] : row.cellTexts)
      if (const Block* block = document.maybeBlock(id))
        text->update(propertiesFor(*block, document.orderIndexOf(id)));
  }
}

// Refreshes only the blocks a notification can have changed: the blocks
// edited by runs replaced in them, the blocks under the selection and the
// composing region before and after. False (nothing refreshed) when more
// changed: the structure, the focus, a table's or a hidden block's text.
bool BlockEditorView::refreshChangedProperties() {
  if (structuralEdit_ || !shown_ || shown_->focused != hasFocus()) return false;
  const EditorDocument& document = controller_.engine().document();
  std::vector<std::string> blocks;
  for (const std::string& id : editedBlocks_) {
    if (!document.maybeBlock(id) || hidden_.contains(id) || document.tableOf(id)) return false;
    blocks.push_back(id);
  }
  const ShownState now{viewSelection(), controller_.composingRegion(), hasFocus()};
  if (!addSelectedBlocks(blocks, shown_->selection) || !addSelectedBlocks(blocks, now.selection))
    return false;
  for (const std::optional<ComposingRegion>& composing : {shown_->composing, now.composing})
    if (composing) blocks.push_back(composing->blockId);
  std::sort(blocks.begin(), blocks.end());
  blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
  shown_ = now;
  for (const std::string& id : blocks)
    refreshBlock(id);
  return true;
}

// Adds the blocks from the selection's start to its end; false when an end
// lies in no block of the document.
bool BlockEditorView::addSelectedBlocks(std::vector<std::string>& blocks,
                                        const std::optional<DocSelection>& selection) const {
  if (!selection) return true;
  const EditorDocument& document = controller_.engine().document();
  if (!document.maybeBlock(selection->anchor.blockId) || !document.maybeBlock(selection->extent.blockId))
    return false;
  const auto [start, end] = orderedRange(document, *selection);
  const auto& order = document.order();
  const auto last =
      std::min<std::int64_t>(document.orderIndexOf(end.blockId), static_cast<std::int64_t>(order.size()) - 1);
  for (auto i = std::max<std::int64_t>(0, document.orderIndexOf(start.blockId)); i <= last; ++i)
    blocks.push_back(order[static_cast<std::size_t>(i)]);
  return true;
}

// Gives the block's text its properties again and marks its row for layout.
void BlockEditorView::refreshBlock(const std::string& blockId) {
  const auto index = rowIndexOf(blockId);
  if (!index) return;
  Row& row = *rows_[*index];
  const EditorDocument& document = controller_.engine().document();
  if (const Block* block = document.maybeBlock(blockId)) {
    RenderBlockText* text = row.id == blockId ? row.text.get() : nullptr;
    if (const auto cell = row.cellTexts.find(blockId); cell != row.cellTexts.end()) text = cell->second.get();
    if (text) text->update(propertiesFor(*block, document.orderIndexOf(blockId)));
  }
  staleRows_.insert(row.id);
}

// Lays out the rows meeting the viewport and one viewport height around it,
// drops the render objects of the others and keeps the reading position.
// When only some rows changed, lays out just those.
void BlockEditorView::ensureLayout() {
  if (layoutDirty_) {
    layoutDirty_ = false;
    const double margin = std::max(400.0, static_cast<double>(viewport()->height()));
    const double top = scrollY() - margin;
    const double bottom = scrollY() + viewport()->height() + margin;
    const std::vector<double> topsBefore = tops_;
    const double scrollBefore = scrollY();
    layoutRange(top, bottom);
    releaseRowsOutside(margin);
    // Rows that moved are painted again, wherever the paint asked for.
    if (tops_ != topsBefore || scrollY() != scrollBefore) repaintAll();
  }
  layoutStaleRows();  // rows built outside the window (the caret's row)
}

// Lays out the changed rows that are built and repaints them; rows below one
// whose height changed move, and are repainted too. A change above the
// reading position keeps it, as a full layout does.
void BlockEditorView::layoutStaleRows() {
  if (staleRows_.empty()) return;
  const auto stale = std::exchange(staleRows_, {});
  const double width = contentWidth();
  const double readAt = scrollY();
  double shift = 0;
  std::optional<double> movedFrom;  // the top of the highest row whose height changed
  for (const std::string& id : stale) {
    const auto index = rowIndexOf(id);
    if (!index || rows_[*index]->id != id || !rows_[*index]->box) continue;  // built when it comes into view
    const double before = layoutRowAt(*index, width);
    const double top = tops_[*index];
    const double height = rows_[*index]->height;
    repaintContent(top, top + std::max(before, height));
    if (height == before) continue;
    if (top < readAt) shift += height - before;
    movedFrom = std::min(movedFrom.value_or(top), top);
  }
  if (!movedFrom) return;
  updateTops();
  updateScrollRange();
  if (shift != 0) {
    const QSignalBlocker block(verticalScrollBar());
    verticalScrollBar()->setValue(static_cast<int>(std::lround(readAt + shift)));
    repaintAll();
    return;
  }
  repaintContent(*movedFrom, scrollY() + viewport()->height());
}

// Repaints the viewport band showing content from top to bottom, with the
// gaps around it.
void BlockEditorView::repaintContent(double top, double bottom) {
  if (paintingAll_) return;
  const double y0 = scrollY();
  const QRectF band(0, top - y0 - kRowGap, viewport()->width(), bottom - top + 2 * kRowGap);
  const QRect rect = band.toAlignedRect().intersected(viewport()->rect());
  if (!rect.isEmpty()) viewport()->update(rect);
}

// Repaints the whole viewport, unless a paint of all of it is under way.
void BlockEditorView::repaintAll() {
  if (!paintingAll_) viewport()->update();
}

// Lays out row `index` at the width and takes its height (the tops stay);
// returns the height it had.
double BlockEditorView::layoutRowAt(std::size_t index, double width) {
  Row& row = *rows_[index];
  const double before = row.height;
  ++rowLayouts_;
  if (!row.hiddenRun.empty()) {
    row.height = layoutHiddenRow(row);
  } else {
    if (!row.box) {
      row.box = std::make_unique<RegisteredRowBox>(row.id, &registry_);
      row.box->attach();
    }
    const double height = layoutRow(row, controller_.engine().document().block(row.id), width);
    row.box->setSize(QSizeF(width, height));
    row.height = height;
  }
  staleRows_.erase(row.id);  // after the layout, which may have asked for itself
  return before;
}

void BlockEditorView::layoutRange(double top, double bottom) {
  if (rows_.empty()) return;
  const double width = contentWidth();
  const double readAt = scrollY();
  // Scrolled to the end, the view stays at the end: the rows in view may
  // have been estimated lower than they are.
  const bool atEnd = readAt > 0 && verticalScrollBar()->value() == verticalScrollBar()->maximum();
  double shift = 0;  // height change of rows above the reading position
  std::size_t i = rowAtY(std::max(0.0, top));
  double y = tops_[i];
  for (; i < rows_.size() && y < bottom + shift; ++i) {
    const double before = layoutRowAt(i, width);
    const double height = rows_[i]->height;
    if (before != height && tops_[i] < readAt) shift += height - before;
    y += height + kRowGap;
  }
  updateTops();
  updateScrollRange();
  if (atEnd) {
    const QSignalBlocker block(verticalScrollBar());
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  } else if (shift != 0) {
    const QSignalBlocker block(verticalScrollBar());
    verticalScrollBar()->setValue(static_cast<int>(std::lround(readAt + shift)));
  }
}

// Rows outside the margin around the viewport (measured after the layout,
// which may have moved the scroll value) give their render objects back.
void BlockEditorView::releaseRowsOutside(double margin) {
  const double top = scrollY() - margin;
  const double bottom = scrollY() + viewport()->height() + margin;
  const auto selection = viewSelection();
  const auto caretRow = selection ? rowIndexOf(selection->extent.blockId) : std::nullopt;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    Row& row = *rows_[i];
    if (!row.box && !row.hostWidget) continue;
    if (tops_[i + 1] >= top && tops_[i] <= bottom + kRowGap) continue;
    if (!row.hiddenRun.empty()) {
      dropHiddenRowWidget(row);
      continue;
    }
    if (!row.box) continue;
    if (caretRow == i) continue;  // the caret row stays for the input method
    row.text.reset();
    row.box.reset();
    row.controls.clear();
    row.controlBoxes.clear();
    row.cells.clear();
    row.cellTexts.clear();
    images_.erase(row.id);  // decoded pictures live only while their row is built
    if (row.hostWidget) {
      row.hostWidget->hide();
      recycleWidget(row.id, row.hostWidget);
      row.hostWidget = nullptr;
    }
  }
}

// A text asks for its own row only; a text of no row, or of a table's cell
// (whose columns the other rows share), for everything.
void BlockEditorView::markNeedsLayout(RenderBlockText& text) {
  const auto index = rowIndexOf(text.properties().blockId);
  if (!index || !rows_[*index]->tableId.empty()) {
    layoutDirty_ = true;
    viewport()->update();
    return;
  }
  staleRows_.insert(rows_[*index]->id);
  repaintRow(*index);
}

void BlockEditorView::markNeedsPaint(RenderBlockText& text) {
  if (const auto index = rowIndexOf(text.properties().blockId))
    repaintRow(*index);
  else
    viewport()->update();
}

void BlockEditorView::repaintRow(std::size_t index) {
  if (index + 1 < tops_.size())
    repaintContent(tops_[index], tops_[index + 1]);
  else
    viewport()->update();
}

// ---------------------------------------------------------------------------
// Painting and geometry

// Paints the rows meeting the event's rectangle (with their gaps) inside
// the viewport.
void BlockEditorView::paintEvent(QPaintEvent* event) {
  // What the layout moves is painted now when all of the viewport is.
  paintingAll_ = event->rect().contains(viewport()->rect());
  ensureLayout();
  paintingAll_ = false;
  QPainter painter(viewport());
  const double y0 = scrollY();
  const QRectF visible(0, y0, viewport()->width(), viewport()->height());
  const QRectF dirty = QRectF(event->rect()).translated(0, y0);
  const double bottom = std::min(dirty.bottom() + kRowGap, visible.bottom());
  for (std::size_t i = rowAtY(std::max(y0, dirty.top() - kRowGap)); i < rows_.size() && tops_[i] < bottom;
       ++i)
    paintRow(painter, *rows_[i], i, y0, visible);
  if (const auto grip = gripRect())
    block_row::paintGrip(painter, grip->topLeft(), style::qColor(style_.fields().muted));
  if (const auto line = dropLine())
    painter.fillRect(QRectF(line->p1() - QPointF(0, 1), line->p2() + QPointF(0, 1)).normalized(),
                     style::qColor(style_.fields().accent));
}

void BlockEditorView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  if (event->size().width() != event->oldSize().width()) estimateUnbuiltRows();
  layoutDirty_ = true;
  ensureLayout();
}

// At a new width the rows that are not built take estimates for it (the
// first ones are made before the view has its size), keeping the row at the
// top of the viewport where it is.
void BlockEditorView::estimateUnbuiltRows() {
  if (rows_.empty()) return;
  const std::size_t first = rowAtY(scrollY());
  const double into = scrollY() - tops_[first];
  const EditorDocument& document = controller_.engine().document();
  for (auto& row : rows_)
    if (!row->box && row->hiddenRun.empty())
      if (const Block* block = document.maybeBlock(row->id)) row->height = estimatedHeight(*block);
  updateTops();
  updateScrollRange();
  const QSignalBlocker block(verticalScrollBar());
  verticalScrollBar()->setValue(static_cast<int>(std::lround(tops_[first] + into)));
}

void BlockEditorView::scrollContentsBy(int, int) {
  layoutDirty_ = true;
  viewport()->update();
}

std::optional<QRectF> BlockEditorView::caretRect() {
  ensureLayout();
  const auto selection = viewSelection();
  if (!selection) return std::nullopt;
  RenderBlockText* text = registry_[selection->extent.blockId];
  if (text) return text->caretRect(selection->extent.offset, caretUpstream()).translated(text->origin());
  if (RegisteredRowBox* row = registry_.row(selection->extent.blockId)) return row->globalRect();
  return std::nullopt;
}

std::optional<std::string> BlockEditorView::firstVisibleBlockId() {
  ensureLayout();
  if (rows_.empty()) return std::nullopt;
  const double y0 = scrollY();
  const double y1 = y0 + viewport()->height();
  const EditorDocument& document = controller_.engine().document();
  for (std::size_t i = rowAtY(y0); i < rows_.size() && tops_[i] < y1; ++i) {
    const Row& row = *rows_[i];
    if (tops_[i] + row.height <= y0 || !row.hiddenRun.empty()) continue;  // a hidden run has no block
    if (row.tableId.empty()) return row.id;
    // A table row stands for the blocks in its cells: the first one shown.
    std::optional<std::string> first;
    for (const auto& [id, text] : row.cellTexts) {
      if (!text->hasSize() || !document.isInTree(id)) continue;
      const QRectF box = text->globalRect();
      if (box.bottom() <= y0 || box.top() >= y1) continue;
      if (!first || document.orderIndexOf(id) < document.orderIndexOf(*first)) first = id;
    }
    if (first) return first;
  }
  return std::nullopt;
}

void BlockEditorView::scrollToBlock(const std::string& blockId) {
  syncRows();
  const auto index = rowIndexOf(blockId);
  if (!index) return;
  // Estimated heights above the target may change when laid out: lay out at
  // the estimate, then jump again to the measured top.
  for (int attempt = 0; attempt < 4; ++attempt) {
    verticalScrollBar()->setValue(static_cast<int>(std::lround(tops_[*index])));
    layoutDirty_ = true;
    ensureLayout();
    if (std::lround(tops_[*index]) == verticalScrollBar()->value() ||
        verticalScrollBar()->value() == verticalScrollBar()->maximum())
      break;
  }
  viewport()->update();
}

void BlockEditorView::revealBlock(const std::string& blockId, bool atTop, bool flash) {
  if (!controller_.engine().document().isInTree(blockId) || hidden_.contains(blockId)) return;
  select(DocSelection::collapsed({blockId, 0}));
  scrollToBlock(blockId);
  if (!atTop) {
    revealCaret();  // with its margin, as any caret move shows it
  } else if (const auto index = rowIndexOf(blockId)) {
    verticalScrollBar()->setValue(static_cast<int>(std::lround(tops_[*index] - kRevealTopMargin)));
    layoutDirty_ = true;
  }
  if (!flash) return;
  if (flashTimer_ != 0) timers_.cancel(flashTimer_);
  flashBlock_ = blockId;
  flashTimer_ = timers_.startSingleShot(kFlashDuration, [this] {
    flashTimer_ = 0;
    flashBlock_.reset();
    viewport()->update();
  });
  viewport()->update();
}

// The smallest scroll that shows the caret with 6 px around it.
void BlockEditorView::revealCaret() {
  const auto selection = viewSelection();
  if (!selection) return;
  if (!registry_[selection->extent.blockId] && !registry_.row(selection->extent.blockId)) {
    scrollToBlock(selection->extent.blockId);
  }
  revealCaretInTable(selection->extent.blockId);
  const auto rect = caretRect();
  if (!rect) return;
  const QRectF wanted = rect->adjusted(-6, -6, 6, 6);
  const double y0 = scrollY();
  double target = y0;
  if (wanted.top() < y0)
    target = wanted.top();
  else if (wanted.bottom() > y0 + viewport()->height())
    target = wanted.bottom() - viewport()->height();
  if (target != y0) {
    verticalScrollBar()->setValue(static_cast<int>(std::lround(target)));
    layoutDirty_ = true;
  }
}

// ---------------------------------------------------------------------------
// Selection, blink and controller changes

CaretNavigator BlockEditorView::navigator() const {
  return CaretNavigator(controller_.engine().document(), registry_,
                        [this](const std::string& id) { return hidden_.contains(id); });
}

// An edit of some blocks' text or a move of the selection refreshes, lays
// out and repaints the rows involved; anything else the whole window.
void BlockEditorView::onControllerChanged() {
  const auto now = controller_.engine().selection();
  if (upstreamCaret_ && (!now || !now->isCollapsed() || now->extent != *upstreamCaret_))
    upstreamCaret_.reset();
  // An edit hides the grip until the pointer moves again (not while a block
  // is dragged by it).
  if (const std::int64_t revision = controller_.engine().document().revision(); revision != revisionSeen_) {
    revisionSeen_ = revision;
    if (!draggedBlock_) gripBlock_.reset();
  }
  const bool rebuilt = syncRows();
  const bool local = !rebuilt && refreshChangedProperties();
  editedBlocks_.clear();
  structuralEdit_ = false;
  if (!local) {
    refreshProperties();
    layoutDirty_ = true;
  }
  if (!inVerticalMove_) goalX_.reset();
  restartBlink();
  const double scrolledFrom = scrollY();
  if (hasFocus() && isActiveView()) {
    ensureLayout();
    if (!focusingByPointer_) revealCaretIfMoved();
  } else if (local && isVisible()) {
    ensureLayout();  // the changed rows only, repainted as they are laid out
  }
  if (!applyingInput_ && hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
  announceChanges();
  // A local change has repainted its rows while they were laid out.
  if (!local || scrollY() != scrolledFrom) viewport()->update();
}

bool BlockEditorView::caretUpstream() const {
  const auto selection = viewSelection();
  return upstreamCaret_ && selection && selection->isCollapsed() && selection->extent == *upstreamCaret_;
}

// The caret is shown again only when the selection moved, or the newest
// edit touched the caret's blocks (or reported no blocks at all).
void BlockEditorView::revealCaretIfMoved() {
  const auto selection = controller_.engine().selection();
  const TransactionPtr& last = controller_.lastTransaction();
  if (selection == shownSelection_ && last == shownTransaction_) return;
  const ChangeSet* changes = last ? &last->changeSet : nullptr;
  const bool touches = !changes || !selection || changes->isEmpty() ||
                       changes->touches(selection->extent.blockId) ||
                       changes->touches(selection->anchor.blockId);
  const bool moved = selection != shownSelection_ || touches;
  markCaretShown();
  if (moved) revealCaret();
}

void BlockEditorView::markCaretShown() {
  shownSelection_ = controller_.engine().selection();
  shownTransaction_ = controller_.lastTransaction();
}

// While another view edits, the own selection follows the edits: both ends
// mapped through the operations and resolved onto caret stops; an end whose
// block is gone takes the other end, and both gone drop the selection.
void BlockEditorView::onTransaction(const Transaction& transaction) {
  const auto& operations = transaction.operations;
  if (assistiveTechnologyActive() && transaction.inverses.size() == operations.size()) {
    // Each replacement's inverse (newest first) holds the runs it replaced.
    for (std::size_t i = 0; i < operations.size(); ++i) {
      const Operation& inverse = *transaction.inverses[operations.size() - 1 - i];
      if (operations[i]->kind() != OperationKind::replaceRuns || inverse.kind() != OperationKind::replaceRuns)
        continue;
      const auto& done = static_cast<const ReplaceRuns&>(*operations[i]);
      const auto& undone = static_cast<const ReplaceRuns&>(inverse);
      TextChange change{done.blockId(), done.start(), QString::fromStdU16String(runsText(undone.runs())),
                        QString::fromStdU16String(runsText(done.runs()))};
      // A change right after the text the previous one put in joins it (a
      // typed letter over a selection is one update).
      if (!textChanges_.empty() && textChanges_.back().blockId == change.blockId &&
          textChanges_.back().position + textChanges_.back().inserted.size() == change.position) {
        textChanges_.back().removed += change.removed;
        textChanges_.back().inserted += change.inserted;
        continue;
      }
      textChanges_.push_back(std::move(change));
    }
  }
  const ChangeSet& changes = transaction.changeSet;
  if (!changes.inserted().empty() || !changes.removed().empty()) structuralEdit_ = true;
  for (const OperationPtr& operation : transaction.operations)
    if (operation->kind() != OperationKind::replaceRuns) structuralEdit_ = true;
  editedBlocks_.insert(editedBlocks_.end(), changes.changed().ids().begin(), changes.changed().ids().end());
  if (isActiveView() || !ownSelection_) return;
  const EditorDocument& document = controller_.engine().document();
  auto mapped = [&](DocPosition position) -> std::optional<DocPosition> {
    for (const OperationPtr& operation : transaction.operations)
      position = operation->mapPosition(position);
    return resolvePosition(document, position);
  };
  const auto anchor = mapped(ownSelection_->anchor);
  const auto extent = mapped(ownSelection_->extent);
  if (!anchor && !extent)
    ownSelection_.reset();
  else
    ownSelection_ = DocSelection{anchor.value_or(*extent), extent.value_or(*anchor)};
}

// Tells the built rows' nodes about the text changes since the last
// notification, then the focused view's caret and selection (the editor's
// own node reads the caret block).
void BlockEditorView::announceChanges() {
  const auto changes = std::exchange(textChanges_, {});
  if (!assistiveTechnologyActive()) return;
  const EditorDocument& document = controller_.engine().document();
  for (const TextChange& change : changes)
    if (const auto index = rowIndexOf(change.blockId); index && document.maybeBlock(change.blockId))
      announceTextChange(*this, rows_[*index]->id, change.blockId, change.position, change.removed,
                         change.inserted);
  const auto selection = viewSelection();
  if (!hasFocus() || !selection || !document.maybeBlock(selection->extent.blockId)) return;
  QAccessibleTextCursorEvent cursor(this, static_cast<int>(selection->extent.offset));
  tellAssistiveTechnology(cursor);
  const auto index = rowIndexOf(selection->extent.blockId);
  if (!index) return;
  std::optional<std::pair<std::int64_t, std::int64_t>> selected;
  if (selection->anchor.blockId == selection->extent.blockId && !selection->isCollapsed())
    selected = std::pair(std::min(selection->anchor.offset, selection->extent.offset),
                         std::max(selection->anchor.offset, selection->extent.offset));
  announceCaret(*this, rows_[*index]->id, selection->extent.blockId, selection->extent.offset, selected);
}

void BlockEditorView::select(const std::optional<DocSelection>& selection, bool vertical) {
  if (!isActiveView()) {
    ownSelection_ = selection;
    refreshProperties();
    viewport()->update();
    return;
  }
  inVerticalMove_ = vertical;
  try {
    controller_.select(selection);
  } catch (...) {
    inVerticalMove_ = false;
    throw;
  }
  inVerticalMove_ = false;
}

void BlockEditorView::restartBlink() {
  if (blinkTimer_ != 0) timers_.cancel(blinkTimer_);
  blinkTimer_ = 0;
  blink_.set(true);
  const auto selection = viewSelection();
  if (hasFocus() && selection && selection->isCollapsed() && !options_.reducedMotion)
    blinkTimer_ = timers_.startSingleShot(kBlinkInterval, [this] { blinkTick(); });
}

void BlockEditorView::blinkTick() {
  blink_.set(!blink_.value());
  blinkTimer_ = timers_.startSingleShot(kBlinkInterval, [this] { blinkTick(); });
}

// Gaining the focus shows the caret if it moved meanwhile; a click that
// takes the focus places the caret where it points, so the view keeps still
// for it.
void BlockEditorView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  focusingByPointer_ = event->reason() == Qt::MouseFocusReason;
  try {
    controller_.activateView(this, ownSelection_);
    ownSelection_.reset();
    if (!controller_.engine().selection())
      if (const auto start = navigator().documentBoundary(false)) select(DocSelection::collapsed(*start));
  } catch (...) {
    focusingByPointer_ = false;
    throw;
  }
  refreshProperties();
  restartBlink();
  ensureLayout();
  if (focusingByPointer_)
    markCaretShown();
  else
    revealCaretIfMoved();
  focusingByPointer_ = false;
  viewport()->update();
}

void BlockEditorView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  controller_.setComposing(std::nullopt, std::nullopt);
  refreshProperties();
  restartBlink();
  viewport()->update();
}

// Tab belongs to the editor, not to focus traversal.
bool BlockEditorView::focusNextPrevChild(bool) { return false; }

// ---------------------------------------------------------------------------
// Keys

void BlockEditorView::moveCaret(const std::function<DocPosition(const DocPosition&)>& step, bool extend,
                                bool forward, bool characterWise) {
  const auto selection = controller_.engine().selection();
  if (!selection) return;
  if (extend || selection->isCollapsed()) {
    const DocPosition focus = step(selection->extent);
    select(DocSelection{extend ? selection->anchor : focus, focus});
    return;
  }
  const auto [start, end] = orderedRange(controller_.engine().document(), *selection);
  const DocPosition edge = forward ? end : start;
  select(DocSelection::collapsed(characterWise ? edge : step(edge)));
}

void BlockEditorView::moveVertically(bool forward, bool extend) {
  const auto selection = controller_.engine().selection();
  if (!selection) return;
  ensureLayout();
  const CaretNavigator nav = navigator();
  const bool upstream = caretUpstream();
  if (!goalX_) goalX_ = nav.caretX(selection->extent, upstream);
  const auto goal = goalX_;
  auto [target, targetUpstream] = nav.verticalWithSide(selection->extent, forward, goal, upstream);
  if (const auto across = verticalAcrossCells(selection->extent, forward, goal)) {
    target = *across;
    targetUpstream = false;
  }
  // A plain move that finds no line beyond the caret leaves a leading or
  // trailing table or code block through a new paragraph.
  if (!extend && selection->isCollapsed() &&
      (target == selection->extent || sameLine(target, selection->extent)) && leaveAtEdge(forward))
    return;
  select(DocSelection{extend ? selection->anchor : target, target}, true);
  goalX_ = goal;
  const auto after = controller_.engine().selection();
  const bool drawnUpstream = targetUpstream && after && after->isCollapsed() && after->extent == target;
  if (drawnUpstream != (upstreamCaret_ == target)) {
    upstreamCaret_ = drawnUpstream ? std::optional<DocPosition>(target) : std::nullopt;
    refreshProperties();
    viewport()->update();
  }
}

// True when both positions are in one laid-out block and their carets stand
// on the same visual line.
bool BlockEditorView::sameLine(const DocPosition& a, const DocPosition& b) {
  if (a.blockId != b.blockId) return false;
  RenderBlockText* text = registry_[a.blockId];
  if (text == nullptr) return false;
  return std::abs(text->caretRect(a.offset).top() - text->caretRect(b.offset).top()) < 0.5;
}

// The edge escape: true when the editor core made a paragraph to leave to.
bool BlockEditorView::leaveAtEdge(bool forward) {
  if (controller_.engine().readOnly()) return false;
  TransactionPtr made;
  guard([&] {
    made = controller_.run([forward](EditorEngine& engine) { return leaveAtDocumentEdge(engine, forward); });
  });
  if (!made) return false;
  goalX_.reset();
  return true;
}

// Up and down where a table is involved go by geometry: the text box right
// above or below the caret's line at the goal x, so the caret enters and
// leaves cells in the column it is in rather than in reading order. None
// when the move stays inside the caret's block or no table is involved.
std::optional<DocPosition> BlockEditorView::verticalAcrossCells(const DocPosition& from, bool forward,
                                                                std::optional<double> goalX) {
  RenderBlockText* text = registry_[from.blockId];
  if (text == nullptr || !goalX) return std::nullopt;
  const EditorDocument& document = controller_.engine().document();
  const QRectF caret = text->caretRect(from.offset).translated(text->origin());
  const double probe = forward ? caret.bottom() + 1 : caret.top() - 1;
  if (text->globalRect().contains(QPointF(text->origin().x() + 1, probe))) return std::nullopt;
  const auto next = navigator().verticalWithSide(from, forward, goalX, false).first;
  if (!document.tableOf(from.blockId) && !document.tableOf(next.blockId)) return std::nullopt;
  const QPointF point(*goalX + text->origin().x(), probe);
  const auto beyond = [&](const std::string& id) {
    RenderBlockText* other = registry_[id];
    if (other == nullptr || id == from.blockId || !document.block(id).acceptsText()) return false;
    const QRectF box = other->globalRect();
    return forward ? box.top() >= caret.bottom() - 0.5 : box.bottom() <= caret.top() + 0.5;
  };
  const auto nearest = registry_.nearest(point, beyond);
  if (!nearest) return std::nullopt;
  const QRectF box = nearest->text->globalRect();
  const QPointF local(point.x() - box.left(), forward ? 1.0 : box.height() - 1);
  return DocPosition{nearest->blockId, nearest->text->offsetForLocal(local)};
}

// Scrolls one viewport and puts the caret at the point of the text that is
// where the caret was on screen.
void BlockEditorView::moveByPage(bool forward, bool extend) {
  const auto selection = controller_.engine().selection();
  if (!selection) return;
  const auto caret = caretRect();
  if (!caret) {
    // The caret's row is not built: a line move instead.
    moveVertically(forward, extend);
    return;
  }
  const double page = viewport()->height();
  const double onScreen = caret->center().y() - scrollY();
  verticalScrollBar()->setValue(static_cast<int>(std::lround(scrollY() + (forward ? page : -page))));
  layoutDirty_ = true;
  const double x = goalX_.value_or(caret->center().x());
  auto target = positionAt(QPointF(x, std::clamp(onScreen, 0.0, page - 1)));
  if (!target) return;
  // At the end of the document the page move ends at its boundary.
  if (forward && verticalScrollBar()->value() == verticalScrollBar()->maximum() &&
      comparePositions(controller_.engine().document(), *target, selection->extent) <= 0)
    target = navigator().documentBoundary(true);
  if (!forward && verticalScrollBar()->value() == 0 &&
      comparePositions(controller_.engine().document(), *target, selection->extent) >= 0)
    target = navigator().documentBoundary(false);
  if (!target) return;
  const double goal = x;
  select(DocSelection{extend ? selection->anchor : *target, *target}, true);
  goalX_ = goal;
}

void BlockEditorView::undoOrRedo(bool redo) {
  guard([&] {
    controller_.run([redo](EditorEngine& engine) { return redo ? engine.redo() : engine.undo(); });
  });
}

// A refusal of the editor core reaches the host, which tells the user; it
// must not escape a key or pointer handler.
void BlockEditorView::guard(const std::function<void()>& edit) {
  try {
    edit();
  } catch (const TaskCommandError& error) {
    if (delegate_.onTaskError)
      delegate_.onTaskError(error);
    else
      qWarning("Task edit refused: %s", error.what());
  } catch (const StaleUndoError& error) {
    if (delegate_.onTaskError)
      delegate_.onTaskError(error);
    else
      qWarning("Undo step refused: %s", error.what());
  }
}

NextOccurrence BlockEditorView::nextOccurrence() const { return delegate_.nextOccurrence; }

void BlockEditorView::toggleTask(const std::string& blockId) {
  if (controller_.engine().readOnly()) return;
  guard([&] {
    controller_.run([&](EditorEngine& engine) { return toggleTaskDone(engine, blockId, nextOccurrence()); });
  });
}

// Ctrl+Return: one task toggles; several are completed together (the open
// ones become done, recurring ones get their next occurrence), never
// reopened together.
void BlockEditorView::toggleSelectedTasks() {
  const auto selection = controller_.engine().selection();
  if (!selection || controller_.engine().readOnly()) return;
  const EditorDocument& document = controller_.engine().document();
  if (!document.maybeBlock(selection->anchor.blockId) || !document.maybeBlock(selection->extent.blockId))
    return;
  const auto [start, end] = orderedRange(document, *selection);
  const auto& order = document.order();
  std::vector<std::string> tasks;
  const auto last = document.orderIndexOf(end.blockId);
  for (auto i = document.orderIndexOf(start.blockId); i >= 0 && i <= last; ++i)
    if (taskOf(document, order[static_cast<std::size_t>(i)]))
      tasks.push_back(order[static_cast<std::size_t>(i)]);
  if (tasks.empty()) return;
  if (tasks.size() == 1) return toggleTask(tasks.front());
  guard([&] {
    controller_.run([&](EditorEngine& engine) { return completeTasks(engine, tasks, nextOccurrence()); });
  });
}

// Return (and an input method's line break) outside code: an open menu of
// the host may take it.
bool BlockEditorView::routeLineBreak() { return lineBreakRouter_ && lineBreakRouter_(); }

namespace {

using Command = std::function<TransactionPtr(EditorEngine&)>;

bool isOpenAtCaretKey(const QKeyEvent& event) {
  const auto modifiers = event.modifiers() & ~Qt::KeypadModifier;
  return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) &&
         modifiers == (Qt::ControlModifier | Qt::ShiftModifier);
}

Command mark(std::string name, Json value = Json(true)) {
  return [name = std::move(name), value = std::move(value)](EditorEngine& engine) {
    return toggleMark(engine, name, value);
  };
}

Command blockType(std::string type, std::optional<std::int64_t> level = std::nullopt) {
  return [type = std::move(type), level](EditorEngine& engine) { return setBlockType(engine, type, level); };
}

}  // namespace

// The default key map: the platform's command key is Control here. Moving
// blocks is Ctrl+Shift+Up/Down, because the desktop keeps Ctrl+Meta+arrows.
const std::vector<std::pair<QKeyCombination, std::function<TransactionPtr(EditorEngine&)>>>&
BlockEditorView::defaultShortcuts() {
  const auto ctrl = Qt::ControlModifier;
  const auto shift = Qt::ShiftModifier;
  const auto alt = Qt::AltModifier;
  static const std::vector<std::pair<QKeyCombination, Command>> map = {
      {QKeyCombination(ctrl, Qt::Key_B), mark("bold")},
      {QKeyCombination(ctrl, Qt::Key_I), mark("italic")},
      {QKeyCombination(ctrl, Qt::Key_U), mark("underline")},
      {QKeyCombination(ctrl | shift, Qt::Key_S), mark("strike")},
      {QKeyCombination(ctrl | shift, Qt::Key_H), mark("highlight", Json("yellow"))},
      {QKeyCombination(ctrl, Qt::Key_E), mark("inline_code")},
      {QKeyCombination(ctrl | alt, Qt::Key_0), blockType("paragraph")},
      {QKeyCombination(ctrl | alt, Qt::Key_1), blockType("heading", 1)},
      {QKeyCombination(ctrl | alt, Qt::Key_2), blockType("heading", 2)},
      {QKeyCombination(ctrl | alt, Qt::Key_3), blockType("heading", 3)},
      {QKeyCombination(ctrl | shift, Qt::Key_8), blockType("bullet_item")},
      {QKeyCombination(ctrl | shift, Qt::Key_7), blockType("numbered_item")},
      {QKeyCombination(ctrl | shift, Qt::Key_9), blockType("quote")},
      {QKeyCombination(ctrl | alt, Qt::Key_C), blockType("code")},
      {QKeyCombination(ctrl | shift, Qt::Key_Up),
       [](EditorEngine& engine) { return moveBlocks(engine, -1); }},
      {QKeyCombination(ctrl | shift, Qt::Key_Down),
       [](EditorEngine& engine) { return moveBlocks(engine, 1); }},
      {QKeyCombination(ctrl | shift, Qt::Key_K),
       [](EditorEngine& engine) { return toggleTaskBlocks(engine); }},
      {QKeyCombination(Qt::NoModifier, Qt::Key_Tab), [](EditorEngine& engine) { return indent(engine); }},
      {QKeyCombination(shift, Qt::Key_Backtab), [](EditorEngine& engine) { return outdent(engine); }},
  };
  return map;
}

bool BlockEditorView::runMappedKey(QKeyEvent* event) {
  // Shift+8 arrives as '*' on some layouts; the key map names the digit keys
  // by their unshifted key codes, so keypad and layout flags are dropped.
  const auto modifiers = event->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
  const QKeyCombination pressed(modifiers, static_cast<Qt::Key>(event->key()));
  for (const auto& [combination, mapped] : defaultShortcuts()) {
    if (combination != pressed) continue;
    // Clang 14 cannot capture a structured binding in a lambda; a reference
    // of its own names the command for the capture.
    const Command& command = mapped;
    const bool composing = controller_.composingRegion().has_value();
    if (composing && (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)) return false;
    if (!controller_.engine().selection()) return false;
    try {
      guard([&] { controller_.run([&command](EditorEngine& engine) { return command(engine); }); });
    } catch (const Error& error) {
      // A command that finds nothing it may change refuses; the key does nothing.
      qWarning("Editor command refused: %s", error.what());
    }
    return true;
  }
  return false;
}

bool BlockEditorView::runShortcut(QKeyEvent* event) {
  const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::ControlModifier)
    toggleSelectedTasks();
  else if (event->matches(QKeySequence::Undo))
    undoOrRedo(false);
  else if (event->matches(QKeySequence::Redo) ||
           (event->key() == Qt::Key_Z && event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier)))
    undoOrRedo(true);
  else if (event->matches(QKeySequence::SelectAll))
    selectAll();
  else if (event->matches(QKeySequence::Copy))
    copy();
  else if (event->matches(QKeySequence::Cut))
    cut();
  else if (event->matches(QKeySequence::Paste))
    paste();
  else
    return false;
  return true;
}

// Deletes from a collapsed caret to where the step leads (a range is
// deleted as it is); at a block's edge, or already at the boundary, one
// character as Backspace or Delete does, which joins blocks.
void BlockEditorView::deleteTo(const std::function<DocPosition(const DocPosition&)>& step, bool forward) {
  const auto selection = controller_.engine().selection();
  if (!selection) return;
  if (!selection->isCollapsed()) {
    controller_.run([](EditorEngine& engine) { return deleteBackward(engine); });
    return;
  }
  const DocPosition target = step(selection->extent);
  if (target.blockId != selection->extent.blockId || target.offset == selection->extent.offset) {
    controller_.run(
        [forward](EditorEngine& engine) { return forward ? deleteForward(engine) : deleteBackward(engine); });
    return;
  }
  const DocSelection range{selection->extent, target};
  controller_.run([&range](EditorEngine& engine) { return replaceText(engine, range, u""); });
}

// Printable text of a key: every code point printable (characters beyond
// the basic plane arrive as surrogate pairs), or a tab.
bool printableKeyText(const QString& text) {
  if (text == QStringLiteral("\t")) return true;
  const auto points = text.toUcs4();
  return !points.isEmpty() &&
         std::all_of(points.begin(), points.end(), [](char32_t c) { return QChar::isPrint(c); });
}

bool BlockEditorView::runEditKey(QKeyEvent* event) {
  const bool control = event->modifiers() & Qt::ControlModifier;
  const bool shifted = event->modifiers() & Qt::ShiftModifier;
  if (control && (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)) {
    const bool forward = event->key() == Qt::Key_Delete;
    ensureLayout();
    const CaretNavigator nav = navigator();
    if (shifted)  // to the start or end of the visual line
      deleteTo([&](const DocPosition& p) { return nav.lineBoundary(p, forward); }, forward);
    else
      deleteTo([&](const DocPosition& p) { return nav.byWord(p, forward); }, forward);
    return true;
  }
  switch (event->key()) {
    case Qt::Key_Backspace:
      controller_.run([](EditorEngine& engine) { return deleteBackward(engine); });
      return true;
    case Qt::Key_Delete:
      controller_.run([](EditorEngine& engine) { return deleteForward(engine); });
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (event->modifiers() & Qt::ShiftModifier) {
        controller_.run([](EditorEngine& engine) { return insertText(engine, u"\n"); });
      } else if (!routeLineBreak()) {
        controller_.run([](EditorEngine& engine) { return splitBlock(engine); });
      }
      return true;
    default:
      break;
  }
  const QString text = event->text();
  if (text.isEmpty() || (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) return false;
  if (!printableKeyText(text)) return false;
  const std::u16string typed = text.toStdU16String();
  controller_.run([&typed](EditorEngine& engine) { return insertText(engine, typed); });
  return true;
}

bool BlockEditorView::runMoveKey(QKeyEvent* event) {
  const bool extend = event->modifiers() & Qt::ShiftModifier;
  const bool control = event->modifiers() & Qt::ControlModifier;
  const CaretNavigator nav = navigator();
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
      const bool forward = event->key() == Qt::Key_Right;
      const auto selection = controller_.engine().selection();
      if (!control && !extend && selection && selection->isCollapsed() &&
          nav.byCharacter(selection->extent, forward) == selection->extent && leaveAtEdge(forward))
        return true;
      moveCaret(
          [&](const DocPosition& p) {
            return control ? nav.byWord(p, forward) : nav.byCharacter(p, forward);
          },
          extend, forward, !control);
      return true;
    }
    case Qt::Key_Up:
    case Qt::Key_Down: {
      const bool forward = event->key() == Qt::Key_Down;
      if (control) {
        if (extend) return false;  // Ctrl+Shift+Up/Down move blocks
        moveCaret([&](const DocPosition& p) { return nav.nextParagraphBoundary(p, forward); }, false, forward,
                  false);
        return true;
      }
      moveVertically(forward, extend);
      return true;
    }
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      moveByPage(event->key() == Qt::Key_PageDown, extend);
      return true;
    case Qt::Key_Home:
    case Qt::Key_End: {
      const bool forward = event->key() == Qt::Key_End;
      ensureLayout();
      // A caret drawn at the end of the upper line of a wrap belongs to that
      // line: End keeps it, Home goes to that line's start.
      const bool upstream = caretUpstream();
      moveCaret(
          [&](const DocPosition& p) {
            if (control) return nav.documentBoundary(forward).value_or(p);
            if (upstream && p == upstreamCaret_ && p.offset > 0)
              return forward ? p : nav.lineBoundary(DocPosition{p.blockId, p.offset - 1}, false);
            return nav.lineBoundary(p, forward);
          },
          extend, forward, false);
      return true;
    }
    default:
      return false;
  }
}

void BlockEditorView::keyPressEvent(QKeyEvent* event) {
  // While composing, Tab and Return belong to the input method.
  const bool composing = controller_.composingRegion().has_value();
  const int key = event->key();
  if (composing &&
      (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return || key == Qt::Key_Enter)) {
    event->ignore();
    return;
  }
  if (isOpenAtCaretKey(*event)) {
    openAtCaret();
    event->accept();
    return;
  }
  if (draggedBlock_ && key == Qt::Key_Escape) {
    gripDragCancel();
    event->accept();
    return;
  }
  const bool tab = (key == Qt::Key_Tab && event->modifiers() == Qt::NoModifier) ||
                   (key == Qt::Key_Backtab && event->modifiers() == Qt::ShiftModifier);
  if (tab && tabInTable(key == Qt::Key_Tab)) {
    event->accept();
    return;
  }
  if (runShortcut(event) || runMappedKey(event) || runMoveKey(event) || runEditKey(event)) {
    event->accept();
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

bool BlockEditorView::event(QEvent* event) {
  // Tab and the editing shortcuts reach the editor instead of the window.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab || isOpenAtCaretKey(*key) ||
        key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo) ||
        key->matches(QKeySequence::SelectAll) || key->matches(QKeySequence::Copy) ||
        key->matches(QKeySequence::Cut) || key->matches(QKeySequence::Paste)) {
      event->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

void BlockEditorView::selectAll() {
  const CaretNavigator nav = navigator();
  const auto start = nav.documentBoundary(false);
  const auto end = nav.documentBoundary(true);
  if (start && end) select(DocSelection{*start, *end});
}

// ---------------------------------------------------------------------------
// Clipboard

void BlockEditorView::copy() {
  if (delegate_.onCopy) return delegate_.onCopy(false);
  const auto selection = viewSelection();
  if (!selection || selection->isCollapsed()) return;
  Fragment fragment = copyFragment(controller_.engine().document(), *selection);
  const QString text = QString::fromStdU16String(fragment.plainText());
  controller_.setClipboard(std::move(fragment));
  QGuiApplication::clipboard()->setText(text);
}

void BlockEditorView::cut() {
  if (delegate_.onCopy) return delegate_.onCopy(true);
  const auto selection = controller_.engine().selection();
  if (!selection || selection->isCollapsed() || controller_.engine().readOnly()) return;
  copy();
  controller_.run([](EditorEngine& engine) { return deleteBackward(engine); });
}

// Into a code block the clipboard's text goes as typed. Elsewhere the
// controller's fragment (copied in any view of it) keeps its structure while
// the clipboard still holds its text, "\r\n" line ends aside; other text
// becomes plain paragraphs.
void BlockEditorView::paste() {
  if (delegate_.onPaste) return delegate_.onPaste();
  const auto selection = controller_.engine().selection();
  const QString text = QGuiApplication::clipboard()->text();
  if (!selection || text.isEmpty()) return;
  const std::u16string plain = text.toStdU16String();
  const Block* focus = controller_.engine().document().maybeBlock(selection->extent.blockId);
  if (focus != nullptr && focus->type() == "code") {
    controller_.run([&plain](EditorEngine& engine) { return insertText(engine, plain); });
    return;
  }
  const auto& internal = controller_.clipboard();
  const std::u16string lines =
      QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).toStdU16String();
  const Fragment fragment = internal && internal->plainText() == lines ? *internal : Fragment::plain(plain);
  controller_.run([&fragment](EditorEngine& engine) { return insertFragment(engine, fragment); });
}

// ---------------------------------------------------------------------------
// Pointer

std::optional<DocPosition> BlockEditorView::positionAt(QPointF viewportPoint) {
  ensureLayout();
  return navigator().positionAt(viewportPoint + QPointF(0, scrollY()));
}

DocSelection BlockEditorView::unitAt(const DocPosition& position, bool trailing) const {
  if (granularity_ == Granularity::character) return DocSelection::collapsed(position);
  const Block& block = controller_.engine().document().block(position.blockId);
  if (granularity_ == Granularity::block || !block.acceptsText())
    return DocSelection{{position.blockId, 0}, {position.blockId, block.length()}};
  const std::int64_t offset = trailing && position.offset > 0 ? position.offset - 1 : position.offset;
  const auto [start, end] = wordAt(block.runs(), offset);
  return DocSelection{{position.blockId, start}, {position.blockId, end}};
}

void BlockEditorView::mousePressEvent(QMouseEvent* event) {
  const QPointF point = event->position();
  const QPointF content(point.x(), contentY(point));
  // Controls (task marks, chips, the language chip) take their own presses;
  // a secondary press on one does nothing in the editor.
  if (event->button() == Qt::RightButton && registry_.isOnControl(content)) {
    event->accept();
    return;
  }
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  if (const auto grip = gripRect(); grip && grip->contains(point) && gripBlock_) {
    gripDragStart(*gripBlock_, point);
    return;
  }
  if (!controller_.engine().readOnly())
    if (const auto handle = resizeHandleAt(content)) {
      resizing_ = handle;
      resizeStartX_ = point.x();
      return;
    }
  if (pressControl(event, content)) return;
  if (controller_.engine().document().rootBlockIds().empty()) {
    createFirstBlock();
    return;
  }
  const qint64 time = static_cast<qint64>(event->timestamp());
  const bool near = QLineF(point, lastClickPoint_).length() < kMultiClickDistance;
  clickCount_ = (clickCount_ > 0 && time - lastClickTime_ < kMultiClickMs && near) ? clickCount_ % 3 + 1 : 1;
  lastClickTime_ = time;
  lastClickPoint_ = point;
  pendingTap_.reset();
  const auto stop = blockStopAt(point);
  const auto position = stop ? stop : positionAt(point);
  if (!position) return;
  if (stop) {
    granularity_ = Granularity::character;
    anchorUnit_ = DocSelection::collapsed(*position);
    select(*anchorUnit_);
    if (clickCount_ == 2) openStopAt(*position);
    return;
  }
  if (clickCount_ == 1 && !(event->modifiers() & Qt::ShiftModifier)) pendingTap_ = inlineAt(point);
  const auto current = viewSelection();
  if ((event->modifiers() & Qt::ShiftModifier) && current && clickCount_ == 1) {
    granularity_ = Granularity::character;
    anchorUnit_ = DocSelection::collapsed(current->anchor);
    select(DocSelection{current->anchor, *position});
    return;
  }
  granularity_ = clickCount_ == 1   ? Granularity::character
                 : clickCount_ == 2 ? Granularity::word
                                    : Granularity::block;
  const bool trailing = navigator().trailingEdgeAt(content);
  const DocSelection unit = unitAt(*position, trailing);
  const auto [unitStart, unitEnd] = orderedRange(controller_.engine().document(), unit);
  anchorUnit_ = DocSelection{unitStart, unitEnd};
  select(unit);
  // Past the end of a wrapped line the caret stays at that line's end.
  if (granularity_ == Granularity::character && trailing && navigator().isSoftWrap(*position)) {
    upstreamCaret_ = *position;
    refreshProperties();
    viewport()->update();
  }
}

// One edit that the undo history does not record: a document without
// blocks gets an empty paragraph with the caret in it.
void BlockEditorView::createFirstBlock() {
  if (controller_.engine().readOnly()) return;
  guard([this] { controller_.run([](EditorEngine& engine) { return insertFirstParagraph(engine); }); });
}

void BlockEditorView::contextMenuEvent(QContextMenuEvent* event) {
  if (event->reason() == QContextMenuEvent::Mouse) {
    const QPoint at = event->pos();  // in the viewport, as the scroll area forwards it
    if (registry_.isOnControl(QPointF(at.x(), contentY(at)))) {
      event->accept();
      return;  // a task mark or chip has no editor menu
    }
    const auto position = positionAt(event->pos());
    const auto selection = viewSelection();
    const EditorDocument& document = controller_.engine().document();
    bool inside = false;
    if (position && selection && !selection->isCollapsed()) {
      const auto [start, end] = orderedRange(document, *selection);
      inside = comparePositions(document, start, *position) <= 0 &&
               comparePositions(document, *position, end) <= 0;
    }
    if (position && !inside) select(DocSelection::collapsed(*position));
  }
  event->accept();
  Q_EMIT contextMenuRequested(event->globalPos());
}

void BlockEditorView::mouseDoubleClickEvent(QMouseEvent* event) {
  // Multiple clicks are counted on presses; Qt's own double click is a press.
  mousePressEvent(event);
}

void BlockEditorView::mouseMoveEvent(QMouseEvent* event) {
  if (draggedBlock_) {
    gripDragUpdate(event->position());
    return;
  }
  if (resizing_) {
    const double dx = event->position().x() - resizeStartX_;
    tableState(resizing_->first).overrides.erase(resizing_->second);
    dragColumnWidth(resizing_->first, resizing_->second, dx, false);
    return;
  }
  if (!(event->buttons() & Qt::LeftButton)) {
    updateGripHover(event->position());
    const bool onHandle =
        resizeHandleAt(QPointF(event->position().x(), contentY(event->position()))).has_value();
    const bool onGrip = gripRect() && gripRect()->contains(event->position());
    const auto inlineThing = onHandle || onGrip ? std::nullopt : inlineAt(event->position());
    hoverDecoration(inlineThing, event->globalPosition());
    const bool clickable = inlineThing && inlineThing->kind != InlineTap::Kind::link;
    viewport()->setCursor(onHandle    ? Qt::SplitHCursor
                          : onGrip    ? Qt::OpenHandCursor
                          : clickable ? Qt::PointingHandCursor
                                      : Qt::IBeamCursor);
  }
  if (!anchorUnit_ || !(event->buttons() & Qt::LeftButton)) return;
  const auto position = positionAt(event->position());
  if (!position) return;
  const bool trailing =
      navigator().trailingEdgeAt(QPointF(event->position().x(), contentY(event->position())));
  const EditorDocument& document = controller_.engine().document();
  const auto [start, end] = orderedRange(document, unitAt(*position, trailing));
  if (comparePositions(document, start, anchorUnit_->anchor) < 0)
    select(DocSelection{anchorUnit_->extent, start});
  else
    select(DocSelection{anchorUnit_->anchor, end});
}

void BlockEditorView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && draggedBlock_) {
    gripDragEnd();
    return;
  }
  if (event->button() == Qt::LeftButton && resizing_) {
    const auto [table, column] = *resizing_;
    resizing_.reset();
    dragColumnWidth(table, column, 0, true);
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  anchorUnit_.reset();
  releaseInlineTap(event->position(), event->modifiers());
}

// ---------------------------------------------------------------------------
// Input method

// Replaces the composing text (else the selection, widened by the event's
// replacement range) by commit + preedit; the preedit stays composing.
void BlockEditorView::applyImeEdit(const QInputMethodEvent& event) {
  const auto selection = controller_.engine().selection();
  if (!selection) return;
  const EditorDocument& document = controller_.engine().document();
  DocSelection target = *selection;
  const auto& composing = controller_.composingRegion();
  const bool wasComposing = composing && document.maybeBlock(composing->blockId);
  if (wasComposing) {
    target = DocSelection{{composing->blockId, composing->range.start},
                          {composing->blockId, composing->range.end}};
  }
  if (event.replacementLength() > 0 || event.replacementStart() != 0) {
    const auto [start, end] = orderedRange(document, target);
    if (start.blockId == end.blockId) {
      const std::int64_t length = document.block(start.blockId).length();
      const std::int64_t from = std::clamp<std::int64_t>(start.offset + event.replacementStart(), 0, length);
      const std::int64_t to =
          std::clamp<std::int64_t>(std::max(end.offset, from + event.replacementLength()), from, length);
      target = DocSelection{{start.blockId, from}, {start.blockId, to}};
    }
  }
  // Object replacement characters stand for nothing the document can hold.
  std::u16string commit = event.commitString().toStdU16String();
  std::u16string preedit = event.preeditString().toStdU16String();
  std::erase(commit, u'\uFFFC');
  std::erase(preedit, u'\uFFFC');
  const std::u16string text = commit + preedit;
  const auto [start, end] = orderedRange(document, target);
  if (text.empty() && start == end) {
    controller_.setComposing(std::nullopt, std::nullopt);
    return;
  }
  // A line break at a caret splits the block, but in code it is text.
  const bool lineBreak = text == u"\n" && start == end && document.block(start.blockId).type() != "code";
  // A committed line break takes Return's road: an open menu may take it.
  if (lineBreak && routeLineBreak()) {
    controller_.setComposing(std::nullopt, std::nullopt);
    QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
    return;
  }
  applyingInput_ = true;
  try {
    if (lineBreak) {
      controller_.setComposing(std::nullopt, std::nullopt);
      if (selection->extent != start || !selection->isCollapsed()) select(DocSelection::collapsed(start));
      controller_.run([](EditorEngine& engine) { return splitBlock(engine); });
      controller_.engine().history().breakGroup();
    } else {
      applyImeText(start, end, preedit, text, wasComposing);
    }
  } catch (...) {
    applyingInput_ = false;
    throw;
  }
  applyingInput_ = false;
  QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
}

// Replaces [start, end) by the commit and preedit text; the preedit stays
// composing, and all of one composition is one undo step.
void BlockEditorView::applyImeText(const DocPosition& start, const DocPosition& end,
                                   const std::u16string& preedit, const std::u16string& text,
                                   bool wasComposing) {
  controller_.run([&](EditorEngine& engine) {
    // The commit that ends a composition joins its undo step; the next
    // composition starts a step of its own.
    auto transaction = replaceText(engine, DocSelection{start, end}, text, wasComposing || !preedit.empty());
    if (preedit.empty()) engine.history().breakGroup();
    return transaction;
  });
  const auto after = controller_.engine().selection();
  if (!preedit.empty() && after && after->isCollapsed()) {
    const std::int64_t caret = after->extent.offset;
    controller_.setComposing(after->extent.blockId,
                             TextRange{caret - static_cast<std::int64_t>(preedit.size()), caret});
  } else {
    controller_.setComposing(std::nullopt, std::nullopt);
  }
}

void BlockEditorView::inputMethodEvent(QInputMethodEvent* event) {
  applyImeEdit(*event);
  event->accept();
}

// The stretch of the focus block the input method sees: the whole text of
// up to `kImeWindow` units, else 2000 units (to caret stops) around the
// selection, or around the focus alone when the input method is shown only
// a caret (a selection across blocks or longer than 1000 units). A block
// stop shows an empty text; a table structure block none.
std::optional<BlockEditorView::ImeWindow> BlockEditorView::imeWindow() const {
  const auto selection = viewSelection();
  if (!selection) return std::nullopt;
  const EditorDocument& document = controller_.engine().document();
  const Block* block = document.maybeBlock(selection->extent.blockId);
  if (block == nullptr) return std::nullopt;
  ImeWindow window;
  window.blockId = block->id();
  window.caretOnly = selection->anchor.blockId != selection->extent.blockId ||
                     std::abs(selection->anchor.offset - selection->extent.offset) > kImeCaretOnlyRange;
  if (!block->acceptsText()) {
    if (!block->isBlockStop()) return std::nullopt;
    return window;
  }
  window.text = block->text();
  const std::int64_t length = static_cast<std::int64_t>(window.text.size());
  if (length <= kImeWindow) return window;
  const std::int64_t focus = selection->extent.offset;
  const std::int64_t low = window.caretOnly ? focus : std::min(focus, selection->anchor.offset);
  const std::int64_t high = window.caretOnly ? focus : std::max(focus, selection->anchor.offset);
  window.start = caretStopAtOrBefore(block->runs(), std::max<std::int64_t>(0, low - kImeWindow / 2));
  const std::int64_t end = caretStopAtOrAfter(block->runs(), std::min(length, high + kImeWindow / 2));
  window.text = window.text.substr(static_cast<std::size_t>(window.start),
                                   static_cast<std::size_t>(end - window.start));
  return window;
}

QVariant BlockEditorView::inputMethodQuery(Qt::InputMethodQuery query) const {
  auto* self = const_cast<BlockEditorView*>(this);
  const auto selection = viewSelection();
  const auto window = imeWindow();
  const std::u16string_view text = window ? window->text : std::u16string_view();
  // A position in window offsets; outside the window's block, its edge.
  auto local = [&](const DocPosition& p) -> qint64 {
    if (p.blockId != window->blockId) return p.offset < selection->extent.offset ? 0 : qint64(text.size());
    return std::clamp<qint64>(p.offset - window->start, 0, static_cast<qint64>(text.size()));
  };
  const auto anchor = [&] { return window->caretOnly ? selection->extent : selection->anchor; };
  switch (query) {
    case Qt::ImEnabled:
      return !controller_.engine().readOnly();
    case Qt::ImHints:
      return static_cast<int>(Qt::ImhMultiLine);
    case Qt::ImCursorRectangle: {
      const auto rect = self->caretRect();
      return rect ? QVariant(rect->translated(0, -scrollY()).toRect()) : QVariant(QRect());
    }
    case Qt::ImSurroundingText:
      return QStringView(text).toString();
    case Qt::ImCursorPosition:
      return window ? QVariant(local(selection->extent)) : QVariant(0);
    case Qt::ImAnchorPosition:
      return window ? QVariant(local(anchor())) : QVariant(0);
    case Qt::ImCurrentSelection: {
      if (!window) return QString();
      const auto a = local(anchor());
      const auto f = local(selection->extent);
      return QStringView(text.substr(static_cast<std::size_t>(std::min(a, f)),
                                     static_cast<std::size_t>(std::abs(f - a))))
          .toString();
    }
    case Qt::ImFont:
      return font();
    default:
      return QAbstractScrollArea::inputMethodQuery(query);
  }
}

}  // namespace vardle::editor

// ---------------------------------------------------------------------------
// Block rows

namespace vardle::editor {

void BlockEditorView::refreshEmbed(const std::string& blockId) {
  if (!rowIndexOf(blockId)) return;
  refreshBlock(blockId);
  layoutDirty_ = true;
  viewport()->update();
}

void BlockEditorView::setDelegate(EditorDelegate delegate) {
  delegate_ = std::move(delegate);
  // Pictures load again through the new host's loader.
  for (auto& [id, entry] : images_)
    if (entry->loadingTimer != 0) timers_.cancel(entry->loadingTimer);
  images_.clear();
  layoutDirty_ = true;
  refreshProperties();
  viewport()->update();
}

void BlockEditorView::setStrings(EditorStrings strings) {
  strings_ = std::move(strings);
  layoutDirty_ = true;
  refreshProperties();
  viewport()->update();
}

void BlockEditorView::setEditorStyle(EditorStyle style) {
  style_ = std::move(style);
  layoutDirty_ = true;
  refreshProperties();
  repaintAll();
}

block_row::Context BlockEditorView::rowContext() const { return {&style_, &strings_, &delegate_}; }

std::optional<std::size_t> BlockEditorView::rowIndexOf(const std::string& blockId) const {
  const auto it = rowIndex_.find(blockId);
  if (it == rowIndex_.end() || it->second >= rows_.size()) return std::nullopt;
  return it->second;
}

// A block counts as selected as a whole in a focused view when the caret is
// on it, or when a selection runs over it from its start past its end.
bool BlockEditorView::selectedAsWhole(const std::string& blockId) const {
  if (!hasFocus()) return false;
  const auto selection = viewSelection();
  if (!selection) return false;
  const EditorDocument& document = controller_.engine().document();
  if (!document.maybeBlock(selection->anchor.blockId) || !document.maybeBlock(selection->extent.blockId))
    return false;
  if (selection->isCollapsed()) return selection->extent.blockId == blockId;
  const auto [start, end] = orderedRange(document, *selection);
  const auto index = document.orderIndexOf(blockId);
  return document.orderIndexOf(start.blockId) <= index && index < document.orderIndexOf(end.blockId) &&
         (start.blockId != blockId || start.offset == 0);
}

// Numbers restart with every run of numbered siblings. One walk over a
// sibling group numbers all of it, kept until the structure changes.
int BlockEditorView::numberOf(const Block& block) const {
  if (block.type() != "numbered_item") return 0;
  const EditorDocument& document = controller_.engine().document();
  if (numbersRevision_ != document.structureRevision()) {
    numbers_.clear();
    numbersRevision_ = document.structureRevision();
  }
  if (const auto known = numbers_.find(block.id()); known != numbers_.end()) return known->second;
  int count = 0;
  for (const std::string& sibling : document.siblingsOf(block.id())) {
    count = document.block(sibling).type() == "numbered_item" ? count + 1 : 0;
    numbers_[sibling] = count;
  }
  const auto found = numbers_.find(block.id());
  return found != numbers_.end() && found->second > 0 ? found->second : 1;
}

block_row::Facts BlockEditorView::factsFor(const Block& block) {
  block_row::Facts facts;
  facts.depth = static_cast<int>(controller_.engine().document().depthOf(block.id()));
  facts.number = numberOf(block);
  facts.selected = selectedAsWhole(block.id());
  facts.flashing = flashBlock_ == block.id();
  if (block.type() == "code") facts.code = highlights_->of(block);
  return facts;
}

namespace {

// The height of a row's host widget in the width it is placed at (half the
// row's); a widget whose size policy asks for it gets its height for that
// width (a line that wraps).
int hostWidgetHeight(const QWidget* widget, double rowWidth) {
  if (widget->sizePolicy().hasHeightForWidth())
    return std::max(widget->heightForWidth(static_cast<int>(rowWidth / 2)), 0);
  return widget->sizeHint().height();
}

// The room below a row's own content that its host widget takes.
double hostWidgetSpace(const QWidget* widget, double rowWidth) {
  return widget ? hostWidgetHeight(widget, rowWidth) + 4 : 0.0;
}

}  // namespace

double BlockEditorView::layoutRow(Row& row, const Block& block, double width) {
  row.controls.clear();
  if (!row.tableId.empty()) return layoutTableRow(row, block, width);
  const block_row::Context context = rowContext();
  const block_row::Facts facts = factsFor(block);
  double height = 0;
  if (block_row::kindOf(block) == block_row::Kind::text) {
    row.frame = block_row::textFrame(block, facts, context, width);
    auto properties = propertiesFor(block, controller_.engine().document().orderIndexOf(block.id()));
    if (!row.text) {
      row.text = std::make_unique<RenderBlockText>(static_cast<BlockTextHost&>(*this), std::move(properties));
      row.text->attach();
    } else {
      row.text->update(std::move(properties));
    }
    const double textHeight =
        row.text->layout(0, std::max(20.0, width - row.frame.left - row.frame.right)).height();
    height = row.frame.top + textHeight + row.frame.bottom;
    row.controls =
        block_row::paintTextRow(nullptr, QRectF(0, 0, width, height), row.frame, block, facts, context);
  } else {
    row.text.reset();
    row.frame = {};
    height = block_row::fixedRowHeight(block, facts, context, width, imageViewFor(block, width));
  }
  // Controls register with the layout registry, so pointer handling treats
  // them as controls, not as text.
  row.controlBoxes.resize(row.controls.size());
  for (std::size_t c = 0; c < row.controls.size(); ++c) {
    if (!row.controlBoxes[c]) {
      row.controlBoxes[c] = std::make_unique<EditorControlBox>(&registry_);
      row.controlBoxes[c]->attach();
    }
    row.controlBoxes[c]->setSize(row.controls[c].rect.size());
  }
  syncHostWidget(row, block);
  return height + hostWidgetSpace(row.hostWidget, width);
}

// The host's widget of a row (task controls, a task accessory or a block
// accessory), created only for built rows and taken back from the recycled
// widgets when the row comes again.
void BlockEditorView::syncHostWidget(Row& row, const Block& block) {
  std::function<QWidget*(QWidget*, const Block&)> make;
  if (block.type() == "task")
    make = delegate_.taskControls ? delegate_.taskControls : delegate_.taskAccessory;
  else if (block.type() == "image" || block.type() == "attachment" || block.type() == "reference_embed" ||
           block.type() == "web_card")
    make = delegate_.blockAccessory;
  if (!make) return;
  if (!row.hostWidget) {
    if (const auto it = recycledWidgets_.find(row.id); it != recycledWidgets_.end()) {
      row.hostWidget = it->second;
      recycledWidgets_.erase(it);
    }
  }
  if (!row.hostWidget) {
    row.hostWidget = make(viewport(), block);
    if (row.hostWidget)
      row.hostWidget->setObjectName(QStringLiteral("block-accessory-") + QString::fromStdString(row.id));
  }
}

// Keeps a released row's widget for the row's return, the most recent
// `kRecycledWidgets` at most.
void BlockEditorView::recycleWidget(const std::string& blockId, QPointer<QWidget> widget) {
  recycledWidgets_[blockId] = widget;
  recycledOrder_.push_back(blockId);
  while (recycledOrder_.size() > kRecycledWidgets) {
    const auto it = recycledWidgets_.find(recycledOrder_.front());
    if (it != recycledWidgets_.end() && it->second && it->second->isHidden()) {
      delete it->second.data();
      recycledWidgets_.erase(it);
    }
    recycledOrder_.pop_front();
  }
}

void BlockEditorView::paintRow(QPainter& painter, Row& row, std::size_t index, double y0,
                               const QRectF& visible) {
  if (!row.hiddenRun.empty()) {
    placeHiddenRowWidget(row, tops_[index] - y0);
    return;
  }
  if (!row.box || !row.box->hasSize()) return;
  const Block* block = controller_.engine().document().maybeBlock(row.id);
  if (block == nullptr) return;
  const double top = tops_[index] - y0;
  const QRectF rect(options_.padding.left(), top, row.box->size().width(), row.height);
  if (!row.tableId.empty()) {
    paintTableRow(painter, row, y0, visible);
    return;
  }
  const block_row::Context context = rowContext();
  block_row::Facts facts = factsFor(*block);
  if (row.text) {
    block_row::paintTextRow(&painter, rect, row.frame, *block, facts, context);
    if (row.text->hasSize())
      row.text->paint(painter, QPointF(row.text->origin().x(), row.text->origin().y() - y0), visible);
  } else {
    block_row::paintFixedRow(painter, rect.adjusted(0, 0, 0, -hostWidgetSpace(row.hostWidget, rect.width())),
                             *block, facts, context, imageViewFor(*block, rect.width()));
  }
  if (row.hostWidget) {
    const int h = hostWidgetHeight(row.hostWidget, rect.width());
    row.hostWidget->setGeometry(static_cast<int>(rect.left() + facts.depth * block_row::kIndent + 12),
                                static_cast<int>(rect.bottom() - h - 4), static_cast<int>(rect.width() / 2),
                                h);
    row.hostWidget->show();
  }
}

// ---------------------------------------------------------------------------
// Images

block_row::ImageView BlockEditorView::imageViewFor(const Block& block, double width) {
  block_row::ImageView view;
  if (block.type() != "image" || block.isProtected()) return view;
  const Json* asset = block.attrs().find("asset");
  const Json assetMap = asset != nullptr ? *asset : Json();
  view.knownSize = AssetCache::sizeOf(assetMap, block.attrsValue());
  auto& slot = images_[block.id()];
  if (!slot) slot = std::make_unique<ImageEntry>();
  ImageEntry& entry = *slot;
  const std::string key = AssetCache::keyOf(assetMap);
  if (entry.key != key) {
    if (entry.loadingTimer != 0) timers_.cancel(entry.loadingTimer);
    entry = ImageEntry{};
    entry.key = key;
    loadImage(block.id(), assetMap, entry);
  }
  const double displayWidth =
      view.knownSize ? block_row::imageDisplaySize(*view.knownSize, width - 4).width() : width - 4;
  const int decodeWidth =
      image_size::imageDecodeWidth(view.knownSize ? std::optional(view.knownSize->width()) : std::nullopt,
                                   displayWidth, devicePixelRatioF() > 0 ? devicePixelRatioF() : 2.0);
  if (entry.bytes && entry.decodeWidth != decodeWidth && !entry.decoding) {
    entry.decodeWidth = decodeWidth;
    decodeImage(block.id(), entry);
  }
  view.state = entry.state;
  view.picture = entry.picture.isNull() ? nullptr : &entry.picture;
  if (entry.state == block_row::ImageState::shown && !view.picture)
    view.state = block_row::ImageState::pending;
  return view;
}

void BlockEditorView::loadImage(const std::string& id, const Json& assetMap, ImageEntry& entry) {
  if (auto cached = assets_.peek(assetMap)) {
    entry.bytes = std::move(cached);
    return;
  }
  std::weak_ptr<int> generation = entry.generation;
  entry.loadingTimer = timers_.startSingleShot(std::chrono::milliseconds(400), [this, id, generation] {
    if (generation.expired()) return;
    ImageEntry& current = *images_.at(id);
    current.loadingTimer = 0;
    if (!current.bytes && current.state == block_row::ImageState::pending) {
      current.state = block_row::ImageState::loading;
      layoutDirty_ = true;
      viewport()->update();
    }
  });
  const auto answered = [this, id, generation, assetMap](const AssetCache::LoadResult& result) {
    if (generation.expired()) return;  // another asset, or the row went away
    ImageEntry& current = *images_.at(id);
    if (current.loadingTimer != 0) timers_.cancel(current.loadingTimer);
    current.loadingTimer = 0;
    if (!result.bytes) {
      assets_.forget(assetMap);
      current.state = block_row::ImageState::failed;
    } else {
      current.bytes = result.bytes;
    }
    layoutDirty_ = true;
    viewport()->update();
  };
  if (!delegate_.loadImage) {
    entry.state = block_row::ImageState::failed;
    return;
  }
  assets_.load(assetMap, delegate_.loadImage, answered);
}

// Decodes on the image pool; the picture comes back through a queued call
// and replaces the shown one only when it is still wanted.
void BlockEditorView::decodeImage(const std::string& blockId, ImageEntry& entry) {
  entry.decoding = true;
  QObject* context = imageContext_.get();
  std::weak_ptr<int> generation = entry.generation;
  const QByteArray bytes = *entry.bytes;
  const int width = entry.decodeWidth;
  imagePool_->post([this, context, generation, bytes, width, blockId] {
    QImage picture = decodePicture(bytes, width);
    QMetaObject::invokeMethod(
        context,
        [this, generation, blockId, picture = std::move(picture)]() mutable {
          if (generation.expired()) return;
          ImageEntry& current = *images_.at(blockId);
          current.decoding = false;
          if (picture.isNull()) {
            current.state = block_row::ImageState::failed;
          } else {
            current.picture = std::move(picture);
            current.state = block_row::ImageState::shown;
          }
          layoutDirty_ = true;
          viewport()->update();
        },
        Qt::QueuedConnection);
  });
}

}  // namespace vardle::editor

// ---------------------------------------------------------------------------
// Tables

namespace vardle::editor {

BlockEditorView::TableState& BlockEditorView::tableState(const std::string& tableId) {
  auto& slot = tables_[tableId];
  if (!slot) {
    slot = std::make_unique<TableState>();
    TableState* state = slot.get();
    slot->offset.addListener([this, state, tableId] {
      // Scrolling moves the painted cells; rows rebuild only when the window
      // of built columns changes.
      const auto window =
          table_layout::windowFor(tableWidths(tableId, *state), state->offset.value(), state->viewportWidth);
      if (window != state->window) layoutDirty_ = true;
      updateTops();
      viewport()->update();
    });
  }
  return *slot;
}

// The stored widths are read once per document revision (checking the grid
// walks every cell); dragged widths override them.
std::vector<double> BlockEditorView::tableWidths(const std::string& tableId, const TableState& state) const {
  const EditorDocument& document = controller_.engine().document();
  if (state.widthsRevision != document.revision()) {
    state.storedWidths.clear();
    state.widthsRevision = document.revision();
    const auto grid = document.tableGrid(tableId);
    if (grid && !grid->empty())
      for (const std::string& cell : *grid->front())
        state.storedWidths.push_back(table_layout::storedWidth(document.block(cell).attrsValue()));
  }
  std::vector<double> widths = state.storedWidths;
  for (const auto& [column, width] : state.overrides)
    if (column < widths.size()) widths[column] = width;
  return widths;
}

// Columns holding the selection's ends or the composing text stay built.
std::vector<std::size_t> BlockEditorView::pinnedColumns(const std::string& tableRowId) const {
  std::vector<std::string> live;
  if (const auto selection = viewSelection()) {
    live.push_back(selection->anchor.blockId);
    live.push_back(selection->extent.blockId);
  }
  if (const auto& composing = controller_.composingRegion()) live.push_back(composing->blockId);
  const EditorDocument& document = controller_.engine().document();
  std::vector<std::size_t> pinned;
  for (const std::string& id : live) {
    if (!document.isInTree(id)) continue;
    std::optional<std::string> below;
    for (std::optional<std::string> at = id; at; at = document.parentOf(*at)) {
      if (*at == tableRowId) {
        if (below) pinned.push_back(document.indexOf(*below));
        break;
      }
      below = at;
    }
  }
  return pinned;
}

double BlockEditorView::layoutTableRow(Row& row, const Block& tableRow, double width) {
  const EditorDocument& document = controller_.engine().document();
  TableState& state = tableState(row.tableId);
  state.viewportWidth = width;
  const std::vector<double> widths = tableWidths(row.tableId, state);
  const auto& cells = tableRow.children();
  const auto window = table_layout::windowFor(widths, state.offset.value(), width);
  state.window = window;
  const auto pinned = pinnedColumns(row.id);
  std::map<std::string, std::unique_ptr<RenderBlockText>> keep;
  // Cells still built keep their boxes (registering anew is not free).
  std::map<std::size_t, std::unique_ptr<RegisteredRowBox>> boxes;
  for (Cell& cell : row.cells)
    boxes[cell.column] = std::move(cell.box);
  std::vector<Cell> built;
  double x = 1;
  double height = 0;
  for (std::size_t column = 0; column < cells.size() && column < widths.size(); ++column) {
    const double cellWidth = widths[column];
    if (table_layout::isBuilt(window, column, pinned)) {
      Cell cell;
      cell.column = column;
      cell.x = x;
      cell.width = cellWidth;
      if (auto reused = boxes.find(column);
          reused != boxes.end() && reused->second && reused->second->blockId() == cells[column]) {
        cell.box = std::move(reused->second);
      } else {
        cell.box = std::make_unique<RegisteredRowBox>(cells[column], &registry_);
        cell.box->attach();
      }
      const std::size_t cellDepth = document.depthOf(cells[column]);
      double y = 0;
      const auto blocks = document.subtree(cells[column]);
      for (std::size_t b = 1; b < blocks.size(); ++b) {
        const Block& block = document.block(blocks[b]);
        auto text = row.cellTexts.count(block.id()) ? std::move(row.cellTexts[block.id()]) : nullptr;
        auto properties = propertiesFor(block, document.orderIndexOf(block.id()));
        if (!text) {
          text = std::make_unique<RenderBlockText>(static_cast<BlockTextHost&>(*this), std::move(properties));
          text->attach();
        } else {
          text->update(std::move(properties));
        }
        const double indent =
            static_cast<double>(document.depthOf(block.id()) - cellDepth - 1) * block_row::kIndent;
        const double h = text->layout(0, std::max(10.0, cellWidth - 16 - indent)).height();
        cell.blocks.emplace_back(block.id(), y);
        y += h;
        keep[block.id()] = std::move(text);
      }
      height = std::max(height, y + 4);
      built.push_back(std::move(cell));
    }
    x += cellWidth;
  }
  row.cellTexts = std::move(keep);
  row.cells = std::move(built);
  for (Cell& cell : row.cells)
    cell.box->setSize(QSizeF(cell.width, height));
  return std::max(height, 24.0);
}

void BlockEditorView::paintTableRow(QPainter& painter, Row& row, double y0, const QRectF& visible) {
  const EditorDocument& document = controller_.engine().document();
  const TableState& state = tableState(row.tableId);
  const auto index = rowIndexOf(row.id);
  if (!index) return;
  const QRectF rect(options_.padding.left(), tops_[*index] - y0, row.box->size().width(), row.height);
  const double shift = state.offset.value();
  const QColor border = style::qColor(style_.fields().border);
  const bool first = document.indexOf(row.id) == 0;
  const bool last = document.indexOf(row.id) + 1 == document.siblingsOf(row.id).size();
  painter.save();
  painter.setClipRect(rect.adjusted(0, 0, 0, 1));
  const QColor flash = style::qColor(style_.highlight(Json("yellow")));
  for (const Cell& cell : row.cells) {
    const QRectF cellRect(rect.left() + cell.x - shift, rect.top(), cell.width, rect.height());
    const Block& cellBlock = document.block(document.block(row.id).children()[cell.column]);
    for (const char* key : {"rowBackgroundColor", "colBackgroundColor"}) {
      const Json* value = cellBlock.attrs().find(key);
      if (value != nullptr && value->isString()) {
        painter.fillRect(cellRect, style::qColor(style_.highlight(*value)));
        break;
      }
    }
    // A flashed table shows in all its cells, a flashed block in its own.
    const bool flashing =
        flashBlock_ &&
        (*flashBlock_ == row.tableId || *flashBlock_ == row.id || *flashBlock_ == cellBlock.id() ||
         std::any_of(cell.blocks.begin(), cell.blocks.end(),
                     [&](const auto& block) { return block.first == *flashBlock_; }));
    if (flashing) painter.fillRect(cellRect, flash);
    painter.fillRect(QRectF(cellRect.right() - 1, cellRect.top(), 1, cellRect.height()), border);
    if (cell.column == 0)
      painter.fillRect(QRectF(cellRect.left() - 1, cellRect.top(), 1, cellRect.height()), border);
    for (const auto& [id, y] : cell.blocks)
      if (const auto it = row.cellTexts.find(id); it != row.cellTexts.end() && it->second->hasSize())
        it->second->paint(painter, QPointF(it->second->origin().x(), it->second->origin().y() - y0), visible);
  }
  const double right =
      row.cells.empty() ? rect.left() : rect.left() + row.cells.back().x + row.cells.back().width - shift;
  const double left = row.cells.empty() ? rect.left() : rect.left() + row.cells.front().x - shift - 1;
  if (first) painter.fillRect(QRectF(left, rect.top(), right - left, 1), border);
  painter.fillRect(QRectF(left, rect.bottom() - (last ? 0 : 0.5), right - left, 1), border);
  painter.restore();
}

// A caret in a cell outside the table's visible part scrolls the table
// until the caret shows, 8 px inside its edge.
void BlockEditorView::revealCaretInTable(const std::string& blockId) {
  const auto tableId = controller_.engine().document().tableOf(blockId);
  const auto rect = tableId ? caretRect() : std::nullopt;
  if (!rect) return;
  const double left = options_.padding.left();
  const double right = left + tableState(*tableId).viewportWidth;
  if (rect->left() < left)
    scrollTable(*tableId, rect->left() - left - 8);
  else if (rect->right() > right)
    scrollTable(*tableId, rect->right() - right + 8);
}

QString BlockEditorView::caretCellLabel() const {
  const auto selection = viewSelection();
  if (!selection || !controller_.engine().document().maybeBlock(selection->extent.blockId)) return {};
  const auto position = tableAt(controller_.engine().document(), selection->extent);
  if (!position || !strings_.formatCell) return {};
  QString label = strings_.formatCell(static_cast<std::int64_t>(position->row()) + 1,
                                      static_cast<std::int64_t>(position->column()) + 1);
  if (strings_.formatTable)
    label = strings_.formatTable(static_cast<std::int64_t>(position->rows()),
                                 static_cast<std::int64_t>(position->columns())) +
            QStringLiteral(", ") + label;
  return label;
}

double BlockEditorView::tableOffset(const std::string& tableId) const {
  const auto it = tables_.find(tableId);
  return it == tables_.end() ? 0.0 : it->second->offset.value();
}

void BlockEditorView::scrollTable(const std::string& tableId, double dx) {
  ensureLayout();
  TableState& state = tableState(tableId);
  if (state.viewportWidth <= 0) return;  // before the first layout
  const double content = table_layout::contentWidth(tableWidths(tableId, state));
  const double next = table_layout::scrolled(state.offset.value(), dx, content, state.viewportWidth);
  if (next != state.offset.value()) state.offset.set(next);
}

std::vector<std::size_t> BlockEditorView::builtColumns(const std::string& tableRowId) {
  ensureLayout();
  std::vector<std::size_t> columns;
  if (const auto index = rowIndexOf(tableRowId))
    for (const Cell& cell : rows_[*index]->cells)
      columns.push_back(cell.column);
  return columns;
}

double BlockEditorView::columnWidth(const std::string& tableId, std::size_t column) {
  const auto widths = tableWidths(tableId, tableState(tableId));
  return column < widths.size() ? widths[column] : 0.0;
}

void BlockEditorView::dragColumnWidth(const std::string& tableId, std::size_t column, double dx,
                                      bool commit) {
  TableState& state = tableState(tableId);
  if (!commit) {
    state.overrides[column] = table_layout::clampWidth(columnWidth(tableId, column) + dx);
    layoutDirty_ = true;
    viewport()->update();
    return;
  }
  const auto it = state.overrides.find(column);
  if (it == state.overrides.end()) return;
  const double width = it->second;
  state.overrides.erase(it);
  controller_.run([&](EditorEngine& engine) {
    return setTableColumnWidth(engine, tableId, static_cast<std::int64_t>(column), width);
  });
  layoutDirty_ = true;
  viewport()->update();
}

// The column whose right edge (an 8 px strip, inside the row for the last
// column) lies under a content point.
std::optional<std::pair<std::string, std::size_t>> BlockEditorView::resizeHandleAt(QPointF point) {
  if (rows_.empty()) return std::nullopt;
  const std::size_t index = rowAtY(point.y());
  Row& row = *rows_[index];
  if (row.tableId.empty() || point.y() < tops_[index] || point.y() > tops_[index] + row.height)
    return std::nullopt;
  const double shift = tableOffset(row.tableId);
  for (std::size_t c = 0; c < row.cells.size(); ++c) {
    const Cell& cell = row.cells[c];
    const bool lastColumn =
        cell.column + 1 == controller_.engine().document().block(row.id).children().size();
    const double edge = options_.padding.left() + cell.x + cell.width - shift;
    const double left = edge - (lastColumn ? table_layout::kHandleWidth : table_layout::kHandleWidth / 2);
    if (point.x() >= left && point.x() < left + table_layout::kHandleWidth)
      return std::pair(row.tableId, cell.column);
  }
  return std::nullopt;
}

// Tab and Shift+Tab inside a table: the next or previous cell; Tab in the
// last cell adds a row (none past 100) and enters its first cell.
bool BlockEditorView::tabInTable(bool forward) {
  const auto selection = controller_.engine().selection();
  if (!selection) return false;
  const EditorDocument& document = controller_.engine().document();
  if (!tableAt(document, selection->extent)) return false;
  if (auto target = neighbourCell(document, selection->extent, forward)) {
    select(*target);
    return true;
  }
  if (!forward) return true;
  controller_.run([](EditorEngine& engine) { return insertTableRow(engine); });
  const auto after = controller_.engine().selection();
  if (!after) return true;
  const auto position = tableAt(controller_.engine().document(), after->extent);
  if (!position) return true;
  // The start of the first text block of the caret row's first cell.
  const std::string& cell = position->cellAt(position->row(), 0);
  for (const std::string& id : controller_.engine().document().subtree(cell)) {
    const Block& block = controller_.engine().document().block(id);
    if (id != cell && block.isText() && !block.isProtected()) {
      select(DocSelection::collapsed({id, 0}));
      return true;
    }
  }
  select(DocSelection::collapsed({cell, 0}));
  return true;
}

}  // namespace vardle::editor

// ---------------------------------------------------------------------------
// Controls and the grip

namespace vardle::editor {

// A press on a task mark, a task chip or a language chip; true when one took it.
bool BlockEditorView::pressControl(QMouseEvent* event, QPointF point) {
  if (rows_.empty()) return false;
  const std::size_t index = rowAtY(point.y());
  Row& row = *rows_[index];
  const QPointF local = point - QPointF(options_.padding.left(), tops_[index]);
  for (const block_row::Control& control : row.controls) {
    if (!control.rect.contains(local)) continue;
    // The press may change the rows: it works on copies.
    const std::string id = row.id;
    const block_row::Control pressed = control;
    activateControl(id, pressed, pressed.rect.translated(options_.padding.left(), tops_[index]),
                    event->button() == Qt::RightButton);
    return true;
  }
  return false;
}

// What a press on a row's control does; `anchor` in content coordinates.
void BlockEditorView::activateControl(const std::string& id, const block_row::Control& control, QRectF anchor,
                                      bool secondary) {
  const Block& block = controller_.engine().document().block(id);
  switch (control.kind) {
    case block_row::Control::Kind::taskMark:
      if (secondary) {
        if (delegate_.onTaskField) delegate_.onTaskField(id, TaskField::status, anchor);
      } else {
        toggleTask(id);
      }
      return;
    case block_row::Control::Kind::taskChip:
      if (delegate_.onTaskField) delegate_.onTaskField(id, control.field, anchor);
      return;
    case block_row::Control::Kind::languageChip:
      if (delegate_.chooseCodeLanguage) {
        const auto answer = highlights_->of(block);
        delegate_.chooseCodeLanguage(block, answer.detected ? answer.language : std::nullopt, anchor);
      }
      return;
  }
}

double BlockEditorView::autoScrollSpeed(double y, double height) {
  if (y < kAutoScrollBand) return (kAutoScrollBand - y) / -3.0;
  if (y > height - kAutoScrollBand) return (y - (height - kAutoScrollBand)) / 3.0;
  return 0;
}

std::optional<QRectF> BlockEditorView::gripRect() {
  if (!gripBlock_ || controller_.engine().readOnly()) return std::nullopt;
  const EditorDocument& document = controller_.engine().document();
  if (!document.isInTree(*gripBlock_)) return std::nullopt;
  const auto index = rowIndexOf(*gripBlock_);
  if (!index || !rows_[*index]->box) return std::nullopt;
  const double depth = static_cast<double>(document.depthOf(*gripBlock_));
  const double x = std::max(0.0, options_.padding.left() + depth * block_row::kIndent - 22);
  return QRectF(x, tops_[*index] - scrollY() + 1, block_row::kGripWidth, block_row::kGripHeight);
}

std::optional<QLineF> BlockEditorView::dropLine() {
  if (!draggedBlock_ || !dropTarget_) return std::nullopt;
  const EditorDocument& document = controller_.engine().document();
  if (!document.isInTree(dropTarget_->blockId)) return std::nullopt;
  const auto subtree = document.subtree(dropTarget_->blockId);
  const std::string& edgeBlock = dropTarget_->after ? subtree.back() : subtree.front();
  const auto index = rowIndexOf(edgeBlock);
  if (!index) return std::nullopt;
  double edge = tops_[*index];
  if (dropTarget_->after) {
    // The last row that shows the edge block (a table's last row).
    std::size_t last = *index;
    if (!rows_[last]->tableId.empty())
      while (last + 1 < rows_.size() && rows_[last + 1]->tableId == rows_[*index]->tableId)
        ++last;
    edge = tops_[last] + rows_[last]->height;
  }
  const double y = edge - scrollY();
  const double depth = static_cast<double>(document.depthOf(dropTarget_->blockId));
  return QLineF(options_.padding.left() + depth * block_row::kIndent, y,
                viewport()->width() - options_.padding.right(), y);
}

void BlockEditorView::updateGripHover(QPointF point) {
  if (draggedBlock_ || controller_.engine().readOnly() || rows_.empty()) return;
  const double y = contentY(point);
  const std::size_t index = rowAtY(y);
  std::optional<std::string> hovered;
  if (y >= tops_[index] && y < tops_[index] + rows_[index]->height && rows_[index]->hiddenRun.empty()) {
    const Row& row = *rows_[index];
    hovered = row.tableId.empty() ? row.id : row.tableId;
  }
  if (hovered != gripBlock_) {
    gripBlock_ = hovered;
    viewport()->update();
  }
}

void BlockEditorView::gripDragStart(const std::string& blockId, QPointF point) {
  draggedBlock_ = blockId;
  dragPoint_ = point;
  gripBlock_ = blockId;
  updateDrop();
}

// The block under the drag point, before or after it by the row's halves; a
// table is one target, and below its first row always after it.
void BlockEditorView::updateDrop() {
  if (!draggedBlock_ || !dragPoint_ || rows_.empty()) return;
  ensureLayout();
  const double y = contentY(*dragPoint_);
  const std::size_t index = rowAtY(y);
  const Row& row = *rows_[index];
  if (y < tops_[index] || y >= tops_[index] + row.height) return;  // the last target stays
  if (!row.hiddenRun.empty()) return;                              // a hidden run's row is no target
  const EditorDocument& document = controller_.engine().document();
  const std::string target = row.tableId.empty() ? row.id : row.tableId;
  bool after = y >= tops_[index] + row.height / 2;
  if (!row.tableId.empty() && document.indexOf(row.id) != 0) after = true;
  if (document.isAncestorOrSelf(*draggedBlock_, target))
    dropTarget_.reset();
  else
    dropTarget_ = DropTarget{target, after};
  viewport()->update();
}

void BlockEditorView::gripDragUpdate(QPointF point) {
  dragPoint_ = point;
  updateDrop();
  if (autoScrollTimer_ != 0) timers_.cancel(autoScrollTimer_);
  autoScrollTimer_ = 0;
  autoScrollSpeed_ = autoScrollSpeed(point.y(), viewport()->height());
  if (autoScrollSpeed_ != 0)
    autoScrollTimer_ = timers_.startSingleShot(kAutoScrollTick, [this] { autoScrollTick(); });
}

void BlockEditorView::autoScrollTick() {
  autoScrollTimer_ = 0;
  if (!draggedBlock_ || autoScrollSpeed_ == 0) return;
  QScrollBar* bar = verticalScrollBar();
  const int next = std::clamp(static_cast<int>(std::lround(bar->value() + autoScrollSpeed_)), bar->minimum(),
                              bar->maximum());
  if (next != bar->value()) {
    bar->setValue(next);
    layoutDirty_ = true;
    updateDrop();
  }
  autoScrollTimer_ = timers_.startSingleShot(kAutoScrollTick, [this] { autoScrollTick(); });
}

void BlockEditorView::gripDragEnd() {
  const auto dragged = draggedBlock_;
  const auto target = dropTarget_;
  gripDragCancel();
  if (!dragged || !target) return;
  controller_.run(
      [&](EditorEngine& engine) { return moveBlockTo(engine, *dragged, target->blockId, target->after); });
}

void BlockEditorView::gripDragCancel() {
  if (autoScrollTimer_ != 0) timers_.cancel(autoScrollTimer_);
  autoScrollTimer_ = 0;
  autoScrollSpeed_ = 0;
  draggedBlock_.reset();
  dragPoint_.reset();
  dropTarget_.reset();
  gripBlock_.reset();
  viewport()->update();
}

void BlockEditorView::leaveEvent(QEvent* event) {
  QAbstractScrollArea::leaveEvent(event);
  hoverDecoration(std::nullopt, QCursor::pos());
  if (!draggedBlock_ && gripBlock_) {
    gripBlock_.reset();
    viewport()->update();
  }
}

// A horizontal delta (or Shift with the wheel) over a table scrolls the
// table; the rest scrolls the document.
void BlockEditorView::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->pixelDelta().isNull() ? event->angleDelta() / 4 : event->pixelDelta();
  const bool sideways = delta.x() != 0 || (event->modifiers() & Qt::ShiftModifier);
  if (sideways && !rows_.empty()) {
    const double y = contentY(event->position());
    const std::size_t index = rowAtY(y);
    if (!rows_[index]->tableId.empty()) {
      scrollTable(rows_[index]->tableId, -(delta.x() != 0 ? delta.x() : delta.y()));
      event->accept();
      return;
    }
  }
  if (gripBlock_ && !draggedBlock_) gripBlock_.reset();
  QAbstractScrollArea::wheelEvent(event);
}

}  // namespace vardle::editor

// ---------------------------------------------------------------------------
// Hidden blocks and assistive technology

namespace vardle::editor {

namespace {

constexpr double kHiddenRowInset = 4;  // above and below a hidden run's widget

}  // namespace

std::string BlockEditorView::hiddenRunKey(const std::string& firstBlockId) {
  return std::string(1, '\0') + "hidden-run:" + firstBlockId;
}

void BlockEditorView::setHiddenBlocks(HiddenTest hidden, HiddenRunRow runRow) {
  hiddenTest_ = std::move(hidden);
  hiddenRunRow_ = std::move(runRow);
  ++hiddenEpoch_;
  syncRows();
  layoutDirty_ = true;
  refreshProperties();
  viewport()->update();
}

std::vector<std::string> BlockEditorView::rowKeys() const {
  std::vector<std::string> keys;
  keys.reserve(rows_.size());
  for (const auto& row : rows_)
    keys.push_back(row->id);
  return keys;
}

QWidget* BlockEditorView::hiddenRunWidget(const std::string& key) const {
  const auto index = rowIndexOf(key);
  return index && !rows_[*index]->hiddenRun.empty() ? rows_[*index]->hostWidget.data() : nullptr;
}

// A reused run row whose run changed builds its widget again.
void BlockEditorView::syncHiddenRow(Row& row) {
  if (row.hostWidget && row.widgetRun != row.hiddenRun) dropHiddenRowWidget(row);
}

void BlockEditorView::dropHiddenRowWidget(Row& row) {
  if (row.hostWidget) {
    row.hostWidget->hide();
    row.hostWidget->deleteLater();  // it may be the control being pressed
  }
  row.hostWidget = nullptr;
  row.widgetRun.clear();
}

double BlockEditorView::layoutHiddenRow(Row& row) {
  if (!row.hostWidget && hiddenRunRow_) {
    row.hostWidget = hiddenRunRow_(viewport(), row.hiddenRun);
    row.widgetRun = row.hiddenRun;
  }
  const double content = row.hostWidget ? row.hostWidget->sizeHint().height() : 0.0;
  return content + 2 * kHiddenRowInset;
}

void BlockEditorView::placeHiddenRowWidget(Row& row, double top) {
  if (!row.hostWidget) return;
  const EditorDocument& document = controller_.engine().document();
  const double depth =
      document.maybeBlock(row.hiddenRun.front()) ? document.depthOf(row.hiddenRun.front()) : 0;
  const QSize hint = row.hostWidget->sizeHint();
  const int left = static_cast<int>(options_.padding.left() + depth * block_row::kIndent);
  const int width =
      std::min(hint.width(), std::max(0, viewport()->width() - left - options_.padding.right()));
  row.hostWidget->setGeometry(left, static_cast<int>(std::lround(top + kHiddenRowInset)), width,
                              hint.height());
  row.hostWidget->show();
}

QRectF BlockEditorView::rowRectInViewport(std::size_t index) const {
  return QRectF(options_.padding.left(), tops_[index] - scrollY(), contentWidth(), rows_[index]->height);
}

std::vector<BlockEditorView::AccessibleRow> BlockEditorView::accessibleRows() {
  ensureLayout();
  std::vector<AccessibleRow> built;
  for (const auto& row : rows_)
    if (auto facts = accessibleRow(row->id)) built.push_back(std::move(*facts));
  return built;
}

std::optional<BlockEditorView::AccessibleRow> BlockEditorView::accessibleRow(const std::string& key) {
  const auto index = rowIndexOf(key);
  if (!index || rows_[*index]->id != key) return std::nullopt;
  const Row& row = *rows_[*index];
  if (!row.box && !(!row.hiddenRun.empty() && row.hostWidget)) return std::nullopt;
  AccessibleRow facts;
  facts.key = key;
  facts.rect = rowRectInViewport(*index);
  facts.hiddenRun = row.hiddenRun;
  for (block_row::Control control : row.controls) {
    control.rect.translate(facts.rect.topLeft());
    facts.controls.push_back(std::move(control));
  }
  for (const auto& [id, text] : row.cellTexts)
    if (text->hasSize()) facts.cellTexts.emplace_back(id, text->globalRect().translated(0, -scrollY()));
  return facts;
}

void BlockEditorView::pressRowControl(const std::string& key, const QString& controlKey, bool secondary) {
  const auto facts = accessibleRow(key);
  if (!facts) return;
  for (const block_row::Control& control : facts->controls)
    if (control.key == controlKey) {
      activateControl(key, control, control.rect.translated(0, scrollY()), secondary);
      return;
    }
}

}  // namespace vardle::editor
