/*
 * Drives a real BlockEditorView with key, mouse, input method, clipboard and accessibility events
 * and compares the outcome with an expected document or an expected picture. The fixture's open()
 * parses a notation string into a tree engine, puts a controller over that engine and a view over
 * the controller; a test then sends events to the view, and write() turns document and selection
 * back into notation. In that notation " ; " separates blocks, the leading word is the block's
 * kind, ">" nests, "^" is a collapsed caret, and "[" and "]" are the anchor and extent of a range.
 * Timers advance by hand, so blinking is exact, and flush() runs before assertions on focus,
 * painting or queued events. Later tests check what is laid out and repainted, not just the text.
 */
#include "vardle_editor_ui/block_editor_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QBackingStore>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <functional>

#include "block_tree_notation.h"
#include "desktop_ui_testing/harness.h"
#include "editor_view_fixture.h"
#include "vardle_editor_core/text_editing.h"

namespace vardle::editor {
namespace {

using qavro::ui::testing::UiTest;

// An editor view over a notation document in the test window, focused.
class EditorViewTest : public UiTest {
 public:
  // Can be called repeatedly in one test. The old view goes first and the controller second,
  // because each was built over the object below it; the tree is replaced last. Blocks get the ids
  // b1, b2 and so on in document order, which the tests use to address them.
  void open(std::string_view notation, BlockEditorView::Options options = {}) {
    delete view;
    controller.reset();
    tree = std::make_unique<testing::TreeEngine>(notation);
    controller = std::make_unique<EditorController>(tree->engine());
    view = new BlockEditorView(*controller, timers, test::lightStyle(), options, &window());
    view->setGeometry(0, 0, 600, 400);
    showWindow();
    view->setFocus();
    flush();
  }
  // The view is a child of the test window, which comes from the base class and outlives these
  // members, so it is deleted here while its controller and timers still exist.
  ~EditorViewTest() override {
    delete view;
    controller.reset();
  }

  std::string write() const { return tree->write(); }
  // Goes through QWidget, where inputMethodQuery is public and virtual, so the view's own override
  // answers whatever access it declares.
  QVariant query(Qt::InputMethodQuery q) const { return static_cast<QWidget*>(view)->inputMethodQuery(q); }
  void keys(std::initializer_list<std::pair<int, Qt::KeyboardModifiers>> presses) {
    for (const auto& [k, modifiers] : presses)
      QTest::keyClick(view, static_cast<Qt::Key>(k), modifiers);
  }
  void type(const QString& text) { QTest::keyClicks(view, text); }
  // A press and release at a viewport point with an explicit time stamp.
  void clickAt(QPointF point, qint64 time, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // No MouseButtonDblClick is sent: multiple clicks are told apart by the time stamps and
    // positions of plain presses.
    for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      // The buttons argument is the state after the event, as Qt defines it: the left button is
      // down after the press and nothing is down after the release.
      QMouseEvent event(type, point, view->viewport()->mapToGlobal(point), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, modifiers);
      // The explicit stamp lets a test set the gap between two clicks, however fast or slow the
      // machine runs.
      event.setTimestamp(static_cast<quint64>(time));
      QApplication::sendEvent(view->viewport(), &event);
    }
  }
  // The viewport point of a block's text offset.
  QPointF pointOf(const std::string& id, std::int64_t offset) {
    // The block must be laid out, since textOf returns null for a row that is not and the next
    // lines use the result.
    RenderBlockText* text = view->textOf(id);
    EXPECT_NE(text, nullptr) << id;
    // caretRect is relative to the block; adding the origin makes it a document position, and
    // taking off the scroll value below makes it a viewport point.
    const QRectF caret = text->caretRect(offset).translated(text->origin());
    return QPointF(caret.center().x(), caret.center().y() - view->verticalScrollBar()->value());
  }
  // Stands for one event of an input method. With a commit or a replacement the event ends or
  // replaces a composition; without either it just changes the preedit. replaceFrom counts from
  // the caret, so a negative value reaches back before it.
  void ime(const QString& preedit, const QString& commit = {}, int replaceFrom = 0, int replaceLength = 0) {
    QInputMethodEvent event(preedit, {});
    if (!commit.isEmpty() || replaceLength != 0) event.setCommitString(commit, replaceFrom, replaceLength);
    QApplication::sendEvent(view, &event);
  }

  test::ManualTimers timers;
  std::unique_ptr<testing::TreeEngine> tree;
  std::unique_ptr<EditorController> controller;
  // The window is the parent, so this is a plain pointer. A test that deletes the view itself must
  // set it to null, or open() or the destructor would delete it a second time.
  BlockEditorView* view = nullptr;
};

// "p ^row 0 ; p row 1 ; ...": n paragraphs, the caret at the start.
std::string rowsNotation(int n) {
  // Row i becomes block b(i+1): rowsNotation(3) gives "p ^row 0 ; p row 1 ; p row 2" with the
  // blocks b1 to b3. The first row is written unconditionally, so n below 1 still gives one
  // paragraph.
  std::string notation = "p ^row 0";
  for (int i = 1; i < n; ++i)
    notation += " ; p row " + std::to_string(i);
  return notation;
}

constexpr auto none = Qt::NoModifier;
constexpr auto shift = Qt::ShiftModifier;
constexpr auto ctrl = Qt::ControlModifier;

// What an action does to a notation document.
struct EditCase {
  const char* name;
  const char* start;
  // Takes the fixture as an argument, so the table can be built before open() has made the view
  // that the action works on.
  std::function<void(EditorViewTest&)> act;
  const char* expected;
};

TEST_F(EditorViewTest, TypingAndTheEditingKeysAreTransactions) {
  // The undo case types "bc", splits with Return and presses Ctrl+Z once; "p abc^" shows that the
  // split is a step of its own and the typing survives. The select-all cases cross headings, lists
  // and tables and must still end in one plain paragraph, with no remains of the table around it.
  const EditCase cases[] = {
      {"characters", "p a^", [](auto& t) { t.type("bc d"); }, "p abc d^"},
      {"backspace", "p ab^c",
       [](auto& t) {
         t.keys({{Qt::Key_Backspace, none}});
       },
       "p a^c"},
      {"delete", "p a^bc",
       [](auto& t) {
         t.keys({{Qt::Key_Delete, none}});
       },
       "p a^c"},
      {"return splits", "p ab^cd",
       [](auto& t) {
         t.keys({{Qt::Key_Return, none}});
       },
       "p ab ; p ^cd"},
      {"backspace joins", "p ab ; p ^cd",
       [](auto& t) {
         t.keys({{Qt::Key_Backspace, none}});
       },
       "p ab^cd"},
      {"typing replaces a range", "p a[bc]d", [](auto& t) { t.type("x"); }, "p ax^d"},
      {"undo and redo", "p a^",
       [](auto& t) {
         t.type("bc");
         t.keys({{Qt::Key_Return, none}});
         t.keys({{Qt::Key_Z, ctrl}});
       },
       "p abc^"},
      {"redo with shift", "p a^",
       [](auto& t) {
         t.keys({{Qt::Key_Return, none}, {Qt::Key_Z, ctrl}, {Qt::Key_Z, ctrl | shift}});
       },
       "p a ; p ^"},
      {"select all and backspace empty the document",
       "h1 a^ ; li b ; task c ; table ; >row ; >>cell ; >>>p x ; code d ; quote e",
       [](auto& t) {
         t.keys({{Qt::Key_A, ctrl}, {Qt::Key_Backspace, none}, {Qt::Key_Backspace, none}});
       },
       "p ^"},
      {"select all and typing", "table ; >row ; >>cell ; >>>p x^ ; p y",
       [](auto& t) {
         t.keys({{Qt::Key_A, ctrl}});
         t.type("z");
       },
       "p z^"},
  };
  for (const EditCase& c : cases) {
    open(c.start);
    c.act(*this);
    EXPECT_EQ(write(), c.expected) << c.name;
    // Nulling the pointer keeps the next open(), or the destructor after the last case, from
    // deleting the same view again.
    delete view;
    view = nullptr;
  }
}

TEST_F(EditorViewTest, CaretMovesAndSelectionKeys) {
  struct Case {
    const char* start;
    std::vector<std::pair<int, Qt::KeyboardModifiers>> keys;
    const char* expected;
  };
  // The order of the brackets shows the direction: Shift+Left twice from "ab^c" gives "]ab[c",
  // with the anchor at 2 and the extent at 0. Left or Right on a range just collapses it to that
  // side without a further step. Crossing a block edge costs one step, so two Rights from "ab^c"
  // pass the end of "abc" and land before "d". Down into the shorter row stops at its end.
  const Case cases[] = {
      {"p ab^c ; p d", {{Qt::Key_Left, none}}, "p a^bc ; p d"},
      {"p ab^c ; p d", {{Qt::Key_Right, none}, {Qt::Key_Right, none}}, "p abc ; p ^d"},
      {"p ab^c ; p d", {{Qt::Key_Left, shift}, {Qt::Key_Left, shift}}, "p ]ab[c ; p d"},
      {"p a[bc] ; p d", {{Qt::Key_Left, none}}, "p a^bc ; p d"},
      {"p a[bc] ; p d", {{Qt::Key_Right, none}}, "p abc^ ; p d"},
      {"p one two^", {{Qt::Key_Left, ctrl}}, "p one ^two"},
      {"p ab^c", {{Qt::Key_Home, none}}, "p ^abc"},
      {"p ab^c", {{Qt::Key_End, shift}}, "p ab[c]"},
      {"p ab^c ; p d", {{Qt::Key_End, ctrl}}, "p abc ; p d^"},
      {"p ab^c ; p d", {{Qt::Key_A, ctrl}}, "p [abc ; p d]"},
      {"p ab^c ; p d", {{Qt::Key_Down, none}}, "p abc ; p d^"},
  };
  for (const Case& c : cases) {
    open(c.start);
    for (const auto& [k, m] : c.keys)
      QTest::keyClick(view, static_cast<Qt::Key>(k), m);
    EXPECT_EQ(write(), c.expected) << c.start;
    delete view;
    view = nullptr;
  }
}

TEST_F(EditorViewTest, TheDefaultKeyMapRunsItsCommands) {
  struct Case {
    const char* start;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* expected;
  };
  const auto alt = Qt::AltModifier;
  // A mark splits the text into runs, written with "|": "a|[*bc|]d" is three runs with the mark on
  // the middle one and the selection still over it. Shift+Tab appears as Key_Backtab because that
  // is how Qt delivers it. The word deletions are not mirror images around the space:
  // Ctrl+Backspace from the end leaves "one ", Ctrl+Delete from the start leaves " two".
  const Case cases[] = {
      {"p a[bc]d", Qt::Key_B, ctrl, "p a|[*bc|]d"},
      {"p a[bc]d", Qt::Key_I, ctrl, "p a|[/bc|]d"},
      {"p ab^ ; p cd", Qt::Key_2, ctrl | alt, "h2 ab^ ; p cd"},
      {"h1 ab^", Qt::Key_0, ctrl | alt, "p ab^"},
      {"p ab^", Qt::Key_8, ctrl | shift, "li ab^"},
      {"p ab^", Qt::Key_7, ctrl | shift, "ol ab^"},
      {"p ab^", Qt::Key_9, ctrl | shift, "quote ab^"},
      {"p ab^", Qt::Key_C, ctrl | alt, "code ab^"},
      {"p ab ; p cd^", Qt::Key_Up, ctrl | shift, "p cd^ ; p ab"},
      {"p ab^ ; p cd", Qt::Key_Down, ctrl | shift, "p cd ; p ab^"},
      {"p ab^", Qt::Key_K, ctrl | shift, "task ab^"},
      {"task ab^", Qt::Key_Return, ctrl, "done ab^"},
      {"li ab ; li cd^", Qt::Key_Tab, none, "li ab ; >li cd^"},
      {"li ab ; >li cd^", Qt::Key_Backtab, shift, "li ab ; li cd^"},
      {"p one two^", Qt::Key_Backspace, ctrl, "p one ^"},
      {"p ^one two", Qt::Key_Delete, ctrl, "p ^ two"},
  };
  for (const Case& c : cases) {
    open(c.start);
    QTest::keyClick(view, c.key, c.modifiers);
    EXPECT_EQ(write(), c.expected) << c.start << " key " << c.key;
  }
}

// The marks the notation does not write, read from the selected run; with
// the cases above and Ctrl+Shift+Return (editor_links_test) every entry of
// the default key map is run.
TEST_F(EditorViewTest, TheDefaultKeyMapTogglesEveryMark) {
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* mark;
    Json value;
  };
  // The highlight mark carries a colour name where the others carry true, so the test compares the
  // value and not just the presence of the mark.
  const Case cases[] = {
      {Qt::Key_U, ctrl, "underline", Json(true)},
      {Qt::Key_S, ctrl | shift, "strike", Json(true)},
      {Qt::Key_H, ctrl | shift, "highlight", Json("yellow")},
      {Qt::Key_E, ctrl, "inline_code", Json(true)},
  };
  for (const Case& c : cases) {
    open("p a[bc]d");
    QTest::keyClick(view, c.key, c.modifiers);
    // Marking "bc" in "abcd" must leave the runs "a", "bc" and "d". The size is asserted first
    // because the next step indexes the middle run, and the found value is asserted before it is
    // dereferenced.
    const auto& runs = controller->engine().document().block("b1").runs();
    ASSERT_EQ(runs.size(), 3u) << c.mark;
    const Json* value = runs[1]->marks().find(c.mark);
    ASSERT_NE(value, nullptr) << c.mark;
    EXPECT_EQ(*value, c.value) << c.mark;
  }
  // Level 2 is in the table of the previous test; these are the other two heading levels.
  for (const auto& [key, level] : {std::pair(Qt::Key_1, 1), std::pair(Qt::Key_3, 3)}) {
    open("p ab^");
    QTest::keyClick(view, key, ctrl | Qt::AltModifier);
    EXPECT_EQ(write(), "h" + std::to_string(level) + " ab^");
  }
}

TEST_F(EditorViewTest, WhileComposingTabAndReturnGoToTheInputMethod) {
  // The second item could be indented by Tab and split by Return, so an unchanged structure proves
  // that neither command ran. The composing "k" is already part of the document text and therefore
  // appears in the result.
  open("li ab ; li cd^");
  ime("k");
  QTest::keyClick(view, Qt::Key_Tab);
  QTest::keyClick(view, Qt::Key_Return);
  EXPECT_EQ(write(), "li ab ; li cdk^");
}

TEST_F(EditorViewTest, PageMovesGoOneViewportDown) {
  open(rowsNotation(100));
  keys({{Qt::Key_PageDown, none}});
  const auto caret = tree->engine().selection()->extent;
  // The bounds are loose on purpose, as the exact number of rows on a page depends on the font.
  EXPECT_GT(tree->document().orderIndexOf(caret.blockId), 5);
  EXPECT_GT(view->verticalScrollBar()->value(), 300);
  // With Shift the caret returns to the very start, while the anchor stays where the plain Page
  // Down had put the caret.
  keys({{Qt::Key_PageUp, shift}});
  EXPECT_EQ(tree->engine().selection()->extent, (DocPosition{"b1", 0}));
  EXPECT_EQ(tree->engine().selection()->anchor, caret);
}

TEST_F(EditorViewTest, VerticalMovesKeepTheGoalX) {
  // The first Down can go no further than offset 2 in "ab", but the x after eight letters is
  // remembered. The second Down therefore lands after "abcdefgh" in the longer row and not after
  // its second letter, and two Ups return to the starting place.
  open("p abcdefgh^ ; p ab ; p abcdefghij");
  keys({{Qt::Key_Down, none}});
  EXPECT_EQ(write(), "p abcdefgh ; p ab^ ; p abcdefghij");
  keys({{Qt::Key_Down, none}});
  EXPECT_EQ(write(), "p abcdefgh ; p ab ; p abcdefgh^ij");
  keys({{Qt::Key_Up, none}, {Qt::Key_Up, none}});
  EXPECT_EQ(write(), "p abcdefgh^ ; p ab ; p abcdefghij");
}

TEST_F(EditorViewTest, CaretBlinksOnlyWhileCollapsedAndFocused) {
  open("p ab^c");
  EXPECT_TRUE(view->caretVisible());
  // The caret changes state every 530 ms, so one step hides it and a second step shows it again.
  timers.advance(std::chrono::milliseconds(530));
  EXPECT_FALSE(view->caretVisible());
  timers.advance(std::chrono::milliseconds(530));
  EXPECT_TRUE(view->caretVisible());
  // A range stops the blinking: no timer is left pending, and caretVisible() stays true instead of
  // freezing in whichever half of the blink it was.
  keys({{Qt::Key_Left, shift}});
  EXPECT_EQ(timers.pending(), 0u);
  EXPECT_TRUE(view->caretVisible());
  // Collapsing the range must start one timer again, not add a second one beside an old one.
  keys({{Qt::Key_Left, none}});
  EXPECT_EQ(timers.pending(), 1u);
  delete view;
  view = nullptr;
  BlockEditorView::Options reduced;
  // With reduced motion the caret does not blink, so even a focused, collapsed caret starts no
  // timer.
  reduced.reducedMotion = true;
  open("p ab^c", reduced);
  EXPECT_EQ(timers.pending(), 0u);
}

TEST_F(EditorViewTest, ClicksPlaceTheCaretAndCountForWordAndBlock) {
  open("p hello world again ; p second");
  // In "hello world again" the "w" is at 6, so offset 8 lies between "wo" and "rld", well inside
  // the word that the second click has to select.
  const QPointF inWorld = pointOf("b1", 8);
  // Three clicks 100 ms apart at one point give a caret, then the word, then the whole block.
  clickAt(inWorld, 1000);
  EXPECT_EQ(write(), "p hello wo^rld again ; p second");
  clickAt(inWorld, 1100);
  EXPECT_EQ(write(), "p hello [world] again ; p second");
  clickAt(inWorld, 1200);
  EXPECT_EQ(write(), "p [hello world again] ; p second");
  // Too slow for a double click.
  clickAt(inWorld, 2000);
  // 400 ms after the click before it, this one counts as a single click, so it leaves a caret and
  // no selected word.
  clickAt(inWorld, 2400);
  EXPECT_EQ(write(), "p hello wo^rld again ; p second");
  // The caret left at offset 8 of b1 becomes the anchor, and the click moves the extent into the
  // next block.
  clickAt(pointOf("b2", 3), 5000, Qt::ShiftModifier);
  EXPECT_EQ(write(), "p hello wo[rld again ; p sec]ond");
  // Quick, but 100 px or more away: a click of its own.
  clickAt(inWorld, 6000);
  const QPointF away = inWorld + QPointF(0, BlockEditorView::kMultiClickDistance);
  clickAt(away, 6100);
  // Where the distant click lands depends on the layout, so the check is just that it left a caret
  // and no range.
  const std::string single = write();
  EXPECT_EQ(single.find('['), std::string::npos) << single;
  // The distant click has started a count of its own: 50 ms later at the same point, this is its
  // second click.
  clickAt(away, 6150);
  EXPECT_NE(write().find('['), std::string::npos) << "then a double click";
}

TEST_F(EditorViewTest, TheContextMenuMovesTheCaretOnlyOutsideTheSelection) {
  open("p hello [world] again");
  std::vector<QPoint> requests;
  QObject::connect(view, &BlockEditorView::contextMenuRequested, [&](QPoint at) { requests.push_back(at); });
  // Sends the local and the global position from the same rounded point, so the position that the
  // signal reports can be compared exactly.
  auto menuAt = [&](QPointF point) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, point.toPoint(),
                            view->viewport()->mapToGlobal(point.toPoint()));
    QApplication::sendEvent(view->viewport(), &event);
  };
  // Offset 8 lies inside "world", so the selection stays for the menu to act on; offset 2 below
  // lies outside it, and the caret moves there first.
  menuAt(pointOf("b1", 8));
  EXPECT_EQ(write(), "p hello [world] again");
  menuAt(pointOf("b1", 2));
  EXPECT_EQ(write(), "p he^llo world again");
  ASSERT_EQ(requests.size(), 2u);
  // The signal carries global coordinates, ready for placing a menu on the screen.
  EXPECT_EQ(requests[1], view->viewport()->mapToGlobal(pointOf("b1", 2).toPoint()));
}

TEST_F(EditorViewTest, AssistiveTechnologyReadsAndMovesInTheCaretBlock) {
  open("p ab ; p hello w[or]ld");
  QAccessibleInterface* editor = QAccessible::queryAccessibleInterface(view);
  ASSERT_NE(editor, nullptr);
  QAccessibleTextInterface* text = editor->textInterface();
  ASSERT_NE(text, nullptr);
  // 11 is the length of "hello world" alone: the editor's text interface covers the caret's block,
  // with offsets counted from that block's start and not from the document's.
  EXPECT_EQ(text->characterCount(), 11);
  EXPECT_EQ(text->text(0, 5), QStringLiteral("hello"));
  // "hello w" is seven units long, so the selection runs from 7 to 9 and the cursor is at its
  // extent, 9.
  EXPECT_EQ(text->cursorPosition(), 9);
  int start = 0;
  int end = 0;
  text->selection(0, &start, &end);
  EXPECT_EQ(std::make_pair(start, end), std::make_pair(7, 9));
  const QRect second = text->characterRect(1);
  const QRect third = text->characterRect(2);
  EXPECT_GT(third.left(), second.left());
  // Just right of the middle of character 2 the answer is still 2: the character under the point,
  // not the nearest gap between characters.
  EXPECT_EQ(text->offsetAtPoint(third.center() + QPoint(1, 0)), 2);
  // Offsets that are set are also relative to the caret's block, so 3 lands in the second
  // paragraph.
  text->setCursorPosition(3);
  EXPECT_EQ(write(), "p ab ; p hel^lo world");
}

// What a listener heard: the event's type and node, its position or
// cursor, and its texts.
struct Heard {
  // A copy of what matters in an event, since the event object is gone once the listener returns.
  // The node is compared by identity.
  QAccessible::Event type;
  QAccessibleInterface* node;
  int at;
  QString removed;
  QString inserted;
  // Memberwise equality lets whole vectors of heard events be compared at once, and PrintTo below
  // is the hook GoogleTest uses to print them when they differ.
  friend bool operator==(const Heard&, const Heard&) = default;
  friend void PrintTo(const Heard& h, std::ostream* out) {
    *out << "{" << int(h.type) << " at " << h.at << " -'" << h.removed.toStdString() << "' +'"
         << h.inserted.toStdString() << "'}";
  }
};

Heard heardOf(QAccessibleEvent& event) {
  // The position stays -1 for event types that the switch does not read one from.
  Heard h{event.type(), event.accessibleInterface(), -1, {}, {}};
  switch (event.type()) {
    case QAccessible::TextInserted: {
      auto& inserted = static_cast<QAccessibleTextInsertEvent&>(event);
      h.at = inserted.changePosition();
      h.inserted = inserted.textInserted();
      break;
    }
    case QAccessible::TextRemoved: {
      auto& removed = static_cast<QAccessibleTextRemoveEvent&>(event);
      h.at = removed.changePosition();
      h.removed = removed.textRemoved();
      break;
    }
    case QAccessible::TextUpdated: {
      auto& updated = static_cast<QAccessibleTextUpdateEvent&>(event);
      h.at = updated.changePosition();
      h.removed = updated.textRemoved();
      h.inserted = updated.textInserted();
      break;
    }
    case QAccessible::TextSelectionChanged: {
      auto& selected = static_cast<QAccessibleTextSelectionEvent&>(event);
      h.at = selected.selectionStart();
      // Heard has a single position, so the end of a selection is kept as text in the inserted
      // field: a selection from 1 to 2 is heard as at 1 with "2" inserted.
      h.inserted = QString::number(selected.selectionEnd());
      break;
    }
    case QAccessible::TextCaretMoved:
      h.at = static_cast<QAccessibleTextCursorEvent&>(event).cursorPosition();
      break;
    default:
      break;
  }
  return h;
}

// Assistive technology listening: a listener takes the editors' events.
class ListeningTest : public EditorViewTest {
 public:
  ListeningTest() {
    // The listener is global and captures this fixture, so it must be taken out before the fixture
    // goes.
    setAccessibilityListener([this](QAccessibleEvent& event) { heard.push_back(heardOf(event)); });
  }
  // Runs before the base destructor deletes the view, so nothing from the teardown reaches a
  // fixture that is half destroyed.
  ~ListeningTest() override { setAccessibilityListener(nullptr); }
  // The events heard on one node since the last call.
  std::vector<Heard> heardOn(QAccessibleInterface* node) {
    std::vector<Heard> on;
    // The exchange empties the whole log, so events on other nodes are dropped as well. Ask once
    // after each step; a second call for another node would find nothing.
    for (const Heard& h : std::exchange(heard, {}))
      if (h.node == node) on.push_back(h);
    return on;
  }

  std::vector<Heard> heard;
};

TEST_F(ListeningTest, RowNodesHearTheirTextChangesCaretAndSelection) {
  open("p ab^c ; p xyz");
  QAccessibleInterface* editor = QAccessible::queryAccessibleInterface(view);
  // The row nodes are fetched once and compared by address in every later step, so a row has to
  // keep its node while its text is edited.
  QAccessibleInterface* first = editor->child(0);
  QAccessibleInterface* second = editor->child(1);
  ASSERT_TRUE(first != nullptr && second != nullptr);
  // Drops what opening and focusing have already told, so the first step sees just its own events.
  heard.clear();
  using E = QAccessible::Event;
  struct Step {
    const char* name;
    std::function<void()> act;
    QAccessibleInterface* node;
    std::vector<Heard> expected;
  };
  // The steps build on one another in b1: "ab^c", "abQ^c", "ab^c", then "b" selected, then "aZ^c".
  // Typing over a selection is a single update event with the old and the new text, not a removal
  // and an insertion. The last step edits b2 through the controller, without a key event, and
  // still has to be heard on that row's node. The backwards selection is reported with its lower
  // offset first.
  const std::vector<Step> steps = {
      {"typing inserts",
       [&] { type(QStringLiteral("Q")); },
       first,
       {{E::TextInserted, first, 2, {}, "Q"}, {E::TextCaretMoved, first, 3, {}, {}}}},
      {"backspace removes",
       [&] {
         keys({{Qt::Key_Backspace, none}});
       },
       first,
       {{E::TextRemoved, first, 2, "Q", {}}, {E::TextCaretMoved, first, 2, {}, {}}}},
      {"a selection",
       [&] {
         keys({{Qt::Key_Left, shift}});
       },
       first,
       {{E::TextSelectionChanged, first, 1, {}, "2"}}},
      {"typing over it updates",
       [&] { type(QStringLiteral("Z")); },
       first,
       {{E::TextUpdated, first, 1, "b", "Z"}, {E::TextCaretMoved, first, 2, {}, {}}}},
      {"an edit of another view's block",
       [&] {
         controller->run([](EditorEngine& engine) {
           return replaceText(engine, DocSelection{{"b2", 0}, {"b2", 1}}, u"");
         });
       },
       second,
       {{E::TextRemoved, second, 0, "x", {}}, {E::TextCaretMoved, second, 0, {}, {}}}},
  };
  for (const Step& step : steps) {
    step.act();
    flush();
    EXPECT_EQ(heardOn(step.node), step.expected) << step.name;
  }
  EXPECT_EQ(write(), "p aZc ; p ^yz");
  // Without a listener (and no reader) nothing is told.
  setAccessibilityListener(nullptr);
  // The last heardOn() call emptied the log, so anything found in it now would come from this
  // typing.
  type(QStringLiteral("!"));
  EXPECT_TRUE(heard.empty());
}

TEST_F(ListeningTest, RowNodesEditTheirTextAndCopyCutAndPasteAtTheCaret) {
  open("p ab^c ; p xyz");
  QAccessibleInterface* editor = QAccessible::queryAccessibleInterface(view);
  QAccessibleInterface* first = editor->child(0);
  QAccessibleInterface* second = editor->child(1);
  QAccessibleEditableTextInterface* editable = second->editableTextInterface();
  ASSERT_NE(editable, nullptr);
  // From "xyz" the insertion gives "new xyz", replacing 4 to 5 turns "x" into "X", and deleting
  // from 6 to 99 removes just the "z", as the end is cut to the length of the text. The caret was
  // in the first row, so these edits also move it into the edited one.
  editable->insertText(0, QStringLiteral("new "));
  editable->replaceText(4, 5, QStringLiteral("X"));
  editable->deleteText(6, 99);
  EXPECT_EQ(write(), "p abc ; p new Xy^");
  heard.clear();
  editable->insertText(1, QStringLiteral("+"));
  flush();
  const auto inserted = heardOn(second);
  ASSERT_FALSE(inserted.empty());
  // Just the first event is compared, since caret events may follow the insertion.
  EXPECT_EQ(inserted.front(), (Heard{QAccessible::TextInserted, second, 1, {}, "+"}));
  // The clipboard actions belong to the row holding the caret.
  first->textInterface()->setSelection(0, 0, 2);
  const QStringList clipboard{copyTextAction(), cutTextAction(), pasteTextAction()};
  EXPECT_TRUE(first->actionInterface()->actionNames().contains(copyTextAction()));
  for (const QString& action : clipboard)
    EXPECT_FALSE(second->actionInterface()->actionNames().contains(action)) << action.toStdString();
  first->actionInterface()->doAction(copyTextAction());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ab"));
  // The cut takes the same "ab" that was copied, so the two pastes after it give "abab" in front
  // of the remaining "c".
  first->actionInterface()->doAction(cutTextAction());
  EXPECT_EQ(write(), "p ^c ; p n+ew Xy");
  first->actionInterface()->doAction(pasteTextAction());
  first->actionInterface()->doAction(pasteTextAction());
  EXPECT_EQ(write(), "p abab^c ; p n+ew Xy");
  // A read-only document takes no edits.
  tree->engine().setReadOnly(true);
  editable->insertText(0, QStringLiteral("no"));
  EXPECT_EQ(write(), "p abab^c ; p n+ew Xy");
}

TEST(QtEditorTimers, FireOnceAndNotWhenCancelled) {
  QtEditorTimers timers;
  int fired = 0;
  int cancelled = 0;
  timers.startSingleShot(std::chrono::milliseconds(1), [&] { ++fired; });
  // The same delay as the timer that fires, so without the cancel both would be due at the same
  // moment.
  const auto id = timers.startSingleShot(std::chrono::milliseconds(1), [&] { ++cancelled; });
  EXPECT_NE(id, 0u);
  timers.cancel(id);
  // Waits on a condition with a generous limit instead of sleeping, which lets a slow machine pass
  // and a fast one go on at once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return fired == 1; }, 5000));
  // One more round of events gives a repeated or a cancelled shot the chance to show itself before
  // the counts are checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(cancelled, 0);
}

TEST_F(EditorViewTest, DragSelects) {
  open("p hello world ; p second");
  const QPointF from = pointOf("b1", 2);
  const QPointF to = pointOf("b2", 3);
  // The press fixes the anchor at offset 2 of b1, the move carries the extent into b2, and the
  // release must leave that range as it is.
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from.toPoint());
  QTest::mouseMove(view->viewport(), to.toPoint());
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, to.toPoint());
  EXPECT_EQ(write(), "p he[llo world ; p sec]ond");
}

TEST_F(EditorViewTest, InputMethodComposesInsideTheDocument) {
  open("p ab^");
  ime("k");
  EXPECT_EQ(write(), "p abk^");
  ASSERT_TRUE(controller->composingRegion());
  // Composing text is real document text marked by a region: "k" after "ab" covers 2 to 3. The
  // next preedit replaces it instead of adding to it, so "ka" covers 2 to 4.
  EXPECT_EQ(controller->composingRegion()->range, (TextRange{2, 3}));
  ime("ka");
  EXPECT_EQ(controller->composingRegion()->range, (TextRange{2, 4}));
  // An empty preedit with a commit string ends the composition: the committed text takes the place
  // of "ka" and the region is gone.
  ime("", QStringLiteral("か"));
  EXPECT_EQ(write(), "p abか^");
  EXPECT_FALSE(controller->composingRegion());
  // One composition is one undo step.
  keys({{Qt::Key_Z, ctrl}});
  EXPECT_EQ(write(), "p ab^");
}

TEST_F(EditorViewTest, InputMethodReplacementAndSelection) {
  open("p hello^");
  ime("", QStringLiteral("p"), -2, 2);  // replace "lo"
  EXPECT_EQ(write(), "p help^");
  open("p a[bc]d");
  // Starting a composition over a range removes "bc" first. The commit that follows then replaces
  // the composing "x", so no trace of it stays beside the "y".
  ime("x");
  EXPECT_EQ(write(), "p ax^d");
  ime("", QStringLiteral("y"));
  EXPECT_EQ(write(), "p ay^d");
}

TEST_F(EditorViewTest, InputMethodQueriesAnswerTheCaretBlockWindow) {
  open("p ab ; p hello w[or]ld");
  EXPECT_TRUE(query(Qt::ImEnabled).toBool());
  EXPECT_EQ(query(Qt::ImSurroundingText).toString(), QStringLiteral("hello world"));
  EXPECT_EQ(query(Qt::ImCursorPosition).toInt(), 9);
  EXPECT_EQ(query(Qt::ImAnchorPosition).toInt(), 7);
  EXPECT_EQ(query(Qt::ImCurrentSelection).toString(), QStringLiteral("or"));
  const QRect caret = query(Qt::ImCursorRectangle).toRect();
  // The caret is in the second row, so its rectangle must lie below the first one.
  EXPECT_GT(caret.top(), 20);
  EXPECT_GT(caret.height(), 10);

  std::string longText = "p ";
  for (int i = 0; i < 1000; ++i)
    longText += "abcdefghij";
  // The 2 skips the leading "p ", which puts the caret after 5000 of the 10,000 units.
  longText.insert(2 + 5000, "^");
  open(longText);
  EXPECT_EQ(query(Qt::ImSurroundingText).toString().size(), BlockEditorView::kImeWindow);
  // The cursor is given relative to the window of text and not to the block: half a window comes
  // before the caret, so 5000 in the block is reported as the middle of the window.
  EXPECT_EQ(query(Qt::ImCursorPosition).toInt(), BlockEditorView::kImeWindow / 2);
}

// A selection across blocks or longer than 1000 units shows the input
// method a caret at its focus; a long block shows 2000 units around the
// selection.
TEST_F(EditorViewTest, InputMethodWindowAroundTheSelectionAndItsCaretOnlyForm) {
  const std::string tenThousand = [] {
    std::string text;
    for (int i = 0; i < 1000; ++i)
      text += "abcdefghij";
    return text;
  }();
  struct Case {
    const char* name;
    std::string notation;
    qsizetype surrounding;
    int cursor;
    int anchor;
    QString selected;
  };
  // Across blocks the focus is at 1 in "cd", so cursor and anchor are both 1 and no text is
  // selected. 1500 selected units are too many and collapse to their end, 1500, in a block of 2000
  // that is shown whole. Exactly 1000 still counts as a selection, with anchor 0 and cursor 1000.
  // In the last case 20 units are selected at 4990; 2000 units are kept on either side, so the
  // text is 2000 + 20 + 2000 = 4020 long, with the anchor at 2000 and the cursor at 2020.
  const Case cases[] = {
      {"across blocks", "p a[b ; p c]d", 2, 1, 1, {}},
      {"1500 units",
       "p [" + tenThousand.substr(0, 1500) + "]" + tenThousand.substr(0, 500),
       2000,
       1500,
       1500,
       {}},
      {"1000 units", "p [" + tenThousand.substr(0, 1000) + "]", 1000, 1000, 0,
       tenThousand.substr(0, 1000).c_str()},
      {"20 units in 10,000",
       "p " + tenThousand.substr(0, 4990) + "[" + tenThousand.substr(0, 20) + "]" +
           tenThousand.substr(0, 4990),
       4020, 2020, 2000, "abcdefghijabcdefghij"},
  };
  for (const Case& c : cases) {
    open(c.notation);
    EXPECT_EQ(query(Qt::ImSurroundingText).toString().size(), c.surrounding) << c.name;
    EXPECT_EQ(query(Qt::ImCursorPosition).toInt(), c.cursor) << c.name;
    EXPECT_EQ(query(Qt::ImAnchorPosition).toInt(), c.anchor) << c.name;
    EXPECT_EQ(query(Qt::ImCurrentSelection).toString(), c.selected) << c.name;
  }
  // Typing in the caret-only form replaces the selection across blocks.
  open("p a[b ; p c]d");
  // The input method has been shown a bare caret, yet the commit must replace the real selection
  // and join the two paragraphs.
  ime("", QStringLiteral("x"));
  EXPECT_EQ(write(), "p ax^d");
}

// A line break committed at the caret splits the block, also right after a
// composition; in code it is typed. Object replacement characters are
// dropped.
TEST_F(EditorViewTest, InputMethodLineBreaks) {
  const EditCase cases[] = {
      {"at the caret", "p ab^cd", [](auto& t) { t.ime("", QStringLiteral("\n")); }, "p ab ; p ^cd"},
      {"after a composition", "p ab^",
       [](auto& t) {
         t.ime("k");
         t.ime("", QStringLiteral("か"));
         t.ime("", QStringLiteral("\n"));
       },
       "p abか ; p ^"},
      {"replacing the composing text", "p ab^",
       [](auto& t) {
         // The break replaces the composing "k" before it splits, so the letter is in neither
         // paragraph.
         t.ime("k");
         t.ime("", QStringLiteral("\n"));
       },
       "p ab ; p ^"},
      {"object replacement", "p ab^", [](auto& t) { t.ime("", QString::fromStdU16String(u"x\uFFFC")); },
       "p abx^"},
  };
  for (const EditCase& c : cases) {
    open(c.start);
    c.act(*this);
    EXPECT_EQ(write(), c.expected) << c.name;
    // Splitting or filtering the committed text must also end the composition, or the next preedit
    // would replace text that is already final.
    EXPECT_FALSE(controller->composingRegion()) << c.name;
  }
  open("code ab^");
  ime("", QStringLiteral("\n"));
  // Read straight from the block to show that the break is a character inside the one code block
  // and not a new block.
  EXPECT_EQ(controller->engine().document().block("b1").text(), u"ab\n");
}

TEST_F(EditorViewTest, CopyCutAndPaste) {
  open("p a[bc]d ; p x^");
  view->copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("bc"));
  // The cut writes "bc" to the clipboard again, so the two pastes that follow each put "bc" before
  // the caret.
  keys({{Qt::Key_X, ctrl}});
  EXPECT_EQ(write(), "p a^d ; p x");
  keys({{Qt::Key_V, ctrl}, {Qt::Key_V, ctrl}});
  EXPECT_EQ(write(), "p abcbc^d ; p x");
  // Text from elsewhere has no copied structure to restore: its line break splits the paragraph,
  // and the "d" after the caret moves on behind "two".
  QGuiApplication::clipboard()->setText(QStringLiteral("one\ntwo"));
  keys({{Qt::Key_V, ctrl}});
  EXPECT_EQ(write(), "p abcbcone ; p two^d ; p x");
}

// The copied fragment keeps its list items when the clipboard still holds
// its text with other line ends, also when another view of the controller
// copied it; into a code block the text goes as typed.
TEST_F(EditorViewTest, PasteKeepsTheCopiedStructureAndTypesIntoCode) {
  open("li one ; li two ; p x ; code y");
  auto* other = new BlockEditorView(*controller, timers, test::lightStyle(), &window());
  other->setGeometry(0, 400, 600, 200);
  other->show();
  other->setFocus();
  flush();
  // From offset 1 of "one" to offset 2 of "two" the copied text is "ne" and "tw", which is what
  // the clipboard strings below repeat.
  controller->select(DocSelection{{"b1", 1}, {"b2", 2}});
  other->copy();
  // The copying view is gone before the paste, so the structured fragment must not depend on that
  // view.
  delete other;
  view->setFocus();
  // Written as another program would hand the text back, with CR LF line ends. The paste still has
  // to recognise it as the copied fragment.
  QGuiApplication::clipboard()->setText(QStringLiteral("ne\r\ntw"));
  const auto pasteAt = [this](const std::string& block, std::int64_t offset) {
    controller->select(DocSelection::collapsed({block, offset}));
    keys({{Qt::Key_V, ctrl}});
  };
  pasteAt("b3", 1);
  // "ne" joins the paragraph, while "tw" arrives as a list item; pasted as plain text it would
  // have become a paragraph.
  EXPECT_EQ(write(), "li one ; li two ; p xne ; li tw^ ; code y");
  QGuiApplication::clipboard()->setText(QStringLiteral("ne\ntw"));
  pasteAt("b4", 1);
  EXPECT_EQ(controller->engine().document().block("b4").text(), u"yne\ntw");
  // The document began with four blocks and the first paste added one; the paste into the code
  // block must not add a sixth.
  EXPECT_EQ(controller->engine().document().order().size(), 5u);
}

TEST_F(EditorViewTest, RowsFarFromTheViewportAreNotLaidOut) {
  open(rowsNotation(2000));
  // Far below the 2000 rows of the document, and generous enough to leave room for rows laid out
  // around the viewport.
  EXPECT_LT(view->laidOutRows(), 200u);
  EXPECT_NE(view->textOf("b1"), nullptr);
  // A row that is not laid out has no text object, so callers of textOf must be ready for null
  // until the row has been scrolled near.
  EXPECT_EQ(view->textOf("b1500"), nullptr);
  view->scrollToBlock("b1500");
  EXPECT_EQ(view->firstVisibleBlockId(), "b1500");
  EXPECT_NE(view->textOf("b1500"), nullptr);
  EXPECT_LT(view->laidOutRows(), 200u);
  // Typing reveals the caret again.
  type("x");
  EXPECT_EQ(view->firstVisibleBlockId().value_or("") < "b2", true);
  EXPECT_EQ(view->textOf("b1")->properties().caretOffset, 1);
}

// Rows not yet built are estimated at the view's width, not at the size a
// widget has before it is placed: the scroll range before any scrolling is
// near the one the laid-out rows give.
TEST_F(EditorViewTest, EstimatedRowsFollowTheWidth) {
  std::string words;
  // 16 times 11 characters make each paragraph long enough to wrap at this width, so an estimate
  // made at a wrong width would be clearly off.
  for (int i = 0; i < 16; ++i)
    words += " some words";
  std::string notation = "p ^start";
  for (int i = 0; i < 300; ++i)
    notation += " ; p " + std::to_string(i) + words;
  open(notation);
  QScrollBar* bar = view->verticalScrollBar();
  // Taken before any scrolling, while most of the range still rests on estimated heights.
  const int estimated = bar->maximum();
  // Pages down with a repaint at each stop, so that row after row is really laid out. The maximum
  // moves while this happens, so it is read again in each round, and the limit of 200 steps ends
  // the loop if the end keeps moving away.
  for (int step = 0; step < 200 && bar->value() < bar->maximum(); ++step) {
    bar->setValue(bar->value() + bar->pageStep());
    view->viewport()->repaint();
  }
  EXPECT_NEAR(estimated, bar->maximum(), bar->maximum() * 0.25);
}

TEST_F(EditorViewTest, ARowAboveTheViewportThatGrowsKeepsTheReadingPosition) {
  open(rowsNotation(200));
  view->scrollToBlock("b100");
  ASSERT_EQ(view->firstVisibleBlockId(), "b100");
  // Where the row stands within the viewport: its document position less the scroll value. The
  // growth above changes both, and their difference has to stay.
  const double before = view->textOf("b100")->origin().y() - view->verticalScrollBar()->value();
  // b95 lies above the viewport but is laid out; it grows by several lines.
  ASSERT_NE(view->textOf("b95"), nullptr);
  // Without the focus the view does not reveal the caret.
  view->clearFocus();
  controller->select(DocSelection::collapsed({"b95", 0}));
  const std::u16string words = [] {
    std::u16string out;
    for (int i = 0; i < 80; ++i)
      out += u"words ";
    return out;
  }();
  controller->run([&words](EditorEngine& engine) { return insertText(engine, words); });
  view->firstVisibleBlockId();
  const double after = view->textOf("b100")->origin().y() - view->verticalScrollBar()->value();
  // The scroll bar holds whole pixels, so up to one pixel may be lost in the correction.
  EXPECT_NEAR(after, before, 1.0);
}

// Typing lays out the typed row alone, wherever it lies in a long document,
// also when the row wraps and grows: the rows below only move.
TEST_F(EditorViewTest, TypingLaysOutOneRowPerCharacter) {
  open(rowsNotation(2000));
  // 15 characters followed by 200 times "w": first the row wraps between words, then it has to
  // break inside one unbroken word.
  const std::string wrapping = std::string(" wrapping words").append(200, 'w');
  struct Case {
    const char* name;
    std::function<void()> place;
  } cases[] = {
      {"the first row", [] {}},
      {"a row far down", [&] { view->revealBlock("b1200"); }},
  };
  for (const Case& c : cases) {
    c.place();
    flush();
    const double rowHeight = view->textOf(view->viewSelection()->extent.blockId)->globalRect().height();
    for (const char character : wrapping) {
      // rowLayouts() is a running count, so the difference across one keystroke is the number of
      // rows laid out for it.
      const std::size_t before = view->rowLayouts();
      type(QString(QChar(character)));
      EXPECT_EQ(view->rowLayouts() - before, 1u) << c.name << " at " << write().size();
    }
    // Makes sure that the row really grew. Otherwise one layout per character would prove nothing
    // about the rows below it.
    EXPECT_GT(view->textOf(view->viewSelection()->extent.blockId)->globalRect().height(), rowHeight)
        << c.name << ": the row did not wrap";
  }
}

// Rows near the end estimated lower than they are laid out (short
// headings): scrolled to the end, the view shows the document's last row at
// once instead of stopping short of it to keep the reading position.
TEST_F(EditorViewTest, ScrollingToTheEndShowsTheLastRow) {
  std::string notation = rowsNotation(300);
  for (int i = 0; i < 60; ++i)
    notation += " ; h1 H" + std::to_string(i);
  open(notation);
  QScrollBar* bar = view->verticalScrollBar();
  // This maximum still rests on estimates. Laying out the headings at the end changes the range,
  // and the view has to follow to the new end.
  bar->setValue(bar->maximum());
  view->viewport()->repaint();
  flush();
  EXPECT_EQ(bar->value(), bar->maximum());
  // 300 paragraphs and 60 headings make b360 the last block.
  RenderBlockText* last = view->textOf("b360");
  ASSERT_NE(last, nullptr);
  EXPECT_LE(last->globalRect().bottom() - bar->value(), view->viewport()->height());
  EXPECT_GT(last->globalRect().top() - bar->value(), 0);
}

TEST_F(EditorViewTest, TwoViewsKeepTheirOwnSelections) {
  open("p abc^ ; p xyz");
  auto* second = new BlockEditorView(*controller, timers, test::lightStyle(), &window());
  second->setGeometry(0, 400, 600, 200);
  second->show();
  second->setFocus();
  flush();
  // A selection made through the controller goes to the view with the focus, here the second one;
  // the first keeps its own caret at the end of "abc".
  controller->select(DocSelection::collapsed({"b2", 3}));
  QTest::keyClicks(second, "!");
  EXPECT_EQ(write(), "p abc ; p xyz!^");
  // Typing before the first view's caret moves it along.
  controller->select(DocSelection::collapsed({"b1", 0}));
  QTest::keyClicks(second, "<>");
  EXPECT_EQ(write(), "p <>^abc ; p xyz!");
  view->setFocus();
  flush();
  // The first view's caret was at 3, and two characters typed before it by the other view move it
  // to 5. Giving that view the focus makes its selection the engine's again.
  EXPECT_EQ(tree->engine().selection()->extent, (DocPosition{"b1", 5}));
  delete second;
}

// A new look reaches the rows on screen without opening the view again:
// the code block's surface and the body text take the new colours and
// sizes.
TEST_F(EditorViewTest, ANewLookRepaintsTheShownRowsWithIt) {
  open("p Hello ; code some code ; p after^");
  // Starts from the style in use, so just the fields changed below differ.
  EditorStyleFields fields = test::lightStyle().fields();
  const auto surfaceAt = [&] {
    const QImage image = view->viewport()->grab().toImage();
    const QPointF code = pointOf("b2", 0);
    // Four pixels to the left of the first letter the code block shows its bare surface, with no
    // glyph to disturb the colour.
    return image.pixelColor(code.toPoint() + QPoint(-4, 0));
  };
  // The new colour must not be there beforehand, or the comparison after the change would pass
  // without any repaint.
  EXPECT_NE(surfaceAt(), QColor(0x20, 0x30, 0x40));
  const double codeTop = pointOf("b2", 0).y();
  fields.surface = 0xFF203040;
  fields.body = std::make_shared<const TextStyle>(TextStyle{.fontSize = 30, .color = 0xFFFF0000});
  view->setEditorStyle(EditorStyle(fields));
  flush();
  EXPECT_EQ(surfaceAt(), QColor(0x20, 0x30, 0x40));
  EXPECT_EQ(view->editorStyle().fields().body->color, 0xFFFF0000u);
  // Larger body text: the first row grows and pushes the code block down.
  EXPECT_GT(pointOf("b2", 0).y(), codeTop + 8);
  // The first row's text is drawn red now.
  const QImage image = view->viewport()->grab().toImage();
  // Looks for one clearly red pixel in the area of the first row. The limits leave room for
  // antialiasing, which mixes the glyph edges with the background.
  bool red = false;
  for (int x = 16; x < 80 && !red; ++x)
    for (int y = 8; y < 34 && !red; ++y) {
      const QColor c = image.pixelColor(x, y);
      red = c.red() > 180 && c.green() < 90 && c.blue() < 90;
    }
  EXPECT_TRUE(red);
}

TEST_F(EditorViewTest, PaintsTextSelectionAndCaret) {
  open("p Hello [world] ; p second line ; img ; p third^");
  const QImage image = view->viewport()->grab().toImage();
  // QAVRO_SCREENSHOTS=<folder> keeps the rendering for a look by eye.
  if (const QString folder = qEnvironmentVariable("QAVRO_SCREENSHOTS"); !folder.isEmpty())
    image.save(folder + QStringLiteral("/block_editor_view.png"));
  // The selection tints the background behind "world".
  const QPointF inSelection = pointOf("b1", 8);
  // Six pixels above the middle of the line, at a gap between two letters, so the sample is more
  // likely background than glyph. A red value below 250 rules out plain white, and more blue than
  // red is the tint of the selection.
  const QColor tinted = image.pixelColor(inSelection.toPoint() + QPoint(0, -6));
  EXPECT_LT(tinted.red(), 250);
  EXPECT_GT(tinted.blue(), tinted.red());
  // Text is drawn in the first row.
  bool dark = false;
  for (int x = 16; x < 60 && !dark; ++x)
    for (int y = 12; y < 34 && !dark; ++y)
      dark = image.pixelColor(x, y).lightness() < 100;
  EXPECT_TRUE(dark);
}

// What the window shows of the view: the viewport's part of the backing
// store, as the repaints so far have left it.
QImage shownViewport(const BlockEditorView& view) {
  // With raster painting the backing store draws into a QImage; on any other paint device the cast
  // gives null and the caller gets an empty image.
  auto* store = dynamic_cast<QImage*>(view.window()->backingStore()->paintDevice());
  if (store == nullptr) return {};
  const QPoint at = view.viewport()->mapTo(view.window(), QPoint(0, 0));
  // RGB32 has no alpha of its own, so the later comparison looks at colours alone.
  return store->copy(QRect(at, view.viewport()->size())).convertToFormat(QImage::Format_RGB32);
}

// The pixels where the shown viewport differs from a full fresh painting.
int pixelsOffAFullPaint(BlockEditorView& view) {
  // Copied before the grab, so that it holds what the partial repaints have left and nothing from
  // the fresh painting.
  const QImage shown = shownViewport(view);
  const QImage full = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // -1 can never be mistaken for a matching picture, as the caller expects exactly 0.
  if (shown.size() != full.size()) return -1;
  int off = 0;
  for (int y = 0; y < full.height(); ++y)
    for (int x = 0; x < full.width(); ++x)
      off += shown.pixel(x, y) != full.pixel(x, y) ? 1 : 0;
  return off;
}

// After each edit, caret move and highlight the window shows what a full
// repaint of the view paints: the new text, the rows moved by a row that
// grew or shrank, and no caret or selection left where they were.
TEST_F(EditorViewTest, RepaintsOfChangedRowsShowWhatAFullPaintShows) {
  open(rowsNotation(30));
  // Without a readable backing store the comparison would have nothing to compare, so the test
  // stops here.
  ASSERT_FALSE(shownViewport(*view).isNull());
  const QString longText = QString(QStringLiteral("wrapping words ")).repeated(14);
  struct Step {
    const char* name;
    std::function<void()> run;
  };
  // Returns a function to run later, so a key press can stand in the table beside the other
  // actions.
  const auto press = [this](int key, Qt::KeyboardModifiers modifiers) {
    return [this, key, modifiers] { keys({{key, modifiers}}); };
  };
  // The steps go on from one another, so their order matters: the long text makes a row grow, the
  // undo shrinks it again and the split moves the rows below. A caret or selection painted by one
  // step has to be gone after the next.
  const std::vector<Step> steps = {
      {"type a letter", [&] { type(QStringLiteral("x")); }},
      {"erase it", press(Qt::Key_Backspace, none)},
      {"caret down", press(Qt::Key_Down, none)},
      {"caret to the line end", press(Qt::Key_End, none)},
      {"select a word", press(Qt::Key_Left, ctrl | shift)},
      {"select into the row above", press(Qt::Key_Up, shift)},
      {"type over the selection", [&] { type(QStringLiteral("Q")); }},
      {"type until the row wraps", [&] { type(longText); }},
      {"undo the typing", press(Qt::Key_Z, ctrl)},
      {"split the row", press(Qt::Key_Return, none)},
      {"highlight matches",
       [&] {
         view->setFindHighlights({DocSelection{{"b5", 0}, {"b5", 3}}, DocSelection{{"b7", 0}, {"b7", 3}}}, 1);
       }},
      {"caret blinks off", [&] { timers.advance(std::chrono::milliseconds(600)); }},
      {"focus leaves", [&] { view->clearFocus(); }},
  };
  for (const Step& step : steps) {
    step.run();
    flush();
    EXPECT_EQ(pixelsOffAFullPaint(*view), 0) << step.name;
  }
}

TEST_F(EditorViewTest, TypingRepaintsOnlyItsRowUntilItGrows) {
  open(rowsNotation(30));
  // Collects the regions of the viewport's paint events. Returning false lets the events go on, so
  // the painting itself still takes place.
  struct PaintLog : QObject {
    QRegion painted;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
      return false;
    }
  } log;
  view->viewport()->installEventFilter(&log);
  flush();
  // Paints left over from opening the view are flushed first and then forgotten, so the region
  // covers just what the typing causes.
  log.painted = {};
  const double fifthTop = view->textOf("b5")->origin().y();
  type(QStringLiteral("x"));
  flush();
  const QRect painted = log.painted.boundingRect();
  EXPECT_TRUE(painted.contains(pointOf("b1", 1).toPoint()));
  // The union of the repaints must end above the fifth row, whose document position is turned into
  // a viewport position by the scroll value.
  EXPECT_LT(painted.bottom(), fifthTop - view->verticalScrollBar()->value());
  // A row that grows moves the rows below, which are painted again.
  log.painted = {};
  type(QString(QStringLiteral("wrapping words ")).repeated(14));
  flush();
  const double grownTop = view->textOf("b5")->origin().y();
  // Proves that the rows below were pushed down; only then does a repaint of the fifth row have to
  // follow.
  EXPECT_GT(grownTop, fifthTop + 15);
  EXPECT_TRUE(log.painted.contains(pointOf("b5", 1).toPoint()));
  // The log is a local object and ends before the fixture deletes the view, so it is taken off the
  // viewport first.
  view->viewport()->removeEventFilter(&log);
}

}  // namespace
}  // namespace vardle::editor
