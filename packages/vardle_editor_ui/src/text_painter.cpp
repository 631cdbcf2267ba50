/*
 * Lays out styled text with QTextLayout and answers caret, hit-test and selection queries from its
 * own list of line metrics. build() flattens the spans into one string plus format ranges and
 * drops any earlier layout; layout() then breaks the string at a width and fills lines_. The
 * queries and paint() read that result, so layout() has to run again after each text change.
 * Offsets are UTF-16 units of the plain text throughout.
 */
#include "vardle_editor_ui/text_painter.h"

#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QTextCharFormat>
#include <QTextOption>
#include <algorithm>
#include <cmath>

namespace vardle::editor {

namespace {

// The widest line QTextLayout accepts (its fixed-point limit, with room).
constexpr double kWidestLine = 3.0e7;
constexpr char16_t kLineSeparator = u'\u2028';

int pixelSize(double size, double scaler) {
  // QFont rejects pixel sizes of zero or less, hence the floor of 1. A size of 14 at scale 1.1
  // gives 15.4, rounded to 15.
  return std::max(1, static_cast<int>(std::lround(size * scaler)));
}

double defaultSize() {
  const QFont font = QGuiApplication::font();
  // pixelSize() is -1 for a font set in points; those are converted at 96 dpi, so 10.5 pt becomes
  // 14 px.
  return font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96.0 / 72.0;
}

QTextCharFormat formatOf(const SpanStyle& style, double scaler) {
  QTextCharFormat format;
  format.setFont(fontOf(style, scaler));
  if (style.color) format.setForeground(*style.color);
  if (style.background) format.setBackground(*style.background);
  if (style.underline.value_or(false)) format.setFontUnderline(true);
  if (style.lineThrough.value_or(false)) format.setFontStrikeOut(true);
  if (style.decorationColor) format.setUnderlineColor(*style.decorationColor);
  return format;
}

}  // namespace

QFont fontOf(const SpanStyle& style, double scaler) {
  QFont font = QGuiApplication::font();
  if (style.fontFamily) font.setFamilies({*style.fontFamily});
  font.setPixelSize(pixelSize(style.fontSize.value_or(defaultSize()), scaler));
  if (style.fontWeight) font.setWeight(static_cast<QFont::Weight>(*style.fontWeight));
  if (style.italic) font.setItalic(*style.italic);
  // Glyph positions stay fractional, so widths add up across slices.
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

TextPainter::TextPainter(SpanPtr text, Qt::LayoutDirection direction, double textScaler)
    : text_(std::move(text)), direction_(direction), scaler_(textScaler) {
  build(plainText(text_));
}

// Saves flattening the spans again. The plain text must belong to the same spans, because the
// style runs of text_ are applied to it by offset.
TextPainter::TextPainter(SpanPtr text, std::u16string_view plain, Qt::LayoutDirection direction,
                         double textScaler)
    : text_(std::move(text)), direction_(direction), scaler_(textScaler) {
  build(plain);
}

void TextPainter::setText(SpanPtr text) {
  text_ = std::move(text);
  build(plainText(text_));
}

void TextPainter::build(std::u16string_view plain) {
  length_ = static_cast<int>(plain.size());
  QString shown = QString::fromUtf16(plain.data(), static_cast<qsizetype>(plain.size()));
  // QTextLayout breaks lines at U+2028, not at a newline. The swap is one unit for one, so offsets
  // still match the plain text.
  shown.replace(QChar(u'\n'), QChar(kLineSeparator));

  const SpanStyle root = text_ && text_->style() ? *text_->style() : SpanStyle{};
  const QFont base = fontOf(root, scaler_);
  // Minimum line height from the root style: height 1.5 at 16 px gives 24. Zero means that the
  // font alone decides.
  strut_ = root.height ? *root.height * pixelSize(root.fontSize.value_or(defaultSize()), scaler_) : 0.0;

  layout_ = std::make_unique<QTextLayout>(shown, base);
  QTextOption option;
  option.setTextDirection(direction_);
  // A line starts at the edge its direction starts from.
  option.setAlignment(direction_ == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setUseDesignMetrics(true);
  layout_->setTextOption(option);
  layout_->setCacheEnabled(true);

  QList<QTextLayout::FormatRange> formats;
  for (const StyleRun& run : styleRuns(text_)) {
    const SpanStyle style = resolvedStyle(run);
    // The base font already covers runs equal to the root, but it carries no colours, so coloured
    // runs still need a format.
    if (style == root && !style.color && !style.background) continue;
    formats.append(
        {static_cast<int>(run.start), static_cast<int>(run.end - run.start), formatOf(style, scaler_)});
  }
  layout_->setFormats(formats);
  lines_.clear();
  laidOut_ = false;
  layoutWidth_ = -1;
  // Negative marks the intrinsic widths as not yet measured.
  minIntrinsic_ = maxIntrinsic_ = -1;
}

void TextPainter::layout(double maxWidth) {
  if (laidOut_ && maxWidth == layoutWidth_) return;
  // QTextLayout cannot take an infinite width, so unbounded text gets the widest line instead.
  const double lineWidth = std::isfinite(maxWidth) ? std::max(0.0, maxWidth) : kWidestLine;
  lines_.clear();
  double y = 0;
  layout_->beginLayout();
  for (QTextLine line = layout_->createLine(); line.isValid(); line = layout_->createLine()) {
    line.setLineWidth(lineWidth);
    const double natural = line.height();
    const double height = std::max(natural, strut_);
    // Centres the glyphs in a taller strut: a natural height of 20 in 30 moves them down by 5. The
    // metric keeps y as its top, so carets and boxes span the full 30.
    line.setPosition(QPointF(0, y + (height - natural) / 2));
    const int start = line.textStart();
    const int end = start + line.textLength();
    // The separator counts as part of the line it ends: "ab\ncd" gives a first line of 0 to 3 with
    // hardBreak set.
    const bool hardBreak = end > start && layout_->text().at(end - 1) == QChar(kLineSeparator);
    lines_.push_back({start, end, y, height, line.naturalTextWidth(), hardBreak});
    y += height;
  }
  layout_->endLayout();
  if (lines_.empty())
    lines_.push_back({0, 0, 0, std::max(strut_, QFontMetricsF(layout_->font()).height()), 0, false});
  laidOut_ = true;
  layoutWidth_ = maxWidth;
}

double TextPainter::width() const {
  double widest = 0;
  for (const LineMetric& line : lines_)
    widest = std::max(widest, line.width);
  return std::isfinite(layoutWidth_) ? std::min(widest, layoutWidth_) : widest;
}

double TextPainter::height() const { return lines_.empty() ? 0.0 : lines_.back().top + lines_.back().height; }

// Measuring lays the text out unbounded and so replaces the lines of an earlier width; call
// layout() with the real width before using the queries. The result is kept until build() resets
// it.
double TextPainter::minIntrinsicWidth() {
  if (minIntrinsic_ < 0) {
    layout(kUnbounded);
    minIntrinsic_ = layout_->minimumWidth();
    maxIntrinsic_ = layout_->maximumWidth();
  }
  return minIntrinsic_;
}

double TextPainter::maxIntrinsicWidth() {
  // Called for its side effect of filling both cached widths.
  minIntrinsicWidth();
  return maxIntrinsic_;
}

int TextPainter::lineIndexOf(TextPosition position) const {
  const int count = static_cast<int>(lines_.size());
  if (count == 0) return 0;
  // The first line ending after the offset; the last line holds the end.
  auto found = std::upper_bound(lines_.begin(), lines_.end(), position.offset,
                                [](int offset, const LineMetric& line) { return offset < line.end; });
  int index = found == lines_.end() ? count - 1 : static_cast<int>(found - lines_.begin());
  if (position.upstream && index > 0 && position.offset == lines_[index].start &&
      !lines_[index - 1].hardBreak)
    --index;
  return index;
}

int TextPainter::lineIndexAtY(double y) const {
  auto found = std::upper_bound(lines_.begin(), lines_.end(), y,
                                [](double at, const LineMetric& line) { return at < line.top; });
  // Points above the text map to the first line and points below it to the last.
  return found == lines_.begin() ? 0 : static_cast<int>(found - lines_.begin()) - 1;
}

double TextPainter::clampedX(int line, int offset) const {
  const QTextLine qline = layout_->lineAt(line);
  // cursorToX() may move the cursor it is given to the nearest valid position, so it gets a copy.
  int cursor = offset;
  return qline.cursorToX(&cursor);
}

LineCaret TextPainter::caret(TextPosition position) const {
  if (lines_.empty()) return {QPointF(0, 0), 0};
  const int offset = std::clamp(position.offset, 0, length_);
  const int index = lineIndexOf({offset, position.upstream});
  const LineMetric& line = lines_[static_cast<std::size_t>(index)];
  if (layout_->lineCount() == 0) return {QPointF(0, line.top), line.height};
  return {QPointF(clampedX(index, offset), line.top), line.height};
}

TextPosition TextPainter::positionForPoint(QPointF point) const {
  if (lines_.empty() || layout_->lineCount() == 0) return {0, false};
  const int index = lineIndexAtY(point.y());
  const LineMetric& line = lines_[static_cast<std::size_t>(index)];
  int offset = layout_->lineAt(index).xToCursor(point.x(), QTextLine::CursorBetweenCharacters);
  // Keeps the caret before the separator; one unit further would put it on the next line.
  if (line.hardBreak) offset = std::min(offset, line.end - 1);
  offset = std::clamp(offset, line.start, line.end);
  const bool last = index + 1 == static_cast<int>(lines_.size());
  if (last || line.hardBreak) return {offset, false};
  // Past the last glyph of a soft-wrapped line (Qt stops before the white
  // space that ends it): the line's end, drawn upstream on this line.
  const QString& text = layout_->text();
  bool onlySpaceAfter = true;
  for (int i = offset; i < line.end && onlySpaceAfter; ++i)
    onlySpaceAfter = text.at(i).isSpace();
  if (onlySpaceAfter && offset > line.start && point.x() > clampedX(index, offset)) offset = line.end;
  // Without the upstream flag, a hit at the end of a wrapped line would draw its caret at the
  // start of the next.
  return {offset, offset == line.end && offset > line.start};
}

DisplayRange TextPainter::lineBoundary(int offset) const {
  if (lines_.empty()) return {0, 0};
  const LineMetric& line = lines_[static_cast<std::size_t>(lineIndexOf({offset, false}))];
  // Leaves out the separator, so for "ab\ncd" offset 1 gives 0 to 2.
  return {line.start, line.hardBreak ? line.end - 1 : line.end};
}

// Gives one rectangle for each line the range touches, within firstLine to lastLine; a and b may
// come in either order.
std::vector<QRectF> TextPainter::boxes(int a, int b, int firstLine, int lastLine) const {
  std::vector<QRectF> out;
  const int lo = std::clamp(std::min(a, b), 0, length_);
  const int hi = std::clamp(std::max(a, b), 0, length_);
  if (lo == hi || layout_->lineCount() == 0) return out;
  const int from = std::max(firstLine, lineIndexOf({lo, false}));
  // The upper end is looked up as upstream, so a selection ending at a soft wrap does not reach
  // into the next line.
  const int to = std::min({lastLine, lineIndexOf({hi, true}), static_cast<int>(lines_.size()) - 1});
  for (int index = from; index <= to; ++index) {
    const LineMetric& line = lines_[static_cast<std::size_t>(index)];
    const int start = std::max(lo, line.start);
    const int end = std::min(hi, line.end);
    if (start >= end) continue;
    const double x1 = clampedX(index, start);
    const double x2 = clampedX(index, end);
    // In right-to-left text the start lies to the right of the end, so the two x values are
    // sorted.
    out.emplace_back(QPointF(std::min(x1, x2), line.top), QPointF(std::max(x1, x2), line.top + line.height));
  }
  return out;
}

void TextPainter::paint(QPainter& painter, QPointF offset, const QRectF& clip) const {
  if (!laidOut_) return;
  layout_->draw(&painter, offset, {}, clip);
}

namespace segmented_paragraph {

LineCaret lineCaret(const TextPainter& painter, TextPosition position) { return painter.caret(position); }

}  // namespace segmented_paragraph

}  // namespace vardle::editor
