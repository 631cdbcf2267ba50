/*
 * Creates, changes and removes tables and finds the cells between which the caret moves. Most
 * commands first resolve the caret to a table, row and column, give up with a null result when
 * that fails or a limit is reached, and gather the ids they need. They then make their changes
 * within a single engine edit, whose callback returns the new caret. New tables, rows and cells
 * are built as flat lists of blocks with each parent ahead of its children, linked by ids.
 */
#include "vardle_editor_core/table_commands.h"

#include <algorithm>
#include <cmath>

#include "edit_steps.h"
#include "vardle_editor_core/errors.h"
#include "vardle_editor_core/operations.h"

namespace vardle::editor {

namespace {

// A new cell holding one empty paragraph: [cell, paragraph].
std::vector<Block> newCell(const EditorEngine& engine, JsonObject attrs = {}) {
  // The paragraph is made first because the cell's child list needs its id.
  Block paragraph = steps::newParagraph(engine);
  Block cell(engine.newId(), "table_cell", std::move(attrs), RunList(), {paragraph.id()});
  std::vector<Block> blocks;
  // The cell must come first: insertTableColumn reads its id from the front, and insertTable
  // counts on this order to find its first cell.
  blocks.push_back(std::move(cell));
  blocks.push_back(std::move(paragraph));
  return blocks;
}

// Puts the caret at the start of the first text block in the cell, or at the end of the last one.
// With two paragraphs of lengths 2 and 3, atEnd gives offset 3 in the second. A cell without text
// blocks gets the caret itself, at offset 0.
DocSelection intoCell(const EditorDocument& document, const std::string& cellId, bool atEnd = false) {
  std::vector<const Block*> texts;
  const std::vector<std::string> subtree = document.subtree(cellId);
  // Starts at 1 because the cell itself heads its own subtree.
  for (std::size_t i = 1; i < subtree.size(); ++i) {
    const Block& block = document.block(subtree[i]);
    if (block.acceptsText()) texts.push_back(&block);
  }
  if (texts.empty()) return DocSelection::collapsed({cellId, 0});
  const Block& target = atEnd ? *texts.back() : *texts.front();
  return DocSelection::collapsed({target.id(), atEnd ? target.length() : 0});
}

// Only the extent counts, so a selection across several cells acts on the cell where it ends, not
// where it began.
std::optional<TablePosition> tableCaret(const EditorEngine& engine) {
  if (!engine.selection()) return std::nullopt;
  return tableAt(engine.document(), engine.selection()->extent);
}

const Block& gridCell(const EditorDocument& document, const std::string& id) { return document.block(id); }

// The block after which new content goes: the block at the later end of the
// selection, or the table around it.
std::string anchorBlock(const EditorDocument& document, const DocSelection& selection) {
  const std::string& end = orderedRange(document, selection).second.blockId;
  return document.tableOf(end).value_or(end);
}

}  // namespace

// Climbs from the block to its cell and table, then searches the grid for the cell's id to get row
// and column. Gives nothing outside a table or when the table yields no grid. The grid holds
// pointers to lists of cell ids, so commands copy what they need before they edit.
std::optional<TablePosition> tableAt(const EditorDocument& document, const DocPosition& position) {
  const Block& block = document.block(position.blockId);
  // The caret can sit on the cell itself, as intoCell does for a cell without text, so that case
  // is tested before asking for an enclosing cell.
  const std::optional<std::string> cell =
      block.type() == "table_cell" ? std::optional<std::string>(block.id()) : document.cellOf(block.id());
  if (!cell) return std::nullopt;
  const std::optional<std::string> table = document.tableOf(*cell);
  if (!table) return std::nullopt;
  auto grid = document.tableGrid(*table);
  if (!grid) return std::nullopt;
  for (std::size_t row = 0; row < grid->size(); ++row) {
    const std::vector<std::string>& cells = *(*grid)[row];
    const auto found = std::find(cells.begin(), cells.end(), *cell);
    // The cells reference leads to the list behind the grid's pointer, not into the grid, so
    // moving the grid in the same call leaves the column calculation valid.
    if (found != cells.end())
      return TablePosition(*table, row, static_cast<std::size_t>(found - cells.begin()), std::move(*grid));
  }
  return std::nullopt;
}

// Builds a table of two rows and two columns, 11 blocks in all: the table, then for each row the
// row block and two pairs of cell and paragraph.
TransactionPtr insertTable(EditorEngine& engine) {
  if (!engine.selection()) return nullptr;
  std::vector<Block> subtree;
  subtree.emplace_back(engine.newId(), "table");
  std::vector<std::string> rows;
  for (int r = 0; r < 2; ++r) {
    // An index is kept rather than a reference, because adding the cells can reallocate the
    // vector. The row goes in without children to hold its place and is replaced once its cell ids
    // are known.
    const std::size_t rowAt = subtree.size();
    subtree.emplace_back(engine.newId(), "table_row");
    std::vector<std::string> cells;
    for (int c = 0; c < 2; ++c) {
      for (Block& block : newCell(engine)) {
        if (block.type() == "table_cell") cells.push_back(block.id());
        subtree.push_back(std::move(block));
      }
    }
    Block& row = subtree[rowAt];
    row = Block(row.id(), "table_row", {}, RunList(), cells);
    rows.push_back(row.id());
  }
  subtree.front() = Block(subtree.front().id(), "table", {}, RunList(), rows);
  // Index 0 is the table, 1 the first row and 2 its first cell.
  const std::string firstCell = subtree[2].id();
  const std::string anchor = anchorBlock(engine.document(), *engine.selection());
  return engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
    EditorDocument& document = builder.document();
    const Block& at = document.block(anchor);
    const bool emptyParagraph = at.type() == "paragraph" && at.length() == 0;
    // An empty paragraph is pushed down and stays below the new table; any other block keeps its
    // place and the table follows it. With the anchor at index 3, that means inserting at 3 or at
    // 4.
    const std::size_t index = document.indexOf(anchor) + (emptyParagraph ? 0 : 1);
    builder.add<InsertSubtree>(document.parentOf(anchor), static_cast<std::int64_t>(index),
                               std::move(subtree));
    return intoCell(document, firstCell);
  });
}

TransactionPtr insertTableRow(EditorEngine& engine, bool below) {
  const std::optional<TablePosition> position = tableCaret(engine);
  if (!position || position->rows() >= kMaxTableRows) return nullptr;
  const EditorDocument& document = engine.document();
  // Row numbers in the grid are used as indexes into the table's child list, so the two must stay
  // in step.
  const std::string& caretRow = document.block(position->tableId()).children()[position->row()];
  std::vector<Block> subtree{Block(engine.newId(), "table_row")};
  std::vector<std::string> cells;
  for (std::size_t k = 0; k < position->columns(); ++k) {
    const Block& source = gridCell(document, position->cellAt(position->row(), k));
    JsonObject attrs;
    // These two attributes belong to the column, so the new cell takes them from the caret row's
    // cell above or below it. Others, such as rowBackgroundColor, are left behind.
    for (const char* key : {"width", "colBackgroundColor"}) {
      if (const Json* value = source.attrs().find(key)) attrs.set(key, *value);
    }
    for (Block& block : newCell(engine, std::move(attrs))) {
      if (block.type() == "table_cell") cells.push_back(block.id());
      subtree.push_back(std::move(block));
    }
  }
  subtree.front() = Block(subtree.front().id(), "table_row", {}, RunList(), cells);
  const std::string target = cells[position->column()];
  const std::string table = position->tableId();
  // With the caret in row 1, below inserts at 2, while above inserts at 1 and pushes the caret row
  // down.
  const std::size_t index = document.indexOf(caretRow) + (below ? 1 : 0);
  return engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
    builder.add<InsertSubtree>(table, static_cast<std::int64_t>(index), std::move(subtree));
    return intoCell(builder.document(), target);
  });
}

// Adds one cell to every row within a single edit. The caret moves to the new cell in the row it
// was in.
TransactionPtr insertTableColumn(EditorEngine& engine, bool right) {
  const std::optional<TablePosition> position = tableCaret(engine);
  if (!position || position->columns() >= kMaxTableColumns) return nullptr;
  const std::size_t column = position->column();
  const std::size_t index = column + (right ? 1 : 0);
  std::vector<std::pair<std::string, std::string>> rowsAndSources;  // row id, cell at the column
  const EditorDocument& document = engine.document();
  // Ids are copied up front, since the edit changes the lists they come from.
  for (std::size_t r = 0; r < position->rows(); ++r)
    rowsAndSources.emplace_back(document.block(position->tableId()).children()[r],
                                position->cellAt(r, column));
  const std::size_t caretRow = position->row();
  return engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
    std::string target;
    for (std::size_t r = 0; r < rowsAndSources.size(); ++r) {
      const Block& source = builder.document().block(rowsAndSources[r].second);
      JsonObject attrs;
      // Only the row's colour is carried over; the new column starts without a stored width.
      if (const Json* color = source.attrs().find("rowBackgroundColor"))
        attrs.set("rowBackgroundColor", *color);
      std::vector<Block> cell = newCell(engine, std::move(attrs));
      // The id has to be read before the cell's blocks are moved into the operation.
      if (r == caretRow) target = cell.front().id();
      // One index serves all rows, as each insertion goes into a different row.
      builder.add<InsertSubtree>(rowsAndSources[r].first, static_cast<std::int64_t>(index), std::move(cell));
    }
    return intoCell(builder.document(), target);
  });
}

// Refuses to remove the last remaining row; deleteTable is the way to remove everything.
TransactionPtr deleteTableRow(EditorEngine& engine) {
  const std::optional<TablePosition> position = tableCaret(engine);
  if (!position || position->rows() == 1) return nullptr;
  const std::size_t row = position->row();
  // The caret goes to the same column in the next row, or in the previous one when the last row
  // goes. Of three rows, deleting row 0 leads to the old row 1, and so does deleting row 2.
  const std::string target =
      position->cellAt(row + 1 < position->rows() ? row + 1 : row - 1, position->column());
  const std::string removed = engine.document().block(position->tableId()).children()[row];
  return engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
    builder.add<RemoveSubtree>(removed);
    return intoCell(builder.document(), target);
  });
}

// Works like deleteTableRow across the other axis: the only column is kept, and the caret stays in
// its row, moving to the right-hand cell or, from the last column, to the left-hand one.
TransactionPtr deleteTableColumn(EditorEngine& engine) {
  const std::optional<TablePosition> position = tableCaret(engine);
  if (!position || position->columns() == 1) return nullptr;
  const std::size_t column = position->column();
  const std::string target =
      position->cellAt(position->row(), column + 1 < position->columns() ? column + 1 : column - 1);
  std::vector<std::string> removed;
  for (std::size_t r = 0; r < position->rows(); ++r)
    removed.push_back(position->cellAt(r, column));
  return engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
    for (const std::string& cell : removed)
      builder.add<RemoveSubtree>(cell);
    return intoCell(builder.document(), target);
  });
}

// Needs only the enclosing table, not a grid position. The caret goes to the start of the
// following block, else to the end of the preceding one, provided that block accepts text.
TransactionPtr deleteTable(EditorEngine& engine) {
  if (!engine.selection()) return nullptr;
  const std::optional<std::string> table = engine.document().tableOf(engine.selection()->extent.blockId);
  if (!table) return nullptr;
  return engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
    EditorDocument& document = builder.document();
    const std::optional<std::string> parent = document.parentOf(*table);
    // Read before the removal; afterwards the same index names the block that followed the table.
    // For a table at index 2 of four blocks, index 2 is then the old fourth block and index 1 the
    // one before the table.
    const std::size_t index = document.indexOf(*table);
    builder.add<RemoveSubtree>(*table);
    const std::vector<std::string>& siblings = document.childrenOf(parent);
    if (index < siblings.size() && document.block(siblings[index]).acceptsText())
      return DocSelection::collapsed({siblings[index], 0});
    if (index > 0 && document.block(siblings[index - 1]).acceptsText()) {
      const Block& before = document.block(siblings[index - 1]);
      return DocSelection::collapsed({before.id(), before.length()});
    }
    // Without a text block on either side, as when the table stood alone, an empty paragraph takes
    // its place to hold the caret.
    Block paragraph = steps::newParagraph(engine);
    const DocPosition caret{paragraph.id(), 0};
    steps::insertBlock(builder, parent, index, std::move(paragraph));
    return DocSelection::collapsed(caret);
  });
}

TransactionPtr setTableColumnWidth(EditorEngine& engine, std::string_view tableId, std::int64_t column,
                                   double width) {
  const EditorDocument& document = engine.document();
  // clamp would let NaN through, and since NaN differs from every number, each call would then
  // count all cells as changed.
  if (std::isnan(width)) return nullptr;
  const auto grid = document.tableGrid(tableId);
  // The sign is checked before the cast to an unsigned type. The first row's length stands for all
  // rows, which are read at the same index below.
  if (!grid || column < 0 || static_cast<std::size_t>(column) >= grid->front()->size()) return nullptr;
  const double stored = std::round(std::clamp(width, kMinColumnWidth, kMaxColumnWidth));
  std::vector<std::string> changed;
  for (const std::vector<std::string>* row : *grid) {
    const std::string& cell = (*row)[static_cast<std::size_t>(column)];
    // A cell without a numeric width counts as changed. If every cell already holds the rounded
    // width, no edit is made.
    const Json& current = document.block(cell).attrs().get("width");
    if (!current.isNumber() || current.asNumber() != stored) changed.push_back(cell);
  }
  if (changed.empty()) return nullptr;
  return steps::editKeepingSelection(engine, [&](TransactionBuilder& builder) {
    for (const std::string& cell : changed) {
      JsonObject attrs = builder.document().block(cell).attrs();
      attrs.set("width", Json(stored));
      builder.add<SetBlock>(cell, "table_cell", std::move(attrs));
    }
  });
}

// Counts cells row by row. With three columns, going forward from row 0, column 2 is 2 + 1 = 3,
// which is row 1, column 0. Going back enters the cell at the end of its text. Gives nothing past
// the first or last cell.
std::optional<DocSelection> neighbourCell(const EditorDocument& document, const DocPosition& position,
                                          bool forward) {
  const std::optional<TablePosition> at = tableAt(document, position);
  if (!at) return std::nullopt;
  const std::size_t flat = at->row() * at->columns() + at->column();
  if (forward ? flat + 1 >= at->rows() * at->columns() : flat == 0) return std::nullopt;
  const std::size_t next = forward ? flat + 1 : flat - 1;
  return intoCell(document, at->cellAt(next / at->columns(), next % at->columns()), !forward);
}

// Keeps the column and enters from the near side: at the start when going down, at the end when
// going up. Gives nothing at the table's top or bottom edge.
std::optional<DocSelection> verticalCell(const EditorDocument& document, const DocPosition& position,
                                         bool down) {
  const std::optional<TablePosition> at = tableAt(document, position);
  if (!at) return std::nullopt;
  if (down ? at->row() + 1 >= at->rows() : at->row() == 0) return std::nullopt;
  return intoCell(document, at->cellAt(down ? at->row() + 1 : at->row() - 1, at->column()), !down);
}

}  // namespace vardle::editor
