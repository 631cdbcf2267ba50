#pragma once

// The icon of a search hit, one for the search section and quick open: a
// term's book, a passage's lines or a document's page, painted from the
// kit's icon font in the tint of the hit's filing place (the accent colour
// when it has none). The widget carries the icon's name in its property
// "iconName" for tests.
//
// Threads: user-interface thread only.

#include <QWidget>
#include <optional>

#include "desktop_ui/icons.h"
#include "vardle_index/search_index.h"

class QColor;

namespace qavro::search_views {

ui::MIcon hitIconOf(const vardle::search_index::SearchHit& hit);

class HitIcon final : public QWidget {
 public:
  HitIcon(ui::MIcon icon, int size, std::optional<QColor> color, QWidget* parent);
  const std::optional<QColor>& color() const { return color_; }
  // Shows another icon or tint in the same box (a reused row's icon).
  void setIcon(ui::MIcon icon, std::optional<QColor> color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::MIcon icon_;
  int size_;
  std::optional<QColor> color_;
};

}  // namespace qavro::search_views
