/*
 * Checks how a selection is cut into a fragment of blocks, and how a fragment gives its plain text
 * and decides whether it is empty. The fixture holds one document with nested, protected and table
 * blocks, and its copy helper feeds a selection through copyFragment. Expected runs are written in
 * the shared notation, where | parts the runs, * marks bold and @ a reference. The last test
 * builds its fragments without a document.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor_fixtures.h"
#include "vardle_editor_core/errors.h"
#include "vardle_editor_core/fragment.h"

namespace vardle::editor {
namespace {

using testing::notation;
using testing::parseJson;

class Fragments : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so asset must stay above document,
  // whose JSON text splices it in.
  std::string asset = "{'hash':'" + std::string(64, 'a') + "','length':3,'name':'n'}";
  EditorDocument document = EditorDocument::fromStateData(parseJson(R"({
    'rootBlockIds':['p','list','img','prot','div','t','last'],
    'blocksById':{
      'p':{'id':'p','type':'paragraph','attrs':{'align':'left'},'runs':[{'kind':'text','text':'hello','marks':{}},{'kind':'text','text':' world','marks':{'bold':true}}]},
      'list':{'id':'list','type':'bullet_item','runs':[{'kind':'text','text':'one','marks':{}}],'children':['nested']},
      'nested':{'id':'nested','type':'bullet_item','runs':[{'kind':'text','text':'ab','marks':{}},{'kind':'reference','fallbackLabel':'Ann','marks':{}},{'kind':'text','text':'c','marks':{}}]},
      'img':{'id':'img','type':'image','attrs':{'asset':)" + asset + R"(,'alt':''}},
      'prot':{'id':'prot','type':'paragraph','runs':[{'kind':'sticker'}]},
      'div':{'id':'div','type':'divider'},
      't':{'id':'t','type':'table','children':['r']},
      'r':{'id':'r','type':'table_row','children':['c']},
      'c':{'id':'c','type':'table_cell','children':['cp']},
      'cp':{'id':'cp','type':'paragraph','runs':[{'kind':'text','text':'cell','marks':{}}]},
      'last':{'id':'last','type':'code','attrs':{'language':'cpp'},'runs':[{'kind':'text','text':'int x;','marks':{}}]}}})"));

  Fragment copy(DocPosition anchor, DocPosition extent) {
    return copyFragment(document, DocSelection{anchor, extent});
  }
};

TEST_F(Fragments, InsideOneBlock) {
  const Fragment inside = copy({"p", 2}, {"p", 8});
  ASSERT_EQ(inside.blocks().size(), 1u);
  const FragmentBlock& block = inside.blocks().front();
  // Offsets count through both runs: 2..5 gives llo and 5..8 gives the bold part, a space and wo.
  EXPECT_EQ(notation(block.runs()), "llo|* wo");
  EXPECT_EQ(Json(block.attrs()), parseJson("{'align':'left'}"));
  EXPECT_EQ(block.depth(), 0);
  EXPECT_EQ(block.sourceId(), std::optional<std::string>("p"));

  // A collapsed selection still copies its block, without runs, whereas the divider and the
  // protected paragraph below yield no block.
  const Fragment caret = copy({"p", 3}, {"p", 3});
  ASSERT_EQ(caret.blocks().size(), 1u);
  EXPECT_TRUE(caret.blocks().front().runs().empty());
  EXPECT_TRUE(caret.isEmpty());

  const Fragment code = copy({"last", 0}, {"last", 3});
  EXPECT_EQ(Json(code.blocks().front().attrs()), parseJson("{'language':'cpp'}"));
  EXPECT_TRUE(copy({"div", 0}, {"div", 0}).blocks().empty());
  EXPECT_TRUE(copy({"prot", 0}, {"prot", 0}).blocks().empty());
}

TEST_F(Fragments, ReferenceLabelsAreNeverCut) {
  // Backwards selection inside the label.
  const Fragment fragment = copy({"nested", 4}, {"nested", 3});
  // The label takes up offsets 2..5 of nested, after ab, so the range 3..4 lies wholly within it
  // and grows to the full reference.
  EXPECT_EQ(notation(fragment.blocks().front().runs()), "@Ann");
}

TEST_F(Fragments, AcrossBlocksWithDepthsAndSkippedContent) {
  const Fragment fragment = copy({"last", 2}, {"nested", 1});
  std::vector<std::string> types;
  std::vector<std::int64_t> depths;
  for (const FragmentBlock& block : fragment.blocks()) {
    types.push_back(block.type());
    depths.push_back(block.depth());
  }
  // The image, protected paragraph, table, row and cell leave no block of their own, yet the
  // cell's paragraph keeps depth 3 from t, r and c above it.
  EXPECT_EQ(types, (std::vector<std::string>{"bullet_item", "divider", "paragraph", "code"}));
  EXPECT_EQ(depths, (std::vector<std::int64_t>{1, 0, 3, 0}));
  EXPECT_EQ(notation(fragment.blocks().front().runs()), "b|@Ann|c");
  EXPECT_EQ(notation(fragment.blocks().back().runs()), "in");
  // The divider adds an empty line, hence two line breaks in a row.
  EXPECT_EQ(fragment.plainText(), u"bAnnc\n\ncell\nin");
  EXPECT_FALSE(fragment.isEmpty());

  const Fragment fromList = copy({"list", 1}, {"p", 0});
  ASSERT_EQ(fromList.blocks().size(), 2u);
  EXPECT_EQ(notation(fromList.blocks()[0].runs()), "hello|* world");
  EXPECT_EQ(notation(fromList.blocks()[1].runs()), "o");
}

TEST_F(Fragments, UnknownBlocksFail) {
  EXPECT_THROW(copy({"gone", 0}, {"p", 1}), DocumentInvariantError);
  // Both ends in the same unknown block must fail too, although no reading order is needed to
  // compare them.
  EXPECT_THROW(copy({"gone", 0}, {"gone", 1}), DocumentInvariantError);
}

TEST(FragmentValues, PlainTextAndEmptiness) {
  const Fragment three = Fragment::plain(u"a\r\nb\n");
  // CR LF counts as one break, and the final newline opens a third, empty paragraph, which is why
  // plainText ends in a newline.
  ASSERT_EQ(three.blocks().size(), 3u);
  EXPECT_EQ(three.plainText(), u"a\nb\n");
  EXPECT_TRUE(three.blocks()[2].runs().empty());
  EXPECT_EQ(three.blocks()[0].type(), "paragraph");
  EXPECT_EQ(three.blocks()[0].sourceId(), std::nullopt);

  const Fragment empty = Fragment::plain(u"");
  EXPECT_EQ(empty.blocks().size(), 1u);
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_TRUE(Fragment().isEmpty());
  // Emptiness goes beyond missing runs: a divider without any counts as content, while an image
  // without attributes and a reference with an empty label do not.
  EXPECT_FALSE(Fragment({FragmentBlock("divider", {}, {})}).isEmpty());
  EXPECT_TRUE(Fragment({FragmentBlock("image", {}, {})}).isEmpty());
  EXPECT_TRUE(Fragment({FragmentBlock("paragraph", {}, freezeRuns({testing::referenceRun("")}))}).isEmpty());
  EXPECT_FALSE(
      Fragment({FragmentBlock("paragraph", {}, freezeRuns({testing::referenceRun("A")}))}).isEmpty());
  EXPECT_EQ(Fragment::plain(u"a\n\nc").plainText(), u"a\n\nc");
}

}  // namespace
}  // namespace vardle::editor
