/*
 * Checks the task pill, the avatar stack and the status colours by their sizes and painted pixels.
 * Widgets are added to the fixture's layout first and the window is shown afterwards, since a size
 * or pixel means something only once they are laid out. Expected fills are translucent colours
 * blended over the window's own background, which is sampled from an empty corner. Pill widths are
 * compared after taking off the outline space on both sides.
 */
#include "desktop_ui/task_pill_chip.h"

#include <gtest/gtest.h>

#include <QVBoxLayout>

#include "desktop_ui_testing/harness.h"

namespace qavro::ui {
namespace {

using testing::colorNear;
using testing::over;

class PillTest : public testing::UiTest {
 protected:
  // Aligning to the top left lets each pill keep its own width and leaves the lower right corner
  // of the window free for canvas().
  PillTest() {
    layout_ = new QVBoxLayout(&window());
    layout_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    layout_->setContentsMargins(20, 20, 20, 20);
  }
  // The layout makes the window the owner of the pill; the returned pointer is only for use within
  // the test.
  TaskPillChip* add(TaskPillSpec spec, const QString& key) {
    auto* pill = new TaskPillChip(std::move(spec));
    pill->setObjectName(key);
    layout_->addWidget(pill);
    return pill;
  }
  // A pixel of the face near its left end, clear of the content.
  QColor fill(TaskPillChip* pill) {
    return pixel(pill, QPoint(MPressable::kOutline + 12, MPressable::kOutline + 1));
  }
  QColor canvas() { return pixel(&window(), QPoint(window().width() - 2, window().height() - 2)); }

  QVBoxLayout* layout_;
};

// Everyone gets the same name but a different id, so differing avatar colours can come only from
// the ids.
TaskAvatars people(int count) {
  TaskAvatars avatars;
  for (int i = 0; i < count; ++i)
    avatars.personIds.push_back("person-" + std::to_string(i));
  avatars.nameOf = [](const std::string&) { return std::string("Person nicht verfügbar"); };
  return avatars;
}

TEST_F(PillTest, SidePaddingAndAvatarWidths) {
  auto* plain = add({.semanticLabel = "Zugewiesen", .avatars = people(1)}, "plain");
  auto* subtle = add({.semanticLabel = "Zugewiesen", .avatars = people(1), .subtle = true}, "subtle");
  auto* crowd = add({.semanticLabel = "Zugewiesen", .avatars = people(5)}, "crowd");
  showWindow();
  const int outline = 2 * MPressable::kOutline;
  EXPECT_EQ(plain->width() - outline, 20 + 14);
  EXPECT_EQ(subtle->width() - outline, 20 + 8);
  // Three circles are shown, 20 px wide and 15.6 px apart, with 16 px more for a crowd of five: 20
  // + 31.2 + 16 = 67.2, rounded up to 68. With 14 px of side padding the face is 82 px wide.
  EXPECT_EQ(crowd->width() - outline, static_cast<int>(std::ceil(20 + 2 * 15.6 + 16)) + 14);
  EXPECT_EQ(plain->height() - outline, 24);
  EXPECT_EQ(people(5).shown(), 3);
}

TEST_F(PillTest, PassivePillTakesNoFocusAndKeepsItsFillOnHover) {
  auto* passive = add({.label = QString("Heute"), .semanticLabel = "Fällig heute"}, "passive");
  showWindow();
  settle();
  const QColor before = fill(passive);
  // The resting colour is first checked against the expected blend, so that the comparison after
  // hovering does not merely repeat a wrong fill.
  EXPECT_TRUE(colorNear(before, over(withOpacity(MTokens::of(passive).muted(), 0.11), canvas())));
  hover(passive);
  settle();
  EXPECT_TRUE(colorNear(fill(passive), before));
  EXPECT_EQ(passive->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(passive->accessibleName(), "Fällig heute");
}

TEST_F(PillTest, InteractivePillHandsItselfToOnTapAndFadesOnHover) {
  TaskPillChip* tapped = nullptr;
  const QColor green(21, 128, 61);
  auto* pill = add({.icon = MIcon::outlined("event"),
                    .color = green,
                    .semanticLabel = "Fälligkeit ändern",
                    .onTap = [&](TaskPillChip& chip) { tapped = &chip; }},
                   "task-due-b1");
  showWindow();
  settle();
  EXPECT_TRUE(colorNear(fill(pill), over(withOpacity(green, 0.11), canvas())));
  hover(pill);
  // The fill fades from 11 to 18 percent, so the pixel is read only after the fade has settled.
  settle();
  EXPECT_TRUE(colorNear(fill(pill), over(withOpacity(green, 0.18), canvas())));
  click(pill);
  EXPECT_EQ(tapped, pill);
  // Cleared so that the next check can succeed only through the space key and not through the
  // earlier click.
  tapped = nullptr;
  key(pill, Qt::Key_Space);
  EXPECT_EQ(tapped, pill);
  EXPECT_EQ(pill->focusPolicy(), Qt::TabFocus);
  // Without a label, with an icon: only the icon and the side paddings.
  EXPECT_EQ(pill->width() - 2 * MPressable::kOutline, 13 + 14);
}

TEST_F(PillTest, AvatarStackColoursEachPersonByTheirId) {
  TaskAvatars five = people(5);
  auto* stack = new TaskAvatarStack(five);
  stack->setObjectName("avatars");
  layout_->addWidget(stack);
  showWindow();
  EXPECT_EQ(stack->width(), static_cast<int>(std::ceil(20 + 2 * 15.6 + 16)));
  EXPECT_EQ(stack->height(), 20);
  // The circles begin at 0, 15.6 and 31.2, so the sampled columns are 5, 20 and 36, all at height
  // 14 of 20. The fourth and fifth person have no circle of their own.
  for (int i = 0; i < 3; ++i) {
    const tasks::AvatarColor fill = tasks::kAvatarPalette[tasks::avatarColorIndex(five.personIds[i])];
    // Near the lower left of each circle, clear of the initials and the next circle.
    const QPoint spot(static_cast<int>(i * 15.6) + 5, 14);
    EXPECT_TRUE(colorNear(pixel(stack, spot), QColor(fill.red, fill.green, fill.blue), 6)) << i;
  }
}

TEST_F(PillTest, StatusColours) {
  useAppearance({.dark = true});
  // The tokens are read after the appearance is switched and asked for anew once it is switched
  // back, so each check uses the colours of its own appearance.
  const MTokens dark = MTokens::of(&window());
  EXPECT_EQ(taskStatusColor(dark, "blocked"), QColor(245, 158, 11));
  EXPECT_EQ(taskStatusColor(dark, "done"), QColor(52, 211, 153));
  EXPECT_EQ(taskStatusColor(dark, "in_progress"), dark.accent());
  EXPECT_EQ(taskStatusColor(dark, "todo"), dark.muted());
  useAppearance({});
  EXPECT_EQ(taskStatusColor(MTokens::of(&window()), "done"), QColor(21, 128, 61));
}

}  // namespace
}  // namespace qavro::ui
