#pragma once

// The kit's two buttons, both built on MPressable (which gives them hover,
// press, focus, activation keys, tooltip and accessibility):
//   MButton      a push button with a text label, an optional leading icon
//                and one of three looks;
//   MIconButton  a square icon-only button that names its action in a
//                tooltip and to accessibility.
// A button reports activation through clicked() and is disabled through
// setEnabled(false). State colours fade over 80 ms (at once under reduced
// motion).

#include <QColor>

#include "desktop_ui/animation.h"
#include "desktop_ui/icons.h"
#include "desktop_ui/pressable.h"

namespace qavro::ui {

enum class MButtonKind { primary, secondary, plain };

class MButton : public MPressable {
  Q_OBJECT
 public:
  MButton(MButtonKind kind, const QString& label, QWidget* parent = nullptr);

  MButtonKind kind() const { return kind_; }
  const QString& label() const { return label_; }
  void setLabel(const QString& label);
  void setIcon(const MIcon& icon);
  // Smaller metrics: height 24, padding 8, text 12 px, icon 14 px.
  void setCompact(bool compact);

 protected:
  void paintFace(QPainter& painter, const QRectF& face, const MPressState& state,
                 const MTokens& tokens) override;
  QSize faceSizeHint() const override;

 private:
  struct Metrics {
    int minSide, padding, fontSize, iconSize;
  };
  Metrics metrics() const;

  MButtonKind kind_;
  QString label_;
  MIcon icon_;
  bool compact_ = false;
  ColorTween background_{this};
  ColorTween border_{this};
};

// The colours of a button face for one kind, state and set of tokens.
struct ButtonColors {
  QColor background;
  QColor label;
  QColor border;  // transparent: no border
};
ButtonColors buttonColors(MButtonKind kind, const MPressState& state, const MTokens& tokens);

class MIconButton final : public MPressable {
  Q_OBJECT
 public:
  // `label` is the tooltip text and the accessibility label; an empty label
  // gives no tooltip.
  MIconButton(const MIcon& icon, const QString& label, QWidget* parent = nullptr);

  void setIcon(const MIcon& icon);
  // Edge of the square face, default 30; glyph size, default 17.
  void setSize(int size);
  void setIconSize(int iconSize);
  // Glyph colour; an invalid colour means the muted token.
  void setColor(const QColor& color);
  // Toggled-on look, reported as selected.
  void setActive(bool active);
  bool isActive() const { return active_; }

 protected:
  void paintFace(QPainter& painter, const QRectF& face, const MPressState& state,
                 const MTokens& tokens) override;
  QSize faceSizeHint() const override { return {size_, size_}; }

 private:
  MIcon icon_;
  int size_ = 30;
  int iconSize_ = 17;
  QColor color_;
  bool active_ = false;
  ColorTween background_{this};
};

}  // namespace qavro::ui
