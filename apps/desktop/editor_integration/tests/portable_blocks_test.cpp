/*
 * Checks how blocks given as JSON are inserted at the selection of an editor. Editing builds a
 * document from JSON text, sets the caret, passes roots and a block map to insertPortableBlocks
 * and records its notices. Plain text blocks may flow into the text at the caret under new ids and
 * give back the inserted range; other blocks go in whole under their own ids and give back none.
 * Each test therefore looks at the document as well as at the answer.
 */
#include "desktop_editor_integration/portable_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"
#include "vardle_editor_core/document.h"
#include "vardle_editor_core/engine.h"

using namespace qavro::editor_integration;
using vardle::Json;
using vardle::JsonObject;
using vardle::editor::DocPosition;
using vardle::editor::DocSelection;
using vardle::editor::EditorDocument;
using vardle::editor::EditorEngine;

namespace {

// The arguments are pasted into the JSON unescaped, so they must hold no quotes or backslashes,
// and children must be ready-made JSON list items. Empty text gives a block without runs.
std::string textBlockJson(const std::string& id, const std::string& type, const std::string& text,
                          const std::string& children = "") {
  const std::string runs = text.empty() ? "[]" : R"([{"kind":"text","text":")" + text + R"(","marks":{}}])";
  return R"({"id":")" + id + R"(","type":")" + type + R"(","attrs":{},"runs":)" + runs + R"(,"children":[)" +
         children + "]}";
}

std::string imageBlockJson(const std::string& id) {
  return R"({"id":")" + id +
         R"(","type":"image","attrs":{"asset":{"hash":"aa","length":1,"name":"a.png","mediaType":"image/png"},)"
         R"("alt":"a","width":1,"height":1},"runs":[],"children":[],"extensions":{}})";
}

// A test document: `roots` in order and every block map as JSON text.
struct Editing {
  EditorEngine engine;
  std::vector<std::string> notices;

  Editing(const std::string& roots, const std::vector<std::string>& blocks)
      : engine(document(roots, blocks), {.newId = counter()}) {}

  // The count sits behind a shared pointer, so copies of the function go on counting together and
  // no id comes twice: "new-1", "new-2" and so on.
  static std::function<std::string()> counter() {
    auto next = std::make_shared<int>(0);
    return [next] { return "new-" + std::to_string(++*next); };
  }
  // Each block is parsed just to read its id, which becomes its key in blocksById; roots is a JSON
  // array as text.
  static EditorDocument document(const std::string& roots, const std::vector<std::string>& blocks) {
    std::string byId;
    for (const std::string& block : blocks) {
      const Json parsed = vardle::json_reader::parse(block);
      byId += (byId.empty() ? "" : ",") + std::string("\"") + parsed["id"].asString() + "\":" + block;
    }
    return EditorDocument::fromStateData(
        vardle::json_reader::parse(R"({"rootBlockIds":)" + roots + R"(,"blocksById":{)" + byId + "}}"));
  }
  void caret(const std::string& block, std::int64_t offset) {
    engine.select(DocSelection::collapsed({block, offset}));
  }
  // The roots are passed apart from the map, so a test can name ids or children that do not fit
  // the blocks given.
  std::optional<InsertedRange> insert(const std::vector<std::string>& roots,
                                      const std::vector<std::string>& blocks, bool inlineText) {
    JsonObject byId;
    for (const std::string& block : blocks) {
      const Json parsed = vardle::json_reader::parse(block);
      byId.set(parsed["id"].asString(), parsed);
    }
    return insertPortableBlocks(engine, roots, byId, inlineText,
                                [this](const std::string& text) { notices.push_back(text); });
  }
  std::vector<std::string> roots() const { return engine.document().rootBlockIds(); }
  // Narrows each UTF-16 unit to one char, which is right for ASCII text only.
  std::string textOf(const std::string& id) const {
    const std::u16string& text = engine.document().block(id).text();
    return std::string(text.begin(), text.end());
  }
};

}  // namespace

// The caret stands after the six characters of "Hello ", so "one" joins "p", while "two" and the
// heading become roots of their own. The range runs from that caret to the last new block.
TEST(PortableBlocks, PlainTextBlocksFlowIntoTheCaretsTextWithNewIdsAndAnswerTheRange) {
  Editing editing(R"(["p"])", {textBlockJson("p", "paragraph", "Hello ")});
  editing.caret("p", 6);
  const auto range = editing.insert(
      {"x1", "x2", "x3"},
      {textBlockJson("x1", "paragraph", "one"), textBlockJson("x2", "paragraph", "two"),
       R"({"id":"x3","type":"heading","attrs":{"level":2},"runs":[{"kind":"text","text":"three","marks":{}}],"children":[]})"},
      true);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->start, (DocPosition{"p", 6}));
  EXPECT_EQ(editing.textOf("p"), "Hello one");
  const std::vector<std::string> roots = editing.roots();
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[0], "p");
  // rfind with position 0 looks at the start of the id only, so it answers 0 exactly when the id
  // begins with "x", as the pasted ones do.
  for (const std::string& id : roots)
    EXPECT_NE(id.rfind("x", 0), 0u) << "kept a pasted id: " << id;
  EXPECT_EQ(range->extent.blockId, roots[2]);
}

TEST(PortableBlocks, WithoutInlineTextOrWithABlockThatIsNoPlainTextTheSubtreesKeepTheirIds) {
  struct Case {
    const char* what;
    std::vector<std::string> blocks;
    bool inlineText;
  };
  // One reason per case why the text may not flow in: the flag is off, the block has extensions,
  // it has a key that is not known, or it is an image.
  const Case cases[] = {
      {"inline off", {textBlockJson("x1", "paragraph", "one")}, false},
      {"extensions",
       {R"({"id":"x1","type":"paragraph","attrs":{},"runs":[],"children":[],"extensions":{"k":1}})"},
       true},
      {"an unknown key",
       {R"({"id":"x1","type":"paragraph","attrs":{},"runs":[],"children":[],"other":1})"},
       true},
      {"an image", {imageBlockJson("x1")}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new document for each case, as "x1" keeps its id and would count as already present the
    // second time.
    Editing editing(R"(["p","q"])",
                    {textBlockJson("p", "paragraph", "text"), textBlockJson("q", "paragraph", "end")});
    editing.caret("p", 2);
    // No range comes back although the block was inserted, so an empty answer alone does not mean
    // that nothing happened. "p" is not split at offset 2; the block goes after it.
    EXPECT_FALSE(editing.insert({"x1"}, c.blocks, c.inlineText));
    EXPECT_EQ(editing.roots(), (std::vector<std::string>{"p", "x1", "q"}));
    ASSERT_TRUE(editing.engine.selection());
    EXPECT_EQ(editing.engine.selection()->extent.blockId, "x1");
  }
}

TEST(PortableBlocks, AnImageReplacesAnEmptyParagraphAndGoesAfterATableNotIntoItsCell) {
  Editing empty(R"(["a","e","z"])",
                {textBlockJson("a", "paragraph", "a"), textBlockJson("e", "paragraph", ""),
                 textBlockJson("z", "paragraph", "z")});
  empty.caret("e", 0);
  empty.insert({"img"}, {imageBlockJson("img")}, true);
  EXPECT_EQ(empty.roots(), (std::vector<std::string>{"a", "img", "z"}));
  EXPECT_EQ(empty.engine.selection()->extent, (DocPosition{"img", 0}));

  Editing table(R"(["t","z"])",
                {R"({"id":"t","type":"table","attrs":{},"runs":[],"children":["r"]})",
                 R"({"id":"r","type":"table_row","attrs":{},"runs":[],"children":["c"]})",
                 R"({"id":"c","type":"table_cell","attrs":{},"runs":[],"children":["cp"]})",
                 textBlockJson("cp", "paragraph", "cell"), textBlockJson("z", "paragraph", "z")});
  // The caret is three levels down, in the paragraph of a cell, yet the image goes after the root
  // "t" that holds it all.
  table.caret("cp", 1);
  table.insert({"img"}, {imageBlockJson("img")}, true);
  EXPECT_EQ(table.roots(), (std::vector<std::string>{"t", "img", "z"}));
}

TEST(PortableBlocks, IdsTheDocumentHoldsAlreadyChangeNothingAndGiveTheNotice) {
  Editing editing(R"(["p"])", {textBlockJson("p", "paragraph", "text")});
  editing.caret("p", 1);
  // "p2" would be new, but one id already in the document stops the whole insert, with a single
  // notice.
  editing.insert({"p2", "p"}, {imageBlockJson("p2"), imageBlockJson("p")}, true);
  EXPECT_EQ(editing.roots(), (std::vector<std::string>{"p"}));
  EXPECT_EQ(editing.notices, (std::vector<std::string>{kBlocksAlreadyPresent}));
}

// Without a selection, or without roots, the call answers no range and changes nothing. A child
// missing from the map raises FormatError and a child that is no string TypeError; the roots are
// still just "p" after both, so the failure comes before any root is added.
TEST(PortableBlocks, MalformedMapsFailToTheCallerAndNothingWithoutSelectionOrRoots) {
  Editing editing(R"(["p"])", {textBlockJson("p", "paragraph", "text")});
  EXPECT_FALSE(editing.insert({"x"}, {imageBlockJson("x")}, true));
  EXPECT_EQ(editing.roots(), (std::vector<std::string>{"p"}));
  editing.caret("p", 0);
  EXPECT_FALSE(editing.insert({}, {}, true));
  EXPECT_THROW(
      editing.insert({"x"}, {R"({"id":"x","type":"image","attrs":{},"runs":[],"children":["gone"]})"}, false),
      vardle::FormatError);
  EXPECT_THROW(
      editing.insert({"x"}, {R"({"id":"x","type":"image","attrs":{},"runs":[],"children":[3]})"}, false),
      vardle::TypeError);
  EXPECT_EQ(editing.roots(), (std::vector<std::string>{"p"}));
}
