/*
 * Turns clicks and key presses on a flat list of tree rows into selection changes and outcomes,
 * and works out what a selection holds, where a drag may land and how far to scroll. TreeSelection
 * remembers cursor, anchor and selected rows by key, so they can be looked up again after the rows
 * change. structureKey works on indexes and changes no state: it returns an effect and a row for
 * the caller to apply.
 */
#include "desktop_structure/tree_interaction.h"

#include <algorithm>
#include <unordered_set>

namespace qavro::document_structure {
namespace {

// Needs count of at least 1, since count - 1 would wrap for zero; structureKey returns early on
// empty rows. Negative values are caught before the cast, which would turn them into huge indexes.
// With 5 rows, -1 gives 0 and 5 gives 4.
std::size_t clampIndex(long long index, std::size_t count) {
  if (index < 0) return 0;
  return std::min(static_cast<std::size_t>(index), count - 1);
}

KeyOutcome move(long long index, std::size_t count) {
  return {KeyEffect::moveCursor, clampIndex(index, count)};
}

bool isMenuKey(TreeKey key, Modifiers modifiers) {
  return key == TreeKey::menu || (key == TreeKey::f10 && modifiers.shift);
}

}  // namespace

bool selectable(const StructureRow& row) {
  return row.kind != StructureKind::section && row.kind != StructureKind::done;
}

bool isEntity(const StructureRow& row) {
  return row.kind == StructureKind::project || row.kind == StructureKind::topic;
}

std::optional<std::size_t> indexOfKey(const Rows& rows, const std::string& key) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].key == key) return i;
  }
  return std::nullopt;
}

bool TreeSelection::isSelected(const std::string& key) const {
  return std::find(selected_.begin(), selected_.end(), key) != selected_.end();
}

std::optional<std::size_t> TreeSelection::cursorIndex(const Rows& rows) const {
  return cursor_ ? indexOfKey(rows, *cursor_) : std::nullopt;
}

void TreeSelection::add(const StructureRow& row) {
  if (selectable(row) && !isSelected(row.key)) selected_.push_back(row.key);
}

// Only adding a key moves the anchor; removing one leaves the anchor where it was, even if it is
// the removed key.
void TreeSelection::toggle(const std::string& key) {
  auto found = std::find(selected_.begin(), selected_.end(), key);
  if (found != selected_.end()) {
    selected_.erase(found);
  } else {
    selected_.push_back(key);
    anchor_ = key;
  }
}

bool TreeSelection::selectOnClick(const Rows& rows, std::size_t clicked, Modifiers modifiers) {
  // A plain click changes nothing here, and false leaves its handling to the caller.
  if (!modifiers.shift && !modifiers.command()) return false;
  const StructureRow& row = rows.at(clicked);
  if (modifiers.shift && anchor_) {
    if (auto from = indexOfKey(rows, *anchor_)) {
      // The range is added to the selection and the anchor stays. With the anchor at 2, a click on
      // 5 adds rows 2 to 5, and a later click on 0 adds 0 to 2 while 3 to 5 remain. Rows that are
      // not selectable are skipped by add.
      for (std::size_t i = std::min(*from, clicked); i <= std::max(*from, clicked); ++i)
        add(rows[i]);
    }
  } else {
    toggle(row.key);
  }
  cursor_ = row.key;
  return true;
}

void TreeSelection::extend(const Rows& rows, std::size_t from, std::size_t to) {
  // at() throws on a bad index before the state is touched by the second row, and makes the
  // unchecked accesses below valid.
  add(rows.at(from));
  add(rows.at(to));
  if (!anchor_) anchor_ = rows[from].key;
  cursor_ = rows[to].key;
}

void TreeSelection::focusGained(const Rows& rows, const std::optional<std::string>& openDocumentId) {
  // A cursor whose row still exists is kept. Otherwise the first row of the open document takes
  // it, and failing that the first row of the list.
  if (cursorIndex(rows)) return;
  cursor_.reset();
  if (rows.empty()) return;
  for (const auto& row : rows) {
    if (openDocumentId && row.kind == StructureKind::document && row.id == *openDocumentId) {
      cursor_ = row.key;
      return;
    }
  }
  cursor_ = rows.front().key;
}

KeyOutcome structureKey(const Rows& rows, std::optional<std::size_t> cursor, bool selectionEmpty, TreeKey key,
                        Modifiers modifiers, bool operationBusy) {
  if (rows.empty()) return {};
  const std::size_t count = rows.size();
  // A missing or outdated cursor lets only up and down act, and both land on row 0.
  if (!cursor || *cursor >= count) {
    return key == TreeKey::down || key == TreeKey::up ? KeyOutcome{KeyEffect::moveCursor, 0} : KeyOutcome{};
  }
  const std::size_t c = *cursor;
  const StructureRow& row = rows[c];
  const auto at = static_cast<long long>(c);
  // The shortcuts that use modifiers have to come before the check that drops command and alt
  // combinations, or they would never be reached.
  if (key == TreeKey::n && modifiers.command() && isEntity(row)) return {KeyEffect::newNote, c};
  if (isMenuKey(key, modifiers) && row.kind == StructureKind::document) return {KeyEffect::documentMenu, c};
  if (isMenuKey(key, modifiers) && isEntity(row)) return {KeyEffect::entityMenu, c};
  if (key == TreeKey::escape && !selectionEmpty) return {KeyEffect::clearSelection, c};
  if ((key == TreeKey::down || key == TreeKey::up) && modifiers.shift) {
    return {KeyEffect::extend, clampIndex(key == TreeKey::down ? at + 1 : at - 1, count)};
  }
  if (modifiers.command() || modifiers.alt) return {};
  switch (key) {
    case TreeKey::down:
      return move(at + 1, count);
    case TreeKey::up:
      return move(at - 1, count);
    case TreeKey::home:
      return move(0, count);
    case TreeKey::end:
      return move(static_cast<long long>(count) - 1, count);
    case TreeKey::right:
      if (row.expandable && !row.expanded) return {KeyEffect::toggle, c};
      // A row that is not expanded at this point has nothing to open, so right stays put. On an
      // expanded row it steps to the next row.
      if (!row.expanded) return {KeyEffect::none, c};
      return move(at + 1, count);
    case TreeKey::left: {
      if (row.expandable && row.expanded) return {KeyEffect::toggle, c};
      if (!row.ownerKey) return {KeyEffect::none, c};
      auto owner = indexOfKey(rows, *row.ownerKey);
      // An owner that is not among the rows sends the cursor to the first row.
      return {KeyEffect::moveCursor, owner.value_or(0)};
    }
    case TreeKey::enter:
    case TreeKey::space:
      if (row.kind != StructureKind::document) return {KeyEffect::toggle, c};
      return {operationBusy ? KeyEffect::none : KeyEffect::open, c};
    default:
      return {};
  }
}

// emplace keeps the first position when a key repeats, which agrees with indexOfKey.
std::unordered_map<std::string, std::size_t> rowIndex(const Rows& rows) {
  std::unordered_map<std::string, std::size_t> index;
  index.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    index.emplace(rows[i].key, i);
  return index;
}

std::optional<std::string> ownerOf(const Rows& rows,
                                   const std::unordered_map<std::string, std::size_t>& byKey,
                                   const StructureRow& row) {
  // Climbs owner keys to the nearest project or topic, passing over rows such as a parent
  // document. A section or an unknown key ends the climb without an owner. The chain must not
  // loop, as nothing else stops it.
  for (auto key = row.ownerKey; key;) {
    auto found = byKey.find(*key);
    if (found == byKey.end()) return std::nullopt;
    const StructureRow& owner = rows[found->second];
    if (isEntity(owner)) return owner.id;
    if (owner.kind == StructureKind::section) return std::nullopt;
    key = owner.ownerKey;
  }
  return std::nullopt;
}

SelectionContent selectionOf(const Rows& rows, const TreeSelection& selection) {
  SelectionContent content;
  if (selection.empty()) return content;
  std::unordered_set<std::string> selected(selection.selectedKeys().begin(), selection.selectedKeys().end());
  std::unordered_set<std::string> documents;
  std::unordered_set<std::string> entities;
  auto byKey = rowIndex(rows);
  // Walking the rows gives the result in display order, not in the order of selection, and ignores
  // selected keys that no longer have a row. If a document is selected under two owners, its upper
  // row decides the owner reported.
  for (const auto& row : rows) {
    if (!selected.contains(row.key)) continue;
    if (row.kind == StructureKind::document && documents.insert(row.id).second) {
      content.documents.emplace_back(row.id, ownerOf(rows, byKey, row));
    } else if (isEntity(row) && entities.insert(row.id).second) {
      content.entities.push_back(row.id);
    }
  }
  return content;
}

std::optional<DropTarget> dropTargetOf(const StructureRow& row) {
  if (isEntity(row)) return DropTarget{row.id};
  // A target without an entity id stands for the top level.
  if (row.kind == StructureKind::section && (row.id == "projects" || row.id == "topics")) return DropTarget{};
  return std::nullopt;
}

bool accepts(const DropTarget& target, const EntityDrag& drag, const Parents& parents) {
  auto parent = parents.find(drag.entityId);
  // Only an entity that has a parent can move to the top level; for others the drop would change
  // nothing.
  if (!target.entityId) return parent != parents.end();
  return *target.entityId != drag.entityId && canNest(drag.entityId, target.entityId, parents) &&
         (parent == parents.end() || parent->second != *target.entityId);
}

bool accepts(const DropTarget& target, const DocumentDrag& drag) {
  return target.entityId && target.entityId != drag.fromOwnerId;
}

double extentOf(const StructureRow& row, double textScale) {
  return (row.kind == StructureKind::document ? kDocumentExtent : kNodeExtent) * textScale;
}

// Without centring, moves just far enough to show the row. At offset 100 with viewport 300, a row
// at 390 of height 30 ends at 420, past 400, so the result is 120; centred it would be 255.
double scrollOffsetFor(double top, double height, double offset, double viewport, double maxOffset,
                       bool centre) {
  double target = offset;
  if (centre) {
    target = top - (viewport - height) / 2;
  } else if (top < offset) {
    target = top;
  } else if (top + height > offset + viewport) {
    target = top + height - viewport;
  }
  // The inner max keeps the upper bound from falling below 0, which std::clamp requires.
  return std::clamp(target, 0.0, std::max(0.0, maxOffset));
}

}  // namespace qavro::document_structure
