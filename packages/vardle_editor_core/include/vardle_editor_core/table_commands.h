#pragma once

// Editor commands on tables: inserting and deleting tables, rows and
// columns, column widths, and locating the caret for moving cell by cell.
//
// A table is a "table" block of 1 to 100 "table_row" blocks, each of the
// same number (1 to 50) of "table_cell" blocks, each cell holding text
// blocks; new cells hold one empty paragraph. Cells carry their column's
// `width` (a whole number 40..1200 stored as a floating-point number) and
// `colBackgroundColor`, and their row's `rowBackgroundColor`.
//
// Each change is one edit (one undo step) returning its transaction; a
// command returns null and changes nothing without a selection, outside a
// table, on a table that is no well-formed grid, or at a limit (100 rows,
// 50 columns, the last row, the last column). New ids come from the
// engine's id source. A grid cell id without a block (a damaged model)
// fails with DocumentInvariantError "Unknown block <id>"; inside an edit
// the edit is rolled back.
//
// User-interface thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_editor_core/engine.h"
#include "vardle_editor_core/position.h"
#include "vardle_editor_core/transaction.h"

namespace vardle::editor {

inline constexpr std::size_t kMaxTableRows = 100;
inline constexpr std::size_t kMaxTableColumns = 50;
inline constexpr double kMinColumnWidth = 40.0;
inline constexpr double kMaxColumnWidth = 1200.0;

// Where a cell lies in its table. Made only by `tableAt`; `grid` holds the
// document's live row lists and is valid until the next change.
class TablePosition {
 public:
  TablePosition(std::string tableId, std::size_t row, std::size_t column,
                std::vector<const std::vector<std::string>*> grid)
      : tableId_(std::move(tableId)), row_(row), column_(column), grid_(std::move(grid)) {}

  const std::string& tableId() const noexcept { return tableId_; }
  std::size_t row() const noexcept { return row_; }
  std::size_t column() const noexcept { return column_; }
  const std::vector<const std::vector<std::string>*>& grid() const noexcept { return grid_; }
  std::size_t rows() const noexcept { return grid_.size(); }
  std::size_t columns() const noexcept { return grid_.front()->size(); }
  const std::string& cellId() const { return (*grid_[row_])[column_]; }
  const std::string& cellAt(std::size_t row, std::size_t column) const { return (*grid_[row])[column]; }

 private:
  std::string tableId_;
  std::size_t row_;
  std::size_t column_;
  std::vector<const std::vector<std::string>*> grid_;
};

// A 2 x 2 table after the block at the later end of the selection (after the
// whole table when that block is in one; before it when it is an empty
// paragraph, which then stays below the table). The caret goes into the
// first cell.
TransactionPtr insertTable(EditorEngine& engine);
// A row below (or above) the caret's row; its cells copy the caret row's
// width and column colour.
TransactionPtr insertTableRow(EditorEngine& engine, bool below = true);
// A column right (or left) of the caret's; its cells copy their row's colour.
TransactionPtr insertTableColumn(EditorEngine& engine, bool right = true);
TransactionPtr deleteTableRow(EditorEngine& engine);
TransactionPtr deleteTableColumn(EditorEngine& engine);
// Removes the table around the caret whole (even a malformed one); the caret
// goes to the text after it, else before it, else into a new paragraph.
TransactionPtr deleteTable(EditorEngine& engine);
// Stores the width, clamped to 40..1200 and rounded half away from zero, in
// every cell of the column.
TransactionPtr setTableColumnWidth(EditorEngine& engine, std::string_view tableId, std::int64_t column,
                                   double width);

// The cell of the position (or the cell it lies in) within a well-formed
// table; nullopt otherwise. DocumentInvariantError "Unknown block <id>" for
// a position whose block does not exist.
std::optional<TablePosition> tableAt(const EditorDocument& document, const DocPosition& position);
// The caret in the next cell (at its start) or the previous one (at its end),
// row by row; nullopt at the ends. The engine's selection is not changed.
std::optional<DocSelection> neighbourCell(const EditorDocument& document, const DocPosition& position,
                                          bool forward);
// The caret in the cell below (at its start) or above (at its end).
std::optional<DocSelection> verticalCell(const EditorDocument& document, const DocPosition& position,
                                         bool down);

}  // namespace vardle::editor
