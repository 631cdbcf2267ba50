/*
 * Lays out, paints and hit-tests the text of editor blocks, and tracks where those blocks sit on
 * screen. Boxes and block texts enter themselves in a BlockLayoutRegistry on attach and leave on
 * detach; the registry then answers which row, text or control is at a global point.
 * RenderBlockText has two layout engines: a SegmentedParagraph for long texts at a finite width,
 * and a lazily built TextPainter for everything else. Callers work in model offsets, which are
 * mapped to display offsets on the way in and back on the way out. Painting and queries first lay
 * the text out again at the last constraints, so they may follow an update or a dry layout.
 */
#include "vardle_editor_ui/block_text.h"

#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <limits>

namespace vardle::editor {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Distance of a coordinate from a span: 0 inside it.
double distanceOutside(double at, double low, double high) {
  if (at < low) return low - at;
  if (at > high) return at - high;
  return 0;
}

}  // namespace

// ---- boxes ----

bool LayoutBox::containsLocal(QPointF local) const noexcept {
  // Left and top edges count as inside, right and bottom do not, so two boxes sharing an edge
  // never both claim a point on it. A box without a size contains nothing.
  if (!size_) return false;
  return local.x() >= 0 && local.x() < size_->width() && local.y() >= 0 && local.y() < size_->height();
}

RegisteredRowBox::RegisteredRowBox(std::string blockId, BlockLayoutRegistry* registry)
    : blockId_(std::move(blockId)), registry_(registry) {}

RegisteredRowBox::~RegisteredRowBox() { detach(); }

void RegisteredRowBox::attach() {
  attached_ = true;
  if (registry_ != nullptr) registry_->registerRow(blockId_, this);
}

// Clearing attached_ makes a second call harmless, which the destructor relies on when the box was
// already detached.
void RegisteredRowBox::detach() {
  if (attached_ && registry_ != nullptr) registry_->unregisterRow(blockId_, this);
  attached_ = false;
}

void RegisteredRowBox::update(std::string blockId, BlockLayoutRegistry* registry) {
  if (blockId == blockId_ && registry == registry_) return;
  // The entry has to be removed while blockId_ and registry_ still hold the old values, then added
  // again under the new ones. A box that was not attached only takes over the values.
  const bool wasAttached = attached_;
  if (wasAttached) detach();
  blockId_ = std::move(blockId);
  registry_ = registry;
  if (wasAttached) attach();
}

EditorControlBox::EditorControlBox(BlockLayoutRegistry* registry) : registry_(registry) {}

EditorControlBox::~EditorControlBox() { detach(); }

void EditorControlBox::attach() {
  attached_ = true;
  if (registry_ != nullptr) registry_->addControl(this);
}

void EditorControlBox::detach() {
  if (attached_ && registry_ != nullptr) registry_->removeControl(this);
  attached_ = false;
}

// ---- BlockLayoutRegistry ----

template <typename T>
T* BlockLayoutRegistry::Ordered<T>::find(std::string_view id) const {
  for (const auto& [key, value] : entries)
    if (key == id) return value;
  return nullptr;
}

template <typename T>
void BlockLayoutRegistry::Ordered<T>::set(const std::string& id, T* value) {
  for (auto& entry : entries) {
    if (entry.first == id) {
      entry.second = value;  // keeps its place, as a map would
      return;
    }
  }
  entries.emplace_back(id, value);
}

// Both id and pointer must match. If a new object has already taken over the id, the late detach
// of the old one leaves the new entry in place.
template <typename T>
void BlockLayoutRegistry::Ordered<T>::remove(const std::string& id, const T* value) {
  std::erase_if(entries, [&](const auto& entry) { return entry.first == id && entry.second == value; });
}

BlockLayoutRegistry::~BlockLayoutRegistry() { dispose(); }

// A registered text may not have been laid out yet, so callers get null until it is both attached
// and sized.
RenderBlockText* BlockLayoutRegistry::operator[](std::string_view blockId) const {
  RenderBlockText* text = texts_.find(blockId);
  return text != nullptr && text->isAttached() && text->hasSize() ? text : nullptr;
}

RegisteredRowBox* BlockLayoutRegistry::row(std::string_view blockId) const {
  RegisteredRowBox* box = rows_.find(blockId);
  return box != nullptr && box->isAttached() && box->hasSize() ? box : nullptr;
}

std::vector<std::pair<std::string, RegisteredRowBox*>> BlockLayoutRegistry::rows() const {
  std::vector<std::pair<std::string, RegisteredRowBox*>> out;
  for (const auto& [id, box] : rows_.entries)
    if (box->isAttached() && box->hasSize()) out.emplace_back(id, box);
  return out;
}

// Rows can nest, so several may contain the point; the one with the smallest area wins, which is
// the innermost. With equal areas the row registered first is kept, because the comparison is
// strict.
std::optional<std::string> BlockLayoutRegistry::rowAt(QPointF global) const {
  std::optional<std::string> best;
  double bestArea = kInfinity;
  for (const auto& [id, box] : rows_.entries) {
    if (!box->isAttached() || !box->hasSize() || !box->containsLocal(box->toLocal(global))) continue;
    const double area = box->size().width() * box->size().height();
    if (area < bestArea) {
      bestArea = area;
      best = id;
    }
  }
  return best;
}

// Texts rejected by accept, detached or not yet sized are passed over; the result is empty if none
// remain.
std::optional<BlockLayoutRegistry::Nearest> BlockLayoutRegistry::nearest(
    QPointF global, const std::function<bool(const std::string&)>& accept) const {
  std::optional<Nearest> best;
  double bestScore = kInfinity;
  for (const auto& [id, text] : texts_.entries) {
    if (!text->isAttached() || !text->hasSize() || !accept(id)) continue;
    const QRectF box = text->globalRect();
    // Vertical distance outweighs horizontal distance. A text 2 px above the point scores 200000,
    // while one on the same height but 50 px to the side scores 50 and wins.
    const double score = distanceOutside(global.y(), box.top(), box.bottom()) * 100000.0 +
                         distanceOutside(global.x(), box.left(), box.right());
    if (score < bestScore) {
      bestScore = score;
      best = Nearest{id, text};
      // Zero means the point lies within the box or on its edge, and no later text can score
      // lower.
      if (score == 0) break;
    }
  }
  return best;
}

bool BlockLayoutRegistry::isOnControl(QPointF global) const {
  return std::any_of(controls_.begin(), controls_.end(), [&](const EditorControlBox* control) {
    return control->isAttached() && control->containsLocal(control->toLocal(global));
  });
}

void BlockLayoutRegistry::dispose() { parked_.clear(); }

void BlockLayoutRegistry::addControl(EditorControlBox* control) {
  if (std::find(controls_.begin(), controls_.end(), control) == controls_.end()) controls_.push_back(control);
}

void BlockLayoutRegistry::removeControl(const EditorControlBox* control) { std::erase(controls_, control); }

// Keeps a laid-out paragraph for a text that is going away, so that a later RenderBlockText for
// the same id can take it up. An id is parked at most once, and a new entry goes to the back, so
// the loop below evicts the longest parked first.
void BlockLayoutRegistry::park(const std::string& id, std::unique_ptr<SegmentedParagraph> paragraph) {
  std::erase_if(parked_, [&](const auto& entry) { return entry.first == id; });
  parked_.emplace_back(id, std::move(paragraph));
  while (parked_.size() > kParkedCapacity)
    parked_.erase(parked_.begin());
}

// Hands ownership back to the caller and drops the entry, so a parked paragraph is never shared by
// two texts.
std::unique_ptr<SegmentedParagraph> BlockLayoutRegistry::unpark(const std::string& id) {
  for (auto it = parked_.begin(); it != parked_.end(); ++it) {
    if (it->first != id) continue;
    auto paragraph = std::move(it->second);
    parked_.erase(it);
    return paragraph;
  }
  return nullptr;
}

// ---- RenderBlockText ----

RenderBlockText::RenderBlockText(BlockTextHost& host, BlockTextProperties properties)
    : host_(host),
      props_(std::move(properties)),
      window_(-kInfinity, kInfinity),
      visibleRange_(-kInfinity, kInfinity) {
  if (props_.placeholder)
    placeholder_ = std::make_unique<TextPainter>(props_.placeholder, props_.textDirection, props_.textScaler);
  syncSegments();
}

// Unregisters and cancels the timer first, since its callback captures this object; then the
// segments move to the registry instead of being destroyed.
RenderBlockText::~RenderBlockText() {
  detach();
  if (segments_ && props_.registry != nullptr) props_.registry->park(props_.blockId, std::move(segments_));
}

// Takes over new properties and asks the host for the least work that suffices: a layout if sizes
// may change, otherwise a repaint, otherwise nothing. All comparisons with the old properties must
// come before props_ is overwritten.
void RenderBlockText::update(BlockTextProperties next) {
  bool layoutChanged = false;
  bool paintChanged = false;

  if (next.blockId != props_.blockId || next.registry != props_.registry) {
    if (attached_ && props_.registry != nullptr) props_.registry->unregisterText(props_.blockId, this);
    if (attached_ && next.registry != nullptr) next.registry->registerText(next.blockId, this);
  }
  const bool scriptChanged =
      next.textDirection != props_.textDirection || next.textScaler != props_.textScaler;
  // Kept past the assignment to props_, because the old text is compared with the new one further
  // down.
  const BlockDisplayPtr oldDisplay = props_.display;
  const bool blinkChanged = next.caretVisible != props_.caretVisible;
  const bool caretChanged = next.caretOffset != props_.caretOffset;
  // The listener has to be removed from the old caretVisible, which unlistenBlink reads from
  // props_, so this cannot wait until after the assignment.
  if (blinkChanged) unlistenBlink();
  paintChanged =
      next.selectionColor != props_.selectionColor || next.caretColor != props_.caretColor ||
      next.selection != props_.selection || next.selectionIncludesBreak != props_.selectionIncludesBreak ||
      caretChanged || next.caretUpstream != props_.caretUpstream || next.composing != props_.composing ||
      next.highlights != props_.highlights || next.currentHighlight != props_.currentHighlight ||
      next.highlightColor != props_.highlightColor ||
      next.currentHighlightColor != props_.currentHighlightColor || next.display->map != oldDisplay->map;
  const bool placeholderChanged = next.placeholder != props_.placeholder;
  props_ = std::move(next);

  // Direction and scaler are fixed when a painter or paragraph is constructed, so both are
  // discarded and built anew rather than given new text.
  if (scriptChanged) {
    painter_.reset();
    resetSegments();
    layoutChanged = true;
  } else if (props_.display->text != oldDisplay->text) {
    const SpanChange change =
        compareSpans(oldDisplay->text, props_.display->text, oldDisplay->plain, props_.display->plain);
    // Needed even when only colours or similar differ, since painter and segments hold the spans
    // themselves. Without a layout request, the next paint lays them out through syncLayout.
    setText();
    if (change == SpanChange::layout) layoutChanged = true;
    if (change == SpanChange::paint) paintChanged = true;
  }
  if (placeholderChanged || scriptChanged) {
    placeholder_.reset();
    if (props_.placeholder)
      placeholder_ =
          std::make_unique<TextPainter>(props_.placeholder, props_.textDirection, props_.textScaler);
    paintChanged = true;
  }
  if (blinkChanged || caretChanged) syncBlink();
  if (layoutChanged)
    host_.markNeedsLayout(*this);
  else if (paintChanged)
    host_.markNeedsPaint(*this);
}

void RenderBlockText::setText() {
  painter_.reset();
  syncSegments();
}

// Decides which engine the text uses. Below kSegmentedLength the segments are dropped and the
// painter takes over; from that length on, a paragraph is reused, unparked or created, in that
// order, and then given the current text.
void RenderBlockText::syncSegments() {
  if (textLength() < kSegmentedLength) {
    segments_.reset();
    return;
  }
  if (!segments_) {
    if (props_.registry != nullptr) {
      segments_ = props_.registry->unpark(props_.blockId);
      // A parked paragraph may date from before a change of direction or scaler, and is of no use
      // then. Its text may be outdated too, but setText below replaces that.
      if (segments_ &&
          (segments_->direction() != props_.textDirection || segments_->textScaler() != props_.textScaler))
        segments_.reset();
    }
    if (!segments_) segments_ = std::make_unique<SegmentedParagraph>(props_.textDirection, props_.textScaler);
  }
  segments_->setText(props_.display->text, props_.display->plain);
}

void RenderBlockText::resetSegments() {
  segments_.reset();
  syncSegments();
}

void RenderBlockText::attach() {
  attached_ = true;
  if (props_.registry != nullptr) props_.registry->registerText(props_.blockId, this);
  syncBlink();
}

// Does nothing unless attached, so the destructor may call it again. The healing timer is
// cancelled here because its callback would otherwise outlive the object.
void RenderBlockText::detach() {
  if (!attached_) return;
  if (props_.registry != nullptr) props_.registry->unregisterText(props_.blockId, this);
  attached_ = false;
  unlistenBlink();
  if (healTimer_ != 0) host_.timers().cancel(healTimer_);
  healTimer_ = 0;
}

// ---- layout ----

TextPainter& RenderBlockText::painter() const {
  // Built on first use: a long text laid out in segments needs it only for
  // intrinsic widths and unbounded layouts.
  if (!painter_)
    painter_ = std::make_unique<TextPainter>(props_.display->text, props_.display->plain,
                                             props_.textDirection, props_.textScaler);
  return *painter_;
}

// Segments need a finite width; an unbounded layout goes to the painter. textHeight makes the same
// choice, so it must be asked with the width that was last laid out here.
void RenderBlockText::layoutText(double width) {
  if (segments_ && std::isfinite(width))
    segments_->layout(width);
  else
    painter().layout(width);
}

double RenderBlockText::textHeight(double width) const {
  return segments_ && std::isfinite(width) ? segments_->height() : painter().height();
}

// With a finite maximum the box fills it, whatever the text's own width: 0 to 600 gives 600.
// Unbounded, it takes the painter's natural width, raised to minWidth if needed. The inner max
// keeps the bounds of clamp in order when maxWidth is below minWidth.
QSizeF RenderBlockText::sizeFor(double minWidth, double maxWidth) const {
  const double width = std::isfinite(maxWidth) ? maxWidth : painter().width();
  return {std::clamp(width, minWidth, std::max(minWidth, maxWidth)), textHeight(maxWidth)};
}

QSizeF RenderBlockText::layout(double minWidth, double maxWidth) {
  // Stored first, as healSegments and later syncLayout calls read the width from here.
  constraints_ = {minWidth, maxWidth};
  layoutText(maxWidth);
  // Runs before the size is taken, because healing may change the height of the segments.
  healSegments();
  setSize(sizeFor(minWidth, maxWidth));
  return size();
}

// Measures without storing size or constraints. The text is left laid out at the trial width,
// which syncLayout undoes before the next paint or query.
QSizeF RenderBlockText::dryLayout(double minWidth, double maxWidth) {
  layoutText(maxWidth);
  return sizeFor(minWidth, maxWidth);
}

double RenderBlockText::minIntrinsicWidth() { return painter().minIntrinsicWidth(); }

double RenderBlockText::maxIntrinsicWidth() { return painter().maxIntrinsicWidth(); }

// Returns the segments only if the last real layout used them; on null, callers fall back to the
// painter. The pointer is borrowed and must not be kept across a text change.
SegmentedParagraph* RenderBlockText::laidSegments() const {
  if (!segments_ || !hasSize() || !constraints_ || !std::isfinite(constraints_->second)) return nullptr;
  return segments_.get();
}

void RenderBlockText::syncLayout() {
  if (constraints_) layoutText(constraints_->second);
}

// Healing is spread over time. The first layout that finds segments in need only starts a timer
// with kFirstHeal; when it fires, a new layout is requested with healDue_ set, that layout heals,
// and if work remains the next round follows after kNextHeal. A layout in between restarts the
// wait.
void RenderBlockText::healSegments() {
  // Read and cleared at once, so one timer pays for one heal, even if the checks below return
  // early.
  const bool due = healDue_;
  healDue_ = false;
  if (!segments_ || !constraints_ || !std::isfinite(constraints_->second)) return;
  if (due && segments_->needsHealing()) segments_->heal();
  if (healTimer_ != 0) host_.timers().cancel(healTimer_);
  healTimer_ = 0;
  if (!segments_->needsHealing()) return;
  healTimer_ = host_.timers().startSingleShot(due ? kNextHeal : kFirstHeal, [this] {
    healTimer_ = 0;
    if (!attached_) return;
    // The callback does not heal by itself, since the height may change and the host has to lay
    // out the surroundings as well.
    healDue_ = true;
    host_.markNeedsLayout(*this);
  });
}

// ---- blink ----

void RenderBlockText::syncBlink() {
  // Brings the listener in line with the properties: one while attached with a caret and a blink
  // source, none otherwise. Calling it repeatedly adds no second listener.
  const bool listen = attached_ && props_.caretOffset.has_value() && props_.caretVisible != nullptr;
  if (listen && !blinkListener_) {
    blinkListener_ = props_.caretVisible->addListener([this] {
      if (props_.caretOffset) host_.markNeedsPaint(*this);
    });
  } else if (!listen) {
    unlistenBlink();
  }
}

void RenderBlockText::unlistenBlink() {
  if (blinkListener_ && props_.caretVisible != nullptr) props_.caretVisible->removeListener(*blinkListener_);
  blinkListener_.reset();
}

// ---- offsets ----

int RenderBlockText::toDisplay(std::int64_t model) const {
  // A model offset outside the text is clamped to 0 or the text length, so stale selections and
  // highlights still give valid positions.
  return static_cast<int>(std::clamp<std::int64_t>(props_.display->map->toDisplay(model), 0, textLength()));
}

std::int64_t RenderBlockText::toModel(int display) const { return props_.display->map->toModel(display); }

// ---- paint ----

bool RenderBlockText::windowCovers(const QRectF& visible) const {
  const double top = visible.top() - origin().y();
  const double bottom = visible.bottom() - origin().y();
  return window_.first <= top && bottom <= window_.second;
}

// Like boxesFor, but limited to the window when segments are in use, so a selection over a long
// text yields boxes only near the visible part. It relies on window_ being set, which paint does
// before its first call.
std::vector<QRectF> RenderBlockText::shownBoxes(const TextRange& range) {
  if (SegmentedParagraph* segments = laidSegments())
    return segments->getBoxesForSelection(toDisplay(range.start), toDisplay(range.end), window_.first,
                                          window_.second);
  return boxesFor(range.start, range.end);
}

// Draws from back to front: highlights, placeholder, selection, text, composing underline, caret.
// Fills that came after the text would cover it.
void RenderBlockText::paint(QPainter& painter, QPointF offset, std::optional<QRectF> visible) {
  syncLayout();
  // The window: the visible part and one visible height (at least 400 px)
  // beyond each side.
  if (laidSegments() != nullptr && visible) {
    const double top = visible->top() - origin().y();
    const double bottom = visible->bottom() - origin().y();
    // With 1000 to 1600 visible, the margin is 600 and the window runs from 400 to 2200. While
    // windowCovers holds, scrolling stays within what has been painted.
    const double margin = std::max(bottom - top, kMinimumMargin);
    visibleRange_ = {top, bottom};
    window_ = {top - margin, bottom + margin};
  } else {
    // Without segments or a visible area everything is painted, and infinite bounds make
    // windowCovers true for any area.
    visibleRange_ = window_ = {-kInfinity, kInfinity};
  }

  auto fill = [&](const std::vector<QRectF>& boxes, const QColor& color) {
    for (const QRectF& box : boxes)
      painter.fillRect(box.translated(offset), color);
  };
  for (const TextRange& range : props_.highlights) {
    if (range.start == range.end) continue;
    const QColor& color =
        props_.currentHighlight == range ? props_.currentHighlightColor : props_.highlightColor;
    fill(shownBoxes(range), color);
  }
  if (placeholder_ && textLength() == 0) {
    placeholder_->layout(constraints_ ? constraints_->second : kUnbounded);
    placeholder_->paint(painter, offset);
  }
  if (props_.selection && props_.selection->start >= 0 && props_.selection->end >= 0) {
    if (props_.selection->start != props_.selection->end)
      fill(shownBoxes(*props_.selection), props_.selectionColor);
    // A selected line break has no glyph, so a strip of kBreakMarkWidth after the last character
    // stands for it. It is drawn even if the selection in this block is empty, as on a blank line.
    if (props_.selectionIncludesBreak) {
      const QRectF end = caretRect(toModel(textLength()));
      painter.fillRect(QRectF(end.left(), end.top(), kBreakMarkWidth, end.height()).translated(offset),
                       props_.selectionColor);
    }
  }
  if (SegmentedParagraph* segments = laidSegments())
    segments->paint(painter, offset, window_.first, window_.second);
  else
    this->painter().paint(painter, offset);
  if (props_.composing && props_.composing->start >= 0 && props_.composing->end >= 0 &&
      props_.composing->start != props_.composing->end) {
    // Save and restore keep the pen from leaking into later drawing. The line sits 1 px above the
    // bottom of each box, so it stays inside the line.
    painter.save();
    painter.setPen(QPen(props_.caretColor, 1.0));
    for (const QRectF& box : shownBoxes(*props_.composing)) {
      const QRectF moved = box.translated(offset);
      painter.drawLine(QPointF(moved.left(), moved.bottom() - 1), QPointF(moved.right(), moved.bottom() - 1));
    }
    painter.restore();
  }
  if (props_.caretOffset && props_.caretVisible != nullptr && props_.caretVisible->value())
    painter.fillRect(caretRect(*props_.caretOffset, props_.caretUpstream).translated(offset),
                     props_.caretColor);
}

// ---- queries ----

QRectF RenderBlockText::caretRect(std::int64_t offset, bool upstream) {
  // The query may come after an update or dry layout, so the text is brought back to its real
  // width first. The upstream flag picks the side at a soft wrap, where one offset has two places.
  syncLayout();
  const TextPosition position{toDisplay(offset), upstream};
  const SegmentedParagraph* segments = laidSegments();
  const LineCaret caret =
      segments != nullptr ? segments->caretAt(position) : segmented_paragraph::lineCaret(painter(), position);
  return QRectF(caret.offset.x(), caret.offset.y(), kCaretWidth, caret.height);
}

std::vector<QRectF> RenderBlockText::boxesFor(std::int64_t start, std::int64_t end) {
  syncLayout();
  if (const SegmentedParagraph* segments = laidSegments())
    return segments->getBoxesForSelection(toDisplay(start), toDisplay(end));
  return painter().boxes(toDisplay(start), toDisplay(end));
}

// Gives the index of the first range whose boxes contain the point, so with overlapping ranges the
// earlier one wins. Empty ranges are skipped, and the right and bottom edges do not count.
std::optional<std::size_t> RenderBlockText::rangeAt(QPointF local, const std::vector<TextRange>& ranges) {
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].start == ranges[i].end) continue;
    for (const QRectF& box : boxesFor(ranges[i].start, ranges[i].end))
      if (local.x() >= box.left() && local.x() < box.right() && local.y() >= box.top() &&
          local.y() < box.bottom())
        return i;
  }
  return std::nullopt;
}

TextRange RenderBlockText::lineAt(std::int64_t offset) {
  syncLayout();
  const SegmentedParagraph* segments = laidSegments();
  const DisplayRange line = segments != nullptr ? segments->getLineBoundary(toDisplay(offset))
                                                : painter().lineBoundary(toDisplay(offset));
  return {toModel(line.start), toModel(line.end)};
}

std::int64_t RenderBlockText::offsetForLocal(QPointF local) {
  syncLayout();
  const SegmentedParagraph* segments = laidSegments();
  return toModel(
      (segments != nullptr ? segments->getPositionForOffset(local) : painter().positionForPoint(local))
          .offset);
}

// Companion to offsetForLocal for the same point: the offset alone does not tell the end of a
// wrapped line from the start of the next, and this value can be passed to caretRect as upstream.
bool RenderBlockText::trailingEdgeAt(QPointF local) {
  syncLayout();
  const SegmentedParagraph* segments = laidSegments();
  return (segments != nullptr ? segments->getPositionForOffset(local) : painter().positionForPoint(local))
      .upstream;
}

}  // namespace vardle::editor
