#pragma once

// The flat document list's sort modes and the sibling sort that keeps every
// document's subtree directly below it.
//
// Sort keys are folded texts compared as UTF-16 code units; there is no
// numeric comparison ("Note 10" sorts before "Note 9"). Pure functions; any
// thread. The list runs sortTreeSiblings in a one-shot worker.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_device/app_preferences.h"
#include "desktop_vault_worker/document_tree.h"

namespace qavro::tree_sort {

using TreeRow = vault_worker::TreeRow;
using TreeRows = std::vector<TreeRow>;

// The preference of the flat list's order (standard, updated, title, type).
using DocumentSort = device::DocumentSort;

// "standard", "updated", "title", "type".
std::string_view sortName(DocumentSort sort);
// "DocumentSort.standard" ...
std::string toString(DocumentSort sort);
// The mode of a stored name; none for an unknown or missing name.
std::optional<DocumentSort> sortFromName(std::string_view name);
// What the preference reads as: an unknown or missing name is `standard`.
DocumentSort storedSort(const std::optional<std::string>& name);

// The text trimmed, lower-cased (Unicode default mapping) and with the 23
// characters
// ä ö ü ß à á â ã è é ê ë ì í î ï ò ó ô õ ù ú û replaced by their base letters
// (ß by "ss"). Other letters (ç, ñ, å, ø ...) stay. UTF-8 in and out.
std::string naturalKey(std::string_view text);

// `rows` (pre-order) with the siblings under every parent ordered by
// `keys[i]` (ascending, or descending); equal keys keep their order in both
// directions; depths unchanged; a subtree moves with its root. A list of
// fewer than two rows comes back unchanged. `keys` must have one key per row.
TreeRows sortTreeSiblings(const TreeRows& rows, const std::vector<std::string>& keys, bool descending);

// The order of `previous` for rows still in `live` (with their live depths),
// each new row of `live` placed after the row that precedes it in `live`
// (new rows before every other row first). Ids are unique in `live`, as in
// every document tree.
TreeRows reconcileTree(const TreeRows& previous, const TreeRows& live);

}  // namespace qavro::tree_sort
