#pragma once

// Toggles of the kit, all on MPressable (focus, outline, Enter and Space):
//   MCheckbox  a 16 px box with an optional title and description;
//   MSwitch    a title with a 30 x 18 track at the end;
//   MChip      a small round-ended tag button, optionally selectable.
// Each is disabled exactly while it has no callback. The controls do not
// flip their own value: they call onChanged with the new value, and the
// owner sets it.

#include <QString>
#include <functional>
#include <optional>

#include "desktop_ui/animation.h"
#include "desktop_ui/icons.h"
#include "desktop_ui/pressable.h"

namespace qavro::ui {

class MCheckbox final : public MPressable {
  Q_OBJECT
 public:
  struct Options {
    bool value = false;
    std::function<void(bool)> onChanged{};
    QString title{};        // text beside the box
    QString label{};        // accessible name; the shown text when title is empty
    QString description{};  // second line
    bool boxAtEnd = false;
    bool boxOnly = false;
  };
  explicit MCheckbox(Options options, QWidget* parent = nullptr);

  bool value() const { return options_.value; }
  // `fade` false: the box shows the value at once (a reused control that
  // now stands for another item).
  void setValue(bool value, bool fade = true);
  // Another accessible name (and shown text when there is no title).
  void setLabel(const QString& label);
  // An empty callback disables the control.
  void setOnChanged(std::function<void(bool)> onChanged);

 protected:
  void paintFace(QPainter& painter, const QRectF& face, const MPressState& state,
                 const MTokens& tokens) override;
  QSize faceSizeHint() const override;

 private:
  QString shownTitle() const { return options_.title.isEmpty() ? options_.label : options_.title; }

  Options options_;
  ColorTween fill_{this};
  ColorTween border_{this};
};

class MSwitch final : public MPressable {
  Q_OBJECT
 public:
  struct Options {
    bool value = false;
    std::function<void(bool)> onChanged{};
    QString title{};
    QString description{};
  };
  explicit MSwitch(Options options, QWidget* parent = nullptr);

  bool value() const { return options_.value; }
  void setValue(bool value);
  // An empty callback disables the control.
  void setOnChanged(std::function<void(bool)> onChanged);

 protected:
  void paintFace(QPainter& painter, const QRectF& face, const MPressState& state,
                 const MTokens& tokens) override;
  QSize faceSizeHint() const override;

 private:
  Options options_;
  ColorTween track_{this};
  Tween thumb_{this};
};

class MChip final : public MPressable {
  Q_OBJECT
 public:
  struct Options {
    QString label{};
    std::function<void()> onPressed{};
    MIcon icon{};
    // Absent: the chip is not a toggle and is announced as a button.
    std::optional<bool> selected{};
  };
  explicit MChip(Options options, QWidget* parent = nullptr);

  void setSelected(std::optional<bool> selected);

 protected:
  void paintFace(QPainter& painter, const QRectF& face, const MPressState& state,
                 const MTokens& tokens) override;
  QSize faceSizeHint() const override;

 private:
  Options options_;
  ColorTween background_{this};
};

}  // namespace qavro::ui
