#include "vardle_editor_ui/block_editor_view.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <map>

#include "vardle_editor_core/block_commands.h"
#include "vardle_editor_core/errors.h"
#include "vardle_editor_core/fragment.h"
#include "vardle_editor_core/task_commands.h"
#include "vardle_editor_core/text_editing.h"
#include "vardle_editor_core/words.h"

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

struct BlockEditorView::Row {
  std::string id;
  double height = 0;
  bool measured = false;
  std::unique_ptr<RegisteredRowBox> box;
  std::unique_ptr<RenderBlockText> text;
};

namespace {

QString toQString(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

std::u16string toU16(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<std::size_t>(text.size()));
}

}  // namespace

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
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setAutoFillBackground(true);
  setFrameShape(QFrame::NoFrame);
  verticalScrollBar()->setSingleStep(20);
  listener_ = controller_.addListener([this] { onControllerChanged(); });
  engineListener_ = controller_.engine().addListener(
      [this](const TransactionPtr& transaction) { onTransaction(*transaction); });
  controller_.attachView(this, [this](const std::optional<DocSelection>& selection) {
    ownSelection_ = selection;
    refreshProperties();
    viewport()->update();
  });
  syncRows();
}

BlockEditorView::~BlockEditorView() {
  if (blinkTimer_ != 0) timers_.cancel(blinkTimer_);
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

// The row list follows the document order; rows of blocks still there keep
// their measured heights and render objects.
void BlockEditorView::syncRows() {
  const EditorDocument& document = controller_.engine().document();
  const auto& order = document.order();
  if (&order == orderSeen_ && controller_.decorationRevision() == decorationsSeen_ && !rows_.empty()) return;
  orderSeen_ = &order;
  decorationsSeen_ = controller_.decorationRevision();
  std::unordered_map<std::string, std::unique_ptr<Row>> old;
  for (auto& row : rows_)
    old.emplace(row->id, std::move(row));
  rows_.clear();
  rows_.reserve(order.size());
  for (const std::string& id : order) {
    auto it = old.find(id);
    if (it != old.end()) {
      rows_.push_back(std::move(it->second));
      continue;
    }
    auto row = std::make_unique<Row>();
    row->id = id;
    row->height = estimatedHeight(document.block(id));
    rows_.push_back(std::move(row));
  }
  updateTops();
  layoutDirty_ = true;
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
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const QPointF origin(options_.padding.left(), tops_[i]);
    if (rows_[i]->box) rows_[i]->box->setOrigin(origin);
    if (rows_[i]->text) rows_[i]->text->setOrigin(origin);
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
  p.display = spans::blockDisplay(block.runs(), style_.fields().body, style_, {}, nullptr,
                                  controller_.decorationRevision());
  p.registry = const_cast<BlockLayoutRegistry*>(&registry_);
  p.caretVisible = const_cast<CaretBlink*>(&blink_);
  p.selectionColor = QColor(0x33, 0x84, 0xff, 0x55);
  p.caretColor = palette().color(QPalette::Text);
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
  const EditorDocument& document = controller_.engine().document();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    Row& row = *rows_[i];
    if (!row.text) continue;
    if (const Block* block = document.maybeBlock(row.id))
      row.text->update(propertiesFor(*block, static_cast<std::int64_t>(i)));
  }
}

// Lays out the rows meeting the viewport and one viewport height around it,
// drops the render objects of the others and keeps the reading position.
void BlockEditorView::ensureLayout() {
  if (!layoutDirty_) return;
  layoutDirty_ = false;
  const double width = contentWidth();
  if (width != laidWidth_) {
    laidWidth_ = width;
    for (auto& row : rows_)
      row->measured = row->measured && row->text;
  }
  const double margin = std::max(400.0, static_cast<double>(viewport()->height()));
  const double top = scrollY() - margin;
  const double bottom = scrollY() + viewport()->height() + margin;
  layoutRange(top, bottom);
  releaseRowsOutside(margin);
}

void BlockEditorView::layoutRange(double top, double bottom) {
  if (rows_.empty()) return;
  const EditorDocument& document = controller_.engine().document();
  const double width = contentWidth();
  const double readAt = scrollY();
  double shift = 0;  // height change of rows above the reading position
  std::size_t i = rowAtY(std::max(0.0, top));
  double y = tops_[i];
  for (; i < rows_.size() && y < bottom + shift; ++i) {
    Row& row = *rows_[i];
    const Block& block = document.block(row.id);
    if (!row.box) {
      row.box = std::make_unique<RegisteredRowBox>(row.id, &registry_);
      row.box->attach();
    }
    double height = kStopRowHeight;
    if (block.isText()) {
      auto properties = propertiesFor(block, static_cast<std::int64_t>(i));
      if (!row.text) {
        row.text =
            std::make_unique<RenderBlockText>(static_cast<BlockTextHost&>(*this), std::move(properties));
        row.text->attach();
      } else {
        row.text->update(std::move(properties));
      }
      height = row.text->layout(0, width).height();
    }
    row.box->setSize(QSizeF(width, height));
    if (row.height != height && tops_[i] < readAt) shift += height - row.height;
    row.height = height;
    row.measured = true;
    y += height + kRowGap;
  }
  updateTops();
  updateScrollRange();
  if (shift != 0) {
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
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    Row& row = *rows_[i];
    if (!row.box) continue;
    if (tops_[i + 1] >= top && tops_[i] <= bottom + kRowGap) continue;
    const auto selection = viewSelection();
    if (selection && selection->extent.blockId == row.id)
      continue;  // the caret row stays for the input method
    row.text.reset();
    row.box.reset();
  }
}

void BlockEditorView::markNeedsLayout(RenderBlockText&) {
  layoutDirty_ = true;
  viewport()->update();
}

void BlockEditorView::markNeedsPaint(RenderBlockText&) { viewport()->update(); }

// ---------------------------------------------------------------------------
// Painting and geometry

void BlockEditorView::paintEvent(QPaintEvent*) {
  ensureLayout();
  QPainter painter(viewport());
  const double y0 = scrollY();
  const QRectF visible(0, y0, viewport()->width(), viewport()->height());
  for (std::size_t i = rowAtY(y0); i < rows_.size() && tops_[i] < visible.bottom(); ++i) {
    Row& row = *rows_[i];
    if (row.text && row.text->hasSize()) {
      row.text->paint(painter, QPointF(row.text->origin().x(), tops_[i] - y0), visible);
    } else if (row.box && row.box->hasSize()) {
      painter.fillRect(
          QRectF(row.box->origin().x(), tops_[i] - y0 + 4, row.box->size().width(), kStopRowHeight - 8),
          palette().color(QPalette::Midlight));
    }
  }
}

void BlockEditorView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  layoutDirty_ = true;
  ensureLayout();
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
  if (text) return text->caretRect(selection->extent.offset).translated(text->origin());
  if (RegisteredRowBox* row = registry_.row(selection->extent.blockId)) return row->globalRect();
  return std::nullopt;
}

std::optional<std::string> BlockEditorView::firstVisibleBlockId() {
  ensureLayout();
  if (rows_.empty()) return std::nullopt;
  const double y0 = scrollY();
  std::size_t i = rowAtY(y0);
  if (tops_[i] + rows_[i]->height <= y0 && i + 1 < rows_.size()) ++i;
  return rows_[i]->id;
}

void BlockEditorView::scrollToBlock(const std::string& blockId) {
  syncRows();
  const auto it =
      std::find_if(rows_.begin(), rows_.end(), [&](const auto& row) { return row->id == blockId; });
  if (it == rows_.end()) return;
  // Estimated heights above the target may change when laid out: lay out at
  // the estimate, then jump again to the measured top.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const auto index = static_cast<std::size_t>(it - rows_.begin());
    const int target = static_cast<int>(std::lround(tops_[index]));
    verticalScrollBar()->setValue(target);
    layoutDirty_ = true;
    ensureLayout();
    if (std::lround(tops_[index]) == verticalScrollBar()->value() ||
        verticalScrollBar()->value() == verticalScrollBar()->maximum())
      break;
  }
  viewport()->update();
}

void BlockEditorView::revealBlock(const std::string& blockId) {
  if (!controller_.engine().document().isInTree(blockId)) return;
  select(DocSelection::collapsed({blockId, 0}));
  scrollToBlock(blockId);
}

// The smallest scroll that shows the caret with 6 px around it.
void BlockEditorView::revealCaret() {
  const auto selection = viewSelection();
  if (!selection) return;
  if (!registry_[selection->extent.blockId] && !registry_.row(selection->extent.blockId)) {
    scrollToBlock(selection->extent.blockId);
  }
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
  return CaretNavigator(controller_.engine().document(), registry_);
}

void BlockEditorView::onControllerChanged() {
  syncRows();
  refreshProperties();
  layoutDirty_ = true;
  if (!inVerticalMove_) goalX_.reset();
  restartBlink();
  if (hasFocus() && isActiveView()) {
    ensureLayout();
    revealCaret();
  }
  if (!applyingInput_ && hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
  if (QAccessible::isActive() && hasFocus()) {
    if (const auto selection = viewSelection()) {
      QAccessibleTextCursorEvent cursor(this, static_cast<int>(selection->extent.offset));
      QAccessible::updateAccessibility(&cursor);
    }
  }
  viewport()->update();
}

// While another view edits, the own selection follows the edits: both ends
// mapped through the operations and resolved onto caret stops; an end whose
// block is gone takes the other end, and both gone drop the selection.
void BlockEditorView::onTransaction(const Transaction& transaction) {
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

void BlockEditorView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  controller_.activateView(this, ownSelection_);
  ownSelection_.reset();
  if (!controller_.engine().selection())
    if (const auto start = navigator().documentBoundary(false)) select(DocSelection::collapsed(*start));
  refreshProperties();
  restartBlink();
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
  if (!goalX_) goalX_ = nav.caretX(selection->extent, false);
  const auto goal = goalX_;
  const auto [target, upstream] = nav.verticalWithSide(selection->extent, forward, goal, false);
  (void)upstream;
  select(DocSelection{extend ? selection->anchor : target, target}, true);
  goalX_ = goal;
}

// Scrolls one viewport and puts the caret at the point of the text that is
// where the caret was on screen.
void BlockEditorView::moveByPage(bool forward, bool extend) {
  const auto selection = controller_.engine().selection();
  const auto caret = caretRect();
  if (!selection || !caret) return;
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
  try {
    controller_.run([redo](EditorEngine& engine) { return redo ? engine.redo() : engine.undo(); });
  } catch (const StaleUndoError&) {
    // The engine dropped the stale step; the next undo goes further back.
  }
}

namespace {

using Command = std::function<TransactionPtr(EditorEngine&)>;

Command mark(std::string name, Json value = Json(true)) {
  return [name = std::move(name), value = std::move(value)](EditorEngine& engine) {
    return toggleMark(engine, name, value);
  };
}

Command blockType(std::string type, std::optional<std::int64_t> level = std::nullopt) {
  return [type = std::move(type), level](EditorEngine& engine) { return setBlockType(engine, type, level); };
}

TransactionPtr toggleSelectedTasks(EditorEngine& engine) {
  TransactionPtr last;
  for (const std::string& id : selectedTaskIds(engine))
    if (auto transaction = toggleTaskDone(engine, id)) last = std::move(transaction);
  return last;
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
      {QKeyCombination(ctrl, Qt::Key_Return), toggleSelectedTasks},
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
  for (const auto& [combination, command] : defaultShortcuts()) {
    if (combination != pressed) continue;
    const bool composing = controller_.composingRegion().has_value();
    if (composing && (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)) return false;
    if (!controller_.engine().selection()) return false;
    try {
      controller_.run([&command](EditorEngine& engine) { return command(engine); });
    } catch (const Error&) {
      // A command that finds nothing it may change refuses; the key does nothing.
    }
    return true;
  }
  return false;
}

bool BlockEditorView::runShortcut(QKeyEvent* event) {
  if (event->matches(QKeySequence::Undo))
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
// deleted as it is).
void BlockEditorView::deleteTo(const std::function<DocPosition(const DocPosition&)>& step) {
  const auto selection = controller_.engine().selection();
  if (!selection) return;
  if (!selection->isCollapsed()) {
    controller_.run([](EditorEngine& engine) { return deleteBackward(engine); });
    return;
  }
  const DocSelection range{selection->extent, step(selection->extent)};
  if (range.isCollapsed()) return;
  controller_.run([&range](EditorEngine& engine) { return replaceText(engine, range, u""); });
}

bool BlockEditorView::runEditKey(QKeyEvent* event) {
  const bool control = event->modifiers() & Qt::ControlModifier;
  if (control && (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)) {
    const bool forward = event->key() == Qt::Key_Delete;
    const CaretNavigator nav = navigator();
    deleteTo([&](const DocPosition& p) { return nav.byWord(p, forward); });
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
      if (event->modifiers() & Qt::ShiftModifier)
        controller_.run([](EditorEngine& engine) { return insertText(engine, u"\n"); });
      else
        controller_.run([](EditorEngine& engine) { return splitBlock(engine); });
      return true;
    default:
      break;
  }
  const QString text = event->text();
  if (text.isEmpty() || (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) return false;
  if (!text.at(0).isPrint() && text != QStringLiteral("\t")) return false;
  const std::u16string typed = toU16(text);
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
      moveCaret(
          [&](const DocPosition& p) {
            return control ? nav.byWord(p, forward) : nav.byCharacter(p, forward);
          },
          extend, forward, !control);
      return true;
    }
    case Qt::Key_Up:
    case Qt::Key_Down:
      if (control) return false;
      moveVertically(event->key() == Qt::Key_Down, extend);
      return true;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      moveByPage(event->key() == Qt::Key_PageDown, extend);
      return true;
    case Qt::Key_Home:
    case Qt::Key_End: {
      const bool forward = event->key() == Qt::Key_End;
      ensureLayout();
      moveCaret(
          [&](const DocPosition& p) {
            if (control) return nav.documentBoundary(forward).value_or(p);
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
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab || key->matches(QKeySequence::Undo) ||
        key->matches(QKeySequence::Redo) || key->matches(QKeySequence::SelectAll) ||
        key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut) ||
        key->matches(QKeySequence::Paste)) {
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
  const auto selection = viewSelection();
  if (!selection || selection->isCollapsed()) return;
  Fragment fragment = copyFragment(controller_.engine().document(), *selection);
  copiedText_ = toQString(fragment.plainText());
  controller_.setClipboard(std::move(fragment));
  QGuiApplication::clipboard()->setText(copiedText_);
}

void BlockEditorView::cut() {
  const auto selection = controller_.engine().selection();
  if (!selection || selection->isCollapsed() || controller_.engine().readOnly()) return;
  copy();
  controller_.run([](EditorEngine& engine) { return deleteBackward(engine); });
}

void BlockEditorView::paste() {
  if (!controller_.engine().selection()) return;
  const QString text = QGuiApplication::clipboard()->text();
  const auto& internal = controller_.clipboard();
  if (internal && !copiedText_.isNull() && text == copiedText_) {
    const Fragment fragment = *internal;
    controller_.run([&fragment](EditorEngine& engine) { return insertFragment(engine, fragment); });
    return;
  }
  if (text.isEmpty()) return;
  const std::u16string plain = toU16(text);
  controller_.run([&plain](EditorEngine& engine) { return insertText(engine, plain); });
}

// ---------------------------------------------------------------------------
// Pointer

std::optional<DocPosition> BlockEditorView::positionAt(QPointF viewportPoint) {
  ensureLayout();
  return navigator().positionAt(viewportPoint + QPointF(0, scrollY()));
}

// The selection from anchor to focus widened to the click's granularity.
DocSelection BlockEditorView::expandTo(const DocPosition& anchor, const DocPosition& focus) const {
  if (granularity_ == Granularity::character) return DocSelection{anchor, focus};
  const EditorDocument& document = controller_.engine().document();
  const bool backward = comparePositions(document, focus, anchor) < 0;
  auto span = [&](const DocPosition& p) -> std::pair<DocPosition, DocPosition> {
    const Block& block = document.block(p.blockId);
    if (granularity_ == Granularity::block) return {{p.blockId, 0}, {p.blockId, block.length()}};
    const auto [start, end] = wordAt(block.runs(), p.offset);
    return {{p.blockId, start}, {p.blockId, end}};
  };
  const auto a = span(anchor);
  const auto f = span(focus);
  return backward ? DocSelection{a.second, f.first} : DocSelection{a.first, f.second};
}

void BlockEditorView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  const QPointF point = event->position();
  const qint64 time = static_cast<qint64>(event->timestamp());
  const bool near = QLineF(point, lastClickPoint_).length() < kMultiClickDistance;
  clickCount_ = (clickCount_ > 0 && time - lastClickTime_ < kMultiClickMs && near) ? clickCount_ % 3 + 1 : 1;
  lastClickTime_ = time;
  lastClickPoint_ = point;
  const auto position = positionAt(point);
  if (!position) return;
  granularity_ = clickCount_ == 1   ? Granularity::character
                 : clickCount_ == 2 ? Granularity::word
                                    : Granularity::block;
  const auto current = viewSelection();
  if ((event->modifiers() & Qt::ShiftModifier) && current && clickCount_ == 1) {
    dragAnchor_ = current->anchor;
    select(DocSelection{current->anchor, *position});
    return;
  }
  dragAnchor_ = *position;
  select(expandTo(*position, *position));
}

void BlockEditorView::contextMenuEvent(QContextMenuEvent* event) {
  if (event->reason() == QContextMenuEvent::Mouse) {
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
  if (!dragAnchor_ || !(event->buttons() & Qt::LeftButton)) return;
  if (const auto position = positionAt(event->position())) select(expandTo(*dragAnchor_, *position));
}

void BlockEditorView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragAnchor_.reset();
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
  const std::u16string commit = toU16(event.commitString());
  const std::u16string preedit = toU16(event.preeditString());
  const std::u16string text = commit + preedit;
  const auto [start, end] = orderedRange(document, target);
  if (text.empty() && start == end) {
    controller_.setComposing(std::nullopt, std::nullopt);
    return;
  }
  applyingInput_ = true;
  try {
    controller_.run([&](EditorEngine& engine) {
      // The commit that ends a composition joins its undo step; the
      // next composition starts a step of its own.
      auto transaction =
          replaceText(engine, DocSelection{start, end}, text, wasComposing || !preedit.empty());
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
  } catch (...) {
    applyingInput_ = false;
    throw;
  }
  applyingInput_ = false;
  QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
}

void BlockEditorView::inputMethodEvent(QInputMethodEvent* event) {
  applyImeEdit(*event);
  event->accept();
}

QVariant BlockEditorView::inputMethodQuery(Qt::InputMethodQuery query) const {
  auto* self = const_cast<BlockEditorView*>(this);
  const auto selection = viewSelection();
  const EditorDocument& document = controller_.engine().document();
  const Block* block = selection ? document.maybeBlock(selection->extent.blockId) : nullptr;
  // The window of the caret block's text the input method sees.
  std::int64_t windowStart = 0;
  std::u16string_view text;
  if (block) {
    text = block->text();
    const std::int64_t length = static_cast<std::int64_t>(text.size());
    windowStart = std::clamp<std::int64_t>(selection->extent.offset - kImeWindow / 2, 0,
                                           std::max<std::int64_t>(0, length - kImeWindow));
    text = text.substr(static_cast<std::size_t>(windowStart), kImeWindow);
  }
  auto local = [&](const DocPosition& p) -> qint64 {
    if (p.blockId != selection->extent.blockId)
      return p.offset < selection->extent.offset ? 0 : qint64(text.size());
    return std::clamp<qint64>(p.offset - windowStart, 0, static_cast<qint64>(text.size()));
  };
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
      return toQString(text);
    case Qt::ImCursorPosition:
      return block ? QVariant(local(selection->extent)) : QVariant(0);
    case Qt::ImAnchorPosition:
      return block ? QVariant(local(selection->anchor)) : QVariant(0);
    case Qt::ImCurrentSelection: {
      if (!block || selection->isCollapsed()) return QString();
      const auto a = local(selection->anchor);
      const auto f = local(selection->extent);
      return toQString(
          text.substr(static_cast<std::size_t>(std::min(a, f)), static_cast<std::size_t>(std::abs(f - a))));
    }
    case Qt::ImFont:
      return font();
    default:
      return QAbstractScrollArea::inputMethodQuery(query);
  }
}

}  // namespace vardle::editor
