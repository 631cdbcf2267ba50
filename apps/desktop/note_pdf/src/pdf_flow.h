#pragma once

// The fragments the PDF layout is built of, and the flow that puts them on
// pages. Everything is measured in points on a device of 72 dots per inch.
//
// An `Item` is laid out at construction and has a fixed size; it paints
// itself on a canvas (pdf_canvas.h) at a given top-left corner. A flow `Element` is a list of slices
// (an item each, or one line of a paragraph) with space above and below;
// the flow breaks pages only between slices, so an element of one slice is
// moved to the next page whole and one of many may continue there.
//
// Threads: a layout and its items belong to the thread that made them.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QString>
#include <QTextLayout>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf_canvas.h"

namespace qavro::note_pdf::flow {

namespace colours {
inline const QColor kText{0x20, 0x24, 0x2C};
inline const QColor kMuted{0x59, 0x61, 0x71};
inline const QColor kRule{0xC9, 0xCE, 0xD8};
inline const QColor kAccent{0xFF, 0xF1, 0xA8};
inline const QColor kPanel{0xF4, 0xF5, 0xF8};
inline const QColor kLink{0x33, 0x5E, 0xAA};
}  // namespace colours

// The space added below every line of text.
inline constexpr double kLineSpacing = 2.5;

// Styled text: the characters and their formats (fonts, colours, links).
struct RichText {
  QString text;
  QList<QTextLayout::FormatRange> formats;
  QFont font;  // of the text between formats, and of an empty text
  void append(const QString& fragment, const QTextCharFormat& format);
};

// A paragraph broken into lines at a width.
class Lines {
 public:
  Lines(const RichText& text, double width, QPaintDevice* device);
  int count() const { return layout_->lineCount(); }
  double lineHeight(int line) const;
  // The widest line's natural width.
  double naturalWidth() const;
  double height() const;
  void paintLine(Canvas& canvas, int line, QPointF topLeft) const;
  void paint(Canvas& canvas, QPointF topLeft) const;

 private:
  std::shared_ptr<QTextLayout> layout_;
};

class Item {
 public:
  using Painter = std::function<void(Canvas&, QPointF)>;
  Item(double width, double height, Painter painter)
      : width_(width), height_(height), paint_(std::move(painter)) {}
  double width() const { return width_; }
  double height() const { return height_; }
  void paint(Canvas& canvas, QPointF topLeft) const {
    if (paint_) paint_(canvas, topLeft);
  }

 private:
  double width_;
  double height_;
  Painter paint_;
};

struct Padding {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

struct BoxLook {
  std::optional<QColor> fill;
  std::optional<QColor> border;  // 0.8 points wide
  double radius = 0;
  // A bar of this width and colour down the left edge (quotes).
  double barWidth = 0;
};

// A paragraph as one item, `width` wide or as wide as its text (`shrink`).
Item textItem(const RichText& text, double width, QPaintDevice* device, bool shrink = false);
Item spacer(double width, double height);
// Items one under another, left-aligned, with `gap` between them.
Item column(std::vector<Item> items, double gap = 0);
// The content inside padding and a look; `width` 0 means as wide as the content.
Item box(const Item& content, const Padding& padding, const BoxLook& look, double width = 0);
// A 14-point column holding `marker` at its top, then the content.
Item markerRow(const Item& marker, const Item& content);
inline constexpr double kMarkerWidth = 14;
// A horizontal rule of 0.8 points centred in a band of 16.
Item divider(double width);
// The task box: filled with a check mark when done.
Item checkbox(bool done);
// The size a picture of `pixels` takes: a point per pixel, scaled down
// (never up) to `maxWidth`, then to `maxHeight`, keeping its proportions.
QSizeF fittedPicture(QSizeF pixels, double maxWidth, double maxHeight);
// A picture `width` × `height`: `decoded` when given, else decoded from
// `bytes` when painted.
Item picture(std::shared_ptr<const std::string> bytes, std::shared_ptr<const QImage> decoded, double width,
             double height);
// Cells side by side with the widths given, tops aligned, framed by rules.
Item tableRow(std::vector<Item> cells, const std::vector<double>& widths);

struct Element {
  double above = 3;
  double below = 3;
  double indent = 0;
  std::vector<Item> slices;
};

// The lines of a paragraph as slices of one element; `bar` adds the quote's
// bar and padding to each line.
std::vector<Item> lineSlices(const RichText& text, double width, QPaintDevice* device,
                             std::optional<Padding> barPadding = std::nullopt);

struct PageSetup {
  double width = 0;
  double height = 0;
  double marginTop = 50;
  double marginLeft = 50;
  double marginRight = 50;
  double marginBottom = 46;
  double footerGap = 12;
};

// What the footer of page `number` of `count` shows.
using FooterPainter = std::function<void(Canvas&, int number, int count, const QRectF& area)>;

// Places the elements on pages; FormatError kElementTallerThanPage for a
// slice higher than the printable height.
class PagedFlow {
 public:
  PagedFlow(PageSetup setup, double footerHeight);
  void add(const Element& element);
  int pageCount() const { return static_cast<int>(pages_.size()); }
  // Paints every page, with a new page of the canvas between pages.
  void paint(Canvas& canvas, const FooterPainter& footer) const;

 private:
  struct Placed {
    Item item;
    QPointF at;
  };
  void breakPage();

  PageSetup setup_;
  double footerHeight_;
  double bottom_;
  double cursor_;
  bool pageEmpty_ = true;
  std::vector<std::vector<Placed>> pages_;
};

}  // namespace qavro::note_pdf::flow
