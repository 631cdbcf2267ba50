/*
 * Checks text search, replace-all and the questions asked of a selection, on documents written in
 * a compact tree notation. TreeEngine builds the document with its caret or selection from such a
 * string and numbers the blocks b1, b2 and so on; write() turns the result back into notation for
 * comparison. Offsets count UTF-16 units across the runs of one block.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_tree_notation.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/block_commands.h"
#include "vardle_editor_core/queries.h"

namespace vardle::editor {
namespace {

using testing::TreeEngine;

// The matches as "<block>:<start>-<end>".
std::vector<std::string> matches(const EditorDocument& document, const char* query) {
  std::vector<std::string> out;
  for (const DocSelection& match : find(document, utf16::fromUtf8(query)))
    out.push_back(match.anchor.blockId + ":" + std::to_string(match.anchor.offset) + "-" +
                  std::to_string(match.extent.offset));
  return out;
}

TEST(Find, MatchesFromTheTable) {
  struct Case {
    const char* tree;
    const char* query;
    std::vector<std::string> found;
  };
  // Matches do not overlap, so aa in aaaa is found at 0 and 2. Text holding İ, whose lower case is
  // longer, is matched with exact case. An e that carries a combining accent does not match a
  // plain e, and a reference matches by its whole label or not at all. A match may cross runs with
  // different marks.
  const std::vector<Case> cases = {
      {"p ab AB aB", "Ab", {"b1:0-2", "b1:3-5", "b1:6-8"}},
      {"p aaaa", "aa", {"b1:0-2", "b1:2-4"}},
      {"p ÄRGER ärger", "äRger", {"b1:0-5", "b1:6-11"}},
      {"p İx ix IX", "ix", {"b1:3-5"}},
      {"p İx ix IX", "IX", {"b1:6-8"}},
      {"p ix IX", "IX", {"b1:0-2", "b1:3-5"}},
      {"p e\xcc\x81 e", "e", {"b1:3-4"}},
      {"p a|@eve|e", "e", {"b1:4-5"}},
      {"p a|@eve|e", "eve", {"b1:1-4"}},
      {"x abc ; code abc ; task abc ; table ; >row ; >>cell ; >>>p abc", "b", {"b2:1-2", "b3:1-2", "b7:1-2"}},
      {"p *b|o|/ld", "bold", {"b1:0-4"}},
      {"p abc", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tree) + " / " + c.query);
    TreeEngine tree(c.tree);
    EXPECT_EQ(matches(tree.document(), c.query), c.found);
  }
}

TEST(ReplaceAll, OneUndoStepKeepingTheMarksOfEachMatchsLastCharacter) {
  TreeEngine tree("p ab^| |*ab ; p *a|b ab");
  tree.engine().history().breakGroup();
  EXPECT_EQ(replaceAll(tree.engine(), u"AB", u"xyz"), 4);
  // The caret keeps offset 2 although the text before it grows. In b2 the bold a and the plain b
  // become a plain xyz, because b comes last in the match.
  EXPECT_EQ(tree.write(), "p xy^z |*xyz ; p xyz xyz");
  EXPECT_EQ(tree.engine().history().undoSteps().size(), 1u);
  tree.engine().undo();
  // Undo also brings back the split between the unmarked runs "ab" and " ", which normalising
  // would have joined.
  EXPECT_EQ(tree.write(), "p ab|^ |*ab ; p *a|b ab");

  EXPECT_EQ(replaceAll(tree.engine(), u"q", u"z"), 0);
  EXPECT_EQ(tree.engine().history().undoSteps().size(), 0u);
  EXPECT_EQ(replaceAll(tree.engine(), u"b", u""), 4);
  EXPECT_EQ(tree.write(), "p a |^*a ; p *a| a");
}

TEST(SelectionQueries, MarksInForce) {
  TreeEngine tree("p [*/ab|*cd] ; p x");
  // Italic covers just ab, so bold is the one mark shared by the whole selection.
  EXPECT_EQ(Json(selectionMarks(tree.engine())), testing::parseJson("{'bold':true}"));
  tree.engine().select(DocSelection::collapsed({"b2", 1}));
  EXPECT_EQ(Json(selectionMarks(tree.engine())), Json::object());
  toggleMark(tree.engine(), "italic");
  EXPECT_EQ(Json(selectionMarks(tree.engine())), testing::parseJson("{'italic':true}"));

  TreeEngine colours("p [ab|cd]");
  colours.engine().select(DocSelection{{"b1", 0}, {"b1", 2}});
  toggleMark(colours.engine(), "highlight", Json("yellow"));
  colours.engine().select(DocSelection{{"b1", 2}, {"b1", 4}});
  toggleMark(colours.engine(), "highlight", Json("green"));
  colours.engine().select(DocSelection{{"b1", 0}, {"b1", 4}});
  // Both halves are highlighted but in different colours, so there is no single value to report.
  EXPECT_EQ(Json(selectionMarks(colours.engine())), Json::object());
}

TEST(SelectionQueries, SelectedTextBlocks) {
  TreeEngine tree("p a[b ; img ; x ; h1 ]c");
  std::vector<std::string> ids;
  for (const Block* block : selectedTextBlocks(tree.engine()))
    ids.push_back(block->id());
  // The selection ends at offset 0 of b4, before its c, and b4 still counts; the img and x blocks
  // in between do not.
  EXPECT_EQ(ids, (std::vector<std::string>{"b1", "b4"}));
}

}  // namespace
}  // namespace vardle::editor
