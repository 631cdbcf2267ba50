/*
 * Checks how a selection is cut into block maps and plain text, and how such maps are written as
 * HTML. Small builders paste blocks together as JSON text; the selection tests parse them into an
 * editor document, while the HTML tests mostly use a bare map from id to block. A selection is two
 * edges, each a block id and an offset into that block's text, and they may come in either order.
 * The last test joins both halves by rendering the very blocks a selection gave.
 */
#include "desktop_documents/selection_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vardle_domain/json_reader.h"
#include "vardle_domain/json_text.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/errors.h"

using qavro::documents::blocksToHtml;
using qavro::documents::escapeHtml;
using qavro::documents::selectionBlocks;
using vardle::Json;
using vardle::JsonObject;
using vardle::editor::DocSelection;
using vardle::editor::EditorDocument;

namespace {

Json parsed(const std::string& text) { return vardle::json_reader::parse(text); }

// The text is pasted in as it stands, so it must already be escaped for JSON: a quote is passed as
// \\\" in C++ source, and the parser turns it back into one character.
std::string textRun(const std::string& text, const std::string& marks = "{}") {
  return R"({"kind":"text","text":")" + text + R"(","marks":)" + marks + "}";
}

// Runs and children are the insides of their arrays, without brackets: runs as objects and
// children as quoted ids, separated by commas. Left empty they give an empty array. The attributes
// are a whole object.
std::string blockJson(const std::string& id, const std::string& type, const std::string& runs,
                      const std::string& children = "", const std::string& attrs = "{}") {
  return R"({"id":")" + id + R"(","type":")" + type + R"(","attrs":)" + attrs + R"(,"runs":[)" + runs +
         R"(],"children":[)" + children + "]}";
}

// Empty text gives a block with no runs at all, not one run of empty text. The HTML tells the two
// apart: the first writes nothing, the second "<p></p>".
std::string para(const std::string& id, const std::string& text, const std::string& children = "") {
  return blockJson(id, "paragraph", text.empty() ? "" : textRun(text), children);
}

// The roots are a whole JSON array, brackets included. Each block is parsed only to learn its id,
// and its unchanged text then goes under that id, so the key and the block's own id cannot
// disagree.
EditorDocument document(const std::string& roots, const std::vector<std::string>& blocks) {
  std::string byId;
  for (const std::string& block : blocks)
    byId += (byId.empty() ? "" : ",") + std::string("\"") + parsed(block)["id"].asString() + "\":" + block;
  return EditorDocument::fromStateData(
      parsed(R"({"rootBlockIds":)" + roots + R"(,"blocksById":{)" + byId + "}}"));
}

// Builds no editor document, so the HTML tests can hand over shapes such as children that form a
// cycle or a root that has no block.
JsonObject mapsOf(const std::vector<std::string>& blocks) {
  JsonObject byId;
  for (const std::string& block : blocks) {
    const Json map = parsed(block);
    byId.set(map["id"].asString(), map);
  }
  return byId;
}

// A run without a text of its own shows as its kind, for instance "<reference>", so it cannot
// vanish unnoticed from a comparison.
std::string runTexts(const Json& map) {
  std::string out;
  for (const Json& run : map["runs"].asArray())
    out += run["text"].isString() ? run["text"].asString() : "<" + run["kind"].asString() + ">";
  return out;
}

std::string utf8(const std::u16string& text) { return vardle::utf16::toUtf8(text); }

}  // namespace

// --- selectionBlocks --------------------------------------------------------------------

TEST(SelectionBlocks, ASelectionInsideOneParagraphIsThatParagraphCutToWholeGraphemes) {
  // "e" + combining acute: offsets 1 and 2 lie inside one grapheme.
  const EditorDocument doc = document(R"(["p","q"])", {para("p", "ab\\u0065\\u0301cd"), para("q", "x")});
  // The units a, b, e, accent, c, d stand at offsets 0 to 5, so the edge at 3 falls between the
  // letter and its accent.
  const auto selected = selectionBlocks(doc, DocSelection{{"p", 3}, {"p", 2}});
  EXPECT_EQ(selected.rootIds, std::vector<std::string>{"p"});
  ASSERT_EQ(selected.blocksById.size(), 1u);
  // Reversed, cut inside the cluster: widened to [2, 4).
  EXPECT_EQ(runTexts(selected.blocksById.get("p")), "e\xCC\x81");
  // The plain text keeps the offsets as they are.
  EXPECT_EQ(selected.text, u"e");
}

TEST(SelectionBlocks, AReferenceRunIsNeverSplitAtAnEdge) {
  const std::string reference =
      R"({"kind":"reference","targetId":"t","targetKind":"document","fallbackLabel":"Target","marks":{}})";
  const EditorDocument doc = document(
      R"(["p"])", {blockJson("p", "paragraph", textRun("ab") + "," + reference + "," + textRun("cd"))});
  // The reference counts with the six characters of its label "Target" and so covers offsets 2 to
  // 8. Edge 4 lies inside it and edge 9 just behind "c": the reference stays whole, and the run
  // "ab" before it drops out.
  const auto selected = selectionBlocks(doc, DocSelection{{"p", 4}, {"p", 9}});
  const Json& runs = selected.blocksById.get("p")["runs"];
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["kind"].asString(), "reference");
  EXPECT_EQ(runs[1]["text"].asString(), "c");
}

TEST(SelectionBlocks, FromAParentIntoItsChildTheParentIsTheOnlyRootWithItsOtherChildrenWhole) {
  const EditorDocument doc = document(
      R"(["a","z"])",
      {para("a", "parent", R"("b","c")"), para("b", "first child"), para("c", "second"), para("z", "end")});
  // The cut at 2 leaves "rent" of "parent", and the cut at 5 leaves "first" of "first child".
  // Block c lies behind the end, yet its map comes along whole because its parent is selected; the
  // plain text still stops at the edge. Block b is no root of its own, since a already carries it.
  const auto selected = selectionBlocks(doc, DocSelection{{"a", 2}, {"b", 5}});
  EXPECT_EQ(selected.rootIds, std::vector<std::string>{"a"});
  EXPECT_EQ(runTexts(selected.blocksById.get("a")), "rent");
  EXPECT_EQ(runTexts(selected.blocksById.get("b")), "first");
  EXPECT_EQ(runTexts(selected.blocksById.get("c")), "second");
  EXPECT_FALSE(selected.blocksById.contains("z"));
  EXPECT_EQ(selected.text, u"rent\nfirst");
  // Document order of the maps, and every key the stored form has.
  std::vector<std::string> keys;
  for (const auto& member : selected.blocksById)
    keys.push_back(member.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));
  // The child list is not trimmed to the selection, which is why the map of c has to be there too.
  EXPECT_EQ(selected.blocksById.get("a")["children"], Json::array({"b", "c"}));
}

TEST(SelectionBlocks, AWholeCellsTextIsTheCellsParagraphNotTheTable) {
  const EditorDocument doc =
      document(R"(["t"])", {blockJson("t", "table", "", R"("r")"), blockJson("r", "table_row", "", R"("c")"),
                            blockJson("c", "table_cell", "", R"("p")"), para("p", "cell text")});
  // Offset 9 is the full length of "cell text". Even with everything in the cell selected, the
  // root is the paragraph, and no row or table is wrapped around it.
  const auto selected = selectionBlocks(doc, DocSelection{{"p", 0}, {"p", 9}});
  EXPECT_EQ(selected.rootIds, std::vector<std::string>{"p"});
  EXPECT_EQ(selected.text, u"cell text");
}

TEST(SelectionBlocks, AProtectedEdgeBlockKeepsAllItsRunsButCountsOnlyTheSelectedText) {
  // A task without its task fields is protected.
  const EditorDocument doc =
      document(R"(["p","k"])", {para("p", "first"), blockJson("k", "task", textRun("protected"))});
  // The edge at 3 counts for the plain text, which takes "pro", but the map of the task keeps its
  // run uncut. The ordinary paragraph is cut in both.
  const auto selected = selectionBlocks(doc, DocSelection{{"p", 2}, {"k", 3}});
  EXPECT_EQ(runTexts(selected.blocksById.get("k")), "protected");
  EXPECT_EQ(runTexts(selected.blocksById.get("p")), "rst");
  EXPECT_EQ(selected.text, u"rst\npro");
}

TEST(SelectionBlocks, ACollapsedSelectionGivesItsBlockWithNoRunsAndNoText) {
  const EditorDocument doc = document(R"(["p"])", {para("p", "abc")});
  // The block itself is still returned, with an empty run list and not with a run of empty text.
  const auto selected = selectionBlocks(doc, DocSelection::collapsed({"p", 1}));
  EXPECT_EQ(selected.rootIds, std::vector<std::string>{"p"});
  EXPECT_EQ(selected.blocksById.get("p")["runs"].size(), 0u);
  EXPECT_EQ(selected.text, u"");
}

TEST(SelectionBlocks, OffsetsOutsideTheTextAreClamped) {
  const EditorDocument doc = document(R"(["p","q"])", {para("p", "abc"), para("q", "de")});
  // The offset -5 becomes 0 and 99 becomes 2, the length of "de", so both paragraphs are taken
  // whole.
  const auto selected = selectionBlocks(doc, DocSelection{{"p", -5}, {"q", 99}});
  EXPECT_EQ(runTexts(selected.blocksById.get("p")), "abc");
  EXPECT_EQ(runTexts(selected.blocksById.get("q")), "de");
  EXPECT_EQ(selected.text, u"abc\nde");
}

TEST(SelectionBlocks, AnUnknownBlockFailsWithTheEditorsError) {
  const EditorDocument doc = document(R"(["p"])", {para("p", "abc")});
  // One known edge is not enough: the missing block raises the error and is not skipped, unlike a
  // missing root in blocksToHtml.
  EXPECT_THROW(selectionBlocks(doc, DocSelection{{"p", 0}, {"gone", 1}}),
               vardle::editor::DocumentInvariantError);
}

// --- blocksToHtml -----------------------------------------------------------------------

TEST(BlocksToHtml, GoldenTexts) {
  const std::string link = R"({"kind":"external_link","text":"site","url":"example.org","marks":{}})";
  // The raw string needs its own delimiter, because the address ends in a parenthesis followed by
  // a quote, which would close a plain one.
  const std::string refused =
      R"j({"kind":"external_link","text":"run me","url":"javascript:alert(1)","marks":{}})j";
  const std::string reference =
      R"({"kind":"reference","targetId":"t","targetKind":"document","fallbackLabel":"Fallback","label":"Mine","labelMode":"custom","marks":{"bold":true}})";
  // Both references carry the same two labels, and only the mode decides: custom takes "Mine",
  // auto takes "Fallback" although a label is set.
  const std::string autoReference =
      R"({"kind":"reference","targetId":"t","targetKind":"document","fallbackLabel":"Fallback","label":"Mine","labelMode":"auto","marks":{}})";
  struct Case {
    const char* name;
    std::vector<std::string> blocks;
    // Kept apart from the blocks, so that a case can name a root with no block. The roots are
    // written in this order.
    std::vector<std::string> roots;
    std::string html;
  };
  // Heading levels are held to 1 to 3: 5 gives 3, -4 gives 1, and a level stored as a string
  // counts as absent and gives 1. The nesting of marks is fixed, not taken from the input: bold
  // before italic and italic before bold both put strong inside em, and highlight adds no tag. A
  // nested item follows its parent's list as a list of its own, and a cell without children still
  // writes its td. In the cycle each block is written once.
  const std::vector<Case> cases{
      {"heading level 5 clamps to 3",
       {blockJson("h", "heading", textRun("Title"), "", R"({"level":5})")},
       {"h"},
       "<h3>Title</h3>"},
      {"heading without level", {blockJson("h", "heading", textRun("Title"))}, {"h"}, "<h1>Title</h1>"},
      {"heading level not a number",
       {blockJson("h", "heading", textRun("T"), "", R"({"level":"2"})")},
       {"h"},
       "<h1>T</h1>"},
      {"heading level below range",
       {blockJson("h", "heading", textRun("T"), "", R"({"level":-4})")},
       {"h"},
       "<h1>T</h1>"},
      {"two bullets, two lists",
       {blockJson("a", "bullet_item", textRun("one")), blockJson("b", "bullet_item", textRun("two"))},
       {"a", "b"},
       "<ul><li>one</li></ul><ul><li>two</li></ul>"},
      {"nested item follows its parent's list",
       {blockJson("a", "numbered_item", textRun("one"), R"("b")"),
        blockJson("b", "numbered_item", textRun("sub"))},
       {"a"},
       "<ol><li>one</li></ol><ol><li>sub</li></ol>"},
      {"bold italic with ampersand",
       {blockJson("p", "paragraph", textRun("a & b", R"({"bold":true,"italic":true})"))},
       {"p"},
       "<p><em><strong>a &amp; b</strong></em></p>"},
      {"every mark in order",
       {blockJson(
           "p", "paragraph",
           textRun(
               "x",
               R"({"strike":true,"underline":true,"italic":true,"bold":true,"inline_code":true,"highlight":true})"))},
       {"p"},
       "<p><s><u><em><strong><code>x</code></strong></em></u></s></p>"},
      {"a false mark adds nothing",
       {blockJson("p", "paragraph", textRun("x", R"({"bold":false})"))},
       {"p"},
       "<p>x</p>"},
      {"bare host link gets the secure scheme",
       {blockJson("p", "paragraph", link)},
       {"p"},
       "<p><a href=\"https://example.org\">site</a></p>"},
      {"refused scheme stays text", {blockJson("p", "paragraph", refused)}, {"p"}, "<p>run me</p>"},
      {"custom reference label, marked",
       {blockJson("p", "paragraph", reference)},
       {"p"},
       "<p><strong>Mine</strong></p>"},
      {"automatic reference label", {blockJson("p", "paragraph", autoReference)}, {"p"}, "<p>Fallback</p>"},
      {"paragraph without runs", {para("p", "")}, {"p"}, ""},
      {"paragraph of empty text", {blockJson("p", "paragraph", textRun(""))}, {"p"}, "<p></p>"},
      {"divider", {blockJson("d", "divider", "")}, {"d"}, "<hr>"},
      {"image without runs", {blockJson("i", "image", "")}, {"i"}, ""},
      {"unknown block with runs", {blockJson("w", "web_card", textRun("card"))}, {"w"}, "<p>card</p>"},
      {"task done and open",
       {blockJson("a", "task", textRun("done"), "", R"({"task":{"status":"done"}})"),
        blockJson("b", "task", textRun("open"), "", R"({"task":{"status":"open"}})")},
       {"a", "b"},
       "<p>☑ done</p><p>☐ open</p>"},
      {"quote and code",
       {blockJson("q", "quote", textRun("said")), blockJson("c", "code", textRun("if (a < b)"))},
       {"q", "c"},
       "<blockquote>said</blockquote><pre><code>if (a &lt; b)</code></pre>"},
      {"table",
       {blockJson("t", "table", "", R"("r1","r2")"), blockJson("r1", "table_row", "", R"("c1","c2")"),
        blockJson("r2", "table_row", "", R"("c3")"), blockJson("c1", "table_cell", "", R"("p1")"),
        blockJson("c2", "table_cell", "", R"("p2")"), blockJson("c3", "table_cell", "", ""), para("p1", "A"),
        para("p2", "B")},
       {"t"},
       "<table><tr><td><p>A</p></td><td><p>B</p></td></tr><tr><td></td></tr></table>"},
      {"missing root writes nothing", {para("p", "x")}, {"gone", "p"}, "<p>x</p>"},
      {"children that form a cycle end",
       {para("a", "x", R"("b")"), para("b", "y", R"("a")")},
       {"a"},
       "<p>x</p><p>y</p>"},
      {"quotes escaped, apostrophe kept",
       {para("p", "\\\"it's\\\" <b>")},
       {"p"},
       "<p>&quot;it's&quot; &lt;b&gt;</p>"},
  };
  // The name is printed with a failure, and the loop goes on, so one wrong case does not hide the
  // others.
  for (const Case& c : cases)
    EXPECT_EQ(blocksToHtml(c.roots, mapsOf(c.blocks)), c.html) << c.name;
}

TEST(BlocksToHtml, AnAddressIsEscapedInsideTheAnchor) {
  const std::string link =
      R"({"kind":"external_link","text":"q","url":"https://example.org/?a=1&b=\"2\"","marks":{}})";
  // Only pieces of the result are checked, which leaves open how the quotes are encoded. A bare
  // quote would end the attribute early. The searches do not disturb each other, since "&amp;b="
  // does not contain "&b=".
  const std::string html = blocksToHtml({"p"}, mapsOf({blockJson("p", "paragraph", link)}));
  EXPECT_EQ(html.find("&b="), std::string::npos) << html;
  EXPECT_NE(html.find("&amp;b="), std::string::npos) << html;
  EXPECT_EQ(html.find("\"2\""), std::string::npos) << html;
}

TEST(BlocksToHtml, LoneSurrogatesBecomeReplacementCharacters) {
  // A run cut inside a surrogate pair holds a lone surrogate in its
  // generalised UTF-8 form.
  const std::u16string lone =
      u"a\xD83D"
      u"b";
  JsonObject byId;
  byId.set("p", parsed(blockJson("p", "paragraph", "")));
  // The run is set as a value in the parsed block, so the lone surrogate never has to pass through
  // JSON text and its parser.
  byId.findMutable("p")->mutableObject().set(
      "runs", Json::array({Json::object(
                  {{"kind", "text"}, {"text", vardle::utf16::toUtf8(lone)}, {"marks", Json::object()}})}));
  // The three bytes are U+FFFD in UTF-8, one such character for the whole surrogate. The literal
  // is split before "b" because that letter is a hexadecimal digit and would be read as part of
  // the escape.
  EXPECT_EQ(blocksToHtml({"p"}, byId),
            "<p>a\xEF\xBF\xBD"
            "b</p>");
}

TEST(BlocksToHtml, EscapeHtmlReplacesTheFourCharacters) {
  // The apostrophe stays as it is, so escaped text fits only into attributes written with double
  // quotes.
  EXPECT_EQ(escapeHtml("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
  // Existing entities are not recognised and are escaped again, so a text must pass through here
  // exactly once.
  EXPECT_EQ(escapeHtml("&amp;"), "&amp;amp;");
  // The byte FF never occurs in UTF-8, and it alone is replaced; the text around it stays.
  EXPECT_EQ(escapeHtml("bad \xFF byte"), "bad \xEF\xBF\xBD byte");
}

TEST(BlocksToHtml, SelectedBlocksRenderAsTheyWereCut) {
  const EditorDocument doc = document(R"(["a","b"])", {para("a", "Hello world"), para("b", "Bye")});
  // Offset 6 is the "w" of "world" and 3 is the end of "Bye". The border between the blocks shows
  // as two paragraphs in the HTML and as a line break in the plain text.
  const auto selected = selectionBlocks(doc, DocSelection{{"a", 6}, {"b", 3}});
  EXPECT_EQ(blocksToHtml(selected.rootIds, selected.blocksById), "<p>world</p><p>Bye</p>");
  EXPECT_EQ(utf8(selected.text), "world\nBye");
}
