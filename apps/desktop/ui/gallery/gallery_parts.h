/*
 * Provides the painted background and the titled cards of the gallery's pages, both taking their
 * colours from the tokens at each paint.
 */
#pragma once

// Building blocks of the gallery's pages.

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include "desktop_ui/text_style.h"
#include "desktop_ui/tokens.h"

namespace qavro::ui::gallery {

// The page background in the canvas colour.
class Canvas final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), MTokens::of(this).canvas()); }
};

// A titled card that holds one group of controls.
class Section final : public QWidget {
 public:
  Section(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
    column_ = new QVBoxLayout(this);
    // The top margin of 44 keeps the title clear: paintEvent draws it from 14 to 34, leaving 10
    // pixels above the first control.
    column_->setContentsMargins(16, 44, 16, 16);
    column_->setSpacing(8);
    column_->setAlignment(Qt::AlignTop);
  }
  template <typename W>
  W* add(W* widget, Qt::Alignment alignment = {}) {
    column_->addWidget(widget, 0, alignment);
    return widget;
  }
  QHBoxLayout* row() {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->setAlignment(Qt::AlignLeft);
    // Joined to the column before it is returned, so widgets added later become children of this
    // section at once.
    column_->addLayout(row);
    return row;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const MTokens tokens = MTokens::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tokens.line(), 1));
    painter.setBrush(tokens.surface());
    // The half pixel inset centres the 1 pixel outline on whole pixels, so its straight edges stay
    // sharp and inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    drawElidedLine(painter, QRectF(16, 14, width() - 32, 20), title_, kitFont(this, 15, 700), tokens.text());
  }

 private:
  QString title_;
  QVBoxLayout* column_;
};

}  // namespace qavro::ui::gallery
