/*
 * Drives the editor's commands with random choices at random selections and checks the tree after
 * every one. Each seed starts a fresh engine on the same mixed document, runs 120 steps, then
 * undoes everything and redoes everything, comparing whole-document snapshots at both ends. A
 * clipboard fragment carries content from the copy command to the paste command within one seed.
 * The after-edit hooks for links and typing shortcuts take part as ordinary commands, so they can
 * strike at any moment.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "block_tree_notation.h"
#include "vardle_domain/canonical.h"
#include "vardle_editor_core/auto_links.h"
#include "vardle_editor_core/block_commands.h"
#include "vardle_editor_core/fragment.h"
#include "vardle_editor_core/queries.h"
#include "vardle_editor_core/reference_commands.h"
#include "vardle_editor_core/table_commands.h"
#include "vardle_editor_core/text_editing.h"
#include "vardle_editor_core/typing_shortcuts.h"

namespace vardle::editor {
namespace {

using testing::TreeEngine;

// Writes over an empty object, so the text holds only what the document itself stores, and equal
// snapshots mean equal content.
std::string documentSnapshot(const EditorDocument& document) {
  return canonical::canonicalJson(document.toStateData(Json::object()));
}

// The hooks the editor runs after an edit, on the caret's block.
void autoLinkAll(EditorEngine& engine, const std::string& block, std::int64_t caret) {
  autoLink(engine, block, 0, caret);
  // The length is read after the first pass, so the range ends where the block ends by then.
  autoLink(engine, block, caret, engine.document().block(block).length());
}

// The unused caret parameter keeps the signature that afterEdit's function pointer requires.
// Counting from 1 to 4 covers the prefixes typed by the commands below: "- " is 2 long and "[x] "
// is 4.
void shortcuts(EditorEngine& engine, const std::string& block, std::int64_t) {
  for (std::int64_t n = 1; n <= 4; ++n)
    applyTypingShortcut(engine, block, n);
}

void afterEdit(EditorEngine& engine, void (*hook)(EditorEngine&, const std::string&, std::int64_t)) {
  if (!engine.selection()) return;
  const DocPosition caret = engine.selection()->extent;
  // The hooks look the block up by id and would throw on one the document lacks, so a missing
  // block ends here, as a missing selection does above.
  if (engine.document().maybeBlock(caret.blockId) == nullptr) return;
  hook(engine, caret.blockId, caret.offset);
}

// Random commands at random selections: every result is a sound tree, and
// undoing everything gives back the starting document exactly, redoing
// everything the final one.
TEST(EditingRandomRuns, TreesStaySoundAndUndoRestoresThemExactly) {
  // Bold text, a reference, nested items, an image, a two-cell table and code with a line break
  // lie side by side, so random ranges often cross from one kind of block into another.
  const char* start =
      "p ab|*cd ; li ef ; >li gh ; img ; p i|@Ann|j ; table ; >row ; >>cell ; >>>p kl ; >>cell ; >>>p mn ; "
      "quote op ; code q\nr ; div ; >p st ; x uv ; task wx";
  using Command = std::function<void(EditorEngine&, Fragment&)>;
  // A failure prints the index into this list. Adding, removing or moving an entry changes what
  // each seed does, so an old failing seed no longer replays the same run.
  const std::vector<Command> commands = {
      [](EditorEngine& e, Fragment&) { insertText(e, u"z"); },
      [](EditorEngine& e, Fragment&) { insertText(e, u"1\r\n2"); },
      [](EditorEngine& e, Fragment&) { splitBlock(e); },
      [](EditorEngine& e, Fragment&) { deleteBackward(e); },
      [](EditorEngine& e, Fragment&) { deleteForward(e); },
      [](EditorEngine& e, Fragment&) { indent(e); },
      [](EditorEngine& e, Fragment&) { outdent(e); },
      [](EditorEngine& e, Fragment&) { moveBlocks(e, -1); },
      [](EditorEngine& e, Fragment&) { moveBlocks(e, 1); },
      [](EditorEngine& e, Fragment&) { toggleMark(e, "bold"); },
      [](EditorEngine& e, Fragment& clip) {
        if (e.selection()) clip = copyFragment(e.document(), *e.selection());
      },
      [](EditorEngine& e, Fragment& clip) { insertFragment(e, clip); },
      [](EditorEngine& e, Fragment&) { setBlockType(e, "heading", 2); },
      [](EditorEngine& e, Fragment&) { setBlockType(e, "task"); },
      [](EditorEngine& e, Fragment&) { insertTable(e); },
      [](EditorEngine& e, Fragment&) { insertTableRow(e); },
      [](EditorEngine& e, Fragment&) { deleteTableColumn(e); },
      [](EditorEngine& e, Fragment&) { deleteTable(e); },
      [](EditorEngine& e, Fragment&) { insertDivider(e); },
      [](EditorEngine& e, Fragment&) { insertReference(e, "Bo", "t", "person"); },
      [](EditorEngine& e, Fragment&) { replaceAll(e, u"a", u"xy"); },
      [](EditorEngine& e, Fragment&) { leaveAtDocumentEdge(e, true); },
      // Addresses and shortcut prefixes typed next to references, and
      // references labelled with addresses, then the after-edit hooks.
      [](EditorEngine& e, Fragment&) { insertText(e, u"www.example.org "); },
      [](EditorEngine& e, Fragment&) { insertText(e, u"https://ex.org/a"); },
      [](EditorEngine& e, Fragment&) { insertText(e, u"- "); },
      [](EditorEngine& e, Fragment&) { insertText(e, u"[x] "); },
      [](EditorEngine& e, Fragment&) { insertReference(e, "at https://example.org", "u", "document"); },
      [](EditorEngine& e, Fragment&) { insertReference(e, "www.ex", "w", "document"); },
      [](EditorEngine& e, Fragment&) { afterEdit(e, autoLinkAll); },
      [](EditorEngine& e, Fragment&) { afterEdit(e, shortcuts); },
  };
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The standard fixes this generator's output, and plain remainders are used instead of library
    // distributions, whose results may differ between implementations. A seed therefore draws the
    // same numbers everywhere.
    std::mt19937 random(seed);
    TreeEngine tree(start);
    EditorEngine& engine = tree.engine();
    const std::string initial = documentSnapshot(tree.document());
    Fragment clipboard;
    const auto position = [&] {
      const auto& order = tree.document().order();
      // The remainder needs at least one block in the order, so the test also relies on the
      // commands not emptying the tree.
      const std::string& id = order[random() % order.size()];
      // Adding 1 makes the end of the block a possible offset and leaves offset 0 for an empty
      // block.
      return DocPosition{id, static_cast<std::int64_t>(random() % (tree.document().block(id).length() + 1))};
    };
    for (int step = 0; step < 120; ++step) {
      const DocPosition anchor = position();
      // About one selection in three is a range. Its ends are drawn separately, so it may run
      // backwards or span several blocks.
      engine.select(random() % 3 == 0 ? DocSelection{anchor, position()} : DocSelection::collapsed(anchor));
      const std::size_t which = random() % commands.size();
      commands[which](engine, clipboard);
      const std::vector<std::string> problems = tree.document().validate();
      // The message is evaluated only on failure, so front() is not called on an empty list.
      ASSERT_TRUE(problems.empty()) << "command " << which << " at step " << step << ": " << problems.front();
    }
    const std::string final = documentSnapshot(tree.document());
    // Getting back to the start needs every step to be still in the history, so the run must stay
    // within the number of steps it keeps. This limits how far the 120 can be raised.
    while (engine.history().canUndo())
      engine.undo();
    EXPECT_EQ(documentSnapshot(tree.document()), initial);
    while (engine.history().canRedo())
      engine.redo();
    EXPECT_EQ(documentSnapshot(tree.document()), final);
  }
}

}  // namespace
}  // namespace vardle::editor
