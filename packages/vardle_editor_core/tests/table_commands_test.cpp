/*
 * Runs the table commands on small trees: insertion, new rows and columns, deletion, column widths
 * and caret movement between cells. A tree is given in a one-line notation, loaded into an engine,
 * and checked afterwards either as notation again or by looking up blocks through their ids.
 * Commands that act at the caret read the engine's selection, so a test selects a position first
 * and then often checks where the command has left it. A command that finds nothing to do, or
 * meets a limit, returns a null pointer, and the tests tell refusals from edits by that.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_tree_notation.h"
#include "vardle_editor_core/errors.h"
#include "vardle_editor_core/table_commands.h"

namespace vardle::editor {
namespace {

using testing::TreeEngine;

// Two rows of two cells holding a, b, c and d. The digits in an id are row, then column, counted
// from 1, whereas TablePosition and the commands count from 0: c21 lies at row 1, column 0.
constexpr const char* kTable2x2 =
    "table#t ; >row ; >>cell#c11 ; >>>p#p11 a ; >>cell#c12 ; >>>p#p12 b ; >row ; >>cell#c21 ; >>>p#p21 c ; "
    ">>cell#c22 ; >>>p#p22 d";

// Both fragments are joined on as they stand, so a neighbouring block has to bring its own " ; "
// separator.
std::string table2x2(const char* before, const char* after) {
  return std::string(before) + kTable2x2 + after;
}

TEST(TableCommands, InsertTablePlacement) {
  const char* table = "table ; >row ; >>cell ; >>>p ^ ; >>cell ; >>>p ; >row ; >>cell ; >>>p ; >>cell ; >>>p";
  struct Case {
    const char* before;
    std::string after;
  };
  // The table lands before an empty paragraph but after one with text, and after an enclosing
  // table instead of inside its cell. In each result the caret sits in the first new cell.
  const std::vector<Case> cases = {
      {"p x ; p ^", std::string("p x ; ") + table + " ; p"},
      {"p x^", std::string("p x ; ") + table},
      {"table ; >row ; >>cell ; >>>p x^ ; p y",
       std::string("table ; >row ; >>cell ; >>>p x ; ") + table + " ; p y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    TreeEngine tree(c.before);
    ASSERT_NE(insertTable(tree.engine()), nullptr);
    EXPECT_EQ(tree.write(), c.after);
  }
  // Notation without a caret leaves the engine without a selection, so there is no place to insert
  // at.
  TreeEngine none("p x");
  EXPECT_EQ(insertTable(none.engine()), nullptr);
}

TEST(TableCommands, RowsCopyColumnAttributesAndColumnsCopyRowColours) {
  TreeEngine tree(table2x2("", ""));
  // Starts from the cell's present attributes, so that the three calls on c11 add up.
  const auto setAttr = [&](const char* cell, const char* key, Json value) {
    tree.engine().edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
      JsonObject attrs = builder.document().block(cell).attrs();
      attrs.set(key, value);
      builder.add<SetBlock>(cell, "table_cell", attrs);
      return std::nullopt;
    });
  };
  setAttr("c11", "width", Json(120.0));
  setAttr("c11", "colBackgroundColor", Json("blue"));
  setAttr("c11", "rowBackgroundColor", Json("red"));
  tree.engine().select(DocSelection::collapsed({"p11", 0}));
  // false puts the new row above: it takes index 0 and the row of p11 moves to index 1.
  ASSERT_NE(insertTableRow(tree.engine(), false), nullptr);
  const TablePosition at = *tableAt(tree.document(), tree.engine().selection()->extent);
  EXPECT_EQ(at.row(), 0u);
  EXPECT_EQ(at.column(), 0u);
  const Block& copied = tree.document().block(at.cellId());
  // Width and column colour go with the column and are copied; the red row colour stays behind.
  EXPECT_EQ(Json(copied.attrs()), testing::parseJson("{'width':120.0,'colBackgroundColor':'blue'}"));

  tree.engine().select(DocSelection::collapsed({"p11", 1}));
  ASSERT_NE(insertTableColumn(tree.engine(), true), nullptr);
  const TablePosition column = *tableAt(tree.document(), tree.engine().selection()->extent);
  // The row is 1 because of the row inserted above; the new column stands right of p11 and takes
  // over just the row's colour.
  EXPECT_EQ(column.row(), 1u);
  EXPECT_EQ(column.column(), 1u);
  EXPECT_EQ(Json(tree.document().block(column.cellId()).attrs()),
            testing::parseJson("{'rowBackgroundColor':'red'}"));
  EXPECT_EQ(column.columns(), 3u);
  EXPECT_EQ(column.rows(), 3u);
}

TEST(TableCommands, LimitsOfRowsAndColumns) {
  TreeEngine tree(table2x2("", "") + " ; p z");
  tree.engine().select(DocSelection::collapsed({"p11", 0}));
  // 2 rows + 98 = 100, the highest count accepted; one more is refused.
  for (int i = 0; i < 98; ++i)
    ASSERT_NE(insertTableRow(tree.engine()), nullptr);
  EXPECT_EQ(tableAt(tree.document(), {"p11", 0})->rows(), 100u);
  EXPECT_EQ(insertTableRow(tree.engine()), nullptr);
  // 2 columns + 48 = 50. The limit holds on the left side as well, which the later call with false
  // asks for.
  for (int i = 0; i < 48; ++i)
    ASSERT_NE(insertTableColumn(tree.engine()), nullptr);
  EXPECT_EQ(tableAt(tree.document(), tree.engine().selection()->extent)->columns(), 50u);
  EXPECT_EQ(insertTableColumn(tree.engine(), false), nullptr);
  EXPECT_FALSE(tree.document().validate().size());
  // The grid is intact: 100 rows of 50 cells, 10,000 blocks in the cells.
  EXPECT_EQ(tree.document().subtree("t").size(), 1u + 100u + 100u * 50u * 2u);
}

TEST(TableCommands, Deletions) {
  TreeEngine rows(table2x2("", ""));
  rows.engine().select(DocSelection::collapsed({"p21", 1}));
  ASSERT_NE(deleteTableRow(rows.engine()), nullptr);
  EXPECT_EQ(*rows.engine().selection(), DocSelection::collapsed({"p11", 0}));
  // The last remaining row cannot be deleted, and below neither can the last column; removing the
  // whole table takes deleteTable.
  EXPECT_EQ(deleteTableRow(rows.engine()), nullptr);
  ASSERT_NE(deleteTableColumn(rows.engine()), nullptr);
  EXPECT_EQ(*rows.engine().selection(), DocSelection::collapsed({"p12", 0}));
  EXPECT_EQ(deleteTableColumn(rows.engine()), nullptr);

  TreeEngine only(table2x2("", ""));
  only.engine().select(DocSelection::collapsed({"p22", 0}));
  ASSERT_NE(deleteTable(only.engine()), nullptr);
  // A document that held just the table keeps one empty paragraph for the caret.
  EXPECT_EQ(only.write(), "p ^");

  TreeEngine between(table2x2("p x ; ", " ; img"));
  between.engine().select(DocSelection::collapsed({"p12", 0}));
  deleteTable(between.engine());
  // The caret prefers the end of the text before the table; with none there, as in the next tree,
  // it goes to the start of the text after it.
  EXPECT_EQ(between.write(), "p x^ ; img");

  TreeEngine after(table2x2("", " ; p y"));
  after.engine().select(DocSelection::collapsed({"p12", 0}));
  deleteTable(after.engine());
  EXPECT_EQ(after.write(), "p ^y");
}

TEST(TableCommands, ColumnWidthsAreClampedAndRounded) {
  struct Case {
    double width;
    double stored;
  };
  // Widths are held between 40 and 1200 and rounded to whole numbers: 120.5 becomes 121, 300.49
  // becomes 300, and -3 is raised to 40.
  for (const Case& c : std::vector<Case>{{10, 40}, {5000, 1200}, {120.5, 121}, {-3, 40}, {300.49, 300}}) {
    SCOPED_TRACE(c.width);
    TreeEngine tree(table2x2("", ""));
    ASSERT_NE(setTableColumnWidth(tree.engine(), "t", 1, c.width), nullptr);
    EXPECT_EQ(tree.document().block("c12").attrs().get("width"), Json(c.stored));
    EXPECT_EQ(tree.document().block("c22").attrs().get("width"), Json(c.stored));
    EXPECT_FALSE(tree.document().block("c11").attrs().contains("width"));
    // Setting the width already stored is no change, so it yields no edit.
    EXPECT_EQ(setTableColumnWidth(tree.engine(), "t", 1, c.stored), nullptr);
  }
  TreeEngine tree(table2x2("", ""));
  // Column indexes run from 0 to 1 here, so 2 and -1 are both out of range; p11 exists but is no
  // table.
  EXPECT_EQ(setTableColumnWidth(tree.engine(), "t", 2, 100), nullptr);
  EXPECT_EQ(setTableColumnWidth(tree.engine(), "t", -1, 100), nullptr);
  EXPECT_EQ(setTableColumnWidth(tree.engine(), "p11", 0, 100), nullptr);
}

TEST(TableCommands, MovingBetweenCells) {
  TreeEngine tree(table2x2("", "") + " ; p z");
  const EditorDocument& document = tree.document();
  // Going forward wraps from the end of a row to the next one and enters a cell at its start;
  // going back enters at the end, offset 1 after a single letter.
  EXPECT_EQ(neighbourCell(document, {"p12", 0}, true), DocSelection::collapsed({"p21", 0}));
  EXPECT_EQ(neighbourCell(document, {"p21", 0}, false), DocSelection::collapsed({"p12", 1}));
  EXPECT_EQ(neighbourCell(document, {"p22", 0}, true), std::nullopt);
  EXPECT_EQ(neighbourCell(document, {"p11", 0}, false), std::nullopt);
  EXPECT_EQ(verticalCell(document, {"p12", 0}, true), DocSelection::collapsed({"p22", 0}));
  EXPECT_EQ(verticalCell(document, {"p22", 0}, false), DocSelection::collapsed({"p12", 1}));
  EXPECT_EQ(verticalCell(document, {"p11", 0}, false), std::nullopt);
  // The table takes up eleven blocks, so the paragraph after it is b12. It exists outside a table
  // and gives no position, while an unknown id throws.
  EXPECT_EQ(tableAt(document, {"b12", 0}), std::nullopt);
  EXPECT_THROW(tableAt(document, {"gone", 0}), DocumentInvariantError);
  EXPECT_EQ(tableAt(document, {"c21", 0})->row(), 1u);
}

}  // namespace
}  // namespace vardle::editor
