#pragma once

// What the PDF layout draws with: styled text lines (with their links),
// filled and framed boxes, rules, stroked paths, pictures, clipping and page
// breaks, in points from the top-left corner of the page. `PainterCanvas`
// draws on a QPainter (the PDF writer's); tests record the calls instead.
//
// Threads: a canvas belongs to the thread that draws on it.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QTextLayout>
#include <functional>

namespace qavro::note_pdf::flow {

class Canvas {
 public:
  virtual ~Canvas() = default;
  // A box filled with `colour`, its corners rounded by `radius`.
  virtual void fill(const QRectF& box, const QColor& colour, double radius) = 0;
  // A box's outline `width` wide, centred on its edges.
  virtual void frame(const QRectF& box, const QColor& colour, double width, double radius) = 0;
  virtual void line(QPointF from, QPointF to, const QColor& colour, double width) = 0;
  // A path stroked with round caps and joins.
  virtual void stroke(const QPainterPath& path, const QColor& colour, double width) = 0;
  virtual void picture(const QRectF& box, const QImage& image) = 0;
  // One laid-out line of text with its top-left corner at `topLeft`.
  virtual void text(const QTextLine& line, QPointF topLeft) = 0;
  // Drawing inside `box` only until `unclip`.
  virtual void clip(const QRectF& box) = 0;
  virtual void unclip() = 0;
  virtual void newPage() = 0;
};

class PainterCanvas final : public Canvas {
 public:
  // `newPage` starts the next page of the painter's device.
  PainterCanvas(QPainter& painter, std::function<void()> newPage)
      : painter_(painter), newPage_(std::move(newPage)) {}

  void fill(const QRectF& box, const QColor& colour, double radius) override {
    painter_.save();
    painter_.setPen(Qt::NoPen);
    painter_.setBrush(colour);
    if (radius > 0)
      painter_.drawRoundedRect(box, radius, radius);
    else
      painter_.drawRect(box);
    painter_.restore();
  }
  void frame(const QRectF& box, const QColor& colour, double width, double radius) override {
    painter_.save();
    painter_.setBrush(Qt::NoBrush);
    painter_.setPen(QPen(colour, width));
    painter_.drawRoundedRect(box, radius, radius);
    painter_.restore();
  }
  void line(QPointF from, QPointF to, const QColor& colour, double width) override {
    painter_.save();
    painter_.setPen(QPen(colour, width));
    painter_.drawLine(from, to);
    painter_.restore();
  }
  void stroke(const QPainterPath& path, const QColor& colour, double width) override {
    painter_.save();
    painter_.setBrush(Qt::NoBrush);
    painter_.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter_.drawPath(path);
    painter_.restore();
  }
  void picture(const QRectF& box, const QImage& image) override { painter_.drawImage(box, image); }
  void text(const QTextLine& line, QPointF topLeft) override {
    line.draw(&painter_, topLeft - QPointF(0, line.y()));
  }
  void clip(const QRectF& box) override {
    painter_.save();
    painter_.setClipRect(box);
  }
  void unclip() override { painter_.restore(); }
  void newPage() override { newPage_(); }

 private:
  QPainter& painter_;
  std::function<void()> newPage_;
};

}  // namespace qavro::note_pdf::flow
