/*
 * Checks the block commands by running them on small trees written in the one-line block notation
 * and comparing the tree that is written back. Table cases go through expectCases, which also ties
 * the returned transaction to whether the tree changed. The other tests drive a TreeEngine
 * directly, for what the notation does not print, such as ids, highlight marks and the code
 * language, or for several commands in a row on one engine.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "block_tree_notation.h"
#include "vardle_domain/errors.h"
#include "vardle_editor_core/block_commands.h"
#include "vardle_editor_core/fragment.h"
#include "vardle_editor_core/text_editing.h"

namespace vardle::editor {
namespace {

using testing::TreeEngine;

// One table row: the tree and selection before, the command to run, and the notation expected
// afterwards. The expected text has no ids, since write leaves them out.
struct Case {
  const char* before;
  std::function<TransactionPtr(EditorEngine&)> command;
  const char* after;
};

void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    TreeEngine tree(c.before);
    const TransactionPtr transaction = c.command(tree.engine());
    EXPECT_EQ(tree.write(), c.after);
    // A command must return null exactly when it changes nothing. The starting tree is parsed and
    // written again for this comparison, because its raw text may hold "#id" parts that write
    // drops.
    EXPECT_EQ(transaction == nullptr, TreeEngine(c.before).write() == c.after);
  }
}

TEST(BlockCommands, BlockTypes) {
  const auto heading2 = [](EditorEngine& e) { return setBlockType(e, "heading", 2); };
  // Blocks that cannot take the type are passed over without stopping the rest: the image stays
  // between two changed headings, and the protected x block keeps its type while its neighbour
  // becomes a quote.
  expectCases({
      {"h2 [a ; h1 b ; img ; p c]", heading2, "h2 [a ; h2 b ; img ; h2 c]"},
      {"h2 ^a", heading2, "h2 ^a"},
      {"task [a ; p b]", [](EditorEngine& e) { return setBlockType(e, "paragraph"); }, "p [a ; p b]"},
      {"x [a ; p b]", [](EditorEngine& e) { return setBlockType(e, "quote"); }, "x [a ; quote b]"},
  });
  // Leaving the task type drops the task fields, so turning the block back into a task starts
  // afresh: it is written as "task", not "done".
  TreeEngine tree("done ^a");
  setBlockType(tree.engine(), "paragraph");
  EXPECT_FALSE(tree.document().block("b1").attrs().contains("task"));
  setBlockType(tree.engine(), "task");
  EXPECT_EQ(tree.write(), "task ^a");
  // The inner catch checks the message and then rethrows, so that EXPECT_THROW can still check the
  // type.
  EXPECT_THROW(
      {
        try {
          setBlockType(tree.engine(), "divider");
        } catch (const ArgumentError& error) {
          EXPECT_STREQ(error.what(), "Not a text block type");
          throw;
        }
      },
      ArgumentError);
}

TEST(BlockCommands, CodeLanguage) {
  TreeEngine tree("code ^a ; p b");
  EXPECT_NE(setCodeLanguage(tree.engine(), "b1", "cpp"), nullptr);
  EXPECT_EQ(tree.document().block("b1").attrs().get("language"), Json("cpp"));
  // Null means nothing changed: first the language is already cpp, then b2 is a paragraph rather
  // than a code block.
  EXPECT_EQ(setCodeLanguage(tree.engine(), "b1", "cpp"), nullptr);
  EXPECT_EQ(setCodeLanguage(tree.engine(), "b2", "cpp"), nullptr);
  // nullopt removes the attribute instead of storing an empty value.
  EXPECT_NE(setCodeLanguage(tree.engine(), "b1", std::nullopt), nullptr);
  EXPECT_FALSE(tree.document().block("b1").attrs().contains("language"));
}

TEST(BlockCommands, IndentAndOutdent) {
  // Indenting makes a block the last child of the sibling before it, so nothing happens without
  // such a sibling, or when that sibling is a code, image or protected block. Outdenting puts a
  // block after its former parent's whole subtree: with b and c both under a, c stays under a and
  // b is written after it. A block's own children travel with it, and a paragraph stays inside its
  // table cell.
  expectCases({
      {"li a ; li ^b ; li c", indent, "li a ; >li ^b ; li c"},
      {"li ^a ; li b", indent, "li ^a ; li b"},
      {"li a ; li [b ; li c]", indent, "li a ; >li [b ; >li c]"},
      {"li a ; >li x ; li ^b", indent, "li a ; >li x ; >li ^b"},
      {"code a ; p ^b", indent, "code a ; p ^b"},
      {"img ; p ^b", indent, "img ; p ^b"},
      {"x ; p ^b", indent, "x ; p ^b"},
      {"p a ; >li [b ; >li c]", outdent, "p a ; li [b ; li c]"},
      {"p a ; >li ^b ; >li c", outdent, "p a ; >li c ; li ^b"},
      {"p a ; >li ^b ; >>li c", outdent, "p a ; li ^b ; >li c"},
      {"p ^a", outdent, "p ^a"},
      {"table ; >row ; >>cell ; >>>p ^x", outdent, "table ; >row ; >>cell ; >>>p ^x"},
  });
}

TEST(BlockCommands, Moves) {
  const auto up = [](EditorEngine& e) { return moveBlocks(e, -1); };
  // Only one block follows the range in the first downward case, so 5 is more than the room there
  // is; the range simply ends up last.
  const auto down = [](EditorEngine& e) { return moveBlocks(e, 5); };
  // Selected blocks move together and keep their selection, and a moved block takes its children
  // along. At the first or last place the tree stays as it is.
  expectCases({
      {"p a ; p ^b", up, "p ^b ; p a"},
      {"p ^a ; p b", up, "p ^a ; p b"},
      {"p [a ; p b] ; p c", down, "p c ; p [a ; p b]"},
      {"p a ; p [b ; p c]", down, "p a ; p [b ; p c]"},
      {"p a ; p ^b ; >p c", up, "p ^b ; >p c ; p a"},
  });
  const auto drag = [](const char* block, const char* target, bool after) {
    // Captures by value, because the returned command runs after drag has returned and its
    // parameters are gone.
    return [=](EditorEngine& e) { return moveBlockTo(e, block, target, after); };
  };
  // Dropping a block beside its own child, or where it already stands, changes nothing. In the
  // last case the dragged paragraph sits in a table cell, and the whole table moves in front of a.
  expectCases({
      {"p#a a ; >p#c c ; p#b b", drag("a", "c", true), "p a ; >p c ; p b"},
      {"p#a a ; p#b b", drag("a", "b", false), "p a ; p b"},
      {"p#a a ; p#b b", drag("a", "b", true), "p b ; p a"},
      {"p#a a ; p#b b ; p#c c", drag("c", "a", false), "p c ; p a ; p b"},
      {"p#a a ; table ; >row ; >>cell ; >>>p#x x", drag("x", "a", false),
       "table ; >row ; >>cell ; >>>p x ; p a"},
  });
}

TEST(BlockCommands, ToggleMarkOverARange) {
  // The range is partly bold, so the first toggle makes all of it bold and the two runs become
  // one; only the second toggle removes the mark.
  TreeEngine tree("p [ab|*cd] ; p e");
  ASSERT_NE(toggleMark(tree.engine(), "bold"), nullptr);
  EXPECT_EQ(tree.write(), "p [*abcd] ; p e");
  ASSERT_NE(toggleMark(tree.engine(), "bold"), nullptr);
  EXPECT_EQ(tree.write(), "p [abcd] ; p e");

  TreeEngine across("p a[b ; p c]d");
  toggleMark(across.engine(), "bold");
  // Both blocks are split where the range cuts them. The extent lies on a run boundary, and the
  // writer prints such a marker at the start of the later run, hence "|]d".
  EXPECT_EQ(across.write(), "p a|[*b ; p *c|]d");
  toggleMark(across.engine(), "highlight", Json("yellow"));
  // The notation does not show highlights, so the mark is read from the run itself; index 1 is the
  // "b" split off above.
  EXPECT_EQ(across.document().block("b1").runs()[1]->marks().get("highlight"), Json("yellow"));
  // Each toggle is an undo step of its own, although both cover the same range.
  EXPECT_EQ(across.engine().history().undoSteps().size(), 2u);
}

TEST(BlockCommands, ToggleMarkAtACaretOnlyChangesTheNextTypedText) {
  TreeEngine tree("p ab^ ; p c");
  // With no text selected the document stays as it is and there is no transaction; the engine
  // keeps the mark for the next insertion.
  EXPECT_EQ(toggleMark(tree.engine(), "bold"), nullptr);
  EXPECT_EQ(tree.write(), "p ab^ ; p c");
  insertText(tree.engine(), u"x");
  EXPECT_EQ(tree.write(), "p ab|*x^ ; p c");
  // The caret now follows bold text, so this toggle switches bold off for the next insertion and y
  // comes out plain.
  toggleMark(tree.engine(), "bold");
  insertText(tree.engine(), u"y");
  EXPECT_EQ(tree.write(), "p ab|*x|y^ ; p c");
  toggleMark(tree.engine(), "bold");
  // Moving the selection discards the waiting mark, so z is typed without bold.
  tree.engine().select(DocSelection::collapsed({"b2", 1}));
  insertText(tree.engine(), u"z");
  EXPECT_EQ(tree.write(), "p ab|*x|y ; p cz^");
}

Fragment fragmentOf(std::vector<FragmentBlock> blocks) { return Fragment(std::move(blocks)); }

// Takes the text in run notation. The source is the id the block had where it was copied, which
// references in the same fragment may point to.
FragmentBlock fragmentBlock(const char* type, const char* text, std::int64_t depth = 0,
                            std::optional<std::string> source = std::nullopt, JsonObject attrs = {}) {
  return FragmentBlock(type, std::move(attrs), freezeRuns(testing::runs(text)), depth, std::move(source));
}

FragmentBlock imageBlock() { return FragmentBlock("image", testing::attrsFor("img"), RunList()); }

TEST(BlockCommands, Paste) {
  const auto paste = [](Fragment fragment) {
    return [fragment](EditorEngine& e) { return insertFragment(e, fragment); };
  };
  // The first pasted text block joins the text before the caret and the last takes the text after
  // it, along with the target's children, as c under y shows. An empty paragraph takes over the
  // pasted type. After a trailing image the remaining text gets a paragraph of its own. Inside a
  // table cell the image is left out and the text still goes in, while an image pasted alone into
  // "p a^b" changes nothing. Text pasted on an image goes into a new paragraph below it.
  expectCases({
      {"p a^b", paste(Fragment::plain(u"xy")), "p axy^b"},
      {"p a^b ; >p c", paste(Fragment::plain(u"x\ny")), "p ax ; p y^b ; >p c"},
      {"p a[b ; p c]d", paste(Fragment::plain(u"x")), "p ax^d"},
      {"p ^", paste(fragmentOf({fragmentBlock("heading", "t", 0, std::nullopt, testing::attrsFor("h2"))})),
       "h2 t^"},
      {"table ; >row ; >>cell ; >>>p a^b", paste(fragmentOf({imageBlock(), fragmentBlock("paragraph", "t")})),
       "table ; >row ; >>cell ; >>>p at^b"},
      {"p a^b", paste(fragmentOf({fragmentBlock("paragraph", "t"), imageBlock()})), "p at ; img ; p ^b"},
      {"p a^b", paste(fragmentOf({imageBlock()})), "p a^b"},
      {"p a^b", paste(fragmentOf({imageBlock(), fragmentBlock("paragraph", "t")})), "p a ; img ; p t^b"},
      {"img ^", paste(Fragment::plain(u"x")), "img ; p x^"},
  });
}

TEST(BlockCommands, CopyThenPasteRebuildsTheNesting) {
  // The range ends after d, so e is not copied.
  TreeEngine source("p [a ; >li b ; >>li c ; p d]e");
  const Fragment fragment = copyFragment(source.document(), *source.engine().selection());
  TreeEngine target("p ^");
  insertFragment(target.engine(), fragment);
  EXPECT_EQ(target.write(), "p a ; >li b ; >>li c ; p d^");
  // One undo takes back the whole paste, nested blocks included.
  target.engine().undo();
  EXPECT_EQ(target.write(), "p ^");
}

TEST(BlockCommands, PasteRekeysReferences) {
  const auto reference = [](const char* id, const char* target) {
    return Run::fromJson(Json::object({{"kind", Json("reference")},
                                       {"id", Json(id)},
                                       {"targetId", Json(target)},
                                       {"fallbackLabel", Json("L")},
                                       {"marks", Json::object()}}));
  };
  // The embed points at s1, a block of the same fragment, so its target has to be rewritten like
  // that of r1.
  JsonObject embedAttrs = testing::attrsFor("embed");
  embedAttrs.set("targetId", Json("s1"));
  const Fragment fragment({
      FragmentBlock("paragraph", {}, freezeRuns({textRun(u"a")}), 0, "s1"),
      FragmentBlock("paragraph", {}, freezeRuns({reference("r1", "s1"), reference("r2", "elsewhere")}), 0,
                    "s2"),
      FragmentBlock("reference_embed", embedAttrs, RunList(), 0, "s3"),
  });
  TreeEngine tree("p x ; p ^");
  insertFragment(tree.engine(), fragment);
  // The first block merged into b2; the second is n1, the embed n2, the
  // references take n3 and n4, the paragraph after the embed n5.
  EXPECT_EQ(tree.write(), "p x ; p a ; p @L|@L ; embed ; p ^");
  const Runs& pasted = tree.document().block("n1").runs().runs();
  const auto& first = static_cast<const ReferenceRun&>(*pasted[0]).json();
  const auto& second = static_cast<const ReferenceRun&>(*pasted[1]).json();
  // s1 was merged into b2, so references to it must follow it there.
  EXPECT_EQ(first["targetId"], Json("b2"));
  // This target is not part of the fragment, so it is kept as it was.
  EXPECT_EQ(second["targetId"], Json("elsewhere"));
  // The pasted references need fresh ids, different from the copied ones and from each other.
  EXPECT_NE(first["id"], Json("r1"));
  EXPECT_NE(first["id"], second["id"]);
  EXPECT_EQ(tree.document().block("n2").attrs().get("targetId"), Json("b2"));
}

// A chain of `depth + 1` nested paragraphs whose deepest holds the caret
// after a sibling at the same depth.
std::string chain(std::size_t depth) {
  std::string notation;
  // For depth 1 the result is "p a ; >p a ; >p ^b".
  for (std::size_t i = 0; i <= depth; ++i)
    notation += std::string(i, '>') + "p a ; ";
  return notation + std::string(depth, '>') + "p ^b";
}

TEST(BlockCommands, NestingBeyondTheStoredLimitIsRefused) {
  // Depth counts from 0 at the root: indenting takes b from 127 to 128, the deepest level allowed,
  // while in the next tree it would reach 129.
  TreeEngine shallow(chain(127));
  EXPECT_NE(indent(shallow.engine()), nullptr);
  TreeEngine deep(chain(128));
  const std::string before = deep.write();
  EXPECT_THROW(
      {
        try {
          indent(deep.engine());
        } catch (const StateError& error) {
          EXPECT_STREQ(error.what(), "Blocks cannot be nested more than 128 levels deep");
          throw;
        }
      },
      StateError);
  EXPECT_EQ(deep.write(), before);

  std::vector<FragmentBlock> blocks;
  // Makes 130 blocks at depths 0 to 129, one level too many; removing the last leaves 128 as the
  // deepest.
  for (std::int64_t depth = 0; depth <= 129; ++depth)
    blocks.push_back(fragmentBlock("paragraph", "x", depth));
  TreeEngine target("p ^");
  EXPECT_THROW(insertFragment(target.engine(), Fragment(blocks)), StateError);
  // The refused paste must leave the tree untouched, and the same engine takes the shorter
  // fragment right after.
  EXPECT_EQ(target.write(), "p ^");
  blocks.pop_back();
  EXPECT_NE(insertFragment(target.engine(), Fragment(blocks)), nullptr);

  // A subtree dropped beside the deepest block, and a block hoisted under it
  // by a range deletion, would pass the limit too.
  TreeEngine dragged(chain(128) + " ; p#r r ; >p c");
  // chain(128) names its blocks b1 to b130, and b130 lies at depth 128. There r itself would fit,
  // but its child c would land at 129.
  EXPECT_THROW(moveBlockTo(dragged.engine(), "r", "b130", true), StateError);
  std::string ranged = chain(128);
  // Turns the caret into the anchor of a range that ends after y. Deleting it would merge y into b
  // at depth 128 and bring y's child z to 129.
  ranged.replace(ranged.rfind("^b"), 2, "[b");
  TreeEngine hoisted(ranged + " ; p y] ; >p z");
  const std::string unchanged = hoisted.write();
  EXPECT_THROW(deleteBackward(hoisted.engine()), StateError);
  EXPECT_EQ(hoisted.write(), unchanged);
}

}  // namespace
}  // namespace vardle::editor
