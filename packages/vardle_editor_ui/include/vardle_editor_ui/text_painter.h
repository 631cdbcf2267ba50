#pragma once

// One styled text laid out as a paragraph: the editor's text painter over
// Qt's QTextLayout (the editor keeps its own block tree, so it lays out each
// block's span tree itself rather than through QTextDocument).
//
// Lines are placed here, not by Qt: each line is as tall as the larger of its
// natural height and the root style's font size times its line height, with
// the extra space split evenly above and below the glyphs, and lines stack
// without gaps from y = 0. "\n" is laid out as a hard line break (U+2028 to
// Qt); every other unit keeps its offset, so offsets are those of the span
// tree's plain text.
//
// Affinity: an offset where a soft wrap starts the next line can be drawn at
// the end of the upper line (upstream) or at the start of the lower one
// (downstream, the default). A point past the end of a soft-wrapped line
// answers the next line's start with upstream affinity.
//
// Font sizes are logical pixels times the text scaler, rounded to whole
// pixels. Not copyable (it owns its layout); user-interface thread only
// (fonts).

#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QTextLayout>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "vardle_editor_ui/span.h"

class QPainter;

namespace vardle::editor {

inline constexpr double kUnbounded = std::numeric_limits<double>::infinity();

struct TextPosition {
  int offset = 0;
  bool upstream = false;
  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

struct DisplayRange {
  int start = 0;
  int end = 0;
  friend bool operator==(const DisplayRange&, const DisplayRange&) = default;
};

// Where a caret is drawn: left edge, the top of its line and the line height.
struct LineCaret {
  QPointF offset;
  double height = 0;
};

struct LineMetric {
  int start = 0;  // first unit
  int end = 0;    // after the last unit, a line break included
  double top = 0;
  double height = 0;
  double width = 0;        // natural width without trailing white space
  bool hardBreak = false;  // ends with "\n"
};

// The font of a span style at a text scaler (the application font where the
// style sets nothing), as every text of the editor is drawn.
QFont fontOf(const SpanStyle& style, double scaler = 1.0);

class TextPainter {
 public:
  TextPainter(SpanPtr text, Qt::LayoutDirection direction, double textScaler);
  // With the tree's plain text already at hand.
  TextPainter(SpanPtr text, std::u16string_view plain, Qt::LayoutDirection direction, double textScaler);
  TextPainter(const TextPainter&) = delete;
  TextPainter& operator=(const TextPainter&) = delete;

  // A new text; the next layout lays it out again.
  void setText(SpanPtr text);
  const SpanPtr& text() const noexcept { return text_; }
  int length() const noexcept { return length_; }
  Qt::LayoutDirection direction() const noexcept { return direction_; }
  double textScaler() const noexcept { return scaler_; }

  // Lays out at minimum width 0 and the given maximum (kUnbounded: one line
  // per hard break). Does nothing when already laid out at that width.
  void layout(double maxWidth);
  // The widest line's natural width, at most the layout width.
  double width() const;
  double height() const;
  double minIntrinsicWidth();
  double maxIntrinsicWidth();
  const std::vector<LineMetric>& lines() const noexcept { return lines_; }

  // The line index holding the position (upstream: the upper line at a soft
  // wrap).
  int lineIndexOf(TextPosition position) const;
  // The last line whose top is at most y (the first for a point above all).
  int lineIndexAtY(double y) const;
  LineCaret caret(TextPosition position) const;
  TextPosition positionForPoint(QPointF point) const;
  // The visual line holding the offset (downstream), its "\n" excluded.
  DisplayRange lineBoundary(int offset) const;
  // One box per line between the offsets, each as tall as its line, for the
  // lines firstLine..lastLine only.
  std::vector<QRectF> boxes(int a, int b, int firstLine = 0,
                            int lastLine = std::numeric_limits<int>::max()) const;
  // Draws the lines that meet `clip` (in the painter's coordinates; an empty
  // rectangle draws every line) with the text's top left at `offset`.
  void paint(QPainter& painter, QPointF offset, const QRectF& clip = QRectF()) const;

 private:
  void build(std::u16string_view plain);
  double clampedX(int line, int offset) const;

  SpanPtr text_;
  Qt::LayoutDirection direction_;
  double scaler_;
  int length_ = 0;
  double strut_ = 0;
  std::unique_ptr<QTextLayout> layout_;
  std::vector<LineMetric> lines_;
  bool laidOut_ = false;
  double layoutWidth_ = -1;
  double minIntrinsic_ = -1;
  double maxIntrinsic_ = -1;
};

// The caret of a position in a painter: its left edge at the top of its line,
// and the line's height.
namespace segmented_paragraph {
LineCaret lineCaret(const TextPainter& painter, TextPosition position);
}

}  // namespace vardle::editor
