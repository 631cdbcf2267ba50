#pragma once

// How the structure tree answers the user, free of any widget: the keyboard
// cursor and the multiple selection with its anchor, the ordered key rules,
// the owner of a row, the selection as the menus see it, what a drop target
// admits, and where the tree scrolls to show a row.
//
// TreeSelection is a plain value type owned by the list view; the functions
// are pure. Any thread (the view uses them on the user-interface thread).

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "desktop_structure/structure_lookups.h"
#include "desktop_structure/structure_rows.h"

namespace qavro::document_structure {

using Rows = std::vector<StructureRow>;

// Modifier keys as read from the keyboard at the moment of an event. On
// Linux Ctrl stands where the other platform has the command key; `meta` is
// the Super key, which counts alike for selection.
struct Modifiers {
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool meta = false;
  bool command() const { return control || meta; }
};

// Section and done rows are never selected.
bool selectable(const StructureRow& row);
// Whether the row shows a project or a topic.
bool isEntity(const StructureRow& row);

// Index of the row with `key` in `rows`, or none.
std::optional<std::size_t> indexOfKey(const Rows& rows, const std::string& key);

// Cursor, selection (insertion ordered) and the anchor of Shift ranges.
// Keys of rows no longer shown stay selected.
class TreeSelection {
 public:
  const std::optional<std::string>& cursor() const { return cursor_; }
  const std::vector<std::string>& selectedKeys() const { return selected_; }
  const std::optional<std::string>& anchor() const { return anchor_; }
  bool isSelected(const std::string& key) const;
  bool empty() const { return selected_.empty(); }

  void setCursor(std::optional<std::string> key) { cursor_ = std::move(key); }
  // Index of the cursor's row in `rows`; none when no row has its key.
  std::optional<std::size_t> cursorIndex(const Rows& rows) const;
  void add(const StructureRow& row);   // skips section and done rows
  void clear() { selected_.clear(); }  // the anchor stays

  // A click with a selecting modifier (Shift, Ctrl, Super); false, and no
  // change, without one. Shift with an anchor adds the range between the
  // anchor and the clicked row; otherwise the clicked row is toggled and,
  // when added, becomes the anchor. The cursor moves to the clicked row.
  bool selectOnClick(const Rows& rows, std::size_t clicked, Modifiers modifiers);
  // Shift+Arrow from row `from` to row `to`: both join the selection, the
  // anchor becomes `from` when there was none, the cursor moves to `to`.
  void extend(const Rows& rows, std::size_t from, std::size_t to);
  // Where the cursor goes when the tree gains focus: its row when it still
  // exists, else the first row of the open document, else the first row.
  void focusGained(const Rows& rows, const std::optional<std::string>& openDocumentId);

 private:
  void toggle(const std::string& key);
  std::optional<std::string> cursor_;
  std::vector<std::string> selected_;
  std::optional<std::string> anchor_;
};

// The keys the tree handles.
enum class TreeKey { down, up, home, end, right, left, enter, space, escape, n, menu, f10, other };

// What a key press does; `row` is the index the effect applies to.
enum class KeyEffect {
  ignored,         // the event goes on to the window's shortcuts
  none,            // handled, nothing changes
  moveCursor,      // cursor to `row` (clamped) and scroll to it
  toggle,          // open or close `row`; the cursor stays
  newNote,         // a new note under the entity of `row`
  documentMenu,    // the document menu of `row`
  entityMenu,      // the entity menu of `row`
  clearSelection,  // the anchor stays
  extend,          // Shift+Arrow: select the cursor row and `row`, cursor to `row`
  open,            // open the document of `row`
};
struct KeyOutcome {
  KeyEffect effect = KeyEffect::ignored;
  std::size_t row = 0;
  friend bool operator==(const KeyOutcome&, const KeyOutcome&) = default;
};

// The key rules, tried in order; `cursor` is the cursor row's index (none:
// no row carries it). `operationBusy` keeps Enter and Space from opening a
// document (still handled).
KeyOutcome structureKey(const Rows& rows, std::optional<std::size_t> cursor, bool selectionEmpty, TreeKey key,
                        Modifiers modifiers, bool operationBusy);

// The nearest project or topic above the row, through owner keys; none when
// a section comes first or the chain breaks.
std::optional<std::string> ownerOf(const Rows& rows,
                                   const std::unordered_map<std::string, std::size_t>& byKey,
                                   const StructureRow& row);
std::unordered_map<std::string, std::size_t> rowIndex(const Rows& rows);

// The selection as the menus see it, in row order: documents (each once,
// with the owner of its first selected row) and entities (each once).
struct SelectionContent {
  std::vector<std::pair<std::string, std::optional<std::string>>> documents;
  std::vector<std::string> entities;
  std::size_t size() const { return documents.size() + entities.size(); }
};
SelectionContent selectionOf(const Rows& rows, const TreeSelection& selection);

// Drag payloads of the tree.
struct EntityDrag {
  std::string entityId;
};
struct DocumentDrag {
  std::string documentId;
  std::optional<std::string> fromOwnerId;
};
// A drop target: a project or topic row (entityId set) or the "projects" or
// "topics" section (top level). Other rows are no targets.
struct DropTarget {
  std::optional<std::string> entityId;  // none: the top level
};
std::optional<DropTarget> dropTargetOf(const StructureRow& row);
bool accepts(const DropTarget& target, const EntityDrag& drag, const Parents& parents);
bool accepts(const DropTarget& target, const DocumentDrag& drag);

// Row heights in logical pixels before the text scale.
inline constexpr double kNodeExtent = 34;
inline constexpr double kDocumentExtent = 50;
double extentOf(const StructureRow& row, double textScale);

// The scroll offset that shows row `index` (top `top`, height `height`) in a
// viewport of `viewport` at `offset`, centred when asked, clamped to
// [0, maxOffset]. Moves as little as possible otherwise.
double scrollOffsetFor(double top, double height, double offset, double viewport, double maxOffset,
                       bool centre);

}  // namespace qavro::document_structure
