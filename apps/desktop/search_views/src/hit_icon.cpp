/*
 * Picks the icon for a search hit and draws it centred on a fixed square widget that repaints when
 * setIcon brings a different icon or colour.
 */
#include "desktop_search_views/hit_icon.h"

#include <QColor>
#include <QPainter>

#include "desktop_ui/tokens.h"

namespace qavro::search_views {

ui::MIcon hitIconOf(const vardle::search_index::SearchHit& hit) {
  // The type is tested before the block, so a term with a blockId still gets the book.
  if (hit.documentType == "term") return ui::MIcon::outlined("menu_book");
  return ui::MIcon::outlined(hit.blockId ? "notes" : "description");
}

HitIcon::HitIcon(ui::MIcon icon, int size, std::optional<QColor> color, QWidget* parent)
    : QWidget(parent), icon_(std::move(icon)), size_(size), color_(color) {
  setFixedSize(size + 4, size + 4);
  setProperty("iconName", icon_.name);
}

void HitIcon::setIcon(ui::MIcon icon, std::optional<QColor> color) {
  if (icon.name == icon_.name && icon.style == icon_.style && color == color_) return;
  icon_ = std::move(icon);
  color_ = color;
  setProperty("iconName", icon_.name);
  update();
}

void HitIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A missing colour is resolved at paint time, so the accent is not stored in the widget.
  ui::icons::paint(painter, rect(), icon_, size_, color_.value_or(ui::MTokens::of(this).accent()));
}

}  // namespace qavro::search_views
