/*
 * Turns imported blocks into JSON block states, stored by id, and a list of the top-level ids.
 * Children are created before their parent, because a parent state holds the ids of its children.
 * Also renders a block as a single line of text.
 */
#include "document_formats/imported_note.h"

#include "vardle_domain/ids.h"

namespace qavro::html_note_import {

namespace {

// Keeps only a reference to the id function, so that function must outlive the builder. take moves
// the states out and comes last.
class StateBuilder {
 public:
  explicit StateBuilder(const std::function<std::string()>& newId) : newId_(newId) {}

  // Stores one state and returns its id, which the caller must place in a parent or pass to root.
  // An empty id function falls back to newVaultId, and empty text gives an empty runs list.
  std::string add(const std::string& type, const std::string& text, std::optional<int> level,
                  vardle::JsonArray children) {
    std::string id = newId_ ? newId_() : vardle::ids::newVaultId();
    vardle::JsonObject attrs;
    if (level) attrs.set("level", vardle::Json(*level));
    vardle::JsonArray runs;
    if (!text.empty())
      runs.push_back(
          vardle::Json::object({{"kind", "text"}, {"text", text}, {"marks", vardle::Json::object()}}));
    vardle::JsonObject state;
    state.set("id", vardle::Json(id));
    state.set("type", vardle::Json(type));
    state.set("attrs", vardle::Json(std::move(attrs)));
    state.set("runs", vardle::Json(std::move(runs)));
    state.set("children", vardle::Json(std::move(children)));
    state.set("extensions", vardle::Json::object());
    states_.blocksById.set(id, vardle::Json(std::move(state)));
    return id;
  }

  // Requires table.cells to be set. Text sits in a paragraph inside each cell, so a 2 by 2 table
  // creates 4 paragraphs, 4 cells, 2 rows and 1 table: 11 states, but one root.
  std::string addTable(const ImportedBlock& table) {
    vardle::JsonArray rows;
    for (const std::vector<std::string>& row : *table.cells) {
      vardle::JsonArray cells;
      for (const std::string& text : row) {
        const std::string paragraph = add("paragraph", text, std::nullopt, {});
        cells.push_back(
            vardle::Json(add("table_cell", "", std::nullopt, vardle::JsonArray{vardle::Json(paragraph)})));
      }
      rows.push_back(vardle::Json(add("table_row", "", std::nullopt, std::move(cells))));
    }
    return add("table", "", std::nullopt, std::move(rows));
  }

  ImportedBlockStates take() { return std::move(states_); }
  void root(std::string id) { states_.rootIds.push_back(std::move(id)); }

 private:
  const std::function<std::string()>& newId_;
  ImportedBlockStates states_;
};

}  // namespace

// A heading reads heading(2): "Text"; a table adds its rows, as in table: "" [A|B] [|C].
std::string describe(const ImportedBlock& block) {
  std::string out = block.type;
  if (block.level) out += "(" + std::to_string(*block.level) + ")";
  out += ": \"" + block.text + "\"";
  if (block.cells) {
    for (const std::vector<std::string>& row : *block.cells) {
      out += " [";
      for (std::size_t i = 0; i < row.size(); ++i)
        out += (i > 0 ? "|" : "") + row[i];
      out += "]";
    }
  }
  return out;
}

ImportedBlockStates importedBlockStates(const std::vector<ImportedBlock>& blocks,
                                        const std::function<std::string()>& newId) {
  StateBuilder builder(newId);
  for (const ImportedBlock& block : blocks) {
    // Guards the access to cells in addTable; a table without rows becomes a plain block without
    // children.
    if (block.type == "table" && block.cells && !block.cells->empty())
      builder.root(builder.addTable(block));
    else
      builder.root(builder.add(block.type, block.text, block.level, {}));
  }
  return builder.take();
}

}  // namespace qavro::html_note_import
