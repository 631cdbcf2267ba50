#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include "desktop_ui_testing/harness.h"
#include "editor_view_fixture.h"
#include "rows_fixture.h"
#include "rows_view_fixture.h"
#include "vardle_editor_core/table_commands.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_editor_ui/table_view.h"

namespace vardle::editor {
namespace {

TEST(TableLayout, WindowsColumnsWithinTheMargin) {
  const std::vector<double> widths(10, 100);  // columns at 0, 100, ... 900
  struct Case {
    double offset;
    double viewport;
    std::optional<table_layout::Window> window;
  };
  const std::vector<Case> cases = {
      {0, 1000, std::nullopt},                 // everything fits
      {0, 300, table_layout::Window{0, 4}},    // 300 + 160 = 460: column 4 starts at 400
      {0, 340, table_layout::Window{0, 4}},    // column 5 starts at 500 = 340 + 160: not built
      {400, 200, table_layout::Window{2, 7}},  // right edge of 2 (300) > 240; 8 starts at 800 >= 760
      {900, 100, table_layout::Window{7, 9}},
      {5000, 100, table_layout::Window{9, 9}},  // beyond everything: the last column
  };
  for (const Case& c : cases)
    EXPECT_EQ(table_layout::windowFor(widths, c.offset, c.viewport), c.window)
        << c.offset << " " << c.viewport;
  EXPECT_TRUE(table_layout::isBuilt(table_layout::Window{2, 4}, 3, {}));
  EXPECT_FALSE(table_layout::isBuilt(table_layout::Window{2, 4}, 8, {}));
  EXPECT_TRUE(table_layout::isBuilt(table_layout::Window{2, 4}, 8, {8}));
  EXPECT_EQ(table_layout::storedWidth(Json()), 160);
  EXPECT_EQ(table_layout::storedWidth(testing::parseJson("{'width':250.0}")), 250);
  EXPECT_EQ(table_layout::clampWidth(10), 40);
  EXPECT_EQ(table_layout::clampWidth(5000), 1200);
  EXPECT_EQ(table_layout::scrolled(0, -50, 1002, 600), 0);
  EXPECT_EQ(table_layout::scrolled(300, 500, 1002, 600), 402);
  EXPECT_EQ(table_layout::scrolled(0, 100, 300, 600), 0);  // narrower than the view: nothing scrolls
}

// "table ; >row ; >>cell ; >>>p r0c0 ; ..." with `rows` x `columns` cells of
// one paragraph each; the caret in the first cell.
std::string tableNotation(int rows, int columns, bool caret = true) {
  std::string notation = "table";
  for (int r = 0; r < rows; ++r) {
    notation += " ; >row";
    for (int c = 0; c < columns; ++c)
      notation += " ; >>cell ; >>>p " + std::string(caret && r == 0 && c == 0 ? "^" : "") + "r" +
                  std::to_string(r) + "c" + std::to_string(c);
  }
  return notation + " ; p after";
}

// The table alone, without the paragraph after it.
std::string tableOnly(int rows, int columns) {
  const std::string notation = tableNotation(rows, columns, false);
  return notation.substr(0, notation.size() - std::string(" ; p after").size());
}

class TableRowsTest : public test::RowsViewTest {
 public:
  std::string caretBlock() { return controller->engine().selection()->extent.blockId; }
  std::string textOfCaretBlock() {
    const std::u16string& t = document().block(caretBlock()).text();
    return std::string(t.begin(), t.end());
  }
};

TEST_F(TableRowsTest, ScrollsHorizontallyAndBuildsOnlyNearColumns) {
  open(tableNotation(2, 12));  // 12 x 160 = 1920 wide in a 568 wide content
  const std::string row = document().block("b1").children()[0];
  EXPECT_EQ(view->builtColumns(row), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  view->scrollTable("b1", 800);
  EXPECT_EQ(view->tableOffset("b1"), 800);
  // The caret's column (0) stays built, with a gap before the window.
  EXPECT_EQ(view->builtColumns(row), (std::vector<std::size_t>{0, 4, 5, 6, 7, 8, 9}));
  view->scrollTable("b1", 100000);
  EXPECT_EQ(view->tableOffset("b1"), 12 * 160 + 2 - 568);
  view->scrollTable("b1", -100000);
  EXPECT_EQ(view->tableOffset("b1"), 0);
  // Tab into a hidden column scrolls the table until the caret shows.
  for (int i = 0; i < 6; ++i)
    QTest::keyClick(view, Qt::Key_Tab);
  EXPECT_EQ(view->textOf(controller->engine().selection()->extent.blockId) != nullptr, true);
  EXPECT_GT(view->tableOffset("b1"), 0);
  const QRectF caret = *view->caretRect();
  EXPECT_LE(caret.right(), 16 + 568);
  EXPECT_GE(caret.left(), 16);
  // A table narrower than the view builds everything and never scrolls.
  open(tableNotation(2, 2));
  view->scrollTable("b1", 50);
  EXPECT_EQ(view->tableOffset("b1"), 0);
  EXPECT_EQ(view->builtColumns(document().block("b1").children()[0]), (std::vector<std::size_t>{0, 1}));
}

TEST_F(TableRowsTest, ColumnWidthDragsClampAndCommit) {
  open(tableNotation(2, 3));
  EXPECT_EQ(view->columnWidth("b1", 1), 160);
  view->dragColumnWidth("b1", 1, -500, false);
  EXPECT_EQ(view->columnWidth("b1", 1), 40);
  view->dragColumnWidth("b1", 1, 0, true);
  EXPECT_EQ(view->columnWidth("b1", 1), 40);
  view->dragColumnWidth("b1", 2, 5000, false);
  EXPECT_EQ(view->columnWidth("b1", 2), 1200);
  view->dragColumnWidth("b1", 2, 0, true);
  const auto grid = document().tableGrid("b1");
  for (const auto* cells : *grid) {
    EXPECT_EQ(document().block((*cells)[1]).attrs().get("width").asNumber(), 40);
    EXPECT_EQ(document().block((*cells)[2]).attrs().get("width").asNumber(), 1200);
  }
  // One undo step per committed drag.
  controller->run([](EditorEngine& engine) { return engine.undo(); });
  EXPECT_EQ(view->columnWidth("b1", 2), 160);
}

TEST_F(TableRowsTest, TabMovesBetweenCellsAndAddsARowAtTheEnd) {
  open(tableNotation(2, 2));
  QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier);  // the first cell: nothing
  EXPECT_EQ(textOfCaretBlock(), "r0c0");
  EXPECT_EQ(view->caretCellLabel(), "Tabelle, 2 Zeilen, 2 Spalten, Zeile 1, Spalte 1");
  QTest::keyClick(view, Qt::Key_Tab);
  EXPECT_EQ(textOfCaretBlock(), "r0c1");
  EXPECT_EQ(view->caretCellLabel(), "Tabelle, 2 Zeilen, 2 Spalten, Zeile 1, Spalte 2");
  QTest::keyClick(view, Qt::Key_Tab);
  QTest::keyClick(view, Qt::Key_Tab);
  EXPECT_EQ(textOfCaretBlock(), "r1c1");
  QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(textOfCaretBlock(), "r1c0");
  EXPECT_EQ(controller->engine().selection()->extent.offset, 4);  // entered at its end
  QTest::keyClick(view, Qt::Key_Tab);
  QTest::keyClick(view, Qt::Key_Tab);  // the last cell: a new row
  EXPECT_EQ(document().block("b1").children().size(), 3u);
  EXPECT_EQ(textOfCaretBlock(), "");
  const auto position = tableAt(document(), controller->engine().selection()->extent);
  ASSERT_TRUE(position);
  EXPECT_EQ(position->row(), 2u);
  EXPECT_EQ(position->column(), 0u);
  // Outside a table Tab indents as before.
  open("p a ; p ^b");
  QTest::keyClick(view, Qt::Key_Tab);
  EXPECT_EQ(tree->write(), "p a ; >p ^b");
}

TEST_F(TableRowsTest, TabInTheLastCellOfAFullTableStaysInTheLastRow) {
  open(tableNotation(100, 1));
  controller->select(DocSelection::collapsed(
      {document()
           .block(document().block(document().block("b1").children().back()).children()[0])
           .children()[0],
       0}));
  QTest::keyClick(view, Qt::Key_Tab);
  EXPECT_EQ(document().block("b1").children().size(), 100u);
  EXPECT_EQ(textOfCaretBlock(), "r99c0");
  EXPECT_EQ(controller->engine().selection()->extent.offset, 0);
}

TEST_F(TableRowsTest, UpAndDownLeaveAndEnterCellsAtTheGoalX) {
  open("p ^before ; " + tableOnly(2, 3) + " ; p after text that is long enough");
  // From the paragraph above into the first row, then down through the
  // table and out of it, keeping the horizontal position.
  QTest::keyClick(view, Qt::Key_End);
  QTest::keyClick(view, Qt::Key_Down);
  EXPECT_EQ(textOfCaretBlock().substr(0, 2), "r0");
  const std::string column = textOfCaretBlock().substr(2);
  QTest::keyClick(view, Qt::Key_Down);
  EXPECT_EQ(textOfCaretBlock(), "r1" + column);
  QTest::keyClick(view, Qt::Key_Down);
  EXPECT_EQ(textOfCaretBlock().substr(0, 5), "after");
  QTest::keyClick(view, Qt::Key_Up);
  EXPECT_EQ(textOfCaretBlock(), "r1" + column);
}

// ---------------------------------------------------------------------------
// Grip moves

TEST(GripMoves, AutoScrollSpeedGrowsPastTheEdges) {
  EXPECT_NEAR(BlockEditorView::autoScrollSpeed(-10, 400), -(48.0 + 10) / 3, 1e-9);
  EXPECT_EQ(BlockEditorView::autoScrollSpeed(48, 400), 0);
  EXPECT_EQ(BlockEditorView::autoScrollSpeed(200, 400), 0);
  EXPECT_NEAR(BlockEditorView::autoScrollSpeed(400, 400), 16, 1e-9);
  EXPECT_NEAR(BlockEditorView::autoScrollSpeed(0, 400), -16, 1e-9);
}

TEST_F(TableRowsTest, GripDropsBetweenBlocksAndOntoTablesAsOneTarget) {
  open("p ^a ; li b ; >li c ; p d ; " + tableOnly(3, 2) + " ; p e", {}, {600, 800});
  const auto middleOf = [&](const std::string& id, double fraction) {
    const QRectF row = view->registry().row(id)->globalRect();
    return QPointF(100, row.top() + row.height() * fraction - view->verticalScrollBar()->value());
  };
  const std::string table = "b5";
  const auto& rows = document().block(table).children();
  struct Case {
    std::string dragged;
    std::string over;
    double fraction;
    std::optional<BlockEditorView::DropTarget> target;
  };
  const std::vector<Case> cases = {
      {"b1", "b1", 0.75, std::nullopt},  // onto itself
      {"b2", "b3", 0.5, std::nullopt},   // into its own child
      {"b1", "b4", 0.25, BlockEditorView::DropTarget{"b4", false}},
      {"b1", "b4", 0.75, BlockEditorView::DropTarget{"b4", true}},
      {"b1", rows[0], 0.25, BlockEditorView::DropTarget{table, false}},
      {"b1", rows[0], 0.75, BlockEditorView::DropTarget{table, true}},
      {"b1", rows[1], 0.25, BlockEditorView::DropTarget{table, true}},  // below the first row: after
  };
  for (const Case& c : cases) {
    view->gripDragStart(c.dragged, middleOf(c.dragged, 0.5));
    view->gripDragUpdate(middleOf(c.over, c.fraction));
    EXPECT_EQ(view->dropTarget(), c.target) << c.dragged << " over " << c.over << " " << c.fraction;
    EXPECT_EQ(view->dropLine().has_value(), c.target.has_value());
    view->gripDragCancel();
  }
  // Dropping the list item with its child after "d": both move, one undo step.
  view->gripDragStart("b2", middleOf("b2", 0.5));
  view->gripDragUpdate(middleOf("b4", 0.75));
  ASSERT_TRUE(view->dropLine());
  EXPECT_EQ(view->dropLine()->p1().x(), 16);  // depth 0: at the left inset
  view->gripDragEnd();
  EXPECT_EQ(document().rootBlockIds()[1], "b4");
  EXPECT_EQ(document().rootBlockIds()[2], "b2");
  EXPECT_EQ(document().block("b2").children(), (std::vector<std::string>{"b3"}));
  controller->run([](EditorEngine& engine) { return engine.undo(); });
  EXPECT_EQ(document().rootBlockIds()[1], "b2");
  // A drop onto the next sibling's upper half changes nothing.
  const auto before = tree->write();
  view->gripDragStart("b1", middleOf("b1", 0.5));
  view->gripDragUpdate(middleOf("b2", 0.25));
  view->gripDragEnd();
  EXPECT_EQ(tree->write(), before);
  // Dragging from a table row moves the whole table.
  view->gripDragStart(table, middleOf(rows[1], 0.5));
  view->gripDragUpdate(middleOf("b1", 0.25));
  view->gripDragEnd();
  EXPECT_EQ(document().rootBlockIds()[0], table);
}

TEST_F(TableRowsTest, GripAutoScrollsNearTheEdgesWhileDragging) {
  std::string notation = "p ^row 0";
  for (int i = 1; i < 80; ++i)
    notation += " ; p row " + std::to_string(i);
  open(notation);
  view->gripDragStart("b3", QPointF(100, 100));
  view->gripDragUpdate(QPointF(100, 399));  // 47 px into the bottom band: 15.67 px a tick
  timers.advance(std::chrono::milliseconds(16 * 3));
  EXPECT_EQ(view->verticalScrollBar()->value(), 48);  // 16, 32, 48: each tick rounds
  view->gripDragUpdate(QPointF(100, 200));            // the middle band stops it
  timers.advance(std::chrono::milliseconds(160));
  EXPECT_EQ(view->verticalScrollBar()->value(), 48);
  view->gripDragUpdate(QPointF(100, -10));
  timers.advance(std::chrono::milliseconds(16 * 10));
  EXPECT_EQ(view->verticalScrollBar()->value(), 0);
  view->gripDragCancel();
  EXPECT_FALSE(view->gripBlock());
}

}  // namespace
}  // namespace vardle::editor
