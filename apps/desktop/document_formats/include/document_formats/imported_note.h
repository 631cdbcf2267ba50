#pragma once

// What every note reader hands back (HTML, Markdown, Word, plain text):
// plain-text blocks and an optional title, and the one conversion of such
// blocks into block states of a document's data.
//
// Imported blocks carry plain text only: marks never survive an import,
// links and images survive as text. Readers keep to these bounds: at most
// kMaxImportedBlocks blocks in a note and kMaxImportedBlockUnits UTF-16
// code units of text in one block; "table" blocks come from the HTML reader
// only; a task read from Markdown is a "bullet_item" whose text starts with
// "☑ " or "☐ ".
//
// Threads: any; nothing is shared.

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "vardle_domain/json.h"

namespace qavro::html_note_import {

inline constexpr std::size_t kMaxImportedBlocks = 2000;
inline constexpr std::size_t kMaxImportedBlockUnits = 100000;

struct ImportedBlock {
  // "paragraph", "heading", "bullet_item", "numbered_item", "quote", "code"
  // or "table".
  std::string type;
  // The plain text; may hold "\n"; empty on "table".
  std::string text;
  // Only on "heading": 1, 2 or 3.
  std::optional<int> level;
  // Only on "table": the cell texts row by row.
  std::optional<std::vector<std::vector<std::string>>> cells;

  bool operator==(const ImportedBlock&) const = default;
};

// "type(level): text" and the cells, for test messages and logs.
std::string describe(const ImportedBlock& block);
inline void PrintTo(const ImportedBlock& block, std::ostream* out) { *out << describe(block); }

struct ParsedNote {
  std::vector<ImportedBlock> blocks;
  // None when the source names no title.
  std::optional<std::string> title;
};

// One scanned file of a folder import: a `problem` means the file is
// skipped (and `blocks` is empty).
struct ImportedNote {
  std::vector<ImportedBlock> blocks;
  std::string fileName;
  std::optional<std::string> problem;
  std::string title;
};

struct ImportedBlockStates {
  // The block states keyed by id, children before their parents.
  vardle::JsonObject blocksById;
  // One id per input entry, in input order.
  std::vector<std::string> rootIds;
};

// Block states for imported blocks: a "table" entry becomes a table of
// rows of cells that each hold one paragraph; every other entry one block
// with its type, text and level. Each state holds exactly "id", "type",
// "attrs", "runs", "children" and "extensions", in that order. `newId`
// draws the ids (the secure random ids of the vault when empty). Never
// fails.
ImportedBlockStates importedBlockStates(const std::vector<ImportedBlock>& blocks,
                                        const std::function<std::string()>& newId = {});

}  // namespace qavro::html_note_import
