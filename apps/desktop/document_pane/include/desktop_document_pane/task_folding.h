#pragma once

// Folding of closed tasks (`block_row::isClosedTask`) in one document
// pane: a view setting, never stored and never an edit. Switching it on
// takes the set of the closed tasks once (tasks closed later stay
// visible); the task at the caret and its ancestors are never folded; a
// folded task that is open again shows.
//
// Failures: a document whose order names a block it lacks raises
// InvariantError "Unknown block <id>"; a broken parent chain raises
// "Block <id> is not in the tree".
//
// Threads: user-interface thread only.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vardle_editor_core/document.h"

namespace qavro::pane {

class TaskFolding {
 public:
  bool on() const { return on_; }
  const std::set<std::string>& folded() const { return folded_; }

  // Flips folding; when it is now on, folds every closed task of the
  // document but the caret's block and its ancestors.
  void toggle(const vardle::editor::EditorDocument& document, const std::optional<std::string>& caretBlock);
  // Shows the given tasks again; folding stays on.
  void unfold(const std::vector<std::string>& ids);
  // Whether the editor hides `block` (with its subtree).
  bool hides(const vardle::editor::EditorDocument& document, const vardle::editor::Block& block) const;
  void reset();

 private:
  bool on_ = false;
  std::set<std::string> folded_;
};

// How many of the blocks are cancelled tasks (ids without a block count not).
std::size_t cancelledTasks(const vardle::editor::EditorDocument& document,
                           const std::vector<std::string>& ids);
// The chip's label for a folded run of `count` tasks of which `cancelled`
// were cancelled ("1 erledigte Aufgabe", "{0} abgebrochene Aufgaben", ...).
std::string hiddenRunLabel(std::size_t count, std::size_t cancelled);
// The chip's accessibility label and tooltip.
std::string hiddenRunHint(const std::string& label);

// The runs the editor shows in place of hidden blocks: hidden blocks that
// follow each other in reading order under the same parent, with no shown
// block between them; each run lists its hidden blocks (not their subtrees).
std::vector<std::vector<std::string>> hiddenRuns(const vardle::editor::EditorDocument& document,
                                                 const TaskFolding& folding);

}  // namespace qavro::pane
