// Busy indicators, delayed show, settled status, the panel resizer and the
// keep-tallest wrapper.

#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "desktop_ui/panel_resizer.h"
#include "desktop_ui/progress.h"
#include "desktop_ui/settled_status.h"
#include "desktop_ui/show_after.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::ui {
namespace {

using namespace std::chrono_literals;

// Time is moved with advance(), which lets the tests check exact edges such as 1999 ms against
// 2000 ms.
class StatusTest : public testing::UiTest {
 protected:
  StatusTest() { showWindow(); }
};

TEST_F(StatusTest, SettledStatusWaitsTwoSecondsForProgressOnly) {
  const QString open = "Änderungen offen";
  const QString local = "Änderungen offen · lokal gesichert";
  const QString saved = "Änderungen gespeichert";
  // The rank function decides what counts as progress: a text of better rank has to wait, anything
  // else shows at once.
  SettledStatus status(open, true, saveStatusRank);
  QSignalSpy shown(&status, &SettledStatus::shownChanged);

  // Text and dirty flag are held back together, so until the wait ends the status still reads as
  // open and dirty.
  status.update(saved, false);
  EXPECT_EQ(status.status(), open);
  EXPECT_TRUE(status.dirty());
  advance(1999ms);
  EXPECT_EQ(status.status(), open) << "still within the 2 s";
  advance(1ms);
  EXPECT_EQ(status.status(), saved);
  EXPECT_FALSE(status.dirty());
  // One signal for the whole passage: accepting the waiting text does not emit, only the switch
  // does.
  EXPECT_EQ(shown.count(), 1);

  status.update(open, true);
  EXPECT_EQ(status.status(), open) << "new work shows at once";
  // The switch to saved has run for 1000 ms when the open text is given again. The 3000 ms that
  // follow exceed the full wait, so a switch that was not dropped would show here.
  status.update(saved, false);
  advance(1000ms);
  status.update(open, true);
  EXPECT_FALSE(status.pending()) << "the same text again drops the switch";
  advance(3000ms);
  EXPECT_EQ(status.status(), open);

  // A chain of improving texts settles 2 s after the first of them.
  status.update(local, true);
  advance(1500ms);
  // The saved text takes the place of the waiting one without restarting the wait: 1500 ms and 500
  // ms make up the 2 s, though this text itself has waited only 500 ms.
  status.update(saved, false);
  advance(500ms);
  EXPECT_EQ(status.status(), saved);

  // A text without a rank cannot be compared as progress. Showing it immediately keeps an error
  // from being held back behind an older status.
  status.update("Fehler beim Speichern", false);
  EXPECT_EQ(status.status(), QStringLiteral("Fehler beim Speichern")) << "unranked texts show at once";
  EXPECT_EQ(saveStatusRank("irgendwas"), std::nullopt);
}

TEST_F(StatusTest, ShowAfterWithholdsItsChildAndLeavesNoTimer) {
  auto* layout = new QVBoxLayout(&window());
  // Adding it to the layout makes the window its parent, so the widgets that the test does not
  // delete go with the window.
  auto* late = new ShowAfter(300ms, new MProgressBar);
  layout->addWidget(late);
  flush();
  EXPECT_FALSE(late->childShown());
  // While waiting the widget asks for no space, so the late appearance of the child is also when
  // its height first enters the layout.
  EXPECT_EQ(late->sizeHint(), QSize(0, 0));
  advance(200ms);
  // The count is compared with itself, as other widgets may have timers of their own. The deletion
  // comes at 200 of 300 ms, while the timer is still pending.
  const std::size_t before = clock().pendingTimers();
  delete late;
  EXPECT_EQ(clock().pendingTimers(), before - 1) << "removed before firing: its timer is gone";

  auto* shown = new ShowAfter(300ms, new MProgressBar);
  layout->addWidget(shown);
  flush();
  advance(300ms);
  EXPECT_TRUE(shown->childShown());
  EXPECT_EQ(shown->sizeHint().height(), MProgressBar::kHeight);

  auto* zero = new ShowAfter(2000ms, new MProgressBar);
  layout->addWidget(zero);
  flush();
  zero->setDelay(1000ms);
  EXPECT_TRUE(zero->waiting()) << "another delay does not restart";
  // A delay of zero shows the child within the call, without any time passing, and ends the wait
  // that was running.
  zero->setDelay(0ms);
  EXPECT_TRUE(zero->childShown());
  EXPECT_FALSE(zero->waiting());
}

TEST_F(StatusTest, SpinnerTurnsOncePer900MsAndStandsStillUnderReducedMotion) {
  // A ninth of the size fits the first value; 12 / 9 would be about 1.33, so the second one shows
  // the lower limit of 1.5.
  EXPECT_NEAR(MSpinner::strokeWidth(16), 16.0 / 9.0, 1e-9);
  EXPECT_DOUBLE_EQ(MSpinner::strokeWidth(12), 1.5);
  auto* spinner = new MSpinner(16, &window());
  spinner->show();
  flush();
  EXPECT_TRUE(spinner->turning());
  // The angle is first read after one short step and then compared over 448 ms. At 900 ms a turn
  // that is about 179 degrees, and the tolerance of 12 degrees equals 30 ms.
  advance(16ms);
  const double start = spinner->angle();
  advance(448ms);
  EXPECT_NEAR(spinner->angle() - start, 180, 12) << "half a turn in 450 ms";

  useAppearance({.reducedMotion = true});
  grabWindow();
  EXPECT_FALSE(spinner->turning());
  const double still = spinner->angle();
  // At normal speed 500 ms would be more than half a turn, so an unchanged angle means a real
  // standstill.
  advance(500ms);
  EXPECT_EQ(spinner->angle(), still);

  useAppearance({});
  // A value turns the spinner into a fixed display: it stands still although reduced motion has
  // just been switched off again.
  spinner->setValue(1.7);
  EXPECT_EQ(spinner->value(), 1.0) << "limited to 0..1";
  grabWindow();
  EXPECT_FALSE(spinner->turning());
}

TEST_F(StatusTest, ResizerDragTable) {
  struct Case {
    const char* name;
    double width, minimum, maximum;
    bool reversed;
    int drag;
    std::vector<double> changes;
    double committed;
  };
  // The first drag would give 274 + 500 = 774 and is held at 460. On the reversed handle moving
  // left widens, so 292 + 40 = 332. Without movement no change is reported, yet the release still
  // commits 300.
  const Case cases[] = {
      {"list handle 500 px right stops at 460", 274, 200, 460, false, 500, {460}, 460},
      {"inspector (reversed) 40 px left widens by 40", 292, 240, 520, true, -40, {332}, 332},
      {"no movement commits the start", 300, 200, 460, false, 0, {}, 300},
  };
  for (const Case& c : cases) {
    auto* handle = new PanelResizer(
        {.width = c.width, .minimum = c.minimum, .maximum = c.maximum, .reversed = c.reversed}, &window());
    handle->setGeometry(300, 0, PanelResizer::kWidth, 400);
    handle->show();
    std::vector<double> changes;
    std::vector<double> committed;
    // These lists belong to one pass of the loop and are captured by reference; the handle is
    // deleted at the end of the pass, so it cannot signal into them later.
    QObject::connect(handle, &PanelResizer::widthChanged, [&](double w) { changes.push_back(w); });
    QObject::connect(handle, &PanelResizer::widthCommitted, [&](double w) { committed.push_back(w); });
    const QPoint start(4, 200);
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    EXPECT_TRUE(handle->active());
    // The event is built by hand so that it carries the left button as held, as it is during a
    // drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(c.drag, 0)),
                     handle->mapToGlobal(QPointF(start + QPoint(c.drag, 0))), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &move);
    QMouseEvent further(QEvent::MouseMove, QPointF(start + QPoint(c.drag * 2, 0)),
                        handle->mapToGlobal(QPointF(start + QPoint(c.drag * 2, 0))), Qt::NoButton,
                        Qt::LeftButton, Qt::NoModifier);
    // A second move twice as far checks that a handle already at its limit does not report the
    // same width again. It is left out for the leftward case, where 80 px would give 372 and be a
    // real change.
    if (c.drag > 0) QCoreApplication::sendEvent(handle, &further);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(c.drag, 0));
    EXPECT_EQ(changes, c.changes) << c.name;
    EXPECT_EQ(committed, std::vector<double>{c.committed}) << c.name;
    delete handle;
  }
}

TEST_F(StatusTest, ResizerKeyTable) {
  struct Case {
    double width;
    bool reversed;
    int key;
    Qt::KeyboardModifiers modifiers;
    std::optional<double> reported;
    bool handled;
  };
  // A key moves the edge by 16 px, with Shift by 64, and a reversed handle swaps the directions:
  // 440 + 64 = 504 is held at 460, and 300 + 64 = 364. At the limit the key is still handled but
  // reports nothing. Up and Tab are passed on.
  const Case cases[] = {
      {440, false, Qt::Key_Right, Qt::ShiftModifier, 460, true},
      {460, false, Qt::Key_Right, Qt::ShiftModifier, std::nullopt, true},
      {300, false, Qt::Key_Left, Qt::NoModifier, 284, true},
      {300, true, Qt::Key_Right, Qt::NoModifier, 284, true},
      {300, true, Qt::Key_Left, Qt::ShiftModifier, 364, true},
      {300, false, Qt::Key_Up, Qt::NoModifier, std::nullopt, false},
      {300, false, Qt::Key_Tab, Qt::NoModifier, std::nullopt, false},
  };
  for (const Case& c : cases) {
    PanelResizer handle({.width = c.width, .minimum = 200, .maximum = 460, .reversed = c.reversed});
    std::vector<double> changed;
    std::vector<double> committed;
    QObject::connect(&handle, &PanelResizer::widthChanged, [&](double w) { changed.push_back(w); });
    QObject::connect(&handle, &PanelResizer::widthCommitted, [&](double w) { committed.push_back(w); });
    // A key event starts out accepted, so the handle has to ignore the keys it does not use for
    // others to get them.
    QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
    QCoreApplication::sendEvent(&handle, &press);
    EXPECT_EQ(press.isAccepted(), c.handled) << c.width << " key " << c.key;
    const std::vector<double> expected =
        c.reported ? std::vector<double>{*c.reported} : std::vector<double>{};
    EXPECT_EQ(changed, expected);
    // Each key step is complete in itself, so it commits the width together with the change,
    // whereas a drag commits on release.
    EXPECT_EQ(committed, expected);
  }
  // Halves are rounded up in all three texts: 274.5 reads 275, one step up is 290.5 and reads 291,
  // one step down is 258.5 and reads 259.
  PanelResizer handle({.width = 274.5, .minimum = 200, .maximum = 460});
  EXPECT_EQ(handle.valueText(), QStringLiteral("275"));
  EXPECT_EQ(handle.increasedValueText(), QStringLiteral("291"));
  EXPECT_EQ(handle.decreasedValueText(), QStringLiteral("259"));
}

TEST_F(StatusTest, KeepTallestNeverShrinksBelowItsTallestHeight) {
  // The arguments are the wanted height, the tallest so far, the minimum and the maximum. The
  // largest of the first three wins and is then limited by the maximum, which is why 400 becomes
  // 300 in the last case.
  EXPECT_EQ(KeepTallest::heightFor(100, 0, 170, 470), 170);
  EXPECT_EQ(KeepTallest::heightFor(300, 0, 170, 470), 300);
  EXPECT_EQ(KeepTallest::heightFor(200, 400, 170, 470), 400) << "keeps the tallest";
  EXPECT_EQ(KeepTallest::heightFor(200, 400, 170, 300), 300) << "shrinks to a smaller maximum";

  auto* layout = new QVBoxLayout(&window());
  auto* content = new QWidget;
  content->setMinimumHeight(360);
  auto* keep = new KeepTallest(content, 170, 470);
  // The top alignment and the stretch below keep the layout from giving the wrapper spare height,
  // so height() shows what it asked for.
  layout->addWidget(keep, 0, Qt::AlignTop);
  layout->addStretch();
  flush();
  EXPECT_EQ(keep->height(), 360);
  content->setMinimumHeight(60);
  flush();
  EXPECT_EQ(keep->height(), 360) << "fewer hits keep the taller height";
  // The new maximum of 250 lies below the remembered 360, the one way in this test for the wrapper
  // to become smaller.
  keep->setExtra(170, 250);
  flush();
  EXPECT_EQ(keep->height(), 250);
}

}  // namespace
}  // namespace qavro::ui
