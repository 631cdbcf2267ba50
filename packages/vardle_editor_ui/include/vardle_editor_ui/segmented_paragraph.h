#pragma once

// The layout of one long block text as a column of segments.
//
// Laying out a paragraph of tens of thousands of units at every keystroke or
// width change is too slow, so a long display text is cut into consecutive
// slices, each laid out by its own TextPainter at the paragraph's width and
// cut where a visual line starts. Stacked, the segments look and measure
// like the whole paragraph laid out at once. An edit re-lays only the
// segments around the change; a width change re-lays every segment with its
// old bounds (marking them stale) and `heal` repairs the bounds afterwards,
// one call at a time; painting and selection boxes touch only the segments
// that meet a vertical window.
//
// Numbers: a cut lies at the last line start at most 4096 units after the
// segment's start, proven with a lookahead of 512 units doubled up to 65536
// (after which the cut is made at exactly 4096 units, never inside a
// surrogate pair); segments that start less than 1024 units after the point
// being re-laid are dropped; a join to a kept segment is tried when it starts
// at most 8192 units ahead, and forced (stale) after 3 failed joins in one
// pass; the last 8192 units or fewer become the end segment.
//
// All offsets are display offsets (units of the span tree's plain text); all
// geometry is in paragraph coordinates (top left of the first segment at 0).
// A segment's painter may hold more text than the segment (its lookahead):
// only the lines before the segment's end count, so positions, boxes and
// paint never reach them.
//
// Owns its painters. User-interface thread only.

#include <QPointF>
#include <QRectF>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vardle_editor_ui/span.h"
#include "vardle_editor_ui/text_painter.h"

class QPainter;

namespace vardle::editor {

class SegmentedParagraph {
 public:
  static constexpr int kCutTarget = 4096;
  static constexpr int kFirstLookahead = 512;
  static constexpr int kLastCutLookahead = 65536;
  static constexpr int kNearDistance = 1024;
  static constexpr int kJoinDistance = 8192;
  static constexpr int kEndRun = 8192;
  static constexpr int kJoinFailures = 3;

  SegmentedParagraph(Qt::LayoutDirection direction, double textScaler);
  SegmentedParagraph(const SegmentedParagraph&) = delete;
  SegmentedParagraph& operator=(const SegmentedParagraph&) = delete;
  ~SegmentedParagraph();

  Qt::LayoutDirection direction() const noexcept { return direction_; }
  double textScaler() const noexcept { return scaler_; }

  // Stores the current text (`plain` is its plain text); lays out nothing.
  void setText(SpanPtr text, std::u16string plain);
  // Brings the segments up to date with the current text at the width.
  void layout(double width);
  bool needsHealing() const;
  // Re-segments from the first stale segment; false when there is none (or
  // no text or no width yet).
  bool heal();
  double height() const;
  std::optional<double> width() const noexcept { return width_; }

  // Paints the segments meeting [top, bottom] (paragraph coordinates) with
  // the paragraph's top left at `offset`.
  void paint(QPainter& painter, QPointF offset, double top = -std::numeric_limits<double>::infinity(),
             double bottom = std::numeric_limits<double>::infinity()) const;
  // Boxes of [a, b) limited to the lines inside [top, bottom].
  std::vector<QRectF> getBoxesForSelection(int a, int b,
                                           double top = -std::numeric_limits<double>::infinity(),
                                           double bottom = std::numeric_limits<double>::infinity()) const;
  LineCaret caretAt(TextPosition position) const;
  TextPosition getPositionForOffset(QPointF point) const;
  DisplayRange getLineBoundary(int offset) const;
  // Drops every painter and segment.
  void dispose();

  // What the segments are, for tests and diagnostics.
  struct SegmentInfo {
    int start = 0;
    int end = 0;
    double top = 0;
    double height = 0;
    bool stale = false;
    const TextPainter* painter = nullptr;
  };
  std::vector<SegmentInfo> segments() const;
  // Painters built so far (each a QTextLayout laid out once).
  std::int64_t paintersBuilt() const noexcept { return paintersBuilt_; }

 private:
  struct Segment;
  using Segments = std::vector<Segment>;

  std::unique_ptr<TextPainter> painterFor(int start, int end);
  Segment layoutCut(int a);
  std::optional<Segment> layoutTo(int a, int c);
  Segment layoutEnd(int a);
  Segment layoutForced(int a, int c);
  Segments segmentFrom(int a, Segments leading, int shift, Segments trailing);
  void relayout();
  void positionSegments();
  std::size_t segmentIndexAt(int offset) const;
  std::size_t segmentIndexAtY(double y) const;

  Qt::LayoutDirection direction_;
  double scaler_;
  SpanPtr text_;
  std::u16string plain_;
  SpanPtr laidText_;
  std::u16string laidPlain_;
  std::optional<double> width_;
  std::vector<Segment> segments_;
  std::int64_t paintersBuilt_ = 0;
};

namespace segmented_paragraph {
// The span tree of the units in [start, end): partial texts cut, styles kept,
// a label kept only where the whole text survives; an empty span with the
// root's style when nothing survives.
SpanPtr sliceSpan(const SpanPtr& span, std::int64_t start, std::int64_t end);
}  // namespace segmented_paragraph

}  // namespace vardle::editor
