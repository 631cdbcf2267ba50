/*
 * Covers what typing, Enter, Backspace and Delete do to the block tree and the caret. Most
 * behaviour is listed as a table of notation before and after a command; runCommand turns the
 * command's name into a call on the engine. Separate tests look at what the notation does not
 * show: undo grouping, attributes of new blocks, and fresh task fields. The last ones cover
 * stepping out of a table or code block at the edge of the document, and an engine set to
 * read-only.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "block_tree_notation.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/text_editing.h"

namespace vardle::editor {
namespace {

using testing::TreeEngine;

struct EditingCase {
  const char* before;
  const char* command;  // "enter", "bs", "del", or "type:<text>"
  const char* after;
};

// FAIL returns from the function it stands in, which therefore has to be void. It ends just this
// call; the caller goes on to compare the tree.
void runCommand(EditorEngine& engine, std::string_view command) {
  if (command == "enter") {
    splitBlock(engine);
  } else if (command == "bs") {
    deleteBackward(engine);
  } else if (command == "del") {
    deleteForward(engine);
  } else if (command.starts_with("type:")) {
    // Skips the five characters of "type:" and converts the rest, since the engine takes UTF-16
    // text.
    insertText(engine, utf16::fromUtf8(command.substr(5)));
  } else {
    FAIL() << "unknown command " << command;
  }
}

// A caret in the notation is ^ and a range lies between [ and ]. On an image, divider or table the
// caret stands for the block itself, as in "img ^".
TEST(TextEditing, KeyboardCommandsFromTheTable) {
  // Some rules behind the rows: a line break typed into a paragraph splits it, with \r\n counting
  // as one break, while code keeps the characters. Enter in an empty list item first moves it out
  // a level and at the root turns it into a paragraph. Backspace at the start of a heading makes
  // it a paragraph before it ever joins the block above. Next to an image or table, the first key
  // press puts the caret on that block instead of deleting it. Neither Backspace nor Delete joins
  // text across a cell border.
  const std::vector<EditingCase> cases = {
      // Typing
      {"p ab^", "type:c", "p abc^"},
      {"p *ab^", "type:c", "p *abc^"},
      {"p a[bc]d", "type:x", "p ax^d"},
      {"img ^", "type:x", "img ; p x^"},
      {"p ab^cd", "type:1\r\n2", "p ab1 ; p 2^cd"},
      {"code ab^cd", "type:1\r\n2", "code ab1\r\n2^cd"},
      {"p a|@Ann^", "type:b", "p a|@Ann|b^"},
      {"p a[b ; p c]d", "type:x\ny", "p ax ; p y^d"},
      // Enter
      {"p ab^cd", "enter", "p ab ; p ^cd"},
      {"p ab^", "enter", "p ab ; p ^"},
      {"li ab^", "enter", "li ab ; li ^"},
      {"li ^", "enter", "p ^"},
      {"p a ; >li ^", "enter", "p a ; li ^"},
      {"h1 ^ab", "enter", "p ; h1 ^ab"},
      {"p a^b ; >p c", "enter", "p a ; >p ^b ; >p c"},
      {"done a^", "enter", "done a ; task ^"},
      {"todo a^", "enter", "todo a ; p ^"},
      {"code ab^", "enter", "code ab\n^"},
      {"code ab\n^", "enter", "code ab ; p ^"},
      {"p a[b ; p c]d", "enter", "p a ; p ^d"},
      {"img ^", "enter", "img ; p ^"},
      {"table ; >row ; >>cell ; >>>p x^", "enter", "table ; >row ; >>cell ; >>>p x ; >>>p ^"},
      // Backspace
      {"p ab^", "bs", "p a^"},
      {"p a|@Ann^", "bs", "p a^"},
      {"h1 ^ab", "bs", "p ^ab"},
      {"p x ; p ^ab ; >p c", "bs", "p x^ab ; p c"},
      {"p a ; >p ^b", "bs", "p a ; p ^b"},
      {"p a ; div ; p ^b", "bs", "p a ; p ^b"},
      {"p a ; div ; >p c ; p ^b", "bs", "p a ; div ; >p c^b"},
      {"p a ; img ; p ^b", "bs", "p a ; img ^ ; p b"},
      {"x ; p ^b", "bs", "x ^ ; p b"},
      {"table ; >row ; >>cell ; >>>p x ; p ^b", "bs", "table ^ ; >row ; >>cell ; >>>p x ; p b"},
      {"table ; >row ; >>cell ; >>>p ^x", "bs", "table ; >row ; >>cell ; >>>p ^x"},
      {"table ; >row ; >>cell ; >>>p x ; >>cell ; >>>p ^y", "bs",
       "table ; >row ; >>cell ; >>>p x ; >>cell ; >>>p ^y"},
      {"p ^a", "bs", "p ^a"},
      {"p a[b ; p c ; p d]e ; >p f", "bs", "p a^e ; >p f"},
      {"p a[b ; x ; p c]d", "bs", "p a^d ; x"},
      {"p a[b ; table ; >row ; >>cell ; >>>p x]y", "bs", "p a^ ; table ; >row ; >>cell ; >>>p y"},
      {"p a ; div ^ ; >p c", "bs", "p a^ ; p c"},
      {"div ^ ; >p c", "bs", "p ^c"},
      {"div ^", "bs", "p ^"},
      {"p a ; x ^ ; p b", "bs", "p a^ ; p b"},
      {"table ; >row ; >>cell ; >>>img ^", "bs", "table ; >row ; >>cell ; >>>p ^"},
      {"p a ; table ^ ; >row ; >>cell ; >>>p x ; p b", "bs", "p a^ ; p b"},
      // All the text selected (select all): tables go with the rest; from a
      // leading table one empty paragraph stays; protected content and
      // blocks outside the text stay.
      {"h1 [a ; li b ; task c ; table ; >row ; >>cell ; >>>p x ; >>cell ; >>>p y ; code d ; quote e]", "bs",
       "h1 ^"},
      {"p [a ; table ; >row ; >>cell ; >>>p x]", "bs", "p ^"},
      {"table ; >row ; >>cell ; >>>p [x ; >>cell ; >>>p y ; p b]", "bs", "p ^"},
      {"img ; p [a ; table ; >row ; >>cell ; >>>p x ; p b] ; div", "bs", "img ; p ^ ; div"},
      {"table ; >row ; >>cell ; >>>p [x ; x ; p b]", "bs", "p ^ ; x"},
      {"p [a ; table ; >row ; >>cell ; >>>p x]", "type:z", "p z^"},
      {"p [a ; table ; >row ; >>cell ; >>>p x]", "del", "p ^"},
      // Not all of it: the table only loses its text.
      {"p [a ; table ; >row ; >>cell ; >>>p x] ; p b", "bs", "p ^ ; table ; >row ; >>cell ; >>>p ; p b"},
      {"p a[b ; table ; >row ; >>cell ; >>>p x]", "bs", "p a^ ; table ; >row ; >>cell ; >>>p"},
      // Delete
      {"p a^b", "del", "p a^"},
      {"p a^|@Ann|b", "del", "p a^b"},
      {"p a^ ; p b ; >p c", "del", "p a^b ; p c"},
      {"p a^ ; >p b", "del", "p a^b"},
      {"h1 a^ ; p b", "del", "h1 a^b"},
      {"p a^ ; div ; p b", "del", "p a^ ; p b"},
      {"p a^ ; img ; p b", "del", "p a ; img ^ ; p b"},
      {"p a^ ; table ; >row ; >>cell ; >>>p x", "del", "p a ; table ^ ; >row ; >>cell ; >>>p x"},
      {"table ; >row ; >>cell ; >>>p x^ ; >>cell ; >>>p y", "del",
       "table ; >row ; >>cell ; >>>p x^ ; >>cell ; >>>p y"},
      {"table ; >row ; >>cell ; >>>p x^ ; >>>p y", "del", "table ; >row ; >>cell ; >>>p x^y"},
      {"p a ; img ^ ; p b", "del", "p a ; p ^b"},
      {"p a^", "del", "p a^"},
      {"p a[b ; p c]d", "del", "p a^d"},
  };
  for (const EditingCase& c : cases) {
    // The same starting tree appears with several commands, so the trace names both.
    SCOPED_TRACE(std::string(c.before) + "  [" + c.command + "]");
    TreeEngine tree(c.before);
    runCommand(tree.engine(), c.command);
    EXPECT_EQ(tree.write(), c.after);
    // Every command's edit undoes to the exact starting tree.
    while (tree.engine().history().canUndo())
      tree.engine().undo();
    // Both trees are written without a selection, so the comparison covers blocks and text and
    // leaves the caret out. The expected side comes from a new engine loaded with the same
    // notation.
    EXPECT_EQ(testing::writeTree(tree.document(), std::nullopt),
              testing::writeTree(TreeEngine(c.before).document(), std::nullopt));
  }
}

TEST(TextEditing, TypingJoinsOneUndoStepPerBlock) {
  TreeEngine tree("p ab^");
  // Letters typed one after another in a block share the group key "type:b1" and merge into one
  // step. The two deletions have a key of their own, which makes the total 2 and not 5.
  for (const char* letter : {"c", "d", "e"})
    ASSERT_NE(insertText(tree.engine(), utf16::fromUtf8(letter)), nullptr);
  EXPECT_EQ(tree.write(), "p abcde^");
  ASSERT_EQ(tree.engine().history().undoSteps().size(), 1u);
  EXPECT_EQ(tree.engine().history().undoSteps().back().groupKey, "type:b1");
  deleteBackward(tree.engine());
  deleteBackward(tree.engine());
  EXPECT_EQ(tree.engine().history().undoSteps().back().groupKey, "delete:b1");
  EXPECT_EQ(tree.engine().history().undoSteps().size(), 2u);
}

TEST(TextEditing, ANewTaskStartsWithFreshFields) {
  // n1 is the first id the engine gives to a new block. Its task must equal a new one in each
  // field, so neither the done status nor the completion time is carried over.
  TreeEngine tree("done a^");
  splitBlock(tree.engine());
  const Block& created = tree.document().block("n1");
  EXPECT_EQ(Json(created.attrs().get("task")), Json(newTaskFields()));
}

TEST(TextEditing, ContinuingBlocksCarryTheirAttributesButNotTheirTypeKeys) {
  const Json data = testing::parseJson(R"({'rootBlockIds':['a'],'blocksById':{
      'a':{'id':'a','type':'bullet_item','attrs':{'color':'red','level':2},'runs':[],'children':[]}}})");
  EditorEngine engine(EditorDocument::fromStateData(data));
  engine.select(DocSelection::collapsed({"a", 0}));
  // The text is needed first: Enter in an empty list item would leave the list instead of
  // continuing it.
  insertText(engine, u"x");
  splitBlock(engine);
  // No source of ids is passed to this engine, so the new block is found through the caret, which
  // Enter moves into it.
  const Block& created = engine.document().block(engine.selection()->extent.blockId);
  EXPECT_EQ(created.type(), "bullet_item");
  // The colour goes on to the next item; level does not.
  EXPECT_EQ(Json(created.attrs()), testing::parseJson("{'color':'red'}"));
}

TEST(TextEditing, LeavingATableOrCodeBlockAtTheDocumentEdges) {
  struct EdgeCase {
    const char* before;
    bool forward;
    const char* after;
  };
  // A paragraph is added just where the table or code block is the outermost block in the chosen
  // direction. With "p a" before the table, or after the code block, the tree stays as it is, and
  // a plain paragraph is never left this way.
  const std::vector<EdgeCase> cases = {
      {"table ; >row ; >>cell ; >>>p ^x", false, "p ^ ; table ; >row ; >>cell ; >>>p x"},
      {"table ; >row ; >>cell ; >>>p ^x", true, "table ; >row ; >>cell ; >>>p x ; p ^"},
      {"p a ; table ; >row ; >>cell ; >>>p ^x", false, "p a ; table ; >row ; >>cell ; >>>p ^x"},
      {"code ^x ; p a", false, "p ^ ; code x ; p a"},
      {"code ^x ; p a", true, "code ^x ; p a"},
      {"p ^x", false, "p ^x"},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.before);
    TreeEngine tree(c.before);
    leaveAtDocumentEdge(tree.engine(), c.forward);
    EXPECT_EQ(tree.write(), c.after);
  }
}

TEST(TextEditing, ReadOnlyEngineChangesNothing) {
  TreeEngine tree("p ab^");
  // The caret stays set, so the null results below come from the read-only state and not from a
  // missing selection.
  tree.engine().setReadOnly(true);
  EXPECT_EQ(insertText(tree.engine(), u"x"), nullptr);
  EXPECT_EQ(splitBlock(tree.engine()), nullptr);
  EXPECT_EQ(deleteBackward(tree.engine()), nullptr);
  EXPECT_EQ(tree.write(), "p ab^");
}

}  // namespace
}  // namespace vardle::editor
