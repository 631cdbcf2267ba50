#pragma once

// The text of one block row on screen, and the view's index of what is on
// screen.
//
// `RenderBlockText` lays out a block's display span tree at its row's width
// and paints, in this order: find highlights, the placeholder of an empty
// block, the selection (with a 6 px mark when it runs on past the block's
// end), the text, the input-method composing underline and the caret. It
// answers the editor's geometry questions (caret rectangle, selection boxes,
// visual line, offset under a point, side of a line end). Its interface
// takes and gives model offsets and converts through the block's
// `OffsetMap`. A text of 16384 units or more is laid out and painted through
// a `SegmentedParagraph`; it then paints only the segments that meet a
// window reaching one visible height (at least 400 px) beyond each side of
// the visible part, and heals the segments' bounds 300 ms after a layout
// that left them stale, then one heal every 16 ms (timers through the
// `EditorTimers` seam), asking its host for a layout each time.
//
// Coordinates: "local" is the render object's own box (top left at 0);
// "global" is the editor's content coordinates in logical pixels. The owner
// places every box after layout with `setOrigin` (global top left, any
// horizontal shift of an enclosing window included).
//
// `BlockLayoutRegistry` is the view's index of the live boxes: the text of
// each block, the row box of each block (`RegisteredRowBox`) and the
// interactive controls inside rows (`EditorControlBox`). Boxes register
// while attached; queries ignore boxes that are detached or not laid out.
// It also parks the segmented layouts of disposed long texts (at most two,
// newest kept) so that a row rebuilt for the same block takes them back.
// The registry owns the parked paragraphs and nothing else it lists; it must
// outlive every box registered with it.
//
// User-interface thread only.

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vardle_editor_core/controller.h"
#include "vardle_editor_ui/observable.h"
#include "vardle_editor_ui/segmented_paragraph.h"
#include "vardle_editor_ui/span.h"
#include "vardle_editor_ui/spans.h"
#include "vardle_editor_ui/text_painter.h"

class QPainter;

namespace vardle::editor {

class BlockLayoutRegistry;

// The view's timers: the editor widget adapts the program's time source, tests
// a manual clock. Ids are never 0.
class EditorTimers {
 public:
  using TimerId = std::uint64_t;
  virtual ~EditorTimers() = default;
  virtual TimerId startSingleShot(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  virtual void cancel(TimerId id) = 0;
};

// A laid-out box in the editor's content coordinates.
class LayoutBox {
 public:
  virtual ~LayoutBox() = default;
  bool isAttached() const noexcept { return attached_; }
  bool hasSize() const noexcept { return size_.has_value(); }
  QSizeF size() const noexcept { return size_.value_or(QSizeF()); }
  QPointF origin() const noexcept { return origin_; }
  void setOrigin(QPointF origin) noexcept { origin_ = origin; }
  void setSize(QSizeF size) noexcept { size_ = size; }
  QPointF toLocal(QPointF global) const noexcept { return global - origin_; }
  QRectF globalRect() const noexcept { return QRectF(origin_, size()); }
  // 0 <= x < width and 0 <= y < height.
  bool containsLocal(QPointF local) const noexcept;

 protected:
  bool attached_ = false;

 private:
  std::optional<QSizeF> size_;
  QPointF origin_;
};

// Marks the box of a block's row (every block row, table row and cell column).
class RegisteredRowBox : public LayoutBox {
 public:
  RegisteredRowBox(std::string blockId, BlockLayoutRegistry* registry);
  ~RegisteredRowBox() override;
  const std::string& blockId() const noexcept { return blockId_; }
  void attach();
  void detach();
  // Moves the registration when either changed.
  void update(std::string blockId, BlockLayoutRegistry* registry);

 private:
  std::string blockId_;
  BlockLayoutRegistry* registry_;
};

// Marks an interactive control inside a row (task marks and chips, language
// chips, accessories, column handles, the header).
class EditorControlBox : public LayoutBox {
 public:
  explicit EditorControlBox(BlockLayoutRegistry* registry);
  ~EditorControlBox() override;
  void attach();
  void detach();

 private:
  BlockLayoutRegistry* registry_;
};

class RenderBlockText;

class BlockLayoutRegistry {
 public:
  BlockLayoutRegistry() = default;
  BlockLayoutRegistry(const BlockLayoutRegistry&) = delete;
  BlockLayoutRegistry& operator=(const BlockLayoutRegistry&) = delete;
  ~BlockLayoutRegistry();

  // The attached, laid-out text of the block, or null.
  RenderBlockText* operator[](std::string_view blockId) const;
  RegisteredRowBox* row(std::string_view blockId) const;
  // Attached, laid-out rows in registration order.
  std::vector<std::pair<std::string, RegisteredRowBox*>> rows() const;
  // The block of the smallest row containing the point (a cell over its
  // table row); the first registered among equal areas.
  std::optional<std::string> rowAt(QPointF global) const;

  struct Nearest {
    std::string blockId;
    RenderBlockText* text = nullptr;
  };
  // The accepted text whose box contains the point, else the one nearest to
  // it: vertical distance first (times 100000), horizontal distance breaking
  // ties, the first registered among equal scores. None when no text is
  // accepted.
  std::optional<Nearest> nearest(QPointF global, const std::function<bool(const std::string&)>& accept) const;
  bool isOnControl(QPointF global) const;
  // Drops the parked paragraphs.
  void dispose();

  std::size_t parkedCount() const noexcept { return parked_.size(); }

 private:
  friend class RenderBlockText;
  friend class RegisteredRowBox;
  friend class EditorControlBox;

  template <typename T>
  struct Ordered {
    std::vector<std::pair<std::string, T*>> entries;  // registration order
    T* find(std::string_view id) const;
    void set(const std::string& id, T* value);
    void remove(const std::string& id, const T* value);
  };

  void registerText(const std::string& id, RenderBlockText* text) { texts_.set(id, text); }
  void unregisterText(const std::string& id, const RenderBlockText* text) { texts_.remove(id, text); }
  void registerRow(const std::string& id, RegisteredRowBox* row) { rows_.set(id, row); }
  void unregisterRow(const std::string& id, const RegisteredRowBox* row) { rows_.remove(id, row); }
  void addControl(EditorControlBox* control);
  void removeControl(const EditorControlBox* control);
  void park(const std::string& id, std::unique_ptr<SegmentedParagraph> paragraph);
  std::unique_ptr<SegmentedParagraph> unpark(const std::string& id);

  static constexpr std::size_t kParkedCapacity = 2;

  Ordered<RenderBlockText> texts_;
  Ordered<RegisteredRowBox> rows_;
  std::vector<EditorControlBox*> controls_;
  std::vector<std::pair<std::string, std::unique_ptr<SegmentedParagraph>>> parked_;  // oldest first
};

// What a text block row tells its render object (model offsets throughout).
struct BlockTextProperties {
  std::string blockId;
  BlockDisplayPtr display;  // the text and its offset map
  BlockLayoutRegistry* registry = nullptr;
  CaretBlink* caretVisible = nullptr;
  QColor selectionColor;
  QColor caretColor;
  std::optional<TextRange> selection;
  bool selectionIncludesBreak = false;
  std::optional<std::int64_t> caretOffset;
  bool caretUpstream = false;
  std::optional<TextRange> composing;
  std::vector<TextRange> highlights;
  std::optional<TextRange> currentHighlight;
  QColor highlightColor;
  QColor currentHighlightColor;
  SpanPtr placeholder;
  Qt::LayoutDirection textDirection = Qt::LeftToRight;
  double textScaler = 1.0;
};

// What a render object asks of the view that shows it.
class BlockTextHost {
 public:
  virtual ~BlockTextHost() = default;
  virtual void markNeedsLayout(RenderBlockText& text) = 0;
  virtual void markNeedsPaint(RenderBlockText& text) = 0;
  virtual EditorTimers& timers() = 0;
};

class RenderBlockText : public LayoutBox {
 public:
  static constexpr int kSegmentedLength = 16384;
  static constexpr double kCaretWidth = 2.0;
  static constexpr double kBreakMarkWidth = 6.0;
  static constexpr double kMinimumMargin = 400.0;
  static constexpr std::chrono::milliseconds kFirstHeal{300};
  static constexpr std::chrono::milliseconds kNextHeal{16};

  RenderBlockText(BlockTextHost& host, BlockTextProperties properties);
  RenderBlockText(const RenderBlockText&) = delete;
  RenderBlockText& operator=(const RenderBlockText&) = delete;
  // Disposes: parks a segmented layout in the registry under the block id.
  ~RenderBlockText() override;

  // Applies every property; each change marks what it affects (a new text
  // the layout when it differs in glyphs, else only the paint).
  void update(BlockTextProperties properties);
  const BlockTextProperties& properties() const noexcept { return props_; }
  const std::string& blockId() const noexcept { return props_.blockId; }

  void attach();
  void detach();

  // Lays out at the width range (maxWidth may be kUnbounded) and keeps the
  // size; heals one step when a heal fell due. Returns the size.
  QSizeF layout(double minWidth, double maxWidth);
  QSizeF dryLayout(double minWidth, double maxWidth);
  double minIntrinsicWidth();
  double maxIntrinsicWidth();

  // Paints with the box's top left at `offset` (painter coordinates).
  // `visible` is the part of the editor's content the viewport shows
  // (global); none paints everything.
  void paint(QPainter& painter, QPointF offset, std::optional<QRectF> visible = std::nullopt);
  // Whether the window painted last still covers the visible part (global);
  // a scroll inside it needs no new paint of this text.
  bool windowCovers(const QRectF& visible) const;

  QRectF caretRect(std::int64_t offset, bool upstream = false);
  std::vector<QRectF> boxesFor(std::int64_t start, std::int64_t end);
  std::optional<std::size_t> rangeAt(QPointF local, const std::vector<TextRange>& ranges);
  TextRange lineAt(std::int64_t offset);
  std::int64_t offsetForLocal(QPointF local);
  bool trailingEdgeAt(QPointF local);

  // For tests and diagnostics.
  const SegmentedParagraph* segments() const noexcept { return segments_.get(); }
  bool healPending() const noexcept { return healTimer_ != 0; }
  std::pair<double, double> window() const noexcept { return window_; }

 private:
  void setText();
  TextPainter& painter() const;
  int textLength() const noexcept { return static_cast<int>(props_.display->plain.size()); }
  void syncSegments();
  void resetSegments();
  void layoutText(double width);
  double textHeight(double width) const;
  SegmentedParagraph* laidSegments() const;
  void syncLayout();
  void healSegments();
  void syncBlink();
  void unlistenBlink();
  std::vector<QRectF> shownBoxes(const TextRange& range);
  int toDisplay(std::int64_t model) const;
  std::int64_t toModel(int display) const;
  QSizeF sizeFor(double minWidth, double maxWidth) const;

  BlockTextHost& host_;
  BlockTextProperties props_;
  mutable std::unique_ptr<TextPainter> painter_;  // the single painter, built on first use
  std::unique_ptr<TextPainter> placeholder_;
  std::unique_ptr<SegmentedParagraph> segments_;
  EditorTimers::TimerId healTimer_ = 0;
  bool healDue_ = false;
  std::optional<CaretBlink::ListenerId> blinkListener_;
  std::optional<std::pair<double, double>> constraints_;  // min and max width of the last layout
  std::pair<double, double> window_;
  std::pair<double, double> visibleRange_;
};

}  // namespace vardle::editor
