#pragma once

// Two faces that list and filter screens share.
//
// MFacetChip: the face of a filter control (the control itself, usually a
// menu button, owns it and handles input). The label in the default text
// style inside a box with 9 px horizontal and 5 px vertical padding, corner
// radius 7 and a 1 px border in the line colour; filled with the theme's
// accent when selected (the theme has no container colour of its own; the
// label then takes the colour drawn on the accent so that it stays legible),
// otherwise with the list colour. Display only: no focus, no input.
//
// MEntityTile: the focusable list tile of a project, topic, person or term.
// Click, Enter and Space run `onTap`; a right click, or the accessibility
// action "Aktionen", hands `onMenu` the tile's rectangle in window
// coordinates so that a menu opens at the tile. Accessible as a button with
// the selected state and the label "name" or "name · secondary".
//   look: corner radius 9; while hovered a fill of the hover colour (#2C3242
//   dark, #ECEFF6 light) with corner radius 6; when selected a fill of the accent at 19 %
//   (dark) or 10 % (light), faded in and out over 160 ms with an ease-out
//   curve (at once under reduced motion); the focus ring has corner radius
//   10. Content: the icon (16 px, in `iconColor`, else muted) and a 10 px gap
//   when an icon is given, then the name (13 px, weight 600 selected, else
//   500, text colour, one line elided) and, when `secondary` is not empty, 3
//   px below it the secondary text (11 px, muted, one line elided).
//
// User-interface thread only; the widgets are owned by their Qt parents.

#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "desktop_ui/animation.h"
#include "desktop_ui/icons.h"
#include "desktop_ui/pressable.h"

namespace qavro::ui {

class MFacetChip final : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString label READ label WRITE setLabel)
  Q_PROPERTY(bool selected READ isSelected WRITE setSelected)
 public:
  static constexpr int kPadX = 9;
  static constexpr int kPadY = 5;
  static constexpr int kRadius = 7;

  MFacetChip(const QString& label, bool selected, QWidget* parent = nullptr);

  QString label() const { return label_; }
  bool isSelected() const { return selected_; }
  void setLabel(const QString& label);
  void setSelected(bool selected);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QString label_;
  bool selected_ = false;
};

class MEntityTile final : public MPressable {
  Q_OBJECT
  Q_PROPERTY(QString name READ name)
  Q_PROPERTY(QString secondary READ secondary)
 public:
  struct Options {
    QString name{};
    QString secondary{};
    bool selected = false;
    std::function<void()> onTap{};
    MIcon icon{};  // null: no icon
    std::optional<QColor> iconColor{};
    // Receives the tile's rectangle in window coordinates; empty: no menu.
    std::function<void(const QRect& anchor)> onMenu{};
  };

  static constexpr int kRadius = 9;
  static constexpr int kHoverRadius = 6;
  static constexpr int kFocusRadius = 10;
  static constexpr int kIconSize = 16;
  static constexpr int kIconGap = 10;
  static constexpr int kNameSize = 13;
  static constexpr int kSecondarySize = 11;
  static constexpr int kSecondaryGap = 3;
  static constexpr int kPadX = 10;
  static constexpr int kPadY = 7;

  explicit MEntityTile(Options options, QWidget* parent = nullptr);

  QString name() const { return options_.name; }
  QString secondary() const { return options_.secondary; }
  // Fades the selection fill to the new state.
  void setSelected(bool selected);
  bool hasMenu() const { return static_cast<bool>(options_.onMenu); }
  // Opens the menu at the tile (what a right click and "Aktionen" do).
  void openMenu();

  // The opacity of the accent in the selection fill.
  static double selectedOpacity(bool dark);

 protected:
  void paintFace(QPainter& painter, const QRectF& face, const MPressState& state,
                 const MTokens& tokens) override;
  QSize faceSizeHint() const override;

 private:
  Options options_;
  Tween selection_{this};
};

}  // namespace qavro::ui
