/*
 * Checks modal dialogs from opening to removal: size and paint, keyboard and focus handling, close
 * paths and the fade. showMDialog() takes a builder that makes the card for a route, and a
 * callback that receives the result when the route closes. Most tests go through the fixture's
 * open(), whose buttons and callback write into a Counts owned by the test. Tests that pass a
 * transition of 0ms need no clock steps; the fade test moves time with advance(), and flush() lets
 * pending events run before state is read.
 */
#include "desktop_ui/dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "desktop_ui/buttons.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::ui {
namespace {

using namespace std::chrono_literals;
using testing::colorNear;
using testing::over;
using testing::withAction;

// A content block that wants `height` px but may shrink to nothing.
QWidget* block(int height) {
  // Local to the function, since callers need no more than a QWidget.
  class Block final : public QWidget {
   public:
    explicit Block(int h) : h_(h) {}
    QSize sizeHint() const override { return {10, h_}; }
    // The zero minimum lets the card's height limit win: a block asking for 2000 px can be
    // squeezed instead of forcing the card past the window.
    QSize minimumSizeHint() const override { return {10, 0}; }

   private:
    int h_;
  };
  return new Block(height);
}

// Puts a focusable button behind every dialog, so tests can tell whether keys or focus leak
// through to the window below.
class DialogTest : public testing::UiTest {
 protected:
  DialogTest() {
    auto* layout = new QVBoxLayout(&window());
    // The empty lambda still counts as an action, unlike the nullptr that open() hands to Save for
    // the disabled case.
    below_ = withAction(new MButton(MButtonKind::secondary, "Below"), [] {});
    below_->setObjectName("below");
    layout->addWidget(below_);
    layout->addStretch();
    showWindow();
  }

  // What a dialog reported. The handlers hold references to it, so it must outlive the dialog, and
  // its numbers add up over all dialogs opened with the same object.
  struct Counts {
    int primary = 0;
    int earlier = 0;
    int closed = 0;
    QVariant result;
  };

  // A dialog with a cancel button, an optional earlier primary button, a
  // text field and the last primary button.
  DialogRoute* open(Counts& counts, DialogOptions options = {}, bool lastEnabled = true, int width = 440,
                    QWidget* content = nullptr, bool scrollable = false) {
    // The options are taken by value and the scalars are copied into the builder, while counts
    // stays a reference so that the presses reach the caller's object.
    DialogRoute* route = showMDialog(
        &window(),
        [&, lastEnabled, width, content, scrollable](DialogRoute& r) {
          auto* cancel = withAction(new MButton(MButtonKind::plain, "Cancel"), [&r] { r.requestClose(); });
          cancel->setObjectName("cancel");
          // Stands before Save in the action list and has the same primary kind, so its own
          // counter shows whether Enter picked the wrong one.
          auto* earlier =
              withAction(new MButton(MButtonKind::primary, "Earlier"), [&counts] { ++counts.earlier; });
          // With lastEnabled false the button gets no action, which is how the disabled case is
          // set up.
          auto* ok =
              withAction(new MButton(MButtonKind::primary, "Save"),
                         lastEnabled ? std::function<void()>([&counts] { ++counts.primary; }) : nullptr);
          ok->setObjectName("save");
          QWidget* body = content;
          // The two default fields cover the single-line and the multi-line editor, since Return
          // has to stay with the text in both.
          if (body == nullptr) {
            body = new QWidget;
            auto* column = new QVBoxLayout(body);
            column->setContentsMargins(0, 0, 0, 0);
            auto* single = new MTextField({.hint = "Name"});
            single->setObjectName("single");
            auto* multi = new MTextField({.hint = "Notes", .maxLines = 3});
            multi->setObjectName("multi");
            column->addWidget(single);
            column->addWidget(multi);
          }
          return new MDialog({.title = "Rename",
                              .content = body,
                              .actions = {cancel, earlier, ok},
                              .width = width,
                              .scrollable = scrollable},
                             r);
        },
        options,
        [&counts](const QVariant& result) {
          ++counts.closed;
          counts.result = result;
        });
    // Lets layout and focus take effect before the caller looks at the route.
    flush();
    return route;
  }

  MButton* below_;
};

TEST_F(DialogTest, BarrierAndCardLookAndClampToTheWindow) {
  Counts counts;
  window().resize(800, 600);
  flush();
  DialogRoute* route = open(counts, {.transition = 0ms});
  MDialog* card = route->dialog();
  EXPECT_EQ(card->width(), 440);
  // A 440 px card centred in 800 px spans x = 180 to 619. QRect::center() rounds (180 + 619) / 2
  // down to 399, hence the minus one.
  EXPECT_EQ(card->geometry().center().x(), 400 - 1);
  const QImage image = grabWindow();
  const QColor windowBackground = QApplication::palette().window().color();
  // A corner pixel lies well away from the card, so it shows just the barrier, black at alpha 71,
  // over the window background.
  EXPECT_TRUE(colorNear(image.pixelColor(3, 597), over(QColor(0, 0, 0, 71), windowBackground)));
  // Six pixels below the top edge is past the border and already on the white surface; row 0
  // further down is the border itself.
  const QPoint inside = card->mapTo(&window(), QPoint(card->width() / 2, 6));
  EXPECT_TRUE(colorNear(image.pixelColor(inside), QColor(Qt::white)));
  const QPoint edge = card->mapTo(&window(), QPoint(card->width() / 2, 0));
  EXPECT_TRUE(colorNear(image.pixelColor(edge), QColor(0xE1E5EE)));
  route->requestClose();
  flush();

  // Wider than the window less 48 px, taller than 85 % of it.
  route = open(counts, {.transition = 0ms}, true, 900, block(2000));
  EXPECT_EQ(route->dialog()->width(), 800 - 48);
  // 85 % of the 600 px window height; after the resize below, 85 % of 400 gives 340.
  EXPECT_EQ(route->dialog()->height(), 510);
  // Resizing with the dialog open checks that the limits are applied again and not just at
  // opening.
  window().resize(500, 400);
  flush();
  EXPECT_EQ(route->dialog()->width(), 500 - 48);
  EXPECT_EQ(route->dialog()->height(), 340);
}

TEST_F(DialogTest, CardCastsAShadowDownwards) {
  Counts counts;
  DialogRoute* route = open(counts, {.transition = 0ms});
  const QRect card = route->dialog()->geometry();
  const QImage image = grabWindow();
  const int barrier = qGray(image.pixel(3, 597));
  // Sampled 8 px outside the card on either side. Lower grey is darker, and the margin of 8 levels
  // keeps small rendering differences from counting as a shadow.
  const int below = qGray(image.pixel(card.center().x(), card.bottom() + 8));
  const int above = qGray(image.pixel(card.center().x(), card.top() - 8));
  EXPECT_LT(below, barrier - 8) << "shadow below the card";
  EXPECT_LT(below, above) << "the shadow falls downwards";
}

TEST_F(DialogTest, EscapeClosesEvenWhenTheBarrierDoesNot) {
  Counts counts;
  DialogRoute* route = open(counts, {.barrierDismissible = false, .transition = 0ms});
  // The card is centred, so (5, 5) on the route hits the barrier.
  QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(counts.closed, 0);
  key(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_EQ(counts.closed, 1);
  // A close without a value reports an invalid QVariant, which tells it apart from a real result.
  EXPECT_FALSE(counts.result.isValid());

  // Escape from inside a text field closes too.
  open(counts, {.transition = 0ms});
  QWidget* single = byKey<MTextField>("single")->editor();
  single->setFocus();
  QTest::keyClick(single, Qt::Key_Escape);
  EXPECT_EQ(counts.closed, 2);
  flush();

  // Opened with the default options, where the same barrier click that was ignored above does
  // close the dialog.
  route = open(counts, {.transition = 0ms});
  QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(counts.closed, 3);
  flush();
  EXPECT_EQ(OverlayRoute::current(&window()), nullptr);
}

TEST_F(DialogTest, EnterRunsTheLastPrimaryButtonOnlyOutsideText) {
  Counts counts;
  DialogRoute* route = open(counts, {.transition = 0ms});
  MDialog* card = route->dialog();
  EXPECT_EQ(QApplication::focusWidget(), card) << "a dialog without autofocus gets focus on its key node";
  key(card, Qt::Key_Return);
  EXPECT_EQ(counts.primary, 1);
  // Key_Return is the main key and Key_Enter the one on the keypad; both must work.
  key(card, Qt::Key_Enter);
  EXPECT_EQ(counts.primary, 2);
  key(card, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(counts.primary, 2) << "not with Shift";
  key(card, Qt::Key_Return, Qt::NoModifier, true);
  EXPECT_EQ(counts.primary, 2) << "not on a key repeat";

  // Return typed into a text field belongs to that field, so the count stays at 2 for both kinds
  // of editor.
  for (const char* field : {"single", "multi"}) {
    QWidget* editor = byKey<MTextField>(field)->editor();
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(counts.primary, 2) << field;
  }
  EXPECT_EQ(counts.earlier, 0);
}

TEST_F(DialogTest, DisabledLastPrimaryStopsTheSearch) {
  Counts counts;
  DialogRoute* route = open(counts, {.transition = 0ms}, false);
  // The search ends at the last primary button even when it is disabled; falling back to Earlier
  // would run an action the user did not expect from Enter.
  key(route->dialog(), Qt::Key_Return);
  EXPECT_EQ(counts.primary, 0);
  EXPECT_EQ(counts.earlier, 0) << "an earlier enabled primary button does not stand in";
}

TEST_F(DialogTest, CustomBodyReplacesContentAndActions) {
  DialogRoute* route = showMDialog(&window(),
                                   [](DialogRoute& r) {
                                     auto* body = new QWidget;
                                     body->setObjectName("body");
                                     body->setFixedHeight(100);
                                     // A body fills the card in place of content and actions, and
                                     // so reaches its side edges.
                                     return new MDialog({.title = "Picker", .width = 330, .body = body}, r);
                                   },
                                   {.transition = 0ms});
  flush();
  QWidget* body = byKey("body");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(route->dialog()->width(), 330);
  EXPECT_EQ(body->x(), 0) << "the card has no inner padding around a custom body";
  EXPECT_EQ(body->width(), 330);
  const QRect close = byKey("dialog-close")->geometry();
  // Maps the button's top right corner into card coordinates, so the card width minus x is the gap
  // to the right edge.
  const QPoint closeInCard = byKey("dialog-close")->mapTo(route->dialog(), QPoint(close.width(), 0));
  EXPECT_EQ(route->dialog()->width() - closeInCard.x(), 14) << "the header's own right padding";
  EXPECT_EQ(closeInCard.y(), 16);
}

TEST_F(DialogTest, DialogWithoutPrimaryIgnoresEnter) {
  int secondary = 0;
  DialogRoute* route = showMDialog(&window(), [&](DialogRoute& r) {
    // The sole action is secondary, so Enter has no default to run.
    return new MDialog(
        {.title = "Info",
         .actions = {withAction(new MButton(MButtonKind::secondary, "OK"), [&] { ++secondary; })}},
        r);
  });
  flush();
  key(route->dialog(), Qt::Key_Return);
  EXPECT_EQ(secondary, 0);
}

TEST_F(DialogTest, FocusReturnsIntoTheTopmostDialog) {
  Counts counts;
  DialogRoute* route = open(counts, {.transition = 0ms});
  QWidget* single = byKey<MTextField>("single")->editor();
  single->setFocus();
  flush();
  // Tries to move the focus behind the open dialog; the flush gives the route its chance to pull
  // it back.
  below_->setFocus();
  flush();
  EXPECT_EQ(QApplication::focusWidget(), single) << "focus comes back to the element last focused";

  // A second dialog on top: the first one no longer pulls focus.
  Counts second;
  DialogRoute* top = open(second, {.transition = 0ms});
  EXPECT_EQ(QApplication::focusWidget(), top->dialog());
  // Closing the upper dialog has to restore the field last used in the lower one, not just the
  // lower card.
  top->requestClose();
  flush();
  EXPECT_EQ(QApplication::focusWidget(), single) << "back in the dialog below";
  route->requestClose();
  flush();
}

// A key pressed before the event loop turns again (typed ahead after the
// command that opened the dialog) reaches the dialog: Enter runs its default
// action and the button behind it stays unpressed.
TEST_F(DialogTest, AKeyRightAfterOpeningReachesTheDialogNotTheElementBehind) {
  int belowPressed = 0;
  QObject::connect(below_, &QAbstractButton::clicked, [&belowPressed] { ++belowPressed; });
  below_->setFocus();
  flush();
  ASSERT_EQ(QApplication::focusWidget(), below_);
  int saved = 0;
  DialogRoute* route =
      showMDialog(&window(),
                  [&saved](DialogRoute& r) {
                    auto* ok = withAction(new MButton(MButtonKind::primary, "Save"), [&saved] { ++saved; });
                    return new MDialog({.title = "Rename", .content = new QWidget, .actions = {ok}}, r);
                  },
                  {.transition = 0ms});
  // Read without a flush in between: the focus must already have moved when showMDialog() returns.
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  EXPECT_TRUE(route->isAncestorOf(focused)) << "the focus stayed behind the dialog";
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
  // sendEvent() delivers at once without turning the event loop, which keeps the typed-ahead
  // situation intact. Press and release are both sent, so a button reacting to either one would be
  // noticed.
  QApplication::sendEvent(focused, &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r");
  QApplication::sendEvent(focused, &release);
  flush();
  EXPECT_EQ(saved, 1);
  EXPECT_EQ(belowPressed, 0);
  route->requestClose();
  flush();
}

TEST_F(DialogTest, AutofocusedFieldKeepsTheFocus) {
  showMDialog(&window(),
              [](DialogRoute& r) {
                auto* field = new MTextField({.hint = "Name", .autofocus = true});
                field->setObjectName("name");
                return new MDialog({.title = "Name", .content = field}, r);
              },
              {.transition = 0ms});
  flush();
  // An autofocus field takes precedence over the card, which otherwise gets the focus itself.
  EXPECT_EQ(QApplication::focusWidget(), byKey<MTextField>("name")->editor());
}

TEST_F(DialogTest, TabCyclesInsideTheDialog) {
  Counts counts;
  open(counts, {.transition = 0ms});
  QWidget* single = byKey<MTextField>("single")->editor();
  single->setFocus();
  QSet<QWidget*> visited;
  // Twelve presses exceed the six controls in the dialog, so the walk has to wrap. The starting
  // field is recorded only when Tab comes back to it, which makes its presence in the set proof of
  // the wrap.
  for (int i = 0; i < 12; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited.insert(QApplication::focusWidget());
  }
  EXPECT_FALSE(visited.contains(below_));
  EXPECT_TRUE(visited.contains(single));
  EXPECT_TRUE(visited.contains(byKey<MButton>("save")));
  EXPECT_TRUE(visited.contains(byKey<MIconButton>("dialog-close")));
}

TEST_F(DialogTest, CloseButtonAndCloseGuard) {
  Counts counts;
  DialogRoute* route = open(counts, {.transition = 0ms});
  bool allow = false;
  // The guard is asked on each attempt and reads allow by reference, so the same button is refused
  // first and works once the flag flips.
  route->setCloseGuard([&] { return allow; });
  click(byKey<MIconButton>("dialog-close"));
  EXPECT_EQ(counts.closed, 0);
  allow = true;
  click(byKey<MIconButton>("dialog-close"));
  EXPECT_EQ(counts.closed, 1);
}

TEST_F(DialogTest, TransitionLengthAndReducedMotion) {
  Counts counts;
  // No transition is given, so the default length applies: 120 ms, covered below in two steps of
  // 60.
  DialogRoute* route = open(counts);
  EXPECT_NEAR(route->transition(), 0.0, 0.01);
  advance(60ms);
  EXPECT_GT(route->transition(), 0.3);
  // Halfway, the card is fading in: its centre is between barrier and surface.
  const QPoint centre = route->dialog()->geometry().center() + QPoint(0, route->dialog()->height() / 2 - 6);
  // The sample lies 6 px above the card's bottom edge at mid-width. Fully faded in it would be
  // white, red 255, so a value between 175 and 250 means the card is still partly transparent.
  const QColor halfway = grabWindow().pixelColor(centre);
  EXPECT_LT(halfway.red(), 250);
  EXPECT_GT(halfway.red(), 175);
  advance(60ms);
  EXPECT_DOUBLE_EQ(route->transition(), 1.0);
  // The effect used for fading must be gone once the card is fully shown.
  EXPECT_EQ(route->dialog()->graphicsEffect(), nullptr);
  route->requestClose(42);
  // The result arrives as soon as the close is requested, while the route stays alive for its
  // fade-out.
  EXPECT_EQ(counts.result, QVariant(42));
  EXPECT_TRUE(route->isVisible()) << "fading out";
  // QPointer turns null when the object is deleted, so the removal can be checked without touching
  // a dangling pointer.
  QPointer<DialogRoute> gone = route;
  advance(120ms);
  EXPECT_TRUE(gone.isNull());

  // Reduced motion brings the default length down to zero: the dialog is fully shown at once and
  // gone after a flush.
  useAppearance({.reducedMotion = true});
  route = open(counts);
  EXPECT_DOUBLE_EQ(route->transition(), 1.0);
  gone = route;
  route->requestClose();
  flush();
  EXPECT_TRUE(gone.isNull());

  route = open(counts, {.transition = 160ms});
  EXPECT_LT(route->transition(), 0.01) << "an explicit length holds under reduced motion";
}

}  // namespace
}  // namespace qavro::ui
