/*
 * Checks how a block document is flattened into a bounded list of preview lines. The tests build
 * documents as JSON with a small builder, pass its data to embedContent, and compare the result as
 * compact strings made by one shared formatter. The expected closing note, which counts whatever
 * the line limit left out, also comes from one helper. The cases move from plain limits through
 * block types, numbering and tables to damaged and very deep block graphs.
 */
#include "document_formats/embed_content.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop_i18n/l10n.h"

namespace qavro::embed_content {
namespace {

using vardle::Json;
using vardle::editor::EmbedLine;
using vardle::editor::EmbedLineKind;

// A small document builder: blocks by id, roots in order.
struct Blocks {
  Json blocks = Json::object();
  Json roots = Json::array();

  // Adding a block does not make it visible by itself: it has to be passed to root() or be named
  // as a child of a block that can be reached. Children may name ids that are added later or not
  // at all, which the cyclic and missing cases rely on.
  void add(const std::string& id, const std::string& type, const std::string& text = "",
           std::vector<std::string> children = {}, Json attrs = Json::object()) {
    Json childIds = Json::array();
    for (const std::string& child : children)
      childIds.mutableArray().push_back(Json(child));
    blocks.mutableObject().set(
        id,
        Json::object({{"type", Json(type)},
                      {"attrs", std::move(attrs)},
                      {"runs", Json::array({Json::object({{"kind", Json("text")}, {"text", Json(text)}})})},
                      {"children", std::move(childIds)}}));
  }
  void root(const std::string& id) { roots.mutableArray().push_back(Json(id)); }
  Json data() const { return Json::object({{"rootBlockIds", roots}, {"blocksById", blocks}}); }
};

// Each line as "<kind> <depth> <text>" (with level, number or checked where they matter).
std::vector<std::string> shown(const std::vector<EmbedLine>& lines) {
  std::vector<std::string> out;
  for (const EmbedLine& line : lines) {
    // The enum name arrives as "EmbedLineKind.text", so the prefix is cut by its length to leave
    // "text". The cut does not check that the prefix is there.
    std::string text = vardle::editor::toString(line.kind).substr(std::string("EmbedLineKind.").size()) +
                       " " + std::to_string(line.depth);
    if (line.kind == EmbedLineKind::heading) text += " h" + std::to_string(line.level);
    if (line.kind == EmbedLineKind::numbered) text += " #" + std::to_string(line.number);
    if (line.kind == EmbedLineKind::task) text += line.checked ? " [x]" : " [ ]";
    out.push_back(text + " " + line.text);
  }
  return out;
}

// Builds the note in the form shown() gives it: kind note, depth 0, then the text. The count goes
// through the same l10n::tr template as a translated build would, so the expectation does not
// hard-code one language.
std::string more(int count) {
  return "note 0 " + l10n::tr("… {0} weitere Absätze in der Quelle", {std::to_string(count)});
}

TEST(EmbedContent, TwentyParagraphsInEightLinesAndNoneAtAll) {
  Blocks doc;
  for (int i = 0; i < 20; ++i) {
    doc.add("p" + std::to_string(i), "paragraph", "Absatz " + std::to_string(i));
    doc.root("p" + std::to_string(i));
  }
  // The limit covers content lines only. With 20 paragraphs and a limit of 8 there are 8 lines
  // plus one note, so 9 entries, and the note counts 20 - 8 = 12.
  const auto eight = shown(embedContent(doc.data(), 8));
  ASSERT_EQ(eight.size(), 9u);
  EXPECT_EQ(eight[0], "text 0 Absatz 0");
  EXPECT_EQ(eight[8], more(12));
  // A limit of zero still reports what was left out: the note stands alone and counts all 20.
  EXPECT_EQ(shown(embedContent(doc.data(), 0)), std::vector<std::string>{more(20)});
  EXPECT_EQ(embedContent(doc.data()).size(), 20u) << "150 lines by default";
}

TEST(EmbedContent, EveryTypeGivesItsLine) {
  Blocks doc;
  doc.add("h", "heading", "Titel", {}, Json::object({{"level", Json(2)}}));
  // A heading without a level becomes h1 and keeps its line even when empty, while the blank
  // paragraph below gives no line. The expected "heading 0 h1 " ends in a space because shown()
  // puts one before the empty text.
  doc.add("e", "heading", "");
  doc.add("leer", "paragraph", "   ");
  // The text is trimmed to "Punkt". n1 is not a root, so its line at depth 1 comes from this child
  // list alone.
  doc.add("b", "bullet_item", " Punkt ", {"n1"});
  doc.add("n1", "numbered_item", "eins");
  doc.add("t", "task", "Erledigt", {}, Json::object({{"task", Json::object({{"status", Json("done")}})}}));
  doc.add("q", "callout", "Hinweis");
  doc.add("c", "code", "a\nb");
  doc.add("d", "divider");
  doc.add("i", "image", "", {}, Json::object({{"asset", Json::object({{"name", Json("bild.png")}})}}));
  doc.add("a", "attachment", "", {}, Json::object({{"asset", Json::object({{"name", Json("x.pdf")}})}}));
  doc.add("w", "web_card", "", {}, Json::object({{"title", Json("Seite")}}));
  doc.add("r", "reference_embed", "", {}, Json::object({{"fallbackLabel", Json("Notiz")}}));
  // Twelve roots give twelve lines: "leer" drops out and the nested n1 comes in. The order here is
  // the order of the expected list, with w before r.
  for (const char* id : {"h", "e", "leer", "b", "t", "q", "c", "d", "i", "a", "w", "r"})
    doc.root(id);
  EXPECT_EQ(shown(embedContent(doc.data())),
            (std::vector<std::string>{
                "heading 0 h2 Titel", "heading 0 h1 ", "bullet 0 Punkt", "numbered 1 #1 eins",
                "task 0 [x] Erledigt", "quote 0 Hinweis", "code 0 a\nb", "note 0 —",
                "note 0 " + l10n::tr("Bild: {0}", {"bild.png"}),
                "note 0 " + l10n::tr("Anhang: {0}", {"x.pdf"}), "note 0 ↗ Seite", "note 0 ↗ Notiz"}));
}

TEST(EmbedContent, NumberedItemsCountAmongConsecutiveSiblings) {
  Blocks doc;
  for (const char* id : {"a", "b", "c"})
    doc.add(id, "numbered_item", id);
  // A sibling of another type ends the run, so d starts again at 1 after c had 3.
  doc.add("p", "paragraph", "dazwischen");
  // The lines nested under d do not break the run at its own level: e follows d as a sibling and
  // gets 2, while x starts its own count at depth 2.
  doc.add("d", "numbered_item", "d", {"u"});
  doc.add("u", "bullet_item", "unter", {"x"});
  doc.add("x", "numbered_item", "x");
  doc.add("e", "numbered_item", "e");
  for (const char* id : {"a", "b", "c", "p", "d", "e"})
    doc.root(id);
  EXPECT_EQ(
      shown(embedContent(doc.data())),
      (std::vector<std::string>{"numbered 0 #1 a", "numbered 0 #2 b", "numbered 0 #3 c", "text 0 dazwischen",
                                "numbered 0 #1 d", "bullet 1 unter", "numbered 2 #1 x", "numbered 0 #2 e"}));
}

TEST(EmbedContent, TablesGiveRowsAndCountTheRowsThatDoNotFit) {
  Blocks doc;
  // Six paragraphs use up six of the eight lines, so just two of the three table rows fit.
  for (int i = 0; i < 6; ++i) {
    doc.add("p" + std::to_string(i), "paragraph", "p");
    doc.root("p" + std::to_string(i));
  }
  std::vector<std::string> rows;
  for (int r = 0; r < 3; ++r) {
    const std::string row = "r" + std::to_string(r);
    std::vector<std::string> cells;
    for (int c = 0; c < 2; ++c) {
      const std::string cell = row + "c" + std::to_string(c);
      doc.add(cell + "p", "paragraph", cell);
      doc.add(cell, "table_cell", "", {cell + "p"});
      cells.push_back(cell);
    }
    doc.add(row, "table_row", "", cells);
    rows.push_back(row);
  }
  doc.add("tab", "table", "", rows);
  doc.root("tab");
  // A row is one line with its cells joined by " | ", and the cell and paragraph blocks inside are
  // not counted separately. The row left over therefore adds 1 to the note, not one for each cell.
  const auto lines = shown(embedContent(doc.data(), 8));
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[6], "text 0 r0c0 | r0c1");
  EXPECT_EQ(lines[7], "text 0 r1c0 | r1c1");
  EXPECT_EQ(lines[8], more(1));
}

TEST(EmbedContent, RepeatedCyclicMissingAndDeepBlocksEndWell) {
  Blocks doc;
  doc.add("a", "paragraph", "a", {"b", "a", "fehlt"});
  doc.add("b", "paragraph", "b", {"a"});
  doc.root("a");
  doc.root("a");
  doc.root("b");
  // Each block is shown once, at the place where it is first reached. From a the walk takes b at
  // depth 1, then skips a itself and the missing "fehlt"; the later roots a and b add nothing.
  EXPECT_EQ(shown(embedContent(doc.data())), (std::vector<std::string>{"text 0 a", "text 1 b"}));
  // Starting from b turns the nesting round: b is at depth 0 and its child a at depth 1.
  EXPECT_EQ(shown(embedContent(doc.data(), 150, std::string("b"))),
            (std::vector<std::string>{"text 0 b", "text 1 a"}));
  // Data that is not an object, or whose fields have the wrong types, gives an empty list and not
  // an exception.
  EXPECT_TRUE(embedContent(Json("kein Dokument")).empty());
  EXPECT_TRUE(embedContent(Json::object({{"rootBlockIds", Json(3)}, {"blocksById", Json::array()}})).empty());

  Blocks deep;
  // The chain runs from d0 to d9999, each block nested in the one before. The last names d10000,
  // which does not exist and must not be counted.
  for (int i = 0; i < 10'000; ++i)
    deep.add("d" + std::to_string(i), "bullet_item", "x", {"d" + std::to_string(i + 1)});
  deep.root("d0");
  const auto lines = embedContent(deep.data(), 8);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[7].depth, 7);
  // The remaining blocks are counted although none is shown: 10,000 - 8 = 9,992, so the walk has
  // to get through the whole depth.
  EXPECT_EQ(shown({lines.back()}).front(), more(10'000 - 8));
}

}  // namespace
}  // namespace qavro::embed_content
