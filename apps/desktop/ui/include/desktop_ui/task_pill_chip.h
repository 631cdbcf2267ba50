#pragma once

// TaskPillChip: the small fully rounded pill under a task block that shows
// the task's status, due date, priority, subtasks, recurrence, reminders and
// assignees, and the document pane's collapsed run of finished tasks.
//
// Content, vertically centred, left to right: the avatar stack (then 5 px
// when a label follows), the icon at 13 px (then 4 px when a label follows),
// the label (12 px, semi-bold, line height 1.3, one line, elided, may
// shrink), and the trailing icon at 14 px at 75 % opacity after 1 px. Icon,
// label and trailing icon take `color`, else the muted colour.
//
// Surface: corner radius 999, padding 2 px above and below, 4 px at the sides
// when subtle without a label, else 7 px. Background: not subtle, the colour
// at 17 % (dark) / 11 % (light), hovered 26 % / 18 %; subtle, transparent,
// hovered the hover colour (44/50/66 dark, 236/239/246 light). Changes fade
// over 90 ms.
//
// With `onTap` the pill is a pressable surface (click, Enter, Space; click
// cursor; tooltip `semanticLabel` when it has no label) that hands the pill
// to `onTap`, which anchors a menu at it. Without it the pill is passive:
// no focus, no hover state, one accessible node labelled `semanticLabel`.
//
// The avatar stack shows the first three assignees as 20 px circles 15.6 px
// apart, filled with the person's avatar colour, a 1.5 px inner border
// (white light, 27/31/41 dark) and the white initials of the person's name
// (8 px bold); more than three add "+n" (10 px, muted) at the top right, 3 px
// down. Width 20 + (n - 1) x 15.6, plus 16 with the overflow text.
//
// User-interface thread only; owned by its Qt parent.

#include <QColor>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop_tasks/task_labels.h"
#include "desktop_ui/animation.h"
#include "desktop_ui/icons.h"
#include "desktop_ui/pressable.h"

namespace qavro::ui {

class TaskPillChip;

// The assignees of a task and how to name them ("Person nicht verfügbar"
// for an id that is no person of the vault).
struct TaskAvatars {
  std::vector<std::string> personIds;
  std::function<std::string(const std::string& personId)> nameOf;

  static constexpr double kCircle = 20;
  static constexpr double kStep = kCircle * 0.78;
  static constexpr double kOverflowWidth = 16;
  int shown() const { return static_cast<int>(std::min<std::size_t>(personIds.size(), 3)); }
  double width() const;
};

struct TaskPillSpec {
  MIcon icon;
  std::optional<QString> label;
  std::optional<QColor> color;
  QString semanticLabel;
  std::function<void(TaskPillChip&)> onTap;
  std::optional<TaskAvatars> avatars;
  bool subtle = false;
  MIcon trailingIcon;
};

class TaskPillChip final : public MPressable {
  Q_OBJECT

 public:
  explicit TaskPillChip(TaskPillSpec spec, QWidget* parent = nullptr);
  ~TaskPillChip() override;

  const TaskPillSpec& spec() const { return spec_; }
  bool interactive() const { return static_cast<bool>(spec_.onTap); }

 protected:
  void paintFace(QPainter& painter, const QRectF& face, const MPressState& state,
                 const MTokens& tokens) override;
  QSize faceSizeHint() const override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QColor foreground(const MTokens& tokens) const;
  QColor background(const MTokens& tokens, bool hovered) const;
  int sidePadding() const;

  TaskPillSpec spec_;
  ColorTween fill_;
  std::optional<QColor> fillTarget_;
};

// The avatar stack on its own, 20 px high and as wide as its circles.
class TaskAvatarStack final : public QWidget {
  Q_OBJECT

 public:
  explicit TaskAvatarStack(TaskAvatars avatars, QWidget* parent = nullptr);
  ~TaskAvatarStack() override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TaskAvatars avatars_;
};

// The colour of a task status: the accent, amber, green or muted.
QColor taskStatusColor(const MTokens& tokens, std::string_view status);

// Paints the avatar stack with its top left at `origin`.
void paintTaskAvatars(QPainter& painter, QPointF origin, const TaskAvatars& avatars, const MTokens& tokens,
                      const QWidget* place);

}  // namespace qavro::ui
