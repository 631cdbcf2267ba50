/*
 * Checks the writer that turns a note's JSON, a title and blocks linked by id, into Markdown text
 * and a list of asset files. Most tests build a note from the fixtures and compare the exact text.
 * Two of them also pass the text to cmark-gfm and compare an outline of what that reader
 * understood, which shows that escapes and indents keep their meaning. The last test feeds cycles,
 * deep nesting, wrong member types and large content.
 */
#include "document_formats/markdown_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "note_fixtures.h"
#include "outside_readers.h"

using namespace qavro::document_formats;
using namespace qavro::document_formats::fixtures;

namespace {

// Returns only the text; tests that look at the asset list call documentToMarkdown themselves.
std::string markdownOf(const Json& data, const NamesTable& names = {}) {
  return documentToMarkdown(data, "Notiz Dateien", names).text;
}

Json markedRun(const std::string& text, std::initializer_list<std::pair<std::string_view, Json>> marks) {
  return textRunOf(text, Json::object(marks));
}

Json linkRun(const std::string& text, const std::string& url) {
  return Json::object(
      {{"kind", "external_link"}, {"text", Json(text)}, {"url", Json(url)}, {"marks", Json::object()}});
}

// A null name leaves the member out altogether, which is the case where the writer falls back to
// the hash as the file name.
Json assetOf(const std::string& hash, const char* name) {
  if (name == nullptr) return Json::object({{"hash", Json(hash)}});
  return Json::object({{"hash", Json(hash)}, {"name", Json(name)}});
}

// The outline cmark-gfm reads from the text (see commonmark_outline.py).
std::string commonMarkOutline(const std::string& markdown) {
  // The file object has to live until the command has run, because the command reads it by path.
  // If the command fails, the expectation is recorded and the outline returned so far is compared
  // by the caller.
  outside::OutsideFile file("note.md", markdown);
  std::string outline;
  EXPECT_TRUE(outside::runCommand("/usr/bin/cmark-gfm -e table -e tasklist -e strikethrough -t xml '" +
                                      file.path() + "' | /usr/bin/python3 '" +
                                      outside::testScript("commonmark_outline.py") + "'",
                                  outline));
  return outline;
}

}  // namespace

TEST(MarkdownWriter, WritesTitleAndBlocksAsThePlainFormsGiven) {
  struct Case {
    const char* name;
    Json data;
    std::string text;
  };
  // The title takes the single hash, so a heading gets one hash more than its level, held between
  // 2 and 6: level 1 gives two, 9 gives six, 0 gives two, and a missing level counts as 2. A code
  // text that contains a backtick fence is fenced with tildes. A mark whose value is the string
  // true instead of the boolean is ignored. Links with a javascript or file address keep their
  // text and lose the address. A reference without a known name uses its fallback label, and
  // failing that the word Referenz.
  const Case cases[] = {
      {"title and paragraph", noteOf("Plan", {"p"}, {said("p", "paragraph", "Hallo")}), "# Plan\n\nHallo\n"},
      {"nothing", noteOf("", {}, {}), "\n"},
      {"blank title", noteOf("  ", {"p"}, {said("p", "", "x")}), "x\n"},
      {"heading levels",
       noteOf("", {"a", "b", "c", "d"},
              {said("a", "heading", "eins", {}, Json::object({{"level", 1}})), said("b", "heading", "ohne"),
               said("c", "heading", "neun", {}, Json::object({{"level", 9}})),
               said("d", "heading", "null", {}, Json::object({{"level", 0}}))}),
       "## eins\n\n### ohne\n\n###### neun\n\n## null\n"},
      {"headings keep their final hashes and stay on one line",
       noteOf("Plan\n#", {"h"}, {said("h", "heading", "C# ##")}), "# Plan \\#\n\n### C# \\##\n"},
      {"nested bullets",
       noteOf("", {"a"}, {said("a", "bullet_item", "a", {"b"}), said("b", "bullet_item", "b")}),
       "- a\n  - b\n"},
      {"tasks",
       noteOf(
           "", {"t", "d", "c"},
           {said("t", "bullet_item", "Liste", {"u"}), said("u", "task", "offen"),
            said("d", "task", "erledigt", {}, Json::object({{"task", Json::object({{"status", "done"}})}})),
            said("c", "paragraph", "abgesagt", {},
                 Json::object({{"task", Json::object({{"status", "cancelled"}})}}))}),
       "- Liste\n  - [ ] offen\n- [x] erledigt\n- [ ] abgesagt\n"},
      {"numbering restarts after a paragraph",
       noteOf(
           "", {"1", "2", "p", "3", "4"},
           {said("1", "numbered_item", "a"), said("2", "numbered_item", "b"), said("p", "paragraph", "Mitte"),
            said("3", "numbered_item", "c"), said("4", "numbered_item", "d")}),
       "1. a\n2. b\n\nMitte\n\n1. c\n2. d\n"},
      {"quote, todo callout, divider",
       noteOf("", {"q", "t", "l"},
              {BlockSpec{"q", "quote", {textRunOf("eins\nzwei")}},
               said("t", "callout", "machen", {}, Json::object({{"variant", "todo"}})),
               said("l", "divider", "")}),
       "> eins  \n> zwei\n\n> **TODO:** machen\n\n---\n"},
      {"code fences",
       noteOf("", {"a", "b"},
              {said("a", "code", "x = 1\n\n\ny", {}, Json::object({{"language", "py"}})),
               said("b", "code", "```\ninner\n```")}),
       "```py\nx = 1\n\n\ny\n```\n\n~~~~\n```\ninner\n```\n~~~~\n"},
      {"marks and escapes",
       noteOf("", {"p"},
              {BlockSpec{"p",
                         "paragraph",
                         {markedRun("fett", {{"bold", true}, {"italic", true}}), textRunOf(" a*b_c "),
                          markedRun("x`y", {{"inline_code", true}, {"bold", true}}),
                          markedRun(" weg", {{"underline", true}, {"strike", true}}),
                          markedRun("!", {{"highlight", "gelb"}}), markedRun("nicht", {{"bold", "true"}})}}}),
       "***fett*** a\\*b\\_c `xˋy`~~ weg~~==!==nicht\n"},
      {"links",
       noteOf("", {"p"},
              {BlockSpec{"p",
                         "paragraph",
                         {linkRun("Seite", "https://example.org/a b(c)/ä"), textRunOf(" "),
                          linkRun("böse", "javascript:alert(1)"), textRunOf(" "),
                          linkRun("Datei", "file:///etc/passwd"), textRunOf(" "),
                          linkRun("Post", "mailto:a@example.org")}}}),
       "[Seite](https://example.org/a%20b%28c%29/%C3%A4) böse Datei [Post](mailto:a@example.org)\n"},
      {"references by the names table",
       noteOf("", {"p", "e"},
              {BlockSpec{"p",
                         "paragraph",
                         {Json::object({{"kind", "reference"}, {"targetId", "person-1"}}),
                          Json::object({{"kind", "reference"}, {"targetId", "x"}, {"fallbackLabel", "Alt"}}),
                          Json::object({{"kind", "reference"}})}},
               BlockSpec{"e", "reference_embed", {}, {}, Json::object({{"targetId", "person-1"}})}}),
       "AnnaAltReferenz\n\n> → Anna\n"},
      {"web cards",
       noteOf("", {"w", "v"},
              {BlockSpec{"w",
                         "web_card",
                         {},
                         {},
                         Json::object({{"url", "https://example.org/x y"}, {"title", "Bei[spiel]"}})},
               BlockSpec{"v", "web_card", {}, {}, Json::object({{"url", "javascript:x"}})}}),
       "> ↗ [Bei\\[spiel\\]](https://example.org/x%20y)\n\n> ↗ javascript:x\n"},
  };
  const NamesTable names{{"person-1", "Anna"}};
  for (const Case& c : cases)
    EXPECT_EQ(markdownOf(c.data, names), c.text) << c.name;
}

TEST(MarkdownWriter, ListsEachAssetOnceUnderItsSafeName) {
  const std::string hash(64, 'a');
  const std::string other(64, 'b');
  // The blocks i and j share one hash. The first use fixes the file name, here the hash itself
  // since i has no name, and j links to the same file. Its name Foto.png is therefore not taken,
  // and foto.png of the other hash needs no number. Block k has no asset and leaves no trace in
  // the text.
  const Json data = noteOf(
      "", {"i", "j", "k", "a", "b"},
      {BlockSpec{"i", "image", {}, {}, Json::object({{"asset", assetOf(hash, nullptr)}})},
       BlockSpec{
           "j", "image", {}, {}, Json::object({{"asset", assetOf(hash, "Foto.png")}, {"alt", "Zweimal"}})},
       BlockSpec{"k", "image", {}, {}},
       BlockSpec{"a", "attachment", {}, {}, Json::object({{"asset", assetOf(other, "foto.png")}})},
       BlockSpec{
           "b", "attachment", {}, {}, Json::object({{"asset", assetOf(std::string(64, 'c'), nullptr)}})}});
  const MarkdownDocument document = documentToMarkdown(data, "Plan Dateien", {});
  EXPECT_EQ(document.text, "![](Plan%20Dateien/" + hash + ")\n\n![Zweimal](Plan%20Dateien/" + hash +
                               ")\n\n[foto.png](Plan%20Dateien/foto.png)\n\n[Anhang](Plan%20Dateien/" +
                               std::string(64, 'c') + ")\n");
  // A hash that is no digest never reaches the asset list.
  const Json hostile = noteOf(
      "", {"a"},
      {BlockSpec{"a", "attachment", {}, {}, Json::object({{"asset", assetOf("../../etc/passwd", "x")}})}});
  EXPECT_TRUE(documentToMarkdown(hostile, "D", {}).assets.empty());
  const std::vector<MarkdownAsset> expected{
      {hash, hash}, {other, "foto.png"}, {std::string(64, 'c'), std::string(64, 'c')}};
  EXPECT_EQ(document.assets, expected);
  // Names that differ only in case get their own files.
  const Json twins = noteOf(
      "", {"a", "b"},
      {BlockSpec{"a", "attachment", {}, {}, Json::object({{"asset", assetOf(hash, "Foto (1).png")}})},
       BlockSpec{"b", "attachment", {}, {}, Json::object({{"asset", assetOf(other, "foto (1).PNG")}})}});
  const MarkdownDocument both = documentToMarkdown(twins, "D", {});
  EXPECT_EQ(both.text,
            "[Foto (1).png](D/Foto%20%281%29.png)\n\n[foto (1).PNG](D/foto%20%281%29%20%282%29.PNG)\n");
}

TEST(MarkdownWriter, WritesTablesWithOneSeparatorAfterTheFirstRow) {
  // Rows and cells have an empty type, so their place below the table decides what they are. The
  // ids gone and missing have no block and are skipped, which leaves the second row with one cell;
  // it is not filled up to the width of the first row. Several paragraphs in a cell, and lines
  // within one, are joined by a br tag, because a table row must stay on one line.
  const Json data =
      noteOf("", {"t"},
             {said("t", "table", "", {"r1", "r2", "gone"}), said("r1", "", "", {"c1", "c2", "c3"}),
              said("r2", "", "", {"c4", "missing"}), said("c1", "", "", {"x1"}),
              said("c2", "", "", {"x2", "x3"}), said("c3", "", "", {}), said("c4", "", "", {"x4"}),
              said("x1", "paragraph", "a|b"), said("x2", "paragraph", "zwei\nZeilen"),
              said("x3", "paragraph", "dritte"), said("x4", "paragraph", "unten")});
  EXPECT_EQ(markdownOf(data), "| a\\|b | zwei<br>Zeilen<br>dritte |  |\n| --- | --- | --- |\n| unten |\n");
}

// Faults mended: text that a reader would take for another block keeps its
// type, and children of numbered items stay nested under them.
TEST(MarkdownWriter, LineStartsThatWouldChangeTheBlockAreEscaped) {
  // Each text starts a line with something Markdown would read as a list, heading, quote, rule,
  // underline or fence. The backslash goes where it breaks the marker: before the dot in 2024. and
  // before the first sign in a row of dashes. The check applies to later lines of a paragraph and
  // inside a list item as well. A line break becomes two spaces and a break in a paragraph, but a
  // single space in a heading.
  const Json data =
      noteOf("", {"a", "b", "c", "d", "e", "f", "g", "h", "i"},
             {said("a", "paragraph", "1. Punkt"), said("b", "paragraph", "# keine Überschrift"),
              said("c", "paragraph", "- kein Punkt\n+ auch nicht\n> kein Zitat"),
              said("d", "paragraph", "---"), said("e", "paragraph", "Text\n==="),
              said("f", "paragraph", "~~~ kein Code"), said("g", "bullet_item", "2) innen"),
              said("h", "paragraph", "2024. war ein Jahr"), said("i", "heading", "zwei\nZeilen")});
  const std::string text = markdownOf(data);
  EXPECT_EQ(
      text,
      "1\\. Punkt\n\n\\# keine Überschrift\n\n\\- kein Punkt  \n\\+ auch nicht  \n\\> kein Zitat\n\n\\---\n\n"
      "Text  \n\\===\n\n\\~~~ kein Code\n\n- 2\\) innen\n\n2024\\. war ein Jahr\n\n### zwei Zeilen\n");
  QAVRO_REQUIRE_PROGRAM("/usr/bin/cmark-gfm");
  // The exact text above shows what was written; this shows that a real parser reads the original
  // characters and block types back from it.
  EXPECT_EQ(commonMarkOutline(text),
            "p 1. Punkt\np # keine Überschrift\np - kein Punkt⏎+ auch nicht⏎> kein Zitat\np ---\np Text⏎===\n"
            "p ~~~ kein Code\n- 2) innen\np 2024. war ein Jahr\nh3 zwei Zeilen\n");
}

TEST(MarkdownWriter, ACommonMarkReaderFindsTheNotesStructure) {
  QAVRO_REQUIRE_PROGRAM("/usr/bin/cmark-gfm");
  std::vector<BlockSpec> blocks = {
      said("h", "heading", "Abschnitt", {}, Json::object({{"level", 1}})),
      said("n1", "numbered_item", "erst", {"n1a", "n1b"}),
      said("n1a", "bullet_item", "innen"),
      said("n1b", "task", "Aufgabe", {}, Json::object({{"task", Json::object({{"status", "done"}})}})),
      said("n2", "numbered_item", "dann"),
      BlockSpec{"p",
                "paragraph",
                {linkRun("Link (mit Klammer)", "https://example.org/ä?q=1 2"), textRunOf(" und "),
                 markedRun("fett", {{"bold", true}})}},
      said("c", "code", "a < b\n  eingerückt", {}, Json::object({{"language", "cpp"}})),
      said("t", "table", "", {"r1", "r2"}),
      said("r1", "", "", {"c11", "c12"}),
      said("r2", "", "", {"c21", "c22"}),
      said("c11", "", "", {"x11"}),
      said("c12", "", "", {"x12"}),
      said("c21", "", "", {"x21"}),
      said("c22", "", "", {"x22"}),
      said("x11", "paragraph", "Kopf"),
      said("x12", "paragraph", "B"),
      said("x21", "paragraph", "1"),
      said("x22", "paragraph", "2"),
      said("q", "quote", "Zitat"),
  };
  // The roots decide the order of the text, not the order in which the blocks are stored. The
  // eleven items come before n1 and n2, so these are numbered 12 and 13. Markers such as 11. and
  // 12. are four columns wide with their space, so children need an indent of four; an indent of
  // three, enough for 1., would drop them out of the list.
  std::vector<std::string> roots = {"h"};
  for (int i = 1; i <= 11; ++i) {
    blocks.push_back(said("m" + std::to_string(i), "numbered_item", "Nummer " + std::to_string(i),
                          i == 11 ? std::vector<std::string>{"deep"} : std::vector<std::string>{}));
    roots.push_back("m" + std::to_string(i));
  }
  blocks.push_back(said("deep", "bullet_item", "unter elf"));
  for (const char* id : {"n1", "n2", "p", "c", "t", "q"})
    roots.push_back(id);
  const std::string text = markdownOf(noteOf("Titel", roots, blocks));
  std::string expected = "h1 Titel\nh2 Abschnitt\n";
  for (int i = 1; i <= 11; ++i)
    expected += std::to_string(i) + ". Nummer " + std::to_string(i) + "\n";
  expected += "  - unter elf\n";
  // The level 1 heading appears as h2 above because the title is h1. In the link target the umlaut
  // and the space are percent-encoded, while the question mark and equals sign stay as they are.
  expected +=
      "12. erst\n  - innen\n  [x] Aufgabe\n13. dann\np [Link (mit "
      "Klammer)](https://example.org/%C3%A4?q=1%202) und "
      "**fett**\ncode[cpp] a < b⏎  eingerückt⏎\ntable\n  | Kopf | B |\n  | 1 | 2 |\n> p Zitat\n";
  EXPECT_EQ(commonMarkOutline(text), expected) << text;
}

TEST(MarkdownWriter, BadDocumentsGiveTextAndNeverLoopOrOverflow) {
  // Cycles and shared children: each block once.
  const Json cyclic =
      noteOf("", {"a", "a"},
             {said("a", "bullet_item", "a", {"b", "a"}), said("b", "bullet_item", "b", {"a", "b", "c", "c"}),
              said("c", "paragraph", "c")});
  EXPECT_EQ(markdownOf(cyclic), "- a\n  - b\n\nc\n");
  // 65 levels below the root level are written, the 66th is not.
  std::vector<BlockSpec> deep;
  // Builds one chain of 67 blocks, d0 to d66, each holding the next as its only child.
  for (int i = 0; i <= 66; ++i)
    deep.push_back(
        said("d" + std::to_string(i), "paragraph", "L" + std::to_string(i),
             i < 66 ? std::vector<std::string>{"d" + std::to_string(i + 1)} : std::vector<std::string>{}));
  const std::string deepText = markdownOf(noteOf("", {"d0"}, deep));
  // Counted with d0 as the first, L0 to L64 are 65 levels, and the block d65 is left out.
  EXPECT_NE(deepText.find("L64\n"), std::string::npos);
  EXPECT_EQ(deepText.find("L65"), std::string::npos);
  // A table at the last level written keeps its rows and cells.
  std::vector<BlockSpec> deepTable(deep.begin(), deep.begin() + 64);
  // The copy ends at d63, whose child was d64. Putting the table there places it on the same level
  // as L64, so its rows, cells and paragraphs lie deeper than the limit for ordinary blocks and
  // must still be written.
  deepTable.back().children = {"t"};
  for (const BlockSpec& part : {said("t", "table", "", {"r"}), said("r", "", "", {"c"}),
                                said("c", "", "", {"x"}), said("x", "paragraph", "Zelle")})
    deepTable.push_back(part);
  EXPECT_NE(markdownOf(noteOf("", {"d0"}, deepTable)).find("| Zelle |\n| --- |\n"), std::string::npos);
  // Unknown types and run kinds, wrong kinds of members, a 1 MB text.
  const Json odd = Json::object(
      {{"title", 5},
       {"rootBlockIds", Json::array({"u", 7, "v", "w", "missing"})},
       {"blocksById",
        Json::object(
            {{"u",
              blockOf(BlockSpec{"u", "hologram", {Json::object({{"kind", "laser"}, {"text", "hell"}})}})},
             {"v", Json::object({{"type", "paragraph"}, {"runs", "nein"}, {"children", 3}, {"attrs", 1}})},
             {"w", blockOf(said("w", "paragraph", std::string(1 << 20, 'x')))}})}});
  // The numeric title gives no heading, and the root id 7 and the id missing are skipped. The
  // unknown type and run kind still give their text. Block v, whose runs, children and attrs have
  // the wrong types, adds nothing, not even a blank line.
  const std::string oddText = markdownOf(odd);
  EXPECT_EQ(oddText.substr(0, 6), "hell\n\n");
  // The sum is 6 bytes for hell and a blank line, 1,048,576 for the long text and 1 for the final
  // line break.
  EXPECT_EQ(oddText.size(), 6 + (1u << 20) + 1);
  // A table of 100 rows of 50 cells.
  std::vector<BlockSpec> table{BlockSpec{"t", "table", {}, {}}};
  for (int r = 0; r < 100; ++r) {
    BlockSpec row{"r" + std::to_string(r), "", {}, {}};
    for (int c = 0; c < 50; ++c) {
      // The underscore keeps the ids distinct: without it, row 1 column 11 and row 11 column 1
      // would both be c111.
      const std::string cell = "c" + std::to_string(r) + "_" + std::to_string(c);
      row.children.push_back(cell);
      table.push_back(said(cell, "", "", {cell + "p"}));
      table.push_back(said(cell + "p", "paragraph", std::to_string(c)));
    }
    // The table is reached through front each time, since a reference kept across push_back could
    // dangle when the vector grows.
    table.front().children.push_back(row.id);
    table.push_back(row);
  }
  const std::string tableText = markdownOf(noteOf("", {"t"}, table));
  // 100 rows and one separator line make 101 lines, and 50 cells need 51 bars on each of them,
  // 5151 in all.
  EXPECT_EQ(std::count(tableText.begin(), tableText.end(), '\n'), 101);
  EXPECT_EQ(std::count(tableText.begin(), tableText.end(), '|'), 101 * 51);
  // Whatever the input, the text ends in a line break and has at most one blank line between
  // blocks.
  for (const std::string& text : {deepText, oddText, tableText}) {
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find("\n\n\n"), std::string::npos);
  }
}
