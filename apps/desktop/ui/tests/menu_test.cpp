/*
 * Exercises the popup menu and the two controls that open one, the menu button and the select
 * field, along with the pure placement and movement functions under them. The widget tests open a
 * menu on a test window, send keys or mouse events to its panel and read back the highlight, the
 * geometry and the delivered choice. A choice travels from the panel through a callback or a
 * signal into a field or spy that the test inspects. Opening and fading take effect over time, so
 * flush(), settle() and advance() must run before the state that depends on them is checked.
 */
#include <QAccessible>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "desktop_ui/menu.h"
#include "desktop_ui/painted_rows.h"
#include "desktop_ui/select.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::ui {
namespace {

using namespace std::chrono_literals;

TEST(MenuPlacement, FollowsTheAnchorAndKeepsInsideTheOverlay) {
  struct Case {
    const char* name;
    QRect anchor;
    QSize overlay;
    QSize wanted;
    QRect expected;
  };
  const QSize window(800, 600);
  // The numbers follow from an 8 px margin to the overlay and a 4 px gap to the anchor. Below: 50
  // + 30 + 4 = 84. Right edge: 800 - 8 - 200 = 592. Above: 500 - 4 - 200 = 296, because 534 + 200
  // would pass 592. Neither way: 600 - 8 - 400 = 192. In the 300 px high overlay the height is cut
  // to 300 - 16 = 284.
  const Case cases[] = {
      {"below, left-aligned", {100, 50, 120, 30}, window, {200, 100}, {100, 84, 200, 100}},
      {"right edge: 8 px inside", {700, 50, 80, 30}, window, {200, 100}, {592, 84, 200, 100}},
      {"never left of 8", {4, 50, 20, 30}, {150, 600}, {300, 100}, {8, 84, 134, 100}},
      {"no room below: above with 4 px gap", {100, 500, 100, 30}, window, {200, 200}, {100, 296, 200, 200}},
      {"no room either way: 8 above the bottom",
       {100, 200, 100, 30},
       window,
       {200, 400},
       {100, 192, 200, 400}},
      {"taller than allowed: 440 high", {100, 10, 100, 30}, {800, 1000}, {200, 900}, {100, 44, 200, 440}},
      {"window-high menu: 8 below the top", {100, 200, 100, 30}, {800, 300}, {200, 900}, {100, 8, 200, 284}},
      {"wider than 420 is cut", {0, 0, 100, 20}, window, {600, 100}, {8, 24, 420, 100}},
      {"narrow window: W - 16", {0, 0, 100, 20}, {300, 600}, {600, 100}, {8, 24, 284, 100}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(menu::placeMenu(c.anchor, c.overlay, c.wanted), c.expected) << c.name;
  // The anchor's width counts only from 180 up: 40 gives 180, while 300 stays 300.
  EXPECT_EQ(menu::minimumWidth(QRect(0, 0, 40, 20)), 180);
  EXPECT_EQ(menu::minimumWidth(QRect(0, 0, 300, 20)), 300);
}

TEST(MenuMovement, SkipsWhatCannotBeChosenAndNeverWraps) {
  // By index: header 0, "Eins" 1, divider 2, disabled "Zwei" 3, "Drei" 4. Only 1 and 4 can be
  // chosen, so a step from 1 passes over 2 and 3.
  const MMenuEntries entries{MMenuHeader{"Kopf"}, MMenuItem{.value = 1, .label = "Eins"}, MMenuDivider{},
                             MMenuItem{.value = 2, .label = "Zwei", .enabled = false},
                             MMenuItem{.value = 3, .label = "Drei"}};
  EXPECT_EQ(menu::nextSelectable(entries, -1, +1), 1);
  EXPECT_EQ(menu::nextSelectable(entries, 1, +1), 4);
  EXPECT_EQ(menu::nextSelectable(entries, 4, +1), 4) << "no wrap at the end";
  EXPECT_EQ(menu::nextSelectable(entries, 1, -1), 1) << "no wrap at the start";
  // The start may lie one past either end: -1 going forward finds the first selectable entry, 5
  // going back finds the last. With nothing to find, the start itself comes back, which is why the
  // list without choices yields -1.
  EXPECT_EQ(menu::nextSelectable(entries, 5, -1), 4);
  const MMenuEntries none{MMenuItem{.value = 1, .label = "A", .enabled = false}, MMenuDivider{}};
  EXPECT_EQ(menu::nextSelectable(none, -1, +1), -1);
}

class MenuTest : public testing::UiTest {
 protected:
  // The anchor ends at y = 124, so a menu below it starts at 128. Its 60 px width is under the
  // minimum, so the menu becomes 180 wide. Tests further down rely on these numbers.
  MenuTest() {
    anchor_ = new QWidget(&window());
    anchor_->setGeometry(100, 100, 60, 24);
    showWindow();
  }

  MMenuRoute* open(MMenuEntries entries, MenuOptions options = {}) {
    // Clears the answer of an earlier menu, so a value found later can only come from the one
    // opened here.
    result_.reset();
    MMenuRoute* route = showMMenu(anchor_, menu::mRectOf(anchor_), std::move(entries), std::move(options),
                                  [this](const QVariant& value) { result_ = value; });
    flush();
    return route;
  }

  // Values count up from 0 in list order, so an item's value equals its index and a test can
  // compare the highlight and the result with the same number.
  static MMenuEntries labels(std::initializer_list<const char*> names) {
    MMenuEntries entries;
    int i = 0;
    for (const char* name : names)
      entries.emplace_back(MMenuItem{.value = i++, .label = name});
    return entries;
  }

  // Types `text` into the focused panel, one key per character.
  void type(MMenuPanel* panel, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    for (const QChar c : text) {
      // Handles letters a to z in either case and the space; other characters would get a
      // meaningless key code. The event's text keeps the case as typed.
      const int code = c == ' ' ? Qt::Key_Space : Qt::Key_A + (c.toLower().unicode() - 'a');
      QKeyEvent press(QEvent::KeyPress, code, modifiers, QString(c));
      QCoreApplication::sendEvent(panel, &press);
    }
  }

  QWidget* anchor_;
  // Has three states: empty while no callback has run, an invalid QVariant after closing without a
  // choice, and a valid one holding the chosen item's value.
  std::optional<QVariant> result_;
};

TEST_F(MenuTest, OpensBelowTheAnchorAtLeast180WideWithTheInitialItemHighlighted) {
  MMenuEntries entries = labels({"Eins", "Zwei", "Drei"});
  std::get<MMenuItem>(entries[1]).enabled = false;
  MMenuRoute* route = open(entries, {.initialValue = 2});
  MMenuPanel* panel = route->panel();
  EXPECT_EQ(panel->geometry().topLeft(), QPoint(100, 128));
  EXPECT_EQ(panel->width(), 180);
  EXPECT_EQ(panel->objectName(), QStringLiteral("m-menu"));
  EXPECT_EQ(panel->highlighted(), 2);
  EXPECT_TRUE(panel->hasFocus());
  route->close();
  flush();

  // Value 1 belongs to the item disabled above, so the highlight falls back to the first item that
  // can be chosen, index 0.
  route = open(entries, {.initialValue = 1});
  EXPECT_EQ(route->panel()->highlighted(), 0) << "a disabled initial item is ignored";
  route->close();
}

TEST_F(MenuTest, EveryItemIsAnAccessibleNodeWithItsKey) {
  // Row numbers differ from entry numbers: entries 1, 3 and 4 become rows 0, 1 and 2, since the
  // header and the divider get no row. A disabled item still keeps its row.
  MMenuEntries entries{
      MMenuHeader{"Status"}, MMenuItem{.value = 0, .label = "Aktiv", .checked = true, .key = "menu-active"},
      MMenuDivider{}, MMenuItem{.value = 1, .label = "Pausiert", .enabled = false, .key = "menu-paused"},
      MMenuItem{.value = 2, .label = "Archivieren", .key = "menu-archive"}};
  MMenuRoute* route = open(entries, {.initialValue = 2});
  QWidget* rows = route->panel()->findChild<QWidget*>("m-menu-rows");
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(rows);
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->childCount(), 3) << "headers and dividers are no rows";
  struct Want {
    const char* key;
    const char* name;
    bool disabled, checked, selected;
  };
  const Want wants[] = {{"menu-active", "Aktiv", false, true, false},
                        {"menu-paused", "Pausiert", true, false, false},
                        {"menu-archive", "Archivieren", false, false, true}};
  for (int i = 0; i < 3; ++i) {
    QAccessibleInterface* row = node->child(i);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(paintedRowWithKey(rows, wants[i].key), i);
    EXPECT_EQ(row->role(), QAccessible::MenuItem);
    EXPECT_EQ(row->text(QAccessible::Name), wants[i].name);
    EXPECT_EQ(row->state().disabled, wants[i].disabled) << i;
    EXPECT_EQ(row->state().checked, wants[i].checked) << i;
    EXPECT_EQ(row->state().selected, wants[i].selected) << i;
    EXPECT_EQ(row->parent(), node);
    EXPECT_EQ(node->indexOfChild(row), i);
    // Accessible rectangles and childAt() both use screen coordinates, so the centre of a row's
    // own rectangle must lead back to that row.
    EXPECT_EQ(node->childAt(row->rect().center().x(), row->rect().center().y()), row);
  }
  EXPECT_EQ(paintedRowWithKey(rows, "menu-unknown"), -1);
  // The disabled row offers no press; the press of an enabled row chooses it.
  EXPECT_TRUE(node->child(1)->actionInterface()->actionNames().isEmpty());
  // Row 0 is pressed while the highlight sits on row 2, so the result 0 shows that the press
  // chooses its own row and not the highlighted one.
  node->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(result_.has_value());
  EXPECT_EQ(*result_, QVariant(0));
  (void)route;
}

TEST_F(MenuTest, KeysMoveChooseAndClose) {
  MMenuRoute* route = open(labels({"Eins", "Zwei", "Drei"}));
  MMenuPanel* panel = route->panel();
  // The highlight starts at 0, so Up has nowhere to go and must leave it there.
  key(panel, Qt::Key_Up);
  EXPECT_EQ(panel->highlighted(), 0);
  key(panel, Qt::Key_End);
  EXPECT_EQ(panel->highlighted(), 2);
  key(panel, Qt::Key_Down, Qt::NoModifier, true);
  EXPECT_EQ(panel->highlighted(), 2) << "no wrap, repeats move too";
  key(panel, Qt::Key_PageUp);
  EXPECT_EQ(panel->highlighted(), 0);
  // Moves from 0 to 1, so the value chosen with the keypad's Enter differs from the initial
  // highlight.
  key(panel, Qt::Key_Down);
  key(panel, Qt::Key_Enter);
  ASSERT_TRUE(result_.has_value());
  EXPECT_EQ(*result_, QVariant(1));

  // Each pass opens a new menu, and open() clears the 1 chosen above. A present but invalid result
  // therefore comes from this closing key.
  for (const int closing : {Qt::Key_Escape, Qt::Key_Tab}) {
    route = open(labels({"Eins"}));
    key(route->panel(), closing);
    ASSERT_TRUE(result_.has_value());
    EXPECT_FALSE(result_->isValid()) << "closed without a choice";
  }
}

TEST_F(MenuTest, AllDisabledHighlightsNothingAndChoosesNothing) {
  MMenuEntries entries = labels({"Eins", "Zwei"});
  for (auto& e : entries)
    std::get<MMenuItem>(e).enabled = false;
  MMenuRoute* route = open(entries);
  MMenuPanel* panel = route->panel();
  EXPECT_EQ(panel->highlighted(), -1);
  for (const int k : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Return, Qt::Key_Space})
    key(panel, k);
  // An empty result means that Return and Space neither chose nor closed anything. The Escape
  // below then proves that the menu was still open.
  EXPECT_FALSE(result_.has_value());
  EXPECT_EQ(panel->highlighted(), -1);
  key(panel, Qt::Key_Escape);
  ASSERT_TRUE(result_.has_value());
  EXPECT_FALSE(result_->isValid());
}

TEST_F(MenuTest, TypeAheadSearchesPrefixesWithinThePause) {
  // Indexes: Apfel 0, Birne 1, Brot 2, bbq 3, Neu 4, new note 5, Bohne 6. Matching ignores case,
  // so a typed "b" finds "Bohne" too.
  MMenuRoute* route = open(labels({"Apfel", "Birne", "Brot", "bbq", "Neu", "new note", "Bohne"}));
  MMenuPanel* panel = route->panel();
  type(panel, "bb");
  EXPECT_EQ(panel->highlighted(), 3) << "bb within 900 ms";
  // One millisecond past the 900 ms pause empties the buffer. The next "b" then starts a new
  // search after the highlight at 3 and reaches 6, instead of extending "bb".
  advance(901ms);
  type(panel, "b");
  EXPECT_EQ(panel->highlighted(), 6) << "after the pause: the next b";
  advance(901ms);
  type(panel, "b");
  EXPECT_EQ(panel->highlighted(), 1) << "wraps around";
  advance(901ms);
  // "ne" still fits "Neu", but "new" fits only index 5. The space must extend the search there, as
  // choosing would end the menu before the last "n".
  type(panel, "new n");
  EXPECT_EQ(panel->highlighted(), 5) << "space is a character once the buffer is not empty";
  EXPECT_FALSE(result_.has_value());
  advance(901ms);
  // A plain "a" would jump to "Apfel" at 0, so a highlight that stays at 5 shows that the key took
  // no part in the search. The held "a" below is checked the same way.
  type(panel, "a", Qt::ControlModifier);
  EXPECT_EQ(panel->highlighted(), 5) << "Control with a letter is passed on";
  QKeyEvent held(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a", true);
  QCoreApplication::sendEvent(panel, &held);
  EXPECT_EQ(panel->highlighted(), 5) << "repeats are swallowed";
  // The pause above emptied the buffer and the two ignored keys added nothing to it, so this space
  // chooses rather than searches.
  key(panel, Qt::Key_Space);
  ASSERT_TRUE(result_.has_value());
  EXPECT_EQ(*result_, QVariant(5)) << "space chooses with an empty buffer";
}

TEST_F(MenuTest, PointerMovesOverEnabledRowsAndChoosesByClick) {
  MMenuEntries entries = labels({"Eins", "Zwei", "Drei"});
  std::get<MMenuItem>(entries[1]).enabled = false;
  MMenuRoute* route = open(entries);
  MMenuPanel* panel = route->panel();
  QWidget* rows = panel->rows();
  // rowRect() is used in the coordinates of the rows widget, so the mouse events go to that widget
  // and not to the panel.
  QTest::mouseMove(rows, panel->rowRect(1).center());
  EXPECT_EQ(panel->highlighted(), 0) << "a disabled row does not highlight";
  // A click on a disabled row neither chooses nor closes; the menu has to stay open for the moves
  // and the click that follow.
  QTest::mouseClick(rows, Qt::LeftButton, {}, panel->rowRect(1).center());
  EXPECT_FALSE(result_.has_value());
  QTest::mouseMove(rows, panel->rowRect(2).center());
  EXPECT_EQ(panel->highlighted(), 2);
  QTest::mouseClick(rows, Qt::LeftButton, {}, panel->rowRect(2).center());
  ASSERT_TRUE(result_.has_value());
  EXPECT_EQ(*result_, QVariant(2));
}

TEST_F(MenuTest, AfterCloseDeliversAtTheEndOfTheFadeAndFocusReturns) {
  anchor_->setFocusPolicy(Qt::StrongFocus);
  anchor_->setFocus();
  // With afterClose the callback waits for the end of the fade, while focus goes back to the
  // anchor at once. The test therefore checks focus before settle() and the result after it.
  MMenuRoute* route = open(labels({"Eins"}), {.afterClose = true});
  EXPECT_NE(QApplication::focusWidget(), anchor_);
  key(route->panel(), Qt::Key_Return);
  EXPECT_FALSE(result_.has_value()) << "still fading out";
  EXPECT_EQ(QApplication::focusWidget(), anchor_);
  settle();
  ASSERT_TRUE(result_.has_value());
  EXPECT_EQ(*result_, QVariant(0));

  route = open(labels({"Eins"}));
  // The click goes to the route itself, at a point far to the right of the 180 px wide panel that
  // starts at x = 100. It counts as closing without a choice.
  QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(700, 500));
  flush();
  ASSERT_TRUE(result_.has_value()) << "a click outside closes";
  EXPECT_FALSE(result_->isValid());
}

TEST_F(MenuTest, TallMenuScrollsTheHighlightIntoView) {
  window().resize(800, 300);
  flush();
  MMenuEntries entries;
  for (int i = 0; i < 30; ++i)
    entries.emplace_back(MMenuItem{.value = i, .label = QString("Eintrag %1").arg(i)});
  MMenuRoute* route = open(entries);
  MMenuPanel* panel = route->panel();
  // QRect::bottom() is the last row of pixels inside the rectangle. A panel cut to 300 - 16 = 284
  // px and placed at 8 ends at 291, within the limit of 292.
  EXPECT_LE(panel->geometry().bottom(), 300 - 8);
  key(panel, Qt::Key_End);
  QScrollBar* bar = panel->scrollArea()->verticalScrollBar();
  const QRect last = panel->rowRect(29);
  // rowRect() counts from the top of the scrolled content. Scroll value plus viewport height is
  // the content's visible lower edge, so equality means the bar moved just far enough to show the
  // last row whole.
  EXPECT_EQ(bar->value() + panel->scrollArea()->viewport()->height(), last.bottom() + 1);
  key(panel, Qt::Key_Home);
  EXPECT_EQ(bar->value(), 0);
}

TEST_F(MenuTest, MenuButtonOpensUnderItselfAndReportsTheChoice) {
  int asked = 0;
  // The button gets a function instead of a list and calls it when a menu opens. Counting the
  // calls shows whether a click led to a menu.
  auto* button = new MMenuButton(
      [&] {
        ++asked;
        return labels({"Umbenennen", "Löschen"});
      },
      "Aktionen", MIcon::outlined("more_horiz"), &window());
  button->move(300, 40);
  button->show();
  QSignalSpy selected(button, &MMenuButton::selected);
  click(button);
  flush();
  auto* route = window().findChild<MMenuRoute*>();
  ASSERT_NE(route, nullptr);
  EXPECT_EQ(asked, 1);
  // The + 1 turns QRect's inclusive bottom into the real edge; the 4 is the gap below the anchor.
  EXPECT_EQ(route->panel()->geometry().top(), menu::mRectOf(button).bottom() + 1 + 4);
  EXPECT_EQ(route->panel()->accessibleName(), QStringLiteral("Aktionen"));
  key(route->panel(), Qt::Key_Down);
  key(route->panel(), Qt::Key_Return);
  ASSERT_EQ(selected.count(), 1);
  EXPECT_EQ(selected.front().front().value<QVariant>(), QVariant(1));
  // Lets the first menu finish closing, so the next click meets the button and not a menu still
  // fading out.
  settle();
  button->setEnabled(false);
  click(button);
  flush();
  EXPECT_EQ(asked, 1) << "disabled: no menu";
}

class SelectTest : public testing::UiTest {
 protected:
  SelectTest() {
    auto* layout = new QVBoxLayout(&window());
    select_ = new MSelect({{"note", "Notiz"}, {"meeting", "Meeting"}, {"memo", "Memo"}, {"task", "Aufgabe"}});
    select_->setObjectName("select");
    select_->setValue("note");
    layout->addWidget(select_);
    layout->addStretch();
    connect();
    showWindow();
  }
  // Records each reported choice and writes it back into the field. A plain setValue() reports
  // nothing, so changes_ holds only what the user did.
  void connect() {
    QObject::connect(select_, &MSelect::chosen, select_, [this](const QVariant& v) {
      changes_.push_back(v.toString());
      select_->setValue(v);
    });
  }
  void type(const QString& letter) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (letter[0].unicode() - 'a'), Qt::NoModifier, letter);
    QCoreApplication::sendEvent(select_, &press);
  }
  // Returns null while no menu exists. A closing menu can still be found during its fade, so tests
  // call settle() before they look for the next one.
  MMenuRoute* route() { return window().findChild<MMenuRoute*>(); }

  MSelect* select_;
  std::vector<QString> changes_;
};

TEST_F(SelectTest, TypeAheadOnTheClosedFieldChangesAtOnce) {
  // From "Notiz" the search goes "m" to Meeting, "me" still Meeting, "mem" to Memo. The "e"
  // changes nothing and reports nothing, hence three changes for four letters.
  type("m");
  EXPECT_EQ(select_->value(), QVariant("meeting"));
  type("e");
  EXPECT_EQ(select_->value(), QVariant("meeting")) << "me still matches the current item";
  type("m");
  EXPECT_EQ(select_->value(), QVariant("memo"));
  advance(901ms);
  type("m");
  EXPECT_EQ(select_->value(), QVariant("meeting")) << "after the pause the next m, wrapping";
  EXPECT_EQ(route(), nullptr) << "the menu does not open";
  EXPECT_EQ(changes_, (std::vector<QString>{"meeting", "memo", "meeting"}));
  QKeyEvent ctrl(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, "a");
  QCoreApplication::sendEvent(select_, &ctrl);
  EXPECT_FALSE(ctrl.isAccepted());
  // Escape carries a control character: it goes on to the dialog.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
  QCoreApplication::sendEvent(select_, &escape);
  EXPECT_FALSE(escape.isAccepted());
  EXPECT_EQ(changes_.size(), 3u);
}

TEST_F(SelectTest, MenuChecksTheCurrentValueAndFocusReturnsAfterClose) {
  click(select_);
  flush();
  EXPECT_TRUE(select_->hasFocus() || route() != nullptr);
  ASSERT_NE(route(), nullptr);
  MMenuPanel* panel = route()->panel();
  EXPECT_EQ(panel->highlighted(), 0);
  EXPECT_TRUE(std::get<MMenuItem>(panel->entries()[0]).checked);
  // Return picks the highlighted item, which is already the current value, so the menu closes
  // without a report.
  key(panel, Qt::Key_Return);
  settle();
  EXPECT_TRUE(changes_.empty()) << "the current value again is no change";
  EXPECT_TRUE(select_->hasFocus());

  key(select_, Qt::Key_Down);
  flush();
  ASSERT_NE(route(), nullptr);
  key(route()->panel(), Qt::Key_Escape);
  settle();
  EXPECT_TRUE(changes_.empty());
  EXPECT_TRUE(select_->hasFocus());

  key(select_, Qt::Key_Enter);
  flush();
  EXPECT_EQ(route(), nullptr) << "keypad Enter does not open";
  // Space opens the closed field. In the open menu the second Space chooses, as no search text has
  // been typed.
  key(select_, Qt::Key_Space);
  flush();
  key(route()->panel(), Qt::Key_End);
  key(route()->panel(), Qt::Key_Space);
  settle();
  EXPECT_EQ(changes_, std::vector<QString>{"task"});
  EXPECT_EQ(select_->currentLabel(), QStringLiteral("Aufgabe"));
}

TEST_F(SelectTest, DisabledAndUnknownValues) {
  // No option has this value, so the label is empty, no entry is checked and the menu falls back
  // to highlighting the first item.
  select_->setValue("gone");
  EXPECT_EQ(select_->currentLabel(), QString());
  select_->open();
  flush();
  ASSERT_NE(route(), nullptr);
  EXPECT_EQ(route()->panel()->highlighted(), 0);
  for (const auto& e : route()->panel()->entries())
    EXPECT_FALSE(std::get<MMenuItem>(e).checked);
  key(route()->panel(), Qt::Key_Escape);
  settle();
  select_->setEnabled(false);
  EXPECT_EQ(select_->focusPolicy(), Qt::NoFocus);
  click(select_);
  // On an enabled field "a" would select "Aufgabe" at once; here it must leave changes_ empty.
  type("a");
  flush();
  EXPECT_EQ(route(), nullptr);
  EXPECT_TRUE(changes_.empty());
}

TEST_F(SelectTest, FieldHeightAndFocusBorder) {
  EXPECT_EQ(select_->height(), 28);
  select_->setCompact(true);
  flush();
  EXPECT_EQ(select_->height(), 24);
  select_->setFocus(Qt::TabFocusReason);
  // Samples the middle of the top edge one pixel down, where the border shows the focus colour.
  EXPECT_TRUE(
      testing::colorNear(pixel(select_, QPoint(select_->width() / 2, 1)), MTokens::of(select_).focus()));
}

}  // namespace
}  // namespace qavro::ui
