/*
 * Turns text, pictures and tables into items of fixed size and stacks their slices on pages. An
 * item is measured when it is made; its painter is a closure that keeps what it needs, such as the
 * broken lines, and runs later against a canvas. `PagedFlow::add` fixes positions as elements
 * arrive, so they must come in reading order. `PagedFlow::paint` then replays those positions,
 * when the number of pages that the footers show is final.
 */
#include "pdf_flow.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainterPath>
#include <QTextOption>
#include <algorithm>

#include "note_pdf/note_pdf_layout.h"
#include "vardle_domain/errors.h"

namespace qavro::note_pdf::flow {
namespace {

constexpr double kBorderWidth = 0.8;
constexpr double kTableRuleWidth = 0.7;

void drawBoxLook(Canvas& canvas, const QRectF& area, const BoxLook& look) {
  if (look.fill) canvas.fill(area, *look.fill, look.radius);
  if (look.border) {
    // A frame is stroked centred on its edges, so half its width, 0.4, comes off each side to keep
    // the whole stroke inside the area.
    const double inset = kBorderWidth / 2;
    canvas.frame(area.adjusted(inset, inset, -inset, -inset), *look.border, kBorderWidth, look.radius);
  }
  // Painted last, so the bar lies over both the fill and the border.
  if (look.barWidth > 0)
    canvas.fill(QRectF(area.left(), area.top(), look.barWidth, area.height()), colours::kRule, 0);
}

}  // namespace

// Records the range before the text grows, because it starts at the old length: "ab" and then
// "cde" give start 0, length 2 and start 2, length 3. An empty run leaves no range.
void RichText::append(const QString& fragment, const QTextCharFormat& format) {
  if (fragment.isEmpty()) return;
  QString cleaned = fragment;
  // Line feeds inside a run break the line, as the editor shows them.
  cleaned.replace(QChar('\n'), QChar::LineSeparator);
  cleaned.replace(QChar('\r'), QChar::LineSeparator);
  formats.append({static_cast<int>(text.size()), static_cast<int>(cleaned.size()), format});
  text += cleaned;
}

// Breaks the text once; copies of a `Lines` share that layout. Empty text still gives one line, as
// high as `text.font` makes it, so a blank paragraph takes up room.
Lines::Lines(const RichText& text, double width, QPaintDevice* device)
    : layout_(std::make_shared<QTextLayout>(text.text, text.font, device)) {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setUseDesignMetrics(true);
  layout_->setTextOption(option);
  layout_->setFormats(text.formats);
  layout_->beginLayout();
  double y = 0;
  for (QTextLine line = layout_->createLine(); line.isValid(); line = layout_->createLine()) {
    // Padding can use up a narrow column and leave nothing or less; a width of one point still
    // lets each line take a character, so the loop ends.
    line.setLineWidth(std::max(1.0, width));
    // The line keeps its own y inside the layout; `paint` reads it back, and `PainterCanvas::text`
    // subtracts it again before drawing.
    line.setPosition(QPointF(0, y));
    y += line.height() + kLineSpacing;
  }
  layout_->endLayout();
}

// The spacing counts for the last line too, so the slices of `lineSlices` add up to `height()`
// plus their padding.
double Lines::lineHeight(int line) const { return layout_->lineAt(line).height() + kLineSpacing; }

double Lines::naturalWidth() const {
  double widest = 0;
  for (int line = 0; line < count(); ++line)
    widest = std::max(widest, layout_->lineAt(line).naturalTextWidth());
  // Rounded up so that the reported width is not less than the text: 61.2 becomes 62.
  return std::ceil(widest);
}

double Lines::height() const {
  double total = 0;
  for (int line = 0; line < count(); ++line)
    total += lineHeight(line);
  return total;
}

void Lines::paintLine(Canvas& canvas, int line, QPointF topLeft) const {
  canvas.text(layout_->lineAt(line), topLeft);
}

void Lines::paint(Canvas& canvas, QPointF topLeft) const {
  for (int line = 0; line < count(); ++line)
    canvas.text(layout_->lineAt(line), topLeft + QPointF(0, layout_->lineAt(line).y()));
}

Item textItem(const RichText& text, double width, QPaintDevice* device, bool shrink) {
  auto lines = std::make_shared<Lines>(text, width, device);
  // Shrinking changes only the width reported to the caller; the line breaks stay those made at
  // `width`.
  const double shown = shrink ? std::min(width, lines->naturalWidth()) : width;
  // The closure shares ownership of the lines, so the item can be copied and painted after this
  // function has returned.
  return Item(shown, lines->height(), [lines](Canvas& canvas, QPointF at) { lines->paint(canvas, at); });
}

// Has no painter, which `Item::paint` checks for, so it takes up room and draws nothing.
Item spacer(double width, double height) { return Item(width, height, {}); }

// The gap counts between items and not after the last: three items 10 high with a gap of 4 make
// 38.
Item column(std::vector<Item> items, double gap) {
  double width = 0;
  double height = 0;
  for (std::size_t index = 0; index < items.size(); ++index) {
    width = std::max(width, items[index].width());
    height += items[index].height() + (index == 0 ? 0 : gap);
  }
  return Item(width, height, [items = std::move(items), gap](Canvas& canvas, QPointF at) {
    for (const Item& item : items) {
      item.paint(canvas, at);
      at.ry() += item.height() + gap;
    }
  });
}

// A given `width` sets the outside and does not narrow the content, so the caller lays the content
// out at that width less the padding. With `width` 0, content 100 wide and 8 of padding on both
// sides make a box of 116.
Item box(const Item& content, const Padding& padding, const BoxLook& look, double width) {
  const double outer = width > 0 ? width : content.width() + padding.left + padding.right;
  const double height = content.height() + padding.top + padding.bottom;
  return Item(outer, height, [content, padding, look, outer, height](Canvas& canvas, QPointF at) {
    drawBoxLook(canvas, QRectF(at, QSizeF(outer, height)), look);
    content.paint(canvas, at + QPointF(padding.left, padding.top));
  });
}

Item markerRow(const Item& marker, const Item& content) {
  const double height = std::max(marker.height(), content.height());
  return Item(kMarkerWidth + content.width(), height, [marker, content](Canvas& canvas, QPointF at) {
    marker.paint(canvas, at);
    content.paint(canvas, at + QPointF(kMarkerWidth, 0));
  });
}

Item divider(double width) {
  return Item(width, 16, [width](Canvas& canvas, QPointF at) {
    // The rule covers 7.6 to 8.4 of the band.
    canvas.fill(QRectF(at.x(), at.y() + 8 - kBorderWidth / 2, width, kBorderWidth), colours::kRule, 0);
  });
}

Item checkbox(bool done) {
  constexpr double side = 9;
  constexpr double top = 2.5;
  return Item(kMarkerWidth, top + side, [done](Canvas& canvas, QPointF at) {
    // The box is drawn 8.2 wide, so that with its stroke it measures exactly 9.
    const QRectF box(at.x() + kBorderWidth / 2, at.y() + top + kBorderWidth / 2, side - kBorderWidth,
                     side - kBorderWidth);
    if (done) canvas.fill(box, colours::kLink, 1.5);
    canvas.frame(box, done ? colours::kLink : colours::kMuted, kBorderWidth, 1.5);
    if (!done) return;
    // The check mark on a 10 × 10 grid scaled to the box.
    const double unit = side / 10;
    const QPointF origin(at.x(), at.y() + top);
    QPainterPath mark;
    mark.moveTo(origin + QPointF(2 * unit, 5.2 * unit));
    mark.lineTo(origin + QPointF(4.2 * unit, 7.4 * unit));
    mark.lineTo(origin + QPointF(8 * unit, 2.8 * unit));
    canvas.stroke(mark, Qt::white, 1.6 * unit);
  });
}

QSizeF fittedPicture(QSizeF pixels, double maxWidth, double maxHeight) {
  double scale = pixels.width() > maxWidth ? maxWidth / pixels.width() : 1;
  // Replaces the first scale with a smaller one, so the width still fits. With limits of 495 ×
  // 421, 2000 × 1000 pixels become 495 × 247.5, while 1000 × 3000 first scale to 495 × 1485 and
  // then to about 140 × 421.
  if (pixels.height() * scale > maxHeight) scale = maxHeight / pixels.height();
  return pixels * scale;
}

// `bytes` is read only when `decoded` is null. It is wrapped without a copy, so the memory behind
// it must last until the painting.
Item picture(std::shared_ptr<const std::string> bytes, std::shared_ptr<const QImage> decoded, double width,
             double height) {
  return Item(
      width, height,
      [bytes = std::move(bytes), decoded = std::move(decoded), width, height](Canvas& canvas, QPointF at) {
        if (decoded) return canvas.picture(QRectF(at, QSizeF(width, height)), *decoded);
        // Decoded again only now, so that a note of large pictures holds one at a time.
        QByteArray data = QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size()));
        QBuffer buffer(&data);
        QImageReader reader(&buffer);
        // Must match the decoding that gave `width` and `height`: without the stored orientation,
        // a turned photo would be stretched into a box of the wrong proportions.
        reader.setAutoTransform(true);
        const QImage image = reader.read();
        // Positions are fixed by now, so a picture that fails to decode leaves its space blank.
        if (image.isNull()) return;
        canvas.picture(QRectF(at, QSizeF(width, height)), image);
      });
}

// `widths` needs an entry for each cell. The row is as high as its tallest cell.
Item tableRow(std::vector<Item> cells, const std::vector<double>& widths) {
  double height = 0;
  for (const Item& cell : cells)
    height = std::max(height, cell.height());
  double total = 0;
  for (const double width : widths)
    total += width;
  return Item(total, height, [cells = std::move(cells), widths, height, total](Canvas& canvas, QPointF at) {
    const double inset = kTableRuleWidth / 2;
    canvas.frame(QRectF(at, QSizeF(total, height)).adjusted(inset, inset, -inset, -inset), colours::kRule,
                 kTableRuleWidth, 0);
    double x = at.x();
    for (std::size_t index = 0; index < cells.size(); ++index) {
      // The frame already draws the outer edges, so rules start at the second column.
      if (index > 0)
        canvas.line(QPointF(x, at.y()), QPointF(x, at.y() + height), colours::kRule, kTableRuleWidth);
      cells[index].paint(canvas, QPointF(x, at.y()));
      x += widths[index];
    }
  });
}

// The slices share one broken paragraph and paint a line of it each, which lets a page break fall
// between lines.
std::vector<Item> lineSlices(const RichText& text, double width, QPaintDevice* device,
                             std::optional<Padding> barPadding) {
  const Padding pad = barPadding.value_or(Padding{});
  auto lines = std::make_shared<Lines>(text, width - pad.left - pad.right, device);
  std::vector<Item> slices;
  const int count = lines->count();
  for (int line = 0; line < count; ++line) {
    // Top padding goes to the first line and bottom padding to the last, and a single line gets
    // both. Inner slices have none, so the lines keep their spacing.
    const double top = line == 0 ? pad.top : 0;
    const double bottom = line == count - 1 ? pad.bottom : 0;
    const double height = top + lines->lineHeight(line) + bottom;
    const bool bar = barPadding.has_value();
    slices.emplace_back(width, height, [lines, line, top, height, pad, bar](Canvas& canvas, QPointF at) {
      // Each slice draws the bar over its full height, so the pieces join into one bar and a part
      // continued on the next page has its own.
      if (bar) drawBoxLook(canvas, QRectF(at, QSizeF(pad.left, height)), BoxLook{.barWidth = 2.5});
      lines->paintLine(canvas, line, at + QPointF(pad.left, top));
    });
  }
  return slices;
}

// `bottom_` is where slices must end. A page 842 high with a footer of 10 gives 842 - 46 - 10 - 12
// = 774.
PagedFlow::PagedFlow(PageSetup setup, double footerHeight)
    : setup_(setup),
      footerHeight_(footerHeight),
      bottom_(setup.height - setup.marginBottom - footerHeight - setup.footerGap),
      cursor_(setup.marginTop) {
  pages_.emplace_back();
}

void PagedFlow::breakPage() {
  pages_.emplace_back();
  cursor_ = setup_.marginTop;
  pageEmpty_ = true;
}

void PagedFlow::add(const Element& element) {
  if (element.slices.empty()) return;
  // Space above is not carried to the top of a new page.
  if (!pageEmpty_) cursor_ += element.above;
  for (const Item& slice : element.slices) {
    // Refused even on an empty page, since a further page would offer no more room.
    if (slice.height() > bottom_ - setup_.marginTop) throw vardle::FormatError(kElementTallerThanPage);
    // With `pageEmpty_` set the cursor is at the top margin, where the check above has shown that
    // the slice fits; the test keeps blank pages out. A break also drops the space above just
    // added.
    if (cursor_ + slice.height() > bottom_ && !pageEmpty_) breakPage();
    pages_.back().push_back({slice, QPointF(setup_.marginLeft + element.indent, cursor_)});
    cursor_ += slice.height();
    pageEmpty_ = false;
  }
  // May push the cursor past `bottom_`; the next slice then starts a new page.
  cursor_ += element.below;
}

void PagedFlow::paint(Canvas& canvas, const FooterPainter& footer) const {
  const int count = pageCount();
  const QRectF footerArea(setup_.marginLeft, setup_.height - setup_.marginBottom - footerHeight_,
                          setup_.width - setup_.marginLeft - setup_.marginRight, footerHeight_);
  for (int page = 0; page < count; ++page) {
    // The canvas starts out on its first page, so a page is begun only before the later ones.
    if (page > 0) canvas.newPage();
    for (const Placed& placed : pages_[static_cast<std::size_t>(page)])
      placed.item.paint(canvas, placed.at);
    footer(canvas, page + 1, count, footerArea);
  }
}

}  // namespace qavro::note_pdf::flow
