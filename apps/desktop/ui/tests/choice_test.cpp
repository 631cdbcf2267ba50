/*
 * Checks the controls for choosing and listing: checkboxes, switches, chips, segmented controls,
 * radio lists, list rows and field captions. Tests build a control from a braced set of options,
 * send it clicks and keys, and compare callbacks, pixels, sizes and accessible state. Several
 * controls are driven without being shown, since events are sent straight to them and size hints
 * need no window. The controls report a choice through a callback, and the tests show that the
 * displayed value stays as it was given until it is set.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include "desktop_ui/fields.h"
#include "desktop_ui/list.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/toggles.h"
#include "desktop_ui/tooltip.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::ui {
namespace {

using namespace std::chrono_literals;
using testing::colorNear;
using testing::over;

class ChoiceTest : public testing::UiTest {
 protected:
  ChoiceTest() {
    layout_ = new QVBoxLayout(&window());
    // Keeps the controls in a column at the top, so the window's bottom right corner is free for
    // sampling the background.
    layout_->setAlignment(Qt::AlignTop);
  }
  // Each control at its own preferred width.
  template <typename W>
  W* add(W* widget) {
    layout_->addWidget(widget, 0, Qt::AlignLeft);
    return widget;
  }
  QVBoxLayout* layout_;
};

TEST_F(ChoiceTest, DisabledCheckboxDimsItsTextButDisabledSwitchDoesNot) {
  int toggles = 0;
  auto* enabled =
      add(new MCheckbox({.value = false, .onChanged = [&](bool) { ++toggles; }, .title = "WWWWWW"}));
  // Without an onChanged callback a checkbox or switch counts as disabled, which is how this one
  // and the switch below get that state.
  auto* checkbox = add(new MCheckbox({.value = false, .title = "WWWWWW"}));
  auto* toggle = add(new MSwitch({.value = true, .title = "WWWWWW"}));
  showWindow();
  // The casts give both controls one common type, which the braced list needs.
  for (MPressable* control : {static_cast<MPressable*>(checkbox), static_cast<MPressable*>(toggle)}) {
    click(control);
    key(control, Qt::Key_Space);
    key(control, Qt::Key_Return);
    EXPECT_FALSE(control->isEnabled());
    EXPECT_EQ(control->focusPolicy(), Qt::NoFocus);
  }
  key(enabled, Qt::Key_Space);
  click(enabled);
  // One toggle from Space and one from the click. The disabled controls above have no callback
  // that could count.
  EXPECT_EQ(toggles, 2);
  // Taking the callback away at run time disables the control again.
  enabled->setOnChanged(nullptr);
  key(enabled, Qt::Key_Space);
  EXPECT_EQ(toggles, 2) << "no callback, no toggle";
  // Restored so that the title is drawn at full strength for the comparison below.
  enabled->setOnChanged([&](bool) { ++toggles; });

  // The darkest pixel of the title tells its strength.
  auto darkest = [&](MPressable* control) {
    const QImage image = grabWindow();
    // Starts from the brightest grey, so the result can only fall as darker pixels are found.
    int best = 255;
    const QPoint origin = control->mapTo(&window(), QPoint(0, 0));
    for (int y = 0; y < control->height(); ++y) {
      // Leaves out the checkbox's box on the left and the switch's track on the right, so that
      // what remains is the title alone.
      for (int x = 40; x < control->width() - 50; ++x)
        best = std::min(best, qGray(image.pixel(origin + QPoint(x, y))));
    }
    return best;
  };
  EXPECT_LT(darkest(enabled), 80);
  // Half strength mixes the dark text with the light background, which lifts even its darkest
  // pixel well above the enabled title's.
  EXPECT_GT(darkest(checkbox), 110) << "a disabled checkbox shows its text at half strength";
  EXPECT_LT(darkest(toggle), 80) << "a disabled switch keeps its text";
}

TEST_F(ChoiceTest, CheckboxAndSwitchFacesAndAccessibility) {
  // A box without a title still needs a name for screen readers, and the label supplies it.
  auto* on = add(new MCheckbox({.value = true, .onChanged = [](bool) {}, .label = "Done", .boxOnly = true}));
  auto* off = add(new MCheckbox({.value = false, .onChanged = [](bool) {}, .boxOnly = true}));
  auto* sw = add(new MSwitch({.value = false, .onChanged = [](bool) {}, .title = "Sync"}));
  showWindow();
  // A face of 28 px plus the 2 px outline band on both sides gives 32.
  EXPECT_EQ(on->sizeHint(), QSize(28 + 4, 28 + 4));
  const QImage image = grabWindow();
  // The box's fill just inside its 1 px border.
  const QPoint boxInside(2 + 6 + 2, 2 + 6 + 8);
  EXPECT_TRUE(colorNear(pixel(image, on, boxInside), QColor(0x4864DC)));
  EXPECT_TRUE(colorNear(pixel(image, off, boxInside), QColor(Qt::white)));
  // The border is one pixel wide and can blend with what lies beside it, hence the wide tolerance.
  EXPECT_TRUE(colorNear(pixel(image, off, QPoint(2 + 6, 2 + 6 + 8)), QColor(0xCDD3E0), 20));

  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(on);
  EXPECT_EQ(a->role(), QAccessible::CheckBox);
  EXPECT_TRUE(a->state().checked);
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Done"));
  QAccessibleInterface* s = QAccessible::queryAccessibleInterface(sw);
  EXPECT_FALSE(s->state().checked);
  EXPECT_TRUE(s->state().checkable);
  EXPECT_EQ(s->text(QAccessible::Name), QStringLiteral("Sync"));

  // The thumb moves from the left end to the right over 120 ms.
  const QRectF face = sw->faceRect();
  // The track is 30 px wide and ends 4 px before the face's right edge. From its left end, a 2 px
  // gap and the thumb's 7 px radius lead to the thumb's centre, 25 px from the edge. The right
  // position is 13 px from it, so the thumb travels 12 px.
  const QPoint leftThumb(static_cast<int>(face.right() - 4 - 30 + 2 + 7), sw->height() / 2);
  const QPoint rightThumb(static_cast<int>(face.right() - 4 - 2 - 7), sw->height() / 2);
  EXPECT_TRUE(colorNear(pixel(sw, leftThumb), QColor(Qt::white)));
  EXPECT_TRUE(colorNear(pixel(sw, rightThumb), QColor(0xCDD3E0)));
  sw->setValue(true);
  // Paints the change once before time moves, as the animation needs a starting frame.
  grabWindow();
  advance(120ms);
  EXPECT_TRUE(colorNear(pixel(sw, rightThumb), QColor(Qt::white)));
  // The thumb has left this end, so the accent of the switched-on track shows here.
  EXPECT_TRUE(colorNear(pixel(sw, leftThumb), QColor(0x4864DC)));
}

TEST_F(ChoiceTest, ChipSelectionAndAnnouncement) {
  // No `selected` option at all makes a plain button. Giving it, even as false, makes a chip that
  // can be checked, which the roles below confirm.
  auto* plain = add(new MChip({.label = "Tag", .onPressed = [] {}}));
  auto* toggle = add(new MChip({.label = "Tag", .onPressed = [] {}, .selected = false}));
  auto* chosen = add(new MChip({.label = "Tag", .onPressed = [] {}, .selected = true}));
  showWindow();
  EXPECT_EQ(plain->height(), 26 + 4);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(plain)->role(), QAccessible::Button);
  QAccessibleInterface* t = QAccessible::queryAccessibleInterface(toggle);
  EXPECT_EQ(t->role(), QAccessible::CheckBox);
  EXPECT_FALSE(t->state().checked);
  // The point is 4 px inside the face and at half its 26 px height, to the left of the label.
  const QPoint fill(2 + 4, 2 + 13);
  const QColor background = pixel(&window(), QPoint(window().width() - 2, window().height() - 2));
  EXPECT_TRUE(colorNear(pixel(chosen, fill), over(QColor(0x48, 0x64, 0xDC, 41), background), 3));
  EXPECT_TRUE(colorNear(pixel(plain, fill), QColor(Qt::white)));
  // The labels are equal, so the extra width comes from the selection alone.
  EXPECT_GT(chosen->sizeHint().width(), plain->sizeHint().width()) << "the check mark takes room";
}

// The first text of each item is the value handed to callbacks, the second is the label shown. The
// last label is long, so that 120 px cannot hold the three.
std::vector<MSegmented::Item> modes() {
  return {{"list", "Liste"}, {"board", "Tafel"}, {"calendar", "Kalenderansicht"}};
}

TEST_F(ChoiceTest, SegmentedShowsIconsWhenLabelsDoNotFit) {
  const std::vector<MIcon> icons{MIcon::outlined("list"), MIcon::outlined("view_kanban"),
                                 MIcon::outlined("calendar_month")};
  auto* roomy = add(new MSegmented({.items = modes(), .value = "list", .icons = icons}));
  auto* narrow =
      add(new MSegmented({.items = modes(), .value = "list", .icons = icons, .keyFor = [](const QVariant& v) {
                            // The result becomes the segment's object name, which is how byKey()
                            // finds "mode-board" below.
                            return "mode-" + v.toString();
                          }}));
  // One icon for three items, so icon mode would leave two segments without a picture.
  auto* noIcons = add(new MSegmented({.items = modes(), .value = "list", .icons = {icons[0]}}));
  narrow->setFixedWidth(120);
  noIcons->setFixedWidth(120);
  showWindow();
  // Test font: the labels with padding and chrome measure more than 120 px.
  ASSERT_FALSE(MSegmented::labelsFit(narrow, modes(), false, 120.0));
  // Without a width limit the labels fit by definition.
  EXPECT_TRUE(MSegmented::labelsFit(narrow, modes(), false, std::nullopt));
  EXPECT_FALSE(roomy->iconMode());
  EXPECT_TRUE(narrow->iconMode());
  EXPECT_FALSE(noIcons->iconMode()) << "a different number of icons keeps the labels";

  auto* board = byKey("mode-board");
  ASSERT_NE(board, nullptr);
  // Of the 120 px, 8 go to the surround, and 112 / 3 is about 37.3. Widths are whole pixels, hence
  // the tolerance of 1.
  EXPECT_NEAR(board->width(), 112 / 3.0, 1.0);
  // An icon alone does not say what it means, so in icon mode the label appears as a tooltip after
  // the usual 600 ms.
  hover(board);
  advance(600ms);
  EXPECT_EQ(MTooltip::shownMessage(), QStringLiteral("Tafel"));
  // A description would make a screen reader say the label twice.
  EXPECT_TRUE(board->accessibleDescription().isEmpty()) << "the segment names itself";
  EXPECT_EQ(board->accessibleName(), QStringLiteral("Tafel"));
}

TEST_F(ChoiceTest, SegmentedArrowKeys) {
  struct Case {
    QVariant value;
    int key;
    QVariant expected;  // invalid: no call
  };
  // An unknown value acts as if the first segment were current: Right gives "board", and Left
  // stops at "list", which is still reported because it differs from the value. At a real end,
  // such as Left on "list", nothing changes and no call is made. Up and Down act as Left and
  // Right.
  const Case cases[] = {
      {"none", Qt::Key_Right, "board"}, {"none", Qt::Key_Left, "list"},      {"none", Qt::Key_Down, "board"},
      {"list", Qt::Key_Right, "board"}, {"list", Qt::Key_Left, {}},          {"calendar", Qt::Key_Right, {}},
      {"board", Qt::Key_Up, "list"},    {"board", Qt::Key_Down, "calendar"},
  };
  for (const Case& c : cases) {
    QVariant chosen;
    int calls = 0;
    // Lives on the stack without a parent or a window. key() sends the event directly, so neither
    // focus nor layout is needed.
    MSegmented control({.items = modes(), .value = c.value, .onChanged = [&](const QVariant& v) {
                          chosen = v;
                          ++calls;
                        }});
    key(&control, c.key);
    EXPECT_EQ(calls, c.expected.isValid() ? 1 : 0) << c.value.toString().toStdString() << " key " << c.key;
    // Without a call `chosen` stays invalid, which equals the invalid value in the table, so one
    // comparison covers both kinds of row.
    EXPECT_EQ(chosen, c.expected) << c.value.toString().toStdString() << " key " << c.key;
  }
  // With no items an arrow key has nowhere to go and must not reach the callback.
  MSegmented empty({.onChanged = [](const QVariant&) { FAIL(); }});
  key(&empty, Qt::Key_Right);
}

TEST_F(ChoiceTest, SegmentTapCallsEvenWhenSelected) {
  QVariantList calls;
  auto* control = add(new MSegmented({.items = modes(),
                                      .value = "list",
                                      .onChanged = [&](const QVariant& v) { calls << v; },
                                      .keyFor = [](const QVariant& v) { return v.toString(); }}));
  showWindow();
  // "list" is selected already, yet the tap is reported, so a callback must cope with being given
  // the current value.
  click(byKey("list"));
  click(byKey("calendar"));
  EXPECT_EQ(calls, (QVariantList{"list", "calendar"}));
  EXPECT_FALSE(control->hasFocus()) << "segments take no focus";
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(byKey("list"));
  EXPECT_EQ(a->role(), QAccessible::RadioButton);
  // Still checked after the tap on "calendar": the callback here does not set the value, and the
  // control does not change it by itself.
  EXPECT_TRUE(a->state().checked);
}

TEST_F(ChoiceTest, RadioListMovesWithUpAndDownOnly) {
  const std::vector<MRadioOption> options{
      {1, "Mine", "Keep this device's version", "keep-mine"},
      {2, "Theirs", "Take the other device's version", "keep-theirs"},
  };
  struct Case {
    QVariant value;
    int key;
    QVariant expected;
  };
  // With no value, Down and Up both choose the first option. Down on the last option reports 2
  // again, unlike the segmented control, which is silent at its ends. Right is not handled here
  // and makes no call.
  const Case cases[] = {
      {QVariant(), Qt::Key_Down, 1}, {QVariant(), Qt::Key_Up, 1}, {1, Qt::Key_Down, 2},
      {2, Qt::Key_Down, 2},          {2, Qt::Key_Up, 1},          {1, Qt::Key_Right, {}},
  };
  for (const Case& c : cases) {
    QVariantList calls;
    MRadioList list(
        {.options = options, .value = c.value, .onChanged = [&](const QVariant& v) { calls << v; }});
    key(&list, c.key);
    // Comparing whole lists checks the number of calls along with the value.
    EXPECT_EQ(calls, c.expected.isValid() ? QVariantList{c.expected} : QVariantList{}) << c.key;
  }
  QVariantList taps;
  auto* list = add(
      new MRadioList({.options = options, .value = 1, .onChanged = [&](const QVariant& v) { taps << v; }}));
  showWindow();
  click(byKey("keep-theirs"));
  EXPECT_EQ(taps, QVariantList{2});
  QAccessibleInterface* mine = QAccessible::queryAccessibleInterface(byKey("keep-mine"));
  // The tap on the other option was only reported, so the value given at the start is still the
  // checked one.
  EXPECT_TRUE(mine->state().checked);
  EXPECT_EQ(mine->text(QAccessible::Name), QStringLiteral("Mine"));
  // The list can be reached with Tab, but a click does not move the focus to it.
  EXPECT_EQ(list->focusPolicy(), Qt::TabFocus);
}

TEST_F(ChoiceTest, CheckboxBoxStandsAtTheEndWhenAsked) {
  auto* start = add(new MCheckbox({.value = true, .onChanged = [](bool) {}, .title = "Start"}));
  auto* end = add(new MCheckbox({.value = true, .onChanged = [](bool) {}, .title = "End", .boxAtEnd = true}));
  // The same known width for both rows lets the position of a box at the right end be worked out
  // from 200.
  start->setFixedWidth(200);
  end->setFixedWidth(200);
  showWindow();
  // The samples lie 6 px above this line, near the top of the box and clear of the check mark.
  const int middle = start->height() / 2;
  // 2 px outline band, 4 px row padding, then the 16 px box.
  EXPECT_TRUE(colorNear(pixel(start, QPoint(2 + 4 + 2, middle - 6)), QColor(0x4864DC)));
  // Counted from the right: 2 px of band, 4 px of padding and 3 px into the box, which gives x =
  // 191.
  EXPECT_TRUE(colorNear(pixel(end, QPoint(200 - 2 - 4 - 3, middle - 6)), QColor(0x4864DC)));
  // The place where the other row has its box must be free here, so the box has moved and was not
  // drawn twice.
  EXPECT_FALSE(colorNear(pixel(end, QPoint(2 + 4 + 2, middle - 6)), QColor(0x4864DC)));
}

TEST_F(ChoiceTest, CompactSegmentedIsSmaller) {
  auto* normal = add(new MSegmented({.items = modes(), .value = "list"}));
  auto* compact = add(new MSegmented({.items = modes(), .value = "list", .compact = true}));
  // A segment height of 24 px, or 20 when compact, plus the same 8 px of surround.
  EXPECT_EQ(normal->sizeHint().height(), 24 + 8);
  EXPECT_EQ(compact->sizeHint().height(), 20 + 8);
  EXPECT_LT(compact->sizeHint().width(), normal->sizeHint().width());
}

class ListTest : public ChoiceTest {};

TEST_F(ListTest, ArrowKeysSkipRowsWithoutAction) {
  std::vector<QWidget*> rows;
  int tapped = 0;
  // A row without an action gets a null callback, which makes it a display row. The key doubles as
  // title and object name, so byKey() can find the row.
  auto row = [&](const char* key, bool action) {
    auto* r =
        new MListRow({.title = key, .onTap = action ? std::function<void()>([&] { ++tapped; }) : nullptr});
    r->setObjectName(key);
    rows.push_back(r);
  };
  row("first", true);
  row("display", false);
  row("third", true);
  auto* list = add(new MArrowList(rows));
  // Gives the focus somewhere to go after the last row.
  auto* after = add(new MTextField({.hint = "after"}));
  showWindow();
  (void)list;
  byKey("first")->setFocus(Qt::TabFocusReason);
  // Keys are sent to whatever has the focus at that moment, as the focus moves from row to row.
  key(QApplication::focusWidget(), Qt::Key_Down);
  // The display row in between is passed over in both directions.
  EXPECT_EQ(QApplication::focusWidget(), byKey("third"));
  key(QApplication::focusWidget(), Qt::Key_Up);
  EXPECT_EQ(QApplication::focusWidget(), byKey("first"));
  key(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(tapped, 1);
  // Past the last entry the window's ordinary traversal takes over.
  byKey("third")->setFocus(Qt::TabFocusReason);
  key(QApplication::focusWidget(), Qt::Key_Down);
  // The focus lands in the field's inner editor, not in the field widget around it.
  EXPECT_EQ(QApplication::focusWidget(), after->editor());
  EXPECT_EQ(byKey("display")->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(byKey("display"))->role(), QAccessible::ListItem);
  // Having no action is not the same as being disabled, and a screen reader must not announce it
  // as such.
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(byKey("display"))->state().disabled);
  (void)after;
}

TEST_F(ListTest, HighlightsSelectionHoverAndDisabledRows) {
  auto* selected = add(new MListRow({.title = "Selected", .onTap = [] {}, .selected = true}));
  auto* display = add(new MListRow({.title = "Display"}));
  auto* disabled = add(new MListRow({.title = "Disabled", .onTap = [] {}, .enabled = false}));
  auto* dense = add(new MListRow({.title = "Dense", .dense = true}));
  showWindow();
  const QColor background = pixel(&window(), QPoint(window().width() - 2, window().height() - 2));
  const QColor selection = over(QColor(0x48, 0x64, 0xDC, 41), background);
  // The point is 3 px inside the face and at half its 38 px height, to the left of the title.
  const QPoint corner(2 + 3, 2 + 19);
  hover(selected);
  hover(display);
  // Lets a hover fade finish, so an unwanted one would show in full.
  settle();
  EXPECT_TRUE(colorNear(pixel(selected, corner), selection, 3)) << "selection wins over hover";
  EXPECT_TRUE(colorNear(pixel(display, corner), background)) << "no hover without an action";
  // Rows are 38 px high, or 30 when dense, plus the outline band of 2 px above and below.
  EXPECT_EQ(display->height(), 38 + 4);
  EXPECT_EQ(dense->height(), 30 + 4);

  int taps = 0;
  // The row has an action but is switched off, so the zero below proves that `enabled` overrides
  // `onTap`.
  auto* dead = add(new MListRow({.title = "Dead", .onTap = [&] { ++taps; }, .enabled = false}));
  // Called again to lay out the row added since the window was first shown, so that the click
  // meets its final size.
  showWindow();
  click(dead);
  key(dead, Qt::Key_Return);
  EXPECT_EQ(taps, 0);
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(disabled)->state().disabled);
}

TEST_F(ListTest, LongTitleWrapsToTwoLinesThenStops) {
  auto* one = add(new MListRow({.title = "Short", .onTap = [] {}}));
  auto* two = add(new MListRow({.title = QString("word ").repeated(12), .onTap = [] {}}));
  auto* many = add(new MListRow({.title = QString("word ").repeated(80), .onTap = [] {}}));
  for (MListRow* row : {one, two, many})
    row->setFixedWidth(200);
  EXPECT_EQ(one->heightForWidth(200), 38 + 4);
  EXPECT_GT(two->heightForWidth(200), one->heightForWidth(200));
  // 60 characters already need a second line at 200 px. 400 would need many more, so equal heights
  // prove the limit.
  EXPECT_EQ(many->heightForWidth(200), two->heightForWidth(200)) << "at most two lines";
}

TEST_F(ListTest, LabeledCaptionIsNotReadOut) {
  auto* field = new MTextField({.label = "Title"});
  auto* labeled = add(new MLabeled("Titel", field));
  // The visible caption has neither name nor role, because the editor carries the name and would
  // otherwise be announced twice.
  QAccessibleInterface* caption = QAccessible::queryAccessibleInterface(labeled->caption());
  EXPECT_TRUE(caption->text(QAccessible::Name).isEmpty());
  EXPECT_EQ(caption->role(), QAccessible::NoRole);
  // The name comes from the field's own label "Title", not from the caption "Titel". The two
  // differ so that the test can tell which one was used.
  EXPECT_EQ(field->editor()->accessibleName(), QStringLiteral("Title"));
}

}  // namespace
}  // namespace qavro::ui
