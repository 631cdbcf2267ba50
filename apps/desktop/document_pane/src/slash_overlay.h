#pragma once

// The slash menu's card over the editor ("slash-menu"): a header line and
// the rows ("slash-item-<id>", 34 px each) or "Keine Treffer · Esc
// schließt". A click on a row chooses it.

#include <QScrollArea>
#include <QWidget>
#include <functional>

#include "desktop_document_pane/slash_menu.h"

namespace qavro::pane {

class SlashOverlay final : public QWidget {
 public:
  static constexpr int kWidth = 340;
  static constexpr int kMaxHeight = 320;

  explicit SlashOverlay(QWidget* parent);
  // Shows the menu's state; `choose` runs a row by its index.
  void show(const SlashMenu& menu, std::function<void(std::size_t)> choose);
  using QWidget::show;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  class QLabel* header_;
  QScrollArea* scroll_;
};

}  // namespace qavro::pane
