/*
 * Tests how EditorDocument is built from JSON state data, written back, queried and changed, and
 * how single blocks are classed as protected or as block stops. Most trees come from short
 * "id:type>child,child" specs, which treeData turns into state data for fromStateData; round trips
 * compare canonical JSON text. Problems in the tree's shape surface as FormatError, values of the
 * wrong JSON kind as TypeError, and calls naming blocks that are unknown or out of place as
 * DocumentInvariantError. The tests that alter a tree do so through detach, attach and touch,
 * which leave some bookkeeping to the caller.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor_fixtures.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_text.h"
#include "vardle_editor_core/document.h"
#include "vardle_editor_core/errors.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"

namespace vardle::editor {
namespace {

using testing::parseJson;

std::string canon(const Json& value) { return canonical::canonicalJson(value); }

// A document data object from root ids and "id:type>child,child" block specs.
Json treeData(std::vector<std::string> roots, std::vector<std::string> specs) {
  JsonObject blocks;
  for (const std::string& spec : specs) {
    const std::size_t colon = spec.find(':');
    const std::size_t arrow = spec.find('>');
    const std::string id = spec.substr(0, colon);
    // The type lies between colon and arrow: in "t:table>r1" they are at 1 and 7, so 7 - 1 - 1 = 5
    // characters give "table". Without an arrow the rest of the spec is the type.
    const std::string type =
        spec.substr(colon + 1, arrow == std::string::npos ? std::string::npos : arrow - colon - 1);
    std::vector<std::string> children;
    if (arrow != std::string::npos) {
      std::string rest = spec.substr(arrow + 1);
      std::size_t start = 0;
      // The comparison includes the end, so "c1,c2" gives two ids and stops once start reaches 6.
      // An arrow with nothing after it would give one child with an empty id, so a childless block
      // must be written without the arrow.
      while (start <= rest.size()) {
        std::size_t end = rest.find(',', start);
        if (end == std::string::npos) end = rest.size();
        children.push_back(rest.substr(start, end - start));
        start = end + 1;
      }
    }
    blocks.set(id, testkit::blockWithRuns(id, type, Json::object(), Json::array(), children));
  }
  return Json::object({{"rootBlockIds", testkit::idArray(roots)}, {"blocksById", Json(std::move(blocks))}});
}

// Returns the FormatError's message, or an empty string when the data builds. Other exceptions
// pass through and fail the calling test.
std::string buildFailure(const Json& data) {
  try {
    EditorDocument::fromStateData(data);
  } catch (const FormatError& error) {
    return error.what();
  }
  return "";
}

TEST(DocumentRoundTrip, GeneratedDocumentsComeBackCanonicallyEqual) {
  for (std::uint64_t seed : {1u, 2u, 3u, 4u}) {
    const Json data = testkit::documentData(300, seed);
    // The data serves both as the source and as the base that toStateData writes over, so members
    // the document does not model must come through unchanged.
    const EditorDocument document = EditorDocument::fromStateData(data);
    EXPECT_EQ(canon(document.toStateData(data)), canon(data)) << "seed " << seed;
  }
}

TEST(DocumentRoundTrip, UnknownKeysOpaqueRunsAndOrphansSurvive) {
  const Json data = parseJson(R"({
    'title':'T','custom':{'deep':[1,2,{'x':null}]},
    'rootBlockIds':['a','u'],
    'blocksById':{
      'a':{'id':'a','type':'paragraph','attrs':{'k':1.5},'runs':[
            {'kind':'text','text':'hi','marks':{'bold':true},'lang':'de'},
            {'kind':'reference','id':'r','targetId':'t','fallbackLabel':'Doc','labelMode':'custom','label':'L','marks':{},'vault':'v'},
            {'kind':'external_link','text':'x','url':'https://x.example','marks':{},'title':'X'}],
           'children':['b'],'extensions':{'e':true},'foo':'bar'},
      'b':{'id':'b','type':'paragraph','attrs':{},'runs':[{'kind':'math','tex':'x^2'}],'children':[],'extensions':{}},
      'u':{'id':'u','type':'hologram','attrs':{'z':[1]},'runs':[],'children':[],'extensions':{}},
      'o':{'id':'o','type':'paragraph','attrs':{},'runs':[{'kind':'text','text':'orphan','marks':{}}],'children':[],'extensions':{}}
    }})");
  const EditorDocument document = EditorDocument::fromStateData(data);
  EXPECT_EQ(canon(document.toStateData(data)), canon(data));
  // One run of a kind the editor does not know is enough to protect b, and u is protected for its
  // unknown type. Extra keys on known runs or on the block itself do not protect a.
  EXPECT_TRUE(document.block("b").isProtected());
  EXPECT_TRUE(document.block("u").isProtected());
  EXPECT_FALSE(document.block("a").isProtected());
  // The order is a walk from the roots, parents before children: a, its child b, then the root u.
  // The orphan o can be looked up but has no place in it, hence the index -1 below.
  EXPECT_EQ(document.order(), (std::vector<std::string>{"a", "b", "u"}));
  EXPECT_FALSE(document.isInTree("o"));
  EXPECT_NE(document.maybeBlock("o"), nullptr);
  EXPECT_EQ(document.orderIndexOf("o"), -1);
  // A reference adds its shown label to the text: "hi", then the custom label "L" rather than the
  // fallback "Doc", then the link's "x".
  EXPECT_EQ(document.block("a").text(), u"hiLx");
}

TEST(DocumentRoundTrip, MissingMembersComeBackEmptyAndStaleBlockKeysAreReplaced) {
  const Json data = parseJson(R"({'rootBlockIds':['a'],'blocksById':{'a':{'id':'a','type':'divider'}}})");
  const EditorDocument document = EditorDocument::fromStateData(data);
  // The base names a root zz that the document does not have. Writing must replace both block keys
  // and keep only the title.
  const Json stale = parseJson("{'title':'kept','rootBlockIds':['zz'],'blocksById':{}}");
  EXPECT_EQ(
      canon(document.toStateData(stale)),
      canon(parseJson("{'title':'kept','rootBlockIds':['a'],'blocksById':{'a':{'id':'a','type':'divider',"
                      "'attrs':{},'runs':[],'children':[],'extensions':{}}}}")));
  // Checked by position, because the base's own members must also keep their place in the written
  // object.
  EXPECT_EQ(document.toStateData(stale).asObject().at(0).first, "title");
}

TEST(DocumentRoundTrip, OnlyBlocksWritesTheNamedExistingBlocks) {
  const EditorDocument document =
      EditorDocument::fromStateData(treeData({"a", "b"}, {"a:paragraph", "b:quote"}));
  // The id list limits only blocksById: "gone" is skipped without an error, and both root ids are
  // still written.
  const Json written = document.toStateData(Json::object(), {"b", "gone"});
  EXPECT_EQ(written["blocksById"].size(), 1u);
  EXPECT_NE(written["blocksById"].find("b"), nullptr);
  EXPECT_EQ(written["rootBlockIds"].size(), 2u);
}

TEST(DocumentBuild, EmptyDataIsAnEmptyDocument) {
  const EditorDocument document = EditorDocument::fromStateData(Json::object());
  EXPECT_TRUE(document.rootBlockIds().empty());
  EXPECT_TRUE(document.order().empty());
  EXPECT_EQ(document.blockCount(), 0u);
}

TEST(DocumentBuild, EveryTreeProblemHasItsMessage) {
  struct Case {
    Json data;
    std::string failure;
  };
  // Key k gets a block whose own id is x. Listing k as a root as well makes it part of the tree
  // being built.
  Json wrongKey = treeData({"a"}, {"a:paragraph"});
  wrongKey.mutableObject()
      .findMutable("blocksById")
      ->mutableObject()
      .set("k", Json::object({{"id", Json("x")}, {"type", Json("paragraph")}}));
  wrongKey.mutableObject().set("rootBlockIds", Json::array({Json("a"), Json("k")}));
  // A block met again below itself is a cycle: the walk goes a, b and back to a. A block met again
  // elsewhere, such as c under both a and b, is a duplicate.
  const std::vector<Case> cases = {
      {treeData({"a", "a"}, {"a:paragraph"}), "Block a appears twice"},
      {treeData({"a"}, {"a:paragraph>a"}), "Cycle at a"},
      {treeData({"a"}, {"a:paragraph>b", "b:paragraph>a"}), "Cycle at a"},
      {treeData({"a"}, {"a:paragraph>m"}), "Missing block m"},
      {treeData({"a", "b"}, {"a:paragraph>c", "b:paragraph>c", "c:paragraph"}), "Block c appears twice"},
      {wrongKey, "Block key k holds x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(buildFailure(c.data), "Invalid document tree: " + c.failure);
}

TEST(DocumentBuild, ValidateListsEveryProblemInDiscoveryOrder) {
  // Built sound, then validated again after the stored lists are bent through
  // the model's own attach (which trusts its caller).
  EditorDocument document =
      EditorDocument::fromStateData(treeData({"a", "b"}, {"a:paragraph", "b:paragraph"}));
  // Here b is still a root when it is also attached under a, so the walk from the roots meets it
  // twice and reports it once.
  document.attach("b", "a", 0);
  EXPECT_EQ(document.validate(), (std::vector<std::string>{"Block b appears twice"}));
}

TEST(DocumentBuild, DataOfTheWrongKindIsATypeError) {
  // The wrong kinds cover the top-level members, a block and its id, the runs and their items, the
  // children's items and the attributes. The failing text is printed, as the loop shares one
  // expectation.
  for (const char* text : {"{'blocksById':[]}", "{'rootBlockIds':{}}", "{'rootBlockIds':[1]}",
                           "{'blocksById':{'a':1}}", "{'blocksById':{'a':{'id':1,'type':'paragraph'}}}",
                           "{'blocksById':{'a':{'id':'a','type':'paragraph','runs':{}}}}",
                           "{'blocksById':{'a':{'id':'a','type':'paragraph','runs':[1]}}}",
                           "{'blocksById':{'a':{'id':'a','type':'paragraph','children':[2]}}}",
                           "{'blocksById':{'a':{'id':'a','type':'paragraph','attrs':[]}}}"}) {
    EXPECT_THROW(EditorDocument::fromStateData(parseJson(text)), TypeError) << text;
  }
}

TEST(DocumentBuild, DeepNestingNeedsNoCallStack) {
  // The blocks form one chain, b0 holding b1 and so on to b9999. Building, ordering or measuring
  // it with one nested call per level could exhaust the call stack.
  constexpr int kDepth = 10000;
  JsonObject blocks;
  for (int i = 0; i < kDepth; ++i) {
    JsonArray children;
    // The last block gets no child; otherwise it would name a missing b10000 and the build would
    // fail.
    if (i + 1 < kDepth) children.emplace_back("b" + std::to_string(i + 1));
    blocks.set("b" + std::to_string(i), Json::object({{"id", Json("b" + std::to_string(i))},
                                                      {"type", Json("bullet_item")},
                                                      {"children", Json(std::move(children))}}));
  }
  const Json data =
      Json::object({{"rootBlockIds", Json::array({Json("b0")})}, {"blocksById", Json(std::move(blocks))}});
  EditorDocument document = EditorDocument::fromStateData(data);
  EXPECT_EQ(document.order().size(), static_cast<std::size_t>(kDepth));
  EXPECT_EQ(document.subtree("b0").size(), static_cast<std::size_t>(kDepth));
  // Roots have depth 0, so the last of 10000 levels has depth 9999.
  EXPECT_EQ(document.depthOf("b9999"), static_cast<std::size_t>(kDepth - 1));
  // Moving b1 out to be the second root must carry the whole chain along: b9999 still has its
  // parent b9998, though only b1 was named.
  document.detach("b1");
  document.attach("b1", std::nullopt, 1);
  EXPECT_EQ(document.parentOf("b9999"), std::optional<std::string>("b9998"));
}

// The tree has a nested list under p, a table t with a single cell, and a plain root q. GoogleTest
// builds the fixture anew for each test, so tests may change the document freely.
class TreeQueries : public ::testing::Test {
 protected:
  EditorDocument document = EditorDocument::fromStateData(treeData(
      {"p", "t", "q"}, {"p:paragraph>c1,c2", "c1:bullet_item>g", "c2:bullet_item", "g:bullet_item",
                        "t:table>r1", "r1:table_row>x1", "x1:table_cell>xp", "xp:paragraph", "q:quote"}));
};

TEST_F(TreeQueries, LookupsAndOrder) {
  EXPECT_EQ(document.order(), (std::vector<std::string>{"p", "c1", "g", "c2", "t", "r1", "x1", "xp", "q"}));
  EXPECT_EQ(document.orderIndexOf("x1"), 6);
  EXPECT_EQ(document.orderIndexOf("nope"), -1);
  EXPECT_EQ(document.parentOf("g"), std::optional<std::string>("c1"));
  EXPECT_EQ(document.parentOf("p"), std::nullopt);
  EXPECT_EQ(document.depthOf("g"), 2u);
  EXPECT_EQ(document.indexOf("c2"), 1u);
  // The addresses are compared: a root's siblings are the document's own root list, not a copy of
  // it.
  EXPECT_EQ(&document.siblingsOf("q"), &document.rootBlockIds());
  EXPECT_EQ(document.subtree("p"), (std::vector<std::string>{"p", "c1", "g", "c2"}));
  EXPECT_TRUE(document.isAncestorOrSelf("p", "g"));
  EXPECT_TRUE(document.isAncestorOrSelf("g", "g"));
  EXPECT_FALSE(document.isAncestorOrSelf("g", "p"));
  EXPECT_EQ(document.tableOf("xp"), std::optional<std::string>("t"));
  // The search for a table starts at the block itself, so t is its own table. The search for a
  // cell does not, so x1 has none.
  EXPECT_EQ(document.tableOf("t"), std::optional<std::string>("t"));
  EXPECT_EQ(document.cellOf("xp"), std::optional<std::string>("x1"));
  EXPECT_EQ(document.cellOf("x1"), std::nullopt);
  EXPECT_EQ(document.tableOf("p"), std::nullopt);
  ASSERT_TRUE(document.tableGrid("t"));
  // Grid rows point at the row blocks' own child lists, so a grid refers into the document and
  // must not outlive it.
  EXPECT_EQ(document.tableGrid("t")->front(), &document.block("r1").children());
}

TEST_F(TreeQueries, InvariantMessages) {
  // Runs a call and returns the message of its DocumentInvariantError, or an empty string when
  // nothing is thrown. Other exceptions escape and fail the test.
  auto message = [](auto&& call) {
    try {
      call();
    } catch (const DocumentInvariantError& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  EXPECT_EQ(message([&] { document.block("zz"); }), "Unknown block zz");
  EXPECT_EQ(message([&] { document.subtree("zz"); }), "Unknown block zz");
  EXPECT_EQ(message([&] { document.parentOf("zz"); }), "Block zz is not in the tree");
  EXPECT_EQ(message([&] { document.siblingsOf("zz"); }), "Block zz is not in the tree");
  EXPECT_EQ(message([&] { document.indexOf("zz"); }), "Block zz is not in the tree");
  EXPECT_EQ(message([&] { document.depthOf("zz"); }), "Block zz is not in the tree");
  // With two children the valid indexes are 0 to 2, where 2 appends. The range is checked before
  // anything changes, so p still has its two children afterwards.
  EXPECT_EQ(message([&] { document.attach("q", "p", 4); }), "Index 4 outside 0..2");
  EXPECT_EQ(document.block("p").children().size(), 2u);
  // As attach does not take a block out of its old place, q has to be detached from the roots
  // before it goes under p.
  document.detach("q");
  EXPECT_EQ(message([&] { document.attach("q", "p", -1); }), "Index -1 outside 0..2");
  document.attach("q", "p", 2);
  EXPECT_EQ(document.block("p").children().back(), "q");
  EXPECT_EQ(document.parentOf("q"), std::optional<std::string>("p"));
}

TEST_F(TreeQueries, DetachLeavesDescendantEntriesAndTouchCountsChanges) {
  EXPECT_EQ(document.order().size(), 9u);
  document.detach("c1");
  EXPECT_FALSE(document.isInTree("c1"));
  // Only c1 loses its entry. Its child g still counts as in the tree, which lets a caller attach
  // c1 elsewhere without visiting its descendants.
  EXPECT_TRUE(document.isInTree("g"));
  EXPECT_THROW(document.detach("c1"), DocumentInvariantError);
  // The order is cached until a structural touch.
  EXPECT_EQ(document.order().size(), 9u);
  // With a false first argument the touch raises the revision but not the structure revision.
  document.touch(false, true);
  EXPECT_EQ(document.revision(), 1);
  EXPECT_EQ(document.structureRevision(), 0);
  document.touch(true);
  EXPECT_EQ(document.structureRevision(), 1);
  // The structural touch makes the order be walked afresh. It drops from 9 ids to 7, since g could
  // be reached only through c1.
  EXPECT_EQ(document.order(), (std::vector<std::string>{"p", "c2", "t", "r1", "x1", "xp", "q"}));
}

TEST(TableGrid, MalformedTablesHaveNoGrid) {
  auto gridOf = [](std::vector<std::string> specs) {
    return EditorDocument::fromStateData(treeData({"t"}, std::move(specs))).tableGrid("t").has_value();
  };
  // One row with one cell holding a code block is enough for a grid. The refused tables below have
  // no rows, no cells, an empty cell, an image in a cell, or rows of one and two cells.
  EXPECT_TRUE(gridOf({"t:table>r", "r:table_row>c", "c:table_cell>p", "p:code"}));
  EXPECT_FALSE(gridOf({"t:table"}));
  EXPECT_FALSE(gridOf({"t:table>r", "r:table_row"}));
  EXPECT_FALSE(gridOf({"t:table>r", "r:table_row>c", "c:table_cell"}));
  EXPECT_FALSE(gridOf({"t:table>r", "r:table_row>c", "c:table_cell>i", "i:image"}));
  EXPECT_FALSE(gridOf({"t:table>r,s", "r:table_row>c", "s:table_row>d,e", "c:table_cell>p", "d:table_cell>p2",
                       "e:table_cell>p3", "p:paragraph", "p2:paragraph", "p3:paragraph"}));
  // This table is well formed except for its 51 columns, so the width alone denies it a grid.
  std::vector<std::string> wide = {"t:table>r", "r:table_row>"};
  for (int i = 0; i < 51; ++i) {
    wide[1] += (i ? "," : "") + ("c" + std::to_string(i));
    wide.push_back("c" + std::to_string(i) + ":table_cell>p" + std::to_string(i));
    wide.push_back("p" + std::to_string(i) + ":paragraph");
  }
  EXPECT_FALSE(gridOf(wide));
  std::vector<std::string> tall = {"t:table>"};
  for (int i = 0; i < 101; ++i) {
    tall[0] += (i ? "," : "") + ("r" + std::to_string(i));
    tall.push_back("r" + std::to_string(i) + ":table_row>c" + std::to_string(i));
    tall.push_back("c" + std::to_string(i) + ":table_cell>p" + std::to_string(i));
    tall.push_back("p" + std::to_string(i) + ":paragraph");
  }
  EXPECT_FALSE(gridOf(tall));
  // Cutting at the last comma removes r100 and leaves r0 to r99, so 100 rows are still accepted
  // where 101 were not. The specs of the cut row stay behind as orphans, which do not disturb the
  // grid.
  tall[0] = tall[0].substr(0, tall[0].rfind(','));
  EXPECT_TRUE(EditorDocument::fromStateData(treeData({"t"}, tall)).tableGrid("t").has_value());
}

TEST(BlockProtection, ByTypeAndWellFormedness) {
  // A sound asset has a hash of 64 lower-case hex digits and a length that is not negative. The
  // two variants each break one of these rules.
  const std::string asset = "{'hash':'" + std::string(64, 'a') + "','length':3,'name':'n'}";
  const std::string upperAsset = "{'hash':'" + std::string(64, 'A') + "','length':3,'name':'n'}";
  const std::string negativeAsset = "{'hash':'" + std::string(64, 'a') + "','length':-1,'name':'n'}";
  auto block = [](const std::string& json) { return Block::fromJson(parseJson(json)); };
  struct Case {
    std::string json;
    bool isProtected;
    bool blockStop;
  };
  // Protection follows from an unknown type or run kind, or from content that does not fit the
  // type: a divider may hold text, but an image or table row may not. A web card's current must
  // name one of its snapshots, the snapshot ids must differ, and 30 February is no date. Protected
  // blocks here are also block stops, except the table row; sound dividers, images, embeds and
  // cards are stops without being protected.
  const std::vector<Case> cases = {
      {"{'id':'a','type':'paragraph'}", false, false},
      {"{'id':'a','type':'paragraph','runs':[{'kind':'x'}]}", true, true},
      {"{'id':'a','type':'divider','runs':[{'kind':'text','text':'a','marks':{}}]}", false, true},
      {"{'id':'a','type':'widget'}", true, true},
      {"{'id':'a','type':'task','attrs':{'task':{}}}", false, false},
      {"{'id':'a','type':'task','attrs':{'task':1}}", true, true},
      {"{'id':'a','type':'image','attrs':{'asset':" + asset + ",'alt':''}}", false, true},
      {"{'id':'a','type':'image','attrs':{'asset':" + asset +
           ",'alt':''},'runs':[{'kind':'text','text':'a','marks':{}}]}",
       true, true},
      {"{'id':'a','type':'image','attrs':{'asset':" + upperAsset + ",'alt':''}}", true, true},
      {"{'id':'a','type':'attachment','attrs':{'asset':" + asset + "},'children':['x']}", true, true},
      {"{'id':'a','type':'attachment','attrs':{'asset':" + negativeAsset + "}}", true, true},
      {"{'id':'a','type':'reference_embed','attrs':{'targetId':'t','targetKind':'document','fallbackLabel':'"
       "D'}}",
       false, true},
      {"{'id':'a','type':'reference_embed','attrs':{'targetId':'t','targetKind':'document'}}", true, true},
      {"{'id':'a','type':'web_card','attrs':{'url':'u','title':'t','snapshots':[]}}", false, true},
      {"{'id':'a','type':'web_card','attrs':{'url':'u','title':'t','snapshots':[],'current':'s'}}", true,
       true},
      {"{'id':'a','type':'web_card','attrs':{'url':'u','title':'t','current':'s','snapshots':[{'id':'s','"
       "capturedAt':'2026-03-01T10:00:00.000Z','asset':" +
           asset + "}]}}",
       false, true},
      {"{'id':'a','type':'web_card','attrs':{'url':'u','title':'t','snapshots':[{'id':'s','capturedAt':'2026-"
       "02-30','asset':" +
           asset + "}]}}",
       true, true},
      {"{'id':'a','type':'web_card','attrs':{'url':'u','title':'t','snapshots':[{'id':'s','capturedAt':'2026-"
       "02-03T10:00+01:00','asset':" +
           asset + "},{'id':'s','capturedAt':'2026-02-03','asset':" + asset + "}]}}",
       true, true},
      {"{'id':'a','type':'table_row','runs':[{'kind':'text','text':'a','marks':{}}]}", true, false},
      {"{'id':'a','type':'table_cell'}", false, false},
  };
  for (const Case& c : cases) {
    const Block b = block(c.json);
    EXPECT_EQ(b.isProtected(), c.isProtected) << c.json;
    EXPECT_EQ(b.isBlockStop(), c.blockStop) << c.json;
  }
}

TEST(BlockFields, NewTaskFieldsInOrder) {
  // Compact text keeps the member order, so this pins the order as well as the defaults, including
  // which fields start as null and which as empty lists.
  EXPECT_EQ(json_text::compact(Json(newTaskFields())),
            R"({"status":"todo","priority":"none","plannedDate":null,"due":null,"assigneeIds":[],)"
            R"("completedAt":null,"reminders":[],"recurrence":null})");
}

}  // namespace
}  // namespace vardle::editor
