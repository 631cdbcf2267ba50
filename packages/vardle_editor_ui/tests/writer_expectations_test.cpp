// The editor as a writer meets it, through real key, mouse and input-method
// events: the view stays where the reader is, carets sit where they are
// drawn, every key reaches the text, and refusals reach the host.

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <random>

#include "block_tree_notation.h"
#include "desktop_ui_testing/harness.h"
#include "editor_view_fixture.h"
#include "vardle_editor_core/operations.h"
#include "vardle_editor_core/task_commands.h"
#include "vardle_editor_core/text_editing.h"
#include "vardle_editor_ui/block_editor_view.h"

namespace vardle::editor {
namespace {

using qavro::ui::testing::UiTest;

constexpr auto kNone = Qt::NoModifier;
constexpr auto kShift = Qt::ShiftModifier;
constexpr auto kCtrl = Qt::ControlModifier;

class WriterEditorTest : public UiTest {
 public:
  void open(std::string_view notation, bool focus = true) {
    delete other;
    delete view;
    controller.reset();
    tree = std::make_unique<testing::TreeEngine>(notation);
    controller = std::make_unique<EditorController>(tree->engine());
    view =
        new BlockEditorView(*controller, timers, test::lightStyle(), BlockEditorView::Options{}, &window());
    view->setGeometry(0, 0, 600, 400);
    other = new QLineEdit(&window());
    other->setGeometry(0, 410, 100, 20);
    showWindow();
    view->show();  // children made after the window was shown
    other->show();
    if (focus) view->setFocus();
    flush();
  }
  ~WriterEditorTest() override {
    delete view;
    controller.reset();
  }

  std::string write() const { return tree->write(); }
  // Text put at the start of a block, as a merge from elsewhere brings it:
  // the selection stays.
  void merge(const std::string& blockId, std::int64_t offset, std::u16string text) {
    const auto selection = controller->engine().selection();
    controller->run([&](EditorEngine& engine) {
      return engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
        builder.add<ReplaceRuns>(blockId, offset, offset, Runs{textRun(text)});
        return selection;
      });
    });
    flush();
  }
  int scroll() const { return view->verticalScrollBar()->value(); }
  void key(int k, Qt::KeyboardModifiers modifiers = kNone) {
    QTest::keyClick(view, static_cast<Qt::Key>(k), modifiers);
  }
  void wheel(int steps) {
    const QPointF at(300, 200);
    QWheelEvent event(at, view->viewport()->mapToGlobal(at), QPoint(0, -120 * steps), QPoint(0, -120 * steps),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &event);
    flush();
  }
  void mouse(QEvent::Type type, QPointF point, Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent event(type, point, view->viewport()->mapToGlobal(point), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    event.setTimestamp(static_cast<quint64>(++clock * 1000));
    QApplication::sendEvent(view->viewport(), &event);
  }
  void doubleClick(QPointF point) {
    clock += 5;  // far from any earlier press
    for (int i = 0; i < 2; ++i)
      for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, point, view->viewport()->mapToGlobal(point), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        event.setTimestamp(static_cast<quint64>(clock * 1000 + i * 50));
        QApplication::sendEvent(view->viewport(), &event);
      }
    ++clock;
    flush();
  }
  void click(QPointF point) {
    mouse(QEvent::MouseButtonPress, point);
    mouse(QEvent::MouseButtonRelease, point);
    flush();
  }
  // A committed input-method text.
  void commit(const QString& text) {
    QInputMethodEvent event(QString(), {});
    event.setCommitString(text);
    QApplication::sendEvent(view, &event);
    flush();
  }
  std::string statusOf(const std::string& id) const {
    return taskOf(tree->document(), id)->get("status").asString();
  }
  // The caret the focus block's text draws, in content coordinates.
  std::optional<QRectF> drawnCaret() {
    const auto selection = controller->engine().selection();
    if (!selection) return std::nullopt;
    RenderBlockText* text = view->textOf(selection->extent.blockId);
    if (text == nullptr || !text->properties().caretOffset) return std::nullopt;
    return text->caretRect(*text->properties().caretOffset, text->properties().caretUpstream)
        .translated(text->origin());
  }

  test::ManualTimers timers;
  std::unique_ptr<testing::TreeEngine> tree;
  std::unique_ptr<EditorController> controller;
  BlockEditorView* view = nullptr;
  QLineEdit* other = nullptr;
  qint64 clock = 0;
};

// "p ^row 0 ; p row 1 ; ..." with a task as block `taskAt`.
std::string paragraphs(int n, int taskAt = -1) {
  std::string notation;
  for (int i = 0; i < n; ++i) {
    if (i > 0) notation += " ; ";
    notation += i == taskAt ? "task row " : "p row ";
    notation += i == 0 ? "^" + std::to_string(i) : std::to_string(i);
  }
  return notation;
}

TEST_F(WriterEditorTest, TheViewStaysWhereTheReaderScrolledUnlessTheCaretMovesOrItsBlockChanges) {
  open(paragraphs(200, 150));
  wheel(20);
  const int reading = scroll();
  ASSERT_GE(reading, 300);
  // Notifications that leave the caret alone: a decoration refresh, a task
  // completed elsewhere, an edit of a far block arriving from a merge.
  controller->refreshDecorations();
  flush();
  EXPECT_EQ(scroll(), reading) << "decorations";
  controller->run([](EditorEngine& engine) { return setTaskStatus(engine, "b151", "done"); });
  flush();
  EXPECT_EQ(scroll(), reading) << "task elsewhere";
  merge("b120", 0, u"merged ");
  EXPECT_EQ(scroll(), reading) << "merge elsewhere";
  // Losing and regaining the focus leaves the view where it is.
  other->setFocus();
  flush();
  view->setFocus();
  flush();
  EXPECT_EQ(scroll(), reading) << "focus";
  // An edit of the caret's block shows the caret again.
  merge("b1", 5, u"x");
  EXPECT_LT(scroll(), 40) << "edit at the caret";
  // So does a typed letter after scrolling away.
  wheel(20);
  ASSERT_GE(scroll(), 300);
  key(Qt::Key_A);
  flush();
  EXPECT_LT(scroll(), 40) << "typing";
}

TEST_F(WriterEditorTest, OpeningAtAStoredPlaceKeepsItWhenTheEditorTakesTheFocus) {
  open(paragraphs(200), false);
  view->scrollToBlock("b150");
  flush();
  const int place = scroll();
  ASSERT_GT(place, 1000);
  view->setFocus();
  flush();
  EXPECT_EQ(scroll(), place);
  // The first notification after opening (a save, a decoration refresh)
  // leaves the place too.
  controller->refreshDecorations();
  flush();
  EXPECT_EQ(scroll(), place);
  EXPECT_EQ(view->firstVisibleBlockId(), "b150");
}

// Two views of one document: the one scrolled away from its caret keeps
// still when a click takes the focus back, and the caret lands where the
// click points.
TEST_F(WriterEditorTest, AClickIntoTheOtherViewPlacesTheCaretWhereItPoints) {
  open(paragraphs(200));
  auto* second =
      new BlockEditorView(*controller, timers, test::lightStyle(), BlockEditorView::Options{}, &window());
  second->setGeometry(610, 0, 400, 400);
  second->show();
  wheel(30);
  const int reading = scroll();
  ASSERT_GE(reading, 300);
  second->setFocus();
  flush();
  // The other view types before this view's caret, which moves along.
  QTest::keyClick(second, Qt::Key_X);
  flush();
  const QPointF at(100, 200);
  click(at);
  EXPECT_EQ(scroll(), reading);
  const auto selection = controller->engine().selection();
  ASSERT_TRUE(selection);
  RenderBlockText* text = view->textOf(selection->extent.blockId);
  ASSERT_NE(text, nullptr);
  const QRectF box = text->globalRect().translated(0, -scroll());
  EXPECT_TRUE(box.top() <= at.y() + 12 && box.bottom() >= at.y() - 12) << selection->extent.blockId;
  delete second;
}

TEST_F(WriterEditorTest, AnEditHidesTheGripUntilThePointerMovesAgain) {
  open("p ^first ; p second ; p third");
  const QPointF over = QPointF(120, view->textOf("b2")->origin().y() + 4 - scroll());
  QMouseEvent hover(QEvent::MouseMove, over, view->viewport()->mapToGlobal(over), Qt::NoButton, Qt::NoButton,
                    Qt::NoModifier);
  QApplication::sendEvent(view->viewport(), &hover);
  ASSERT_EQ(view->gripBlock(), "b2");
  controller->select(DocSelection::collapsed({"b1", 5}));
  EXPECT_EQ(view->gripBlock(), "b2") << "a caret move keeps it";
  key(Qt::Key_A);
  EXPECT_EQ(view->gripBlock(), std::nullopt);
}

TEST_F(WriterEditorTest, TheFirstVisibleBlockOfATableIsItsFirstCellsText) {
  open(
      "table ; >row ; >>cell ; >>>p a ; >>cell ; >>>p b ; >row ; >>cell ; >>>p c ; >>cell ; >>>p d ; p "
      "^after");
  EXPECT_EQ(view->firstVisibleBlockId(), "b4");
}

struct EdgeCase {
  const char* name;
  const char* start;
  int key;
  const char* expected;
};

TEST_F(WriterEditorTest, ArrowsAtTheDocumentsEdgeLeaveLeadingAndTrailingTablesAndCode) {
  const EdgeCase cases[] = {
      {"down from trailing code", "p a ; code x^", Qt::Key_Down, "p a ; code x ; p ^"},
      {"right from trailing code", "p a ; code x^", Qt::Key_Right, "p a ; code x ; p ^"},
      {"up from leading code", "code ^x ; p a", Qt::Key_Up, "p ^ ; code x ; p a"},
      {"left from leading code", "code ^x ; p a", Qt::Key_Left, "p ^ ; code x ; p a"},
      {"right at the end of a trailing table", "p a ; table ; >row ; >>cell ; >>>p x^", Qt::Key_Right,
       "p a ; table ; >row ; >>cell ; >>>p x ; p ^"},
      {"down from a trailing table", "p a ; table ; >row ; >>cell ; >>>p x^", Qt::Key_Down,
       "p a ; table ; >row ; >>cell ; >>>p x ; p ^"},
      {"up from a leading table", "table ; >row ; >>cell ; >>>p ^x ; p a", Qt::Key_Up,
       "p ^ ; table ; >row ; >>cell ; >>>p x ; p a"},
      {"down in a last paragraph stays", "p a ; p b^", Qt::Key_Down, "p a ; p b^"},
      {"down inside code that is not last", "code x^ ; p a", Qt::Key_Down, "code x ; p a^"},
  };
  for (const EdgeCase& c : cases) {
    open(c.start);
    key(c.key);
    EXPECT_EQ(write(), c.expected) << c.name;
  }
  // Shift extends and makes nothing.
  open("p a ; code x^");
  key(Qt::Key_Down, kShift);
  EXPECT_EQ(write(), "p a ; code x^") << "extending";
}

TEST_F(WriterEditorTest, CtrlReturnCompletesSelectedTasksTogetherAndNeverReopensThem) {
  open("task [a ; done b ; task c]");
  key(Qt::Key_Return, kCtrl);
  EXPECT_EQ(statusOf("b1"), "done");
  EXPECT_EQ(statusOf("b2"), "done");
  EXPECT_EQ(statusOf("b3"), "done");
  // All done: nothing changes.
  const std::string done = write();
  key(Qt::Key_Return, kCtrl);
  EXPECT_EQ(write(), done);
  // One task toggles: a cancelled one reopens.
  open("task ^a ; p b");
  controller->run([](EditorEngine& engine) { return setTaskStatus(engine, "b1", "cancelled"); });
  key(Qt::Key_Return, kCtrl);
  EXPECT_EQ(statusOf("b1"), "todo");
}

TEST_F(WriterEditorTest, RefusedTaskEditsReachTheHostsErrorCallback) {
  open("task [a ; task b]");
  const auto selection = controller->engine().selection();
  for (const char* id : {"b1", "b2"})
    tree->engine().edit([id, selection](TransactionBuilder& builder) -> std::optional<DocSelection> {
      JsonObject attrs = builder.document().block(id).attrs();
      JsonObject task = attrs.get("task").asObject();
      task.set("recurrence", testing::parseJson("{'enabled':true,'rule':'weekly'}"));
      attrs.set("task", Json(std::move(task)));
      builder.add<SetBlock>(id, std::string("task"), Json(std::move(attrs)));
      return selection;
    });
  std::vector<std::string> errors;
  EditorDelegate delegate;
  delegate.onTaskError = [&](const std::exception& error) { errors.emplace_back(error.what()); };
  view->setDelegate(delegate);
  const std::string before = write();
  // Several recurring tasks without a next-occurrence rule, then one.
  key(Qt::Key_Return, kCtrl);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Recurring task needs its next occurrence");
  EXPECT_EQ(write(), before);
  controller->select(DocSelection::collapsed({"b1", 0}));
  key(Qt::Key_Return, kCtrl);
  EXPECT_EQ(errors.size(), 2u);
  // With the rule, each recurring task asks for its next occurrence.
  int asked = 0;
  delegate.nextOccurrence = [&](const Block&) {
    ++asked;
    return Json();  // the series ends
  };
  view->setDelegate(delegate);
  controller->select(DocSelection{{"b1", 0}, {"b2", 1}});
  key(Qt::Key_Return, kCtrl);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(statusOf("b1"), "done");
  EXPECT_EQ(statusOf("b2"), "done");
  EXPECT_EQ(errors.size(), 2u);
}

TEST_F(WriterEditorTest, AClickPastTheEndOfAWrappedLineKeepsTheCaretOnThatLine) {
  std::string words;
  for (int i = 0; i < 40; ++i)
    words += "word" + std::to_string(i) + " ";
  open("p " + words + " ; p ^b");
  RenderBlockText* text = view->textOf("b1");
  ASSERT_NE(text, nullptr);
  const QRectF firstLine = text->caretRect(0).translated(text->origin());
  // Far right on the first line, past its last word.
  click(QPointF(view->viewport()->width() - 3, firstLine.center().y() - scroll()));
  const auto selection = controller->engine().selection();
  ASSERT_TRUE(selection);
  ASSERT_GT(selection->extent.offset, 0);
  EXPECT_TRUE(view->caretUpstream());
  const auto caret = view->caretRect();
  ASSERT_TRUE(caret);
  EXPECT_NEAR(caret->top(), firstLine.top(), 0.5);
  EXPECT_EQ(drawnCaret(), caret);
  // End keeps the caret there; Home goes to that line's start.
  key(Qt::Key_End);
  EXPECT_TRUE(view->caretUpstream());
  EXPECT_EQ(controller->engine().selection(), selection);
  key(Qt::Key_Home);
  EXPECT_EQ(controller->engine().selection(), DocSelection::collapsed({"b1", 0}));
  click(QPointF(view->viewport()->width() - 3, firstLine.center().y() - scroll()));
  // A double click there selects within that line (its ending white space),
  // not the next line's first word.
  const std::int64_t wrap = selection->extent.offset;
  doubleClick(QPointF(view->viewport()->width() - 3, firstLine.center().y() - scroll()));
  const auto word = controller->engine().selection();
  ASSERT_TRUE(word);
  EXPECT_LE(std::max(word->anchor.offset, word->extent.offset), wrap);
  // Typing goes on where the caret is drawn, and the caret is then downstream.
  click(QPointF(view->viewport()->width() - 3, firstLine.center().y() - scroll()));
  EXPECT_TRUE(view->caretUpstream());
  key(Qt::Key_X);
  EXPECT_FALSE(view->caretUpstream());
}

TEST_F(WriterEditorTest, KeyTextBeyondTheBasicPlaneIsTyped) {
  open("p a^");
  const QString emoji = QString::fromUcs4(U"\U0001F600");
  QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, emoji);
  QApplication::sendEvent(view, &press);
  QKeyEvent mathematical(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUcs4(U"\U0001D400"));
  QApplication::sendEvent(view, &mathematical);
  EXPECT_EQ(tree->document().block("b1").text(), u"a\U0001F600\U0001D400");
}

TEST_F(WriterEditorTest, AnInputMethodsLineBreakTakesReturnsRoad) {
  open("p ab^cd");
  int routed = 0;
  bool menuOpen = true;
  view->setLineBreakRouter([&] {
    ++routed;
    return menuOpen;
  });
  commit(QStringLiteral("\n"));
  EXPECT_EQ(routed, 1);
  EXPECT_EQ(write(), "p ab^cd");
  key(Qt::Key_Return);
  EXPECT_EQ(routed, 2);
  EXPECT_EQ(write(), "p ab^cd");
  menuOpen = false;
  commit(QStringLiteral("\n"));
  EXPECT_EQ(write(), "p ab ; p ^cd");
  // In code the break is text and no menu is asked.
  open("code ab^");
  view->setLineBreakRouter([&] { return ++routed, true; });
  routed = 0;
  commit(QStringLiteral("\n"));
  EXPECT_EQ(routed, 0);
}

TEST_F(WriterEditorTest, LineAndParagraphKeys) {
  std::string words;
  for (int i = 0; i < 40; ++i)
    words += "word" + std::to_string(i) + " ";
  open("p " + words + " ; p second ; p thi^rd");
  // Ctrl+Up and Ctrl+Down go to paragraph boundaries.
  key(Qt::Key_Up, kCtrl);
  EXPECT_EQ(controller->engine().selection()->extent, (DocPosition{"b3", 0}));
  key(Qt::Key_Up, kCtrl);
  EXPECT_EQ(controller->engine().selection()->extent, (DocPosition{"b2", 0}));
  key(Qt::Key_Down, kCtrl);
  EXPECT_EQ(controller->engine().selection()->extent, (DocPosition{"b2", 6}));
  // Ctrl+Shift+Backspace inside the second visual line of the long
  // paragraph deletes back to that line's start only.
  RenderBlockText* text = view->textOf("b1");
  ASSERT_NE(text, nullptr);
  const TextRange second = text->lineAt(text->lineAt(0).end + 1);
  ASSERT_GT(second.start, 0);
  controller->select(DocSelection::collapsed({"b1", second.start + 3}));
  const std::u16string before = tree->document().block("b1").text();
  key(Qt::Key_Backspace, kCtrl | kShift);
  const std::u16string after = tree->document().block("b1").text();
  EXPECT_EQ(after, before.substr(0, static_cast<std::size_t>(second.start)) +
                       before.substr(static_cast<std::size_t>(second.start + 3)));
  // At a block's start it joins as Backspace does.
  controller->select(DocSelection::collapsed({"b2", 0}));
  key(Qt::Key_Backspace, kCtrl | kShift);
  EXPECT_FALSE(tree->document().maybeBlock("b2"));
}

TEST_F(WriterEditorTest, AClickIntoAnEmptyDocumentMakesItsFirstParagraphBeyondUndo) {
  open("p ^a");
  tree->engine().edit(
      [](TransactionBuilder& builder) -> std::optional<DocSelection> {
        builder.add<RemoveSubtree>("b1");
        return std::nullopt;
      },
      UndoGrouping::none);
  flush();
  ASSERT_TRUE(tree->document().rootBlockIds().empty());
  click(QPointF(100, 20));
  ASSERT_EQ(tree->document().rootBlockIds().size(), 1u);
  const std::string first = tree->document().rootBlockIds().front();
  EXPECT_EQ(tree->document().block(first).type(), "paragraph");
  EXPECT_EQ(controller->engine().selection(), DocSelection::collapsed({first, 0}));
  key(Qt::Key_Z, kCtrl);
  EXPECT_EQ(tree->document().rootBlockIds().size(), 1u);
}

TEST_F(WriterEditorTest, NumbersFollowTheirSiblingGroupsAcrossEdits) {
  open("ol ^a ; ol b ; p x ; ol c ; >ol d ; >ol e ; ol f");
  auto hint = [&](const char* id) { return view->blockHint(tree->document().block(id)).toStdString(); };
  EXPECT_EQ(hint("b2"), "Punkt 2");
  EXPECT_EQ(hint("b4"), "Punkt 1");
  EXPECT_EQ(hint("b6"), "Punkt 2");
  EXPECT_EQ(hint("b7"), "Punkt 2");
  // The paragraph becomes an item: one group of four.
  controller->select(DocSelection::collapsed({"b3", 0}));
  key(Qt::Key_7, kCtrl | kShift);
  EXPECT_EQ(hint("b3"), "Punkt 3");
  EXPECT_EQ(hint("b7"), "Punkt 5");
}

TEST_F(WriterEditorTest, RightToLeftParagraphsStartAtTheRightEdge) {
  open("p ^שלום עולם ; p مرحبا بالعالم ; p hello");
  for (const char* id : {"b1", "b2"}) {
    RenderBlockText* text = view->textOf(id);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->properties().textDirection, Qt::RightToLeft) << id;
    const QRectF start = text->caretRect(0);
    EXPECT_GT(start.left(), text->size().width() - 10) << id;
  }
  // Past the end of a wrapped right-to-left line (at its left) the caret
  // stays at that line's end.
  std::string hebrew;
  for (int i = 0; i < 30; ++i)
    hebrew += "שלום עולם ";
  open("p ^" + hebrew + " ; p x");
  RenderBlockText* wrapped = view->textOf("b1");
  ASSERT_NE(wrapped, nullptr);
  const QRectF firstLine = wrapped->caretRect(0).translated(wrapped->origin());
  click(QPointF(wrapped->origin().x() + 1, firstLine.center().y() - scroll()));
  EXPECT_TRUE(view->caretUpstream());
  ASSERT_TRUE(view->caretRect());
  EXPECT_NEAR(view->caretRect()->top(), firstLine.top(), 0.5);
  open("p ^שלום עולם ; p مرحبا بالعالم ; p hello");
  RenderBlockText* latin = view->textOf("b3");
  EXPECT_LT(latin->caretRect(0).left(), 2);
  // End puts the caret at the Hebrew line's end, at its left.
  key(Qt::Key_End);
  const auto end = view->caretRect();
  ASSERT_TRUE(end);
  EXPECT_LT(end->left(), view->textOf("b1")->origin().x() + view->textOf("b1")->size().width() - 20);
}

// Random typing, clicks, scrolls and notifications over a long document
// with tables and code: the view scrolls only when the caret moved or its
// block changed, and the caret drawn is the caret reported.
TEST_F(WriterEditorTest, RandomRunKeepsTheReadersPlaceAndTheDrawnCaret) {
  std::string notation;
  for (int i = 0; i < 300; ++i) {
    if (i > 0) notation += " ; ";
    if (i % 37 == 5) {
      notation += "table ; >row ; >>cell ; >>>p c" + std::to_string(i) +
                  " ; >>cell ; >>>p d ; >row ; >>cell ; "
                  ">>>p e ; >>cell ; >>>p f";
      i += 10;
    } else if (i % 23 == 7) {
      notation += "code int x = " + std::to_string(i) + ";";
    } else {
      notation +=
          (i == 0 ? "p ^" : "p ") + std::string("text of block ") + std::to_string(i) +
          (i % 5 == 0 ? " with a longer line that wraps at the width of the view, more words here" : "");
    }
  }
  open(notation);
  std::mt19937 random(66);
  for (int step = 0; step < 300; ++step) {
    const auto selectionBefore = controller->engine().selection();
    const int scrollBefore = scroll();
    const int kind = static_cast<int>(random() % 8);
    bool caretMayMove = true;
    switch (kind) {
      case 0:
        key(Qt::Key_A + static_cast<int>(random() % 26));
        break;
      case 1:
        key(random() % 2 ? Qt::Key_Down : Qt::Key_Up);
        break;
      case 2:
        key(random() % 2 ? Qt::Key_Left : Qt::Key_Right);
        break;
      case 3:
        click(QPointF(40 + random() % 500, 10 + random() % 380));
        break;
      case 4:
        wheel(static_cast<int>(random() % 9) - 4);
        caretMayMove = false;
        break;
      case 5: {
        controller->refreshDecorations();
        flush();
        EXPECT_EQ(scroll(), scrollBefore) << "step " << step << ": decorations";
        caretMayMove = false;
        break;
      }
      case 6: {
        // An edit far from the caret, as a merge brings it.
        const auto& order = tree->document().order();
        const std::string target = order[random() % order.size()];
        const auto selection = controller->engine().selection();
        const Block& block = tree->document().block(target);
        if (!block.acceptsText() ||
            (selection && (selection->extent.blockId == target || selection->anchor.blockId == target)))
          break;
        merge(target, 0, u"m");
        EXPECT_EQ(scroll(), scrollBefore) << "step " << step << ": merge into " << target;
        caretMayMove = false;
        break;
      }
      default:
        key(random() % 2 ? Qt::Key_Home : Qt::Key_End);
        break;
    }
    flush();
    if (!caretMayMove && kind != 4) EXPECT_EQ(controller->engine().selection(), selectionBefore) << step;
    // Without a caret move (a click where the caret is, an arrow at the
    // document's end, a notification) the view stays.
    if (kind != 4 && controller->engine().selection() == selectionBefore)
      EXPECT_EQ(scroll(), scrollBefore) << "step " << step << " kind " << kind;
    if (const auto drawn = drawnCaret()) {
      const auto reported = view->caretRect();
      ASSERT_TRUE(reported) << step;
      EXPECT_EQ(*drawn, *reported) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace vardle::editor
