/*
 * Builds labels, icons, scrolled columns and filled surfaces from the theme tokens of a widget,
 * and empties layouts before a rebuild. Labels and icons fix their colours when built, while a
 * surface looks its colour up on each paint.
 */
#include "area_parts.h"

#include <QPainter>
#include <QScrollArea>

namespace qavro::document_area::parts {

void clearLayout(QLayout* layout) {
  // takeAt hands the item over, so it has to be deleted here. A nested layout is its own item and
  // is emptied before that delete.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) delete widget;
    if (QLayout* inner = item->layout()) clearLayout(inner);
    delete item;
  }
}

QLabel* textLabel(const QString& text, int pixelSize, int weight, bool muted, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Titles, names and excerpts are shown as written, never as markup.
  label->setTextFormat(Qt::PlainText);
  label->setFont(ui::kitFont(parent, pixelSize, weight));
  const ui::MTokens tokens = ui::MTokens::of(parent);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, muted ? tokens.muted() : tokens.text());
  label->setPalette(palette);
  return label;
}

QLabel* iconLabel(const char* name, int pixelSize, QWidget* parent, double opacity) {
  ui::icons::ensureLoaded();
  auto* label = new QLabel(parent);
  const ui::MTokens tokens = ui::MTokens::of(parent);
  const qreal ratio = parent ? parent->devicePixelRatioF() : 1.0;
  // Sized in device pixels, then given its ratio, so that the painting below stays in logical
  // units: a 14 pixel icon at ratio 2 fills 28 by 28 device pixels.
  QPixmap pixmap(QSize(pixelSize, pixelSize) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  {
    QPainter painter(&pixmap);
    ui::icons::paint(painter, QRectF(0, 0, pixelSize, pixelSize), ui::MIcon::outlined(name), pixelSize,
                     ui::withOpacity(tokens.muted(), opacity));
  }
  label->setPixmap(pixmap);
  label->setFixedSize(pixelSize, pixelSize);
  return label;
}

QVBoxLayout* scrolledColumn(QLayout* into, QWidget* parent, int margin, int spacing) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* rows = new QWidget(scroll);
  auto* column = new QVBoxLayout(rows);
  column->setContentsMargins(margin, margin, margin, margin);
  column->setSpacing(spacing);
  // QScrollArea wants the layout in place before the widget is set; rows added to the column later
  // still show.
  scroll->setWidget(rows);
  into->addWidget(scroll);
  return column;
}

QColor Fill::color() const {
  const ui::MTokens tokens = ui::MTokens::of(this);
  switch (color_) {
    case Color::list:
      return tokens.listColor();
    case Color::canvas:
      return tokens.canvas();
    case Color::editorCanvas:
      return tokens.palette().dark ? QColor(21, 24, 33) : QColor(250, 251, 254);
  }
  return tokens.canvas();
}

void Fill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), color());
}

}  // namespace qavro::document_area::parts
