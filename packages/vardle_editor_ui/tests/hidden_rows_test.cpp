#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "desktop_ui_testing/harness.h"
#include "rows_fixture.h"
#include "rows_view_fixture.h"
#include "vardle_editor_core/task_commands.h"
#include "vardle_editor_ui/block_editor_view.h"

namespace vardle::editor {
namespace {

// Closed tasks ("done" in the notation, or a cancelled status) are hidden;
// each run's row is a button named after the run.
class HiddenRowsTest : public test::RowsViewTest {
 public:
  void hideClosedTasks(bool withRuns = true) {
    view->setHiddenBlocks(
        [](const Block& block) {
          const Json* task = block.attrs().find("task");
          const Json* status = task != nullptr && task->isObject() ? task->find("status") : nullptr;
          return block.type() == "task" && status != nullptr && status->isString() &&
                 (status->asString() == "done" || status->asString() == "cancelled");
        },
        withRuns
            ? BlockEditorView::HiddenRunRow([this](QWidget* parent, const std::vector<std::string>& ids) {
                ++runsBuilt;
                std::string names;
                for (const std::string& id : ids)
                  names += (names.empty() ? "" : ",") + id;
                auto* button = new QPushButton(QString::fromStdString(names), parent);
                button->setObjectName(QString::fromStdString("run-" + ids.front()));
                button->setAccessibleName(QString::fromStdString(std::to_string(ids.size()) + " hidden"));
                QObject::connect(button, &QPushButton::clicked, [this, ids] { pressedRuns.push_back(ids); });
                return button;
              })
            : BlockEditorView::HiddenRunRow());
    flush();
  }
  std::string key(const std::string& first) { return BlockEditorView::hiddenRunKey(first); }
  QRectF rowRect(const std::string& id) {
    RegisteredRowBox* row = view->registry().row(id);
    return row ? row->globalRect().translated(0, -view->verticalScrollBar()->value()) : QRectF();
  }
  std::string caret() {
    const auto s = controller->engine().selection();
    return s ? s->extent.blockId + ":" + std::to_string(s->extent.offset) : "none";
  }
  void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(view, static_cast<Qt::Key>(k), modifiers);
  }

  int runsBuilt = 0;
  std::vector<std::vector<std::string>> pressedRuns;
};

// b1 p, b2 done, b3 cancelled, b4 p, b5 done, b6 task (open), b7 done under
// b6 with b8 below it, b9 done at the root.
constexpr const char* kTasks =
    "p a^b ; done one ; task two ; p mid ; done three ; task open ; >done sub ; >>p deep ; "
    "done last ; p end";

TEST_F(HiddenRowsTest, RunsOfHiddenSiblingsBecomeOneRowEachAndLeaveNoBlockRows) {
  open(kTasks, {{"b3", "attrs", "{'task':{'status':'cancelled'}}"}});
  const auto before = view->rowKeys();
  EXPECT_EQ(before.size(), 10u);
  hideClosedTasks();
  // Same parent and adjacent: one run; a shown block or another parent
  // starts the next. A hidden block takes its subtree along.
  EXPECT_EQ(view->rowKeys(),
            (std::vector<std::string>{"b1", key("b2"), "b4", key("b5"), "b6", key("b7"), key("b9"), "b10"}));
  for (const char* gone : {"b2", "b3", "b5", "b7", "b8", "b9"}) {
    EXPECT_TRUE(view->isHidden(gone)) << gone;
    EXPECT_EQ(view->registry().row(gone), nullptr) << gone;
  }
  // Geometry: each run's widget sits between its neighbours' rows, indented
  // by its depth, with 4 px above and below.
  QWidget* first = view->hiddenRunWidget(key("b2"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->objectName(), "run-b2");
  EXPECT_EQ(first->property("text").toString(), QString("b2,b3"));
  EXPECT_TRUE(first->isVisible());
  const QRect firstBox = first->geometry();
  EXPECT_GE(firstBox.top(), rowRect("b1").bottom() + BlockEditorView::kRowGap + 3);
  EXPECT_LE(firstBox.bottom(), rowRect("b4").top() - BlockEditorView::kRowGap - 3);
  QWidget* nested = view->hiddenRunWidget(key("b7"));
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->x() - first->x(), static_cast<int>(block_row::kIndent));
  EXPECT_EQ(view->hiddenRunWidget(key("b9"))->x(), first->x());
  // Its press is the host's.
  QTest::mouseClick(first, Qt::LeftButton);
  ASSERT_EQ(pressedRuns.size(), 1u);
  EXPECT_EQ(pressedRuns[0], (std::vector<std::string>{"b2", "b3"}));

  // Without a run builder hidden blocks leave no row at all.
  hideClosedTasks(false);
  EXPECT_EQ(view->rowKeys(), (std::vector<std::string>{"b1", "b4", "b6", "b10"}));
  // Cleared: every block has its row again.
  view->setHiddenBlocks({}, {});
  flush();
  EXPECT_EQ(view->rowKeys(), before);
  EXPECT_FALSE(view->isHidden("b2"));
}

TEST_F(HiddenRowsTest, ARunFollowsItsBlocksAndItsWidgetIsBuiltOnlyWhileLaidOut) {
  open(kTasks);
  hideClosedTasks();
  const int built = runsBuilt;
  // A task closed after the rows were made joins its neighbour's run when
  // the rows are made again, and the run's widget is built anew.
  EXPECT_EQ(view->rowKeys()[2], "b3");
  controller->run([](EditorEngine& engine) { return setTaskStatus(engine, "b3", "done"); });
  controller->refreshDecorations();
  flush();
  EXPECT_EQ(view->rowKeys()[1], key("b2"));
  EXPECT_EQ(view->hiddenRunWidget(key("b2"))->property("text").toString(), QString("b2,b3"));
  EXPECT_GT(runsBuilt, built);
  // A hidden task opened again (an undo) shows once the rows are made again.
  controller->run([](EditorEngine& engine) { return engine.undo(); });
  controller->refreshDecorations();
  flush();
  EXPECT_EQ(view->rowKeys()[2], "b3");
  EXPECT_FALSE(view->isHidden("b3"));

  // A long document: runs far below are not built until scrolled to.
  std::string notation = "p ^start";
  for (int i = 0; i < 200; ++i)
    notation += " ; p line " + std::to_string(i);
  notation += " ; done far ; done away";
  open(notation);
  runsBuilt = 0;
  hideClosedTasks();
  EXPECT_EQ(runsBuilt, 0);
  EXPECT_EQ(view->hiddenRunWidget(key("b202")), nullptr);
  view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
  view->viewport()->repaint();
  flush();
  EXPECT_EQ(runsBuilt, 1);
  ASSERT_NE(view->hiddenRunWidget(key("b202")), nullptr);
  EXPECT_TRUE(view->viewport()->rect().intersects(view->hiddenRunWidget(key("b202"))->geometry()));
  view->verticalScrollBar()->setValue(0);
  view->viewport()->repaint();
  flush();
  EXPECT_EQ(view->hiddenRunWidget(key("b202")), nullptr);
}

TEST_F(HiddenRowsTest, CaretMovesSelectionAndRevealSkipHiddenBlocks) {
  open(kTasks);
  hideClosedTasks();
  view->setFocus();
  flush();
  struct Step {
    int key;
    Qt::KeyboardModifiers modifiers;
    std::string caret;
  };
  // Every move passes over the hidden runs and their subtrees (b8).
  const std::vector<Step> steps = {
      {Qt::Key_End, Qt::NoModifier, "b1:2"},        {Qt::Key_Right, Qt::NoModifier, "b3:0"},
      {Qt::Key_Left, Qt::NoModifier, "b1:2"},       {Qt::Key_Down, Qt::NoModifier, "b3:"},
      {Qt::Key_Down, Qt::NoModifier, "b4:"},        {Qt::Key_Down, Qt::NoModifier, "b6:"},
      {Qt::Key_Down, Qt::NoModifier, "b10:"},       {Qt::Key_Up, Qt::NoModifier, "b6:"},
      {Qt::Key_Right, Qt::ControlModifier, "b6:4"}, {Qt::Key_Right, Qt::NoModifier, "b10:0"},
      {Qt::Key_Left, Qt::NoModifier, "b6:4"},       {Qt::Key_Home, Qt::ControlModifier, "b1:0"},
      {Qt::Key_End, Qt::ControlModifier, "b10:3"},
  };
  for (const Step& step : steps) {
    key(step.key, step.modifiers);
    EXPECT_EQ(caret().substr(0, step.caret.size()), step.caret) << "key " << step.key;
  }
  // Select all runs between the first and the last shown text.
  view->selectAll();
  const auto all = controller->engine().selection();
  EXPECT_EQ(all->anchor, (DocPosition{"b1", 0}));
  EXPECT_EQ(all->extent, (DocPosition{"b10", 3}));
  // Revealing or scrolling to a hidden block does nothing.
  controller->select(DocSelection::collapsed({"b4", 1}));
  view->revealBlock("b5", false, true);
  view->scrollToBlock("b5");
  EXPECT_EQ(caret(), "b4:1");
  EXPECT_EQ(view->flashBlock(), std::nullopt);
  // Find matches in hidden blocks draw nothing; the shown ones draw.
  view->setFindHighlights({DocSelection{{"b2", 0}, {"b2", 2}}, DocSelection{{"b4", 0}, {"b4", 2}}}, 0);
  flush();
  EXPECT_EQ(view->findHighlightCount(), 2u);
  EXPECT_EQ(view->textOf("b2"), nullptr);
  ASSERT_NE(view->textOf("b4"), nullptr);
  EXPECT_EQ(view->textOf("b4")->properties().highlights.size(), 1u);
  // The first visible block is never a run's row.
  open("done gone ; p ^here");
  hideClosedTasks();
  EXPECT_EQ(view->rowKeys().front(), key("b1"));
  EXPECT_EQ(view->firstVisibleBlockId(), "b2");
  // The grip never shows for a run's row.
  const QRect run = view->hiddenRunWidget(key("b1"))->geometry();
  QMouseEvent move(QEvent::MouseMove, QPointF(run.right() + 20, run.center().y()),
                   view->viewport()->mapToGlobal(QPointF(run.right() + 20, run.center().y())), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(view->viewport(), &move);
  EXPECT_EQ(view->gripBlock(), std::nullopt);
}

TEST_F(HiddenRowsTest, AFlashHighlightsTheRevealedRowFor1200MsAndRestarts) {
  std::string notation = "p ^start";
  for (int i = 0; i < 80; ++i)
    notation += " ; p line " + std::to_string(i);
  open(notation);
  // A row's right end (no text there) against the same spot of a row below.
  auto flashed = [&](const std::string& id) {
    view->viewport()->repaint();
    const QImage image = view->viewport()->grab().toImage();
    const QRectF row = rowRect(id);
    const QRectF other = rowRect("b" + std::to_string(std::stoi(id.substr(1)) + 3));
    return image.pixelColor(QPoint(int(row.right()) - 4, int(row.center().y()))) !=
           image.pixelColor(QPoint(int(other.right()) - 4, int(other.center().y())));
  };
  view->revealBlock("b40", true, true);
  flush();
  EXPECT_EQ(view->flashBlock(), "b40");
  EXPECT_EQ(caret(), "b40:0");
  // At the top: 16 px below the viewport's top.
  EXPECT_NEAR(rowRect("b40").top(), BlockEditorView::kRevealTopMargin, 1.0);
  EXPECT_TRUE(flashed("b40"));
  EXPECT_FALSE(flashed("b41"));
  timers.advance(std::chrono::milliseconds(1000));
  view->revealBlock("b40", true, true);  // restarts the 1200 ms
  timers.advance(std::chrono::milliseconds(1199));
  EXPECT_EQ(view->flashBlock(), "b40");
  timers.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(view->flashBlock(), std::nullopt);
  EXPECT_FALSE(flashed("b40"));
  // In a table the flashed block's cell lights up.
  open("p ^a ; table ; >row ; >>cell ; >>>p x ; >>cell ; >>>p y");
  const auto cells = [&] {
    view->viewport()->repaint();
    const QImage image = view->viewport()->grab().toImage();
    const QRectF first = view->textOf("b5")->globalRect().translated(0, -view->verticalScrollBar()->value());
    const QRectF second = view->textOf("b7")->globalRect().translated(0, -view->verticalScrollBar()->value());
    const int y = int(first.center().y());
    return std::pair(image.pixelColor(QPoint(int(first.right()) - 2, y)),
                     image.pixelColor(QPoint(int(second.right()) - 2, y)));
  };
  const auto plain = cells();
  EXPECT_EQ(plain.first, plain.second);
  view->revealBlock("b5", false, true);
  const auto lit = cells();
  EXPECT_NE(lit.first, lit.second);
  EXPECT_EQ(lit.second, plain.second);
  timers.advance(BlockEditorView::kFlashDuration);
  EXPECT_EQ(cells(), plain);
  // Without flash nothing is highlighted and no timer waits.
  const std::size_t pending = timers.pending();
  view->revealBlock("b2");
  EXPECT_EQ(view->flashBlock(), std::nullopt);
  EXPECT_LE(timers.pending(), pending);
}

// The accessibility tree: the view's children are its built rows.
class RowAccessibilityTest : public HiddenRowsTest {
 public:
  QAccessibleInterface* root() { return QAccessible::queryAccessibleInterface(view); }
  QAccessibleInterface* rowNode(const std::string& name, QAccessible::Role role) {
    QAccessibleInterface* r = root();
    for (int i = 0; i < r->childCount(); ++i)
      if (QAccessibleInterface* c = r->child(i);
          c->role() == role && c->text(QAccessible::Value).toStdString() == name)
        return c;
    return nullptr;
  }
  QAccessibleInterface* named(QAccessibleInterface* parent, const QString& name) {
    for (int i = 0; i < parent->childCount(); ++i)
      if (parent->child(i)->text(QAccessible::Name) == name) return parent->child(i);
    return nullptr;
  }
};

TEST_F(RowAccessibilityTest, RowsAnnounceTheirKindAndLinksAndOpenThem) {
  open("h2 ^Titel ; li eins ; ol zwei ; ol drei ; quote q ; todo ; code x ; task tun ; p siehe ; div",
       {{"b1", "attrs", "{'level':5}"},
        {"b8", "attrs", "{'task':{'status':'in_progress','due':{'kind':'date','date':'2026-03-09'}}}"},
        {"b9", "runs",
         "[{'kind':'reference','fallbackLabel':'Plan','marks':{},'targetId':'d1','targetKind':"
         "'document'},{'kind':'text','text':' und "
         "','marks':{}},{'kind':'external_link','text':'Web','marks':{},"
         "'url':'https://example.org/'}]"}});
  std::vector<std::string> opened;
  EditorDelegate delegate;
  delegate.openReference = [&](const std::string& id, const std::string& kind) {
    opened.push_back(id + "/" + kind);
  };
  delegate.openWebLink = [&](const std::string& url) { opened.push_back(url); };
  view->setDelegate(delegate);
  flush();
  QAccessibleInterface* editor = root();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text(QAccessible::Name), "Dokumentinhalt");
  EXPECT_EQ(editor->childCount(), 10);
  struct Expected {
    int index;
    QAccessible::Role role;
    QString name;
  };
  const std::vector<Expected> expected = {
      {0, QAccessible::Heading, ""},
      {1, QAccessible::EditableText, "Aufzählungspunkt"},
      {2, QAccessible::EditableText, "Punkt 1"},
      {3, QAccessible::EditableText, "Punkt 2"},
      {4, QAccessible::EditableText, "Zitat"},
      {5, QAccessible::EditableText, "Offener Punkt, noch auszufüllen"},
      {6, QAccessible::EditableText, "Code"},
      {7, QAccessible::EditableText, "Aufgabe, In Arbeit, fällig 09.03.2026"},
      {8, QAccessible::EditableText, ""},
      {9, QAccessible::Separator, ""},
  };
  for (const Expected& e : expected) {
    QAccessibleInterface* row = editor->child(e.index);
    ASSERT_NE(row, nullptr) << e.index;
    EXPECT_EQ(row->role(), e.role) << e.index;
    EXPECT_EQ(row->text(QAccessible::Name), e.name) << e.index;
    EXPECT_EQ(row->parent(), editor);
    EXPECT_EQ(editor->indexOfChild(row), e.index);
    EXPECT_EQ(editor->child(e.index), row) << "nodes are kept";
    EXPECT_TRUE(row->rect().isValid()) << e.index;
  }
  EXPECT_EQ(editor->child(1)->text(QAccessible::Value), "eins");
  EXPECT_TRUE(editor->child(1)->state().multiLine);
  // The links are actions, in text order; the second opens the web link.
  QAccessibleActionInterface* actions = editor->child(8)->actionInterface();
  ASSERT_NE(actions, nullptr);
  EXPECT_EQ(actions->actionNames(),
            (QStringList{QAccessibleActionInterface::pressAction(), "Öffnen: Plan", "Öffnen: Web"}));
  actions->doAction("Öffnen: Web");
  actions->doAction("Öffnen: Plan");
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/", "d1/document"}));
  // A tap puts the caret at the end of the block and focuses the editor.
  actions->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(caret(), "b9:12");
  EXPECT_TRUE(view->hasFocus());
  EXPECT_TRUE(editor->child(8)->state().focused);
  // Each text row reads and sets the selection in its own block's offsets;
  // an offset inside a reference lands on the caret stop before it.
  QAccessibleTextInterface* linked = editor->child(8)->textInterface();
  ASSERT_NE(linked, nullptr);
  linked->setCursorPosition(2);
  EXPECT_EQ(caret(), "b9:0");
  QAccessibleTextInterface* bullet = editor->child(1)->textInterface();
  ASSERT_NE(bullet, nullptr);
  EXPECT_EQ(bullet->characterCount(), 4);
  bullet->setSelection(0, 1, 3);
  int start = -1;
  int end = -1;
  bullet->selection(0, &start, &end);
  EXPECT_EQ(std::pair(start, end), std::pair(1, 3));
  EXPECT_EQ(bullet->text(start, end), "in");
  EXPECT_TRUE(editor->child(1)->rect().contains(bullet->characterRect(1).center()));
  EXPECT_EQ(bullet->offsetAtPoint(bullet->characterRect(2).center() + QPoint(1, 0)), 2);
  // A selection over two blocks is each block's share.
  controller->select(DocSelection{{"b2", 2}, {"b3", 1}});
  bullet->selection(0, &start, &end);
  EXPECT_EQ(std::pair(start, end), std::pair(2, 4));
  editor->child(2)->textInterface()->selection(0, &start, &end);
  EXPECT_EQ(std::pair(start, end), std::pair(0, 1));
  EXPECT_EQ(editor->child(9)->textInterface(), nullptr);
}

TEST_F(RowAccessibilityTest, TaskMarksChipsAndHiddenRunsAreNodesWithActions) {
  open("p ^a ; task t ; done d ; done e ; code c",
       {{"b2", "attrs", "{'task':{'status':'todo','priority':'high','assigneeIds':['x']}}"}});
  std::vector<std::pair<std::string, TaskField>> asked;
  EditorDelegate delegate;
  delegate.onTaskField = [&](const std::string& id, TaskField field, QRectF) {
    asked.emplace_back(id, field);
  };
  view->setDelegate(delegate);
  hideClosedTasks();
  QAccessibleInterface* editor = root();
  ASSERT_EQ(editor->childCount(), 4);
  QAccessibleInterface* task = editor->child(1);
  ASSERT_EQ(task->childCount(), 3);
  QAccessibleInterface* mark = task->child(0);
  EXPECT_EQ(mark->role(), QAccessible::Button);
  EXPECT_EQ(mark->text(QAccessible::Name), "Offen");
  EXPECT_EQ(mark->text(QAccessible::Description), "Aufgabe erledigen oder wieder öffnen");
  EXPECT_TRUE(mark->state().checkable);
  EXPECT_FALSE(mark->state().checked);
  EXPECT_EQ(mark->parent(), task);
  EXPECT_TRUE(task->rect().contains(mark->rect()));
  // The mark's press completes the task, its menu asks for the status.
  mark->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
  mark->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(mark->state().checked);
  EXPECT_EQ(mark->text(QAccessible::Name), "Erledigt");
  QAccessibleInterface* chip = named(task, "Hoch");
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->role(), QAccessible::Button);
  ASSERT_NE(named(task, "1 Person"), nullptr);
  chip->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, TaskField>>{{"b2", TaskField::status},
                                                                   {"b2", TaskField::priority}}));
  // The hidden run is one button node whose press is the run widget's.
  QAccessibleInterface* run = editor->child(2);
  EXPECT_EQ(run->role(), QAccessible::Button);
  EXPECT_EQ(run->text(QAccessible::Name), "2 hidden");
  run->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(test::eventually([&] { return !pressedRuns.empty(); }));  // a button clicks when shown
  EXPECT_EQ(pressedRuns, (std::vector<std::vector<std::string>>{{"b3", "b4"}}));
  // The code row's language chip; not tappable without the host's chooser.
  QAccessibleInterface* code = editor->child(3);
  ASSERT_EQ(code->childCount(), 1);
  EXPECT_EQ(code->child(0)->role(), QAccessible::StaticText);
  EXPECT_EQ(code->child(0)->text(QAccessible::Description), "Sprache des Codeblocks ändern");
  // A row scrolled out of the built range leaves the tree.
  open([] {
    std::string notation = "p start";
    for (int i = 0; i < 200; ++i)
      notation += " ; p line " + std::to_string(i);
    return notation + " ; p ^last";
  }());
  view->verticalScrollBar()->setValue(0);
  view->viewport()->repaint();
  flush();
  QAccessibleInterface* first = root()->child(0);
  EXPECT_EQ(first->text(QAccessible::Value), "start");
  EXPECT_LT(root()->childCount(), 200);
  view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
  view->viewport()->repaint();
  flush();
  EXPECT_FALSE(first->isValid());
  EXPECT_NE(root()->child(0)->text(QAccessible::Value), "start");
}

}  // namespace
}  // namespace vardle::editor
