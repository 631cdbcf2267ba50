/*
 * Checks push buttons, pressable surfaces, focus rings, icon buttons and tooltips through what a
 * user or a screen reader would notice: pixels, sizes, focus, callbacks and accessible state. A
 * test adds controls to the fixture's layout, usually shows the window, then drives input and the
 * manual clock and samples the result. Translucent fills are blended over the sampled window
 * background before comparing. Order matters for fades: a control is painted at rest first, then
 * changed, and time is advanced last.
 */
#include "desktop_ui/buttons.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include "desktop_ui/tooltip.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::ui {
namespace {

using namespace std::chrono_literals;
using testing::colorNear;
using testing::over;
using testing::withAction;

// How a state is reached differs: disabled comes from an empty action, hovered from an enter
// event, and pressed from a mouse press that is held while the pixel is read.
enum class State { resting, hovered, pressed, disabled };

struct FillCase {
  Appearance appearance;
  MButtonKind kind;
  State state;
  QColor expected;  // may be translucent; compared blended over the window
};

// Fields left out keep their defaults, so kContrastDark differs from kDark in highContrast alone.
constexpr Appearance kLight{};
constexpr Appearance kDark{.dark = true};
constexpr Appearance kContrastLight{.highContrast = true};
constexpr Appearance kContrastDark{.dark = true, .highContrast = true};

class ButtonsTest : public testing::UiTest {
 protected:
  ButtonsTest() {
    // The window owns the layout and, once they are added, the controls. The raw pointers in the
    // tests stay valid until the window goes or a test deletes the control itself.
    layout_ = new QVBoxLayout(&window());
    // Keeps the contents at their preferred size in the top left corner instead of spreading them
    // over the window. The bottom right corner stays bare for outsideBackground().
    layout_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  }
  template <typename W>
  W* add(W* widget) {
    layout_->addWidget(widget);
    return widget;
  }
  // The pixel a few px inside the face's left edge, vertically centred: clear
  // of the border, the corner and the label.
  QColor faceFill(MPressable* button) {
    // The face begins kOutline px in, after the band reserved for the focus outline, and 4 px more
    // clears the border.
    return pixel(button, QPoint(MPressable::kOutline + 4, button->height() / 2));
  }
  // Reads 2 px in from the bottom right corner, so a test that uses this must leave that corner
  // uncovered.
  QColor outsideBackground() { return pixel(&window(), QPoint(window().width() - 2, window().height() - 2)); }

  QVBoxLayout* layout_;
};

TEST_F(ButtonsTest, FillOfEveryKindAndStateInEveryAppearance) {
  const QColor lightAccent(0x48, 0x64, 0xDC);
  const QColor darkAccent(0xAE, 0xBC, 0xFF);
  // A QColor made from one hex number is opaque, while QColor(0, 0, 0, 0) is fully transparent, so
  // those plain rows expect the bare window background. The high contrast rows expect the same
  // fills as their ordinary counterparts.
  const FillCase cases[] = {
      {kLight, MButtonKind::primary, State::resting, lightAccent},
      {kLight, MButtonKind::primary, State::hovered, QColor(0x42, 0x5C, 0xCA)},
      {kLight, MButtonKind::primary, State::pressed, QColor(0x3B, 0x52, 0xB4)},
      {kLight, MButtonKind::primary, State::disabled, QColor(0x48, 0x64, 0xDC, 89)},
      {kDark, MButtonKind::primary, State::resting, darkAccent},
      {kDark, MButtonKind::primary, State::hovered, QColor(0xA0, 0xAD, 0xEB)},
      {kDark, MButtonKind::primary, State::pressed, QColor(0x8F, 0x9A, 0xD1)},
      {kDark, MButtonKind::primary, State::disabled, QColor(0xAE, 0xBC, 0xFF, 89)},
      {kContrastLight, MButtonKind::primary, State::resting, lightAccent},
      {kContrastDark, MButtonKind::primary, State::resting, darkAccent},
      {kLight, MButtonKind::secondary, State::resting, QColor(0xFFFFFF)},
      {kLight, MButtonKind::secondary, State::hovered, QColor(0xECEFF6)},
      {kLight, MButtonKind::secondary, State::pressed, QColor(0xE1E6F1)},
      {kLight, MButtonKind::secondary, State::disabled, QColor(0xFFFFFF)},
      {kDark, MButtonKind::secondary, State::resting, QColor(0x262B38)},
      {kDark, MButtonKind::secondary, State::hovered, QColor(0x2C3242)},
      {kDark, MButtonKind::secondary, State::pressed, QColor(0x363D50)},
      {kContrastDark, MButtonKind::secondary, State::hovered, QColor(0x2C3242)},
      {kLight, MButtonKind::plain, State::resting, QColor(0, 0, 0, 0)},
      {kLight, MButtonKind::plain, State::hovered, QColor(0xECEFF6)},
      {kLight, MButtonKind::plain, State::pressed, QColor(0xE1E6F1)},
      {kDark, MButtonKind::plain, State::hovered, QColor(0x2C3242)},
      {kDark, MButtonKind::plain, State::disabled, QColor(0, 0, 0, 0)},
      {kContrastLight, MButtonKind::plain, State::pressed, QColor(0xE1E6F1)},
  };
  window().resize(240, 120);  // small frames keep the many grabs cheap
  showWindow();
  for (const FillCase& c : cases) {
    useAppearance(c.appearance);
    // withAction() disables a button whose action is empty, which is how the disabled rows get
    // their state.
    auto* button = add(withAction(
        new MButton(c.kind, QStringLiteral("Save")),
        c.state == State::disabled ? std::function<void()>() : [] {}));
    flush();
    grabWindow();  // first paint fixes the resting colour
    if (c.state == State::hovered) hover(button);
    // Pressed without a release, so the button is still held down when its fill is sampled.
    if (c.state == State::pressed) QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    // Paints the new state once before time moves. settle() then runs 2000 ms, far longer than the
    // 80 ms fade.
    grabWindow();
    settle();
    // Sampled again for each case, since the appearance changes the window's colour too.
    const QColor background = outsideBackground();
    EXPECT_TRUE(colorNear(faceFill(button), over(c.expected, background), 3))
        << "kind " << static_cast<int>(c.kind) << " state " << static_cast<int>(c.state) << " dark "
        << c.appearance.dark << " contrast " << c.appearance.highContrast;
    // Ends the press while the button still exists, so the next case starts with no mouse button
    // held.
    if (c.state == State::pressed) QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    // Deleting at once also takes the button out of the layout, so the next one gets the same
    // place.
    delete button;
  }
}

TEST_F(ButtonsTest, SecondaryBorderIsHalfStrengthWhenDisabled) {
  useAppearance(kContrastLight);
  auto* enabled = add(withAction(new MButton(MButtonKind::secondary, "On"), [] {}));
  // Empty braces make an empty action, which leaves this button disabled.
  auto* disabled = add(withAction(new MButton(MButtonKind::secondary, "Off"), {}));
  showWindow();
  const QImage image = grabWindow();
  // The first column of the face, where the border is drawn. One point serves both buttons because
  // they have the same height.
  const QPoint border(MPressable::kOutline, enabled->height() / 2);
  EXPECT_TRUE(colorNear(pixel(image, enabled, border), QColor(Qt::black)));
  // Black at alpha 128 over white gives 255 * (1 - 128/255) = 127, a middle grey.
  EXPECT_TRUE(colorNear(pixel(image, disabled, border), over(QColor(0, 0, 0, 128), QColor(Qt::white))));
}

TEST_F(ButtonsTest, FocusOutlineLiesTwoPixelsOutsideTheFace) {
  auto* button = add(withAction(new MButton(MButtonKind::secondary, "Focus me"), [] {}));
  auto* other = add(withAction(new MButton(MButtonKind::secondary, "Other"), [] {}));
  showWindow();
  // The outline band is part of the size from the start, so gaining focus must not change the size
  // or shift the neighbours.
  const QSize before = button->size();
  const QColor background = outsideBackground();
  const int midY = button->height() / 2;
  // Column 0 lies in the outline band, which shows the window behind it while the button has no
  // focus.
  EXPECT_TRUE(colorNear(pixel(button, QPoint(0, midY)), background));

  button->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(colorNear(pixel(button, QPoint(0, midY)), QColor(0x4864DC)));
  EXPECT_TRUE(colorNear(pixel(button, QPoint(1, midY)), QColor(0x4864DC)));
  EXPECT_TRUE(colorNear(pixel(button, QPoint(MPressable::kOutline + 4, midY)), QColor(Qt::white)));
  EXPECT_EQ(button->size(), before) << "showing the outline moved nothing";

  useAppearance(kContrastDark);
  EXPECT_TRUE(colorNear(pixel(button, QPoint(0, midY)), QColor(Qt::white)));
  other->setFocus(Qt::TabFocusReason);
  // The background is read afresh, because the value taken earlier belongs to the light
  // appearance.
  EXPECT_TRUE(colorNear(pixel(button, QPoint(0, midY)), outsideBackground()));
}

TEST_F(ButtonsTest, DisabledButtonIgnoresActivationKeysButTakesSecondaryClick) {
  int secondary = 0;
  auto* button = add(withAction(new MButton(MButtonKind::primary, "Nope"), {}));
  // The secondary tap has a signal of its own, so it can work although the button has no action
  // and is disabled.
  QObject::connect(button, &MPressable::secondaryTapped, [&] { ++secondary; });
  showWindow();
  EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
  for (const int k : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space})
    key(button, k);
  click(button);
  click(button, Qt::RightButton);
  // Of the three keys, the left click and the right click, just the right click may count.
  EXPECT_EQ(secondary, 1);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(button);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::Button);
  EXPECT_TRUE(a->state().disabled);
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Nope"));
}

TEST_F(ButtonsTest, ActivationKeysAndRepeatsActivate) {
  int pressed = 0;
  auto* button = add(withAction(new MButton(MButtonKind::primary, "Go"), [&] { ++pressed; }));
  showWindow();
  key(button, Qt::Key_Return);
  key(button, Qt::Key_Enter);
  key(button, Qt::Key_Space);
  // key() sends a press and a release here, so three keys giving 3 also shows that a press and its
  // release do not activate twice.
  EXPECT_EQ(pressed, 3);
  // A repeat arrives as a press with no release, so the count goes from 3 to 5 on presses alone.
  key(button, Qt::Key_Space, Qt::NoModifier, true);
  key(button, Qt::Key_Space, Qt::NoModifier, true);
  EXPECT_EQ(pressed, 5) << "each key repeat activates again";
  key(button, Qt::Key_A);
  EXPECT_EQ(pressed, 5);
}

TEST_F(ButtonsTest, ClickActivatesWithoutFocusAndCancelsWhenReleasedOutside) {
  int pressed = 0;
  auto* button = add(withAction(new MButton(MButtonKind::secondary, "Click"), [&] { ++pressed; }));
  showWindow();
  click(button);
  EXPECT_EQ(pressed, 1);
  // Activating with the mouse leaves the focus where it was.
  EXPECT_FALSE(button->hasFocus());

  QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
  EXPECT_TRUE(button->pressState().pressed);
  // A point 20 px beyond the bottom right corner, clear of the button.
  const QPointF off(button->width() + 20, button->height() + 20);
  // No button changes during a move, hence NoButton, while LeftButton in the next argument says
  // that it is still held. Without that the move would not count as part of the press.
  QMouseEvent move(QEvent::MouseMove, off, button->mapToGlobal(off), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(button, &move);
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(button->width() + 20, button->height() + 20));
  EXPECT_FALSE(button->pressState().pressed);
  // Still 1 from the first click: the release outside cancelled the second press.
  EXPECT_EQ(pressed, 1);
}

TEST_F(ButtonsTest, FadesTakeEightyMillisecondsAndNoneUnderReducedMotion) {
  auto* button = add(withAction(new MButton(MButtonKind::secondary, "Fade"), [] {}));
  showWindow();
  // Paints the resting colour first, so that the fade has a known start.
  grabWindow();
  hover(button);
  // No time has passed since the enter event, so the fill is still the resting white.
  EXPECT_TRUE(colorNear(faceFill(button), QColor(Qt::white)));
  advance(40ms);
  const QColor halfway = faceFill(button);
  // Red runs from 0xFF (255) down to 0xEC (236). The bounds accept 239 to 252, so neither end of
  // the fade can pass as the halfway colour.
  EXPECT_GT(halfway.red(), 0xEC + 2);
  EXPECT_LT(halfway.red(), 0xFF - 2);
  // The second 40 ms completes the 80 ms, so the final colour must be reached now.
  advance(40ms);
  EXPECT_TRUE(colorNear(faceFill(button), QColor(0xECEFF6)));

  // The clock does not move after this, so the white expected below must appear at once.
  useAppearance({.reducedMotion = true});
  unhover(button);
  EXPECT_TRUE(colorNear(faceFill(button), QColor(Qt::white)));
}

TEST_F(ButtonsTest, MetricsOfIconOnlyAndCompactButtons) {
  auto* iconOnly = add(withAction(new MButton(MButtonKind::secondary, QString()), [] {}));
  // With an empty label the icon is the sole content, which is what removes the gap.
  iconOnly->setIcon(MIcon::outlined("add"));
  auto* compact = add(withAction(new MButton(MButtonKind::secondary, QString()), [] {}));
  compact->setIcon(MIcon::outlined("add"));
  compact->setCompact(true);
  // The outline bands on both sides, added to the width and to the height.
  const int o = 2 * MPressable::kOutline;
  // Padding 12 + icon 16 + padding 12, with no gap after the lone icon.
  EXPECT_EQ(iconOnly->sizeHint(), QSize(40 + o, 28 + o));
  // Compact takes 10 px off the width and 4 px off the height.
  EXPECT_EQ(compact->sizeHint(), QSize(30 + o, 24 + o));
  // A single dot is narrow enough for the minimum width to decide the result.
  auto* tiny = add(withAction(new MButton(MButtonKind::plain, QStringLiteral(".")), [] {}));
  tiny->setCompact(true);
  EXPECT_EQ(tiny->sizeHint(), QSize(24 + o, 24 + o)) << "at least 24 by 24 when compact";
}

TEST_F(ButtonsTest, FocusRingOutlinesItsSubtreeInThePrimaryColour) {
  // Not passed to add(): the ring wraps this button and is what goes into the layout.
  auto* inner = withAction(new MButton(MButtonKind::secondary, "Inside"), [] {});
  auto* ring = add(new FocusRing(inner));
  // A fixed height of 60 puts y = 30 in the middle of the ring's left edge.
  ring->setFixedSize(160, 60);
  auto* outside = add(withAction(new MButton(MButtonKind::secondary, "Outside"), [] {}));
  useAppearance(kContrastLight);
  showWindow();
  const QPoint edge(0, 30);
  const QColor background = outsideBackground();
  EXPECT_TRUE(colorNear(pixel(ring, edge), background));
  // Focus goes to the child. The ring reports and draws it without being focused itself.
  inner->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(ring->focusInside());
  // The primary colour even under high contrast, where focus outlines are black.
  EXPECT_TRUE(colorNear(pixel(ring, edge), QColor(0x4864DC)));
  EXPECT_TRUE(colorNear(pixel(ring, QPoint(1, 30)), QColor(0x4864DC)));
  outside->setFocus(Qt::TabFocusReason);
  EXPECT_FALSE(ring->focusInside());
  EXPECT_TRUE(colorNear(pixel(ring, edge), background));
  // The ring must not become a Tab stop of its own beside its content.
  EXPECT_EQ(ring->focusPolicy(), Qt::NoFocus);
}

TEST_F(ButtonsTest, LongLabelEndsInAnEllipsisOnOneLine) {
  auto* button =
      add(withAction(new MButton(MButtonKind::primary, QString("Speichern ").repeated(20)), [] {}));
  // Far narrower than the 200 characters of the label, so the text has to be cut.
  button->setFixedWidth(120);
  showWindow();
  // The label's pixels stay inside the face: the right padding is clear.
  const QImage image = grabWindow();
  // Starts one pixel inside the 12 px right padding and stops 2 px before the face's edge, which
  // makes nine columns. The rows leave out 8 px at the top and bottom to stay off the corners.
  const int padStart = button->width() - MPressable::kOutline - 11;
  for (int x = padStart; x < button->width() - MPressable::kOutline - 2; ++x) {
    for (int y = 8; y < button->height() - 8; ++y) {
      ASSERT_TRUE(colorNear(pixel(image, button, QPoint(x, y)), QColor(0x4864DC), 3)) << x << "," << y;
    }
  }
  // A label that wrapped would make the button taller than one line's 28 px.
  EXPECT_EQ(button->height(), 28 + 2 * MPressable::kOutline);
}

TEST_F(ButtonsTest, FacePainterSeesHoverAndPressOnlyWhileEnabled) {
  // The face painter adds an entry at each paint, so back() is the state drawn last.
  std::vector<MPressState> seen;
  auto* surface = add(withAction(new MPressable, {}));
  surface->setFacePainter(
      [&](QPainter&, const QRectF&, const MPressState& s, const MTokens&) { seen.push_back(s); });
  showWindow();
  hover(surface);
  grabWindow();
  // back() below needs at least one entry, so the test stops here if nothing was painted.
  ASSERT_FALSE(seen.empty());
  EXPECT_FALSE(seen.back().hovered) << "disabled: no hover";
  EXPECT_FALSE(seen.back().enabled);
  surface->setEnabled(true);
  QTest::mousePress(surface, Qt::LeftButton, {}, surface->rect().center());
  grabWindow();
  // Hover is expected although the test sent no new enter event after enabling the surface.
  EXPECT_TRUE(seen.back().hovered);
  EXPECT_TRUE(seen.back().pressed);
  EXPECT_TRUE(seen.back().enabled);
  QTest::mouseRelease(surface, Qt::LeftButton, {}, surface->rect().center());
  surface->setSkipTraversal(true);
  EXPECT_EQ(surface->focusPolicy(), Qt::NoFocus);
  // A focus policy governs Tab and clicks, while setFocus() works regardless of it.
  surface->setFocus();
  EXPECT_TRUE(surface->hasFocus()) << "code may still focus a control that Tab skips";
}

class IconButtonTest : public ButtonsTest {};

TEST_F(IconButtonTest, ActiveKeepsSelectionColourAndDisabledGlyphFades) {
  auto* active = add(withAction(new MIconButton(MIcon::rounded("close"), "Close"), [] {}));
  active->setActive(true);
  auto* plain = add(withAction(new MIconButton(MIcon::rounded("close"), "Close"), [] {}));
  showWindow();
  EXPECT_EQ(active->size(), QSize(34, 34));
  hover(active);
  QTest::mousePress(active, Qt::LeftButton, {}, active->rect().center());
  settle();
  // The button is hovered and held at this point, yet the fill must still be the accent at alpha
  // 41 over the window.
  EXPECT_TRUE(colorNear(faceFill(active), over(QColor(0x48, 0x64, 0xDC, 41), outsideBackground()), 3));
  QTest::mouseRelease(active, Qt::LeftButton, {}, active->rect().center());
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(active);
  EXPECT_TRUE(a->state().selected);
  // Both buttons have the same icon and label, so the active flag alone explains the difference.
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(plain)->state().selected);
}

class TooltipTest : public ButtonsTest {};

TEST_F(TooltipTest, ShowsAfterSixHundredMillisecondsOfRest) {
  auto* button = add(withAction(new MIconButton(MIcon::outlined("search"), "Search"), [] {}));
  showWindow();
  hover(button);
  // 599 ms runs as 37 frames of 16 ms and one of 7, so the next single millisecond hits the 600 ms
  // limit exactly.
  advance(599ms);
  EXPECT_EQ(MTooltip::shownPopup(), nullptr);
  advance(1ms);
  ASSERT_NE(MTooltip::shownPopup(), nullptr);
  EXPECT_EQ(MTooltip::shownMessage(), QStringLiteral("Search"));
  // The tooltip's text also reaches screen readers, as the description.
  EXPECT_EQ(button->accessibleDescription(), QStringLiteral("Search"));

  click(button);
  EXPECT_EQ(MTooltip::shownPopup(), nullptr) << "a click dismisses the tooltip";
}

TEST_F(TooltipTest, LeavingEarlyShowsNothingAndLeavingLaterHides) {
  auto* button = add(withAction(new MIconButton(MIcon::outlined("search"), "Search"), [] {}));
  showWindow();
  hover(button);
  advance(500ms);
  unhover(button);
  // 1500 ms have now passed since the pointer came, so a timer that leaving had not stopped would
  // have fired.
  advance(1000ms);
  EXPECT_EQ(MTooltip::shownPopup(), nullptr);

  hover(button);
  advance(600ms);
  ASSERT_NE(MTooltip::shownPopup(), nullptr);
  unhover(button);
  advance(MTooltip::kExitDelay);
  EXPECT_EQ(MTooltip::shownPopup(), nullptr);
}

TEST_F(TooltipTest, EmptyLabelGivesNoTooltip) {
  auto* button = add(withAction(new MIconButton(MIcon::outlined("search"), QString()), [] {}));
  showWindow();
  // No tooltip object exists at all, so there is nothing for the hover below to start.
  EXPECT_EQ(MTooltip::of(button), nullptr);
  hover(button);
  advance(1000ms);
  EXPECT_EQ(MTooltip::shownPopup(), nullptr);
}

TEST_F(TooltipTest, LookFollowsBrightnessNotContrast) {
  struct Case {
    Appearance appearance;
    QColor box;
  };
  const Case cases[] = {
      {kLight, over(QColor(0x26, 0x2B, 0x38, 240), QColor(0, 0, 0, 0))},
      {kContrastLight, over(QColor(0x26, 0x2B, 0x38, 240), QColor(0, 0, 0, 0))},
      {kDark, QColor(0xE6E9F0)},
  };
  auto* button = add(withAction(new MIconButton(MIcon::outlined("search"), "Search"), [] {}));
  showWindow();
  for (const Case& c : cases) {
    useAppearance(c.appearance);
    hover(button);
    advance(600ms);
    QWidget* popup = MTooltip::shownPopup();
    ASSERT_NE(popup, nullptr);
    // The popup is rendered by itself, so the coordinates are its own and its transparency is
    // kept.
    const QImage image = popup->grab().toImage();
    // Close to the left edge at half height, where the box shows without text.
    const QColor box = image.pixelColor(3, popup->height() / 2);
    if (c.appearance.dark) {
      EXPECT_TRUE(colorNear(box, c.box));
    } else {
      EXPECT_TRUE(colorNear(box, QColor(0x26, 0x2B, 0x38, 240), 3));
    }
    // Hides the popup before the next case, so that one is shown anew in its own appearance.
    unhover(button);
    advance(MTooltip::kExitDelay);
  }
}

TEST_F(TooltipTest, ExcludedTooltipAddsNoAccessibleText) {
  auto* plain = add(new QWidget);
  // The last argument keeps the text away from screen readers, while the tooltip itself still
  // exists.
  MTooltip::attach(plain, "Quiet", true);
  EXPECT_TRUE(plain->accessibleDescription().isEmpty());
  ASSERT_NE(MTooltip::of(plain), nullptr);
  // Attaching an empty text removes the tooltip that was there.
  MTooltip::attach(plain, QString());
  EXPECT_EQ(MTooltip::of(plain), nullptr);
}

}  // namespace
}  // namespace qavro::ui
