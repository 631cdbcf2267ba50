#pragma once

// MListRow: the kit's list entry (leading icon, title, optional second line,
// optional trailing widget) with hover and selection highlighting. With an
// onTap action it is a focusable, clickable MPressable; without one it is
// display only: no focus, no hover, no action, announced as a plain list
// item. A row whose `enabled` is false dims its title and takes no action.
//
// MArrowList stacks entries; Down and Up move the keyboard focus to the next
// and previous focusable entry (display-only rows are skipped).

#include <QColor>
#include <QMargins>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "desktop_ui/animation.h"
#include "desktop_ui/icons.h"
#include "desktop_ui/pressable.h"

namespace qavro::ui {

class MListRow final : public MPressable {
  Q_OBJECT
 public:
  struct Options {
    MIcon leading{};
    QString title{};
    QString subtitle{};
    // Shown at the end; owned by the row from now on.
    QWidget* trailing = nullptr;
    MIcon trailingIcon{};
    std::function<void()> onTap{};
    bool selected = false;
    bool dense = false;
    bool enabled = true;
    std::optional<QMargins> padding{};
    bool autofocus = false;
    // The second line's colour; the muted token when none.
    std::optional<QColor> subtitleColor{};
  };

  explicit MListRow(Options options, QWidget* parent = nullptr);

  bool isDisplayOnly() const { return !options_.onTap; }
  void setSelected(bool selected);
  // Shows other texts in the same row (a reused row): title (also its
  // accessible name), second line and its colour; a tappable row's enabled
  // state too.
  void setTexts(const QString& title, const QString& subtitle, bool enabled,
                std::optional<QColor> subtitleColor = std::nullopt);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintFace(QPainter& painter, const QRectF& face, const MPressState& state,
                 const MTokens& tokens) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QMargins padding() const;
  qreal middleWidth(qreal faceWidth) const;
  qreal contentHeight(qreal faceWidth) const;

  Options options_;
  ColorTween background_{this};
};

class MArrowList final : public QWidget {
  Q_OBJECT
 public:
  // Stacks `children` (owned from now on) in a column.
  explicit MArrowList(const std::vector<QWidget*>& children, QWidget* parent = nullptr);
  void addEntry(QWidget* child);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::vector<QWidget*> focusStops() const;
};

}  // namespace qavro::ui
