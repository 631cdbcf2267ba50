// The import readers on text written outside this project: the examples of
// the CommonMark specification, Markdown and HTML written by pandoc, HTML
// written by LibreOffice, and what our own Markdown writer writes.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "document_formats/html_note_reader.h"
#include "document_formats/markdown_note_reader.h"
#include "document_formats/markdown_writer.h"
#include "note_fixtures.h"
#include "outside_readers.h"
#include "vardle_domain/json_reader.h"
#include "vardle_testkit/outside_test_data.h"

namespace qavro::document_formats {
namespace {

using html_note_import::ImportedBlock;
using html_note_import::ParsedNote;

// Title, block texts and table cells each end in a newline, so the last word of one and the first
// word of the next can't join into a match that neither holds.
std::string everyText(const ParsedNote& note) {
  std::string all = note.title.value_or("") + "\n";
  for (const ImportedBlock& block : note.blocks) {
    all += block.text + "\n";
    if (block.cells)
      for (const auto& row : *block.cells)
        for (const std::string& cell : row)
          all += cell + "\n";
  }
  return all;
}

// The words of a CommonMark example that are not markup the reader is
// meant to drop: front matter, fence lines with their info strings, image
// addresses, link titles, HTML breaks, the numbers of numbered items.
std::set<std::string> textWordsOf(const std::string& markdown) {
  // Used with regex_match, so the whole line has to be three dashes and white space; "----" does
  // not count as a front matter line.
  static const std::regex rule("\\s*---\\s*");
  static const std::regex fenceLine("^\\s*(```|~~~)");
  // Takes at most nine digits, CommonMark's limit for an item number. "> 12) foo" loses its "12",
  // while a ten-digit number stays and has to turn up in the note.
  static const std::regex itemNumber("^([\\s>]*)\\d{1,9}[.)](\\s|$)");
  // Keeps only the description: "![foo](/url)" becomes "foo".
  static const std::regex imageAddress("!\\[([^\\]]*)\\]\\([^)]*\\)");
  // (The reader's white space holds the no-break space, C2 A0 in UTF-8.)
  static const std::regex linkTitle(
      "\\(((?:[^)\" \\t\\n\xC2]|\xC2[^\xA0])+)(?:[ \\t\\n]|\xC2\xA0)+\"[^\"]*\"\\)");
  // Replaced by a space, not by nothing: "foo<br />bar" has to give "foo" and "bar", not "foobar".
  static const std::regex htmlBreak("<[bB][rR]\\s*/?>");
  // ASCII only, so a letter outside it splits a word: "spät" is looked for as "sp" and "t".
  static const std::regex word("[A-Za-z0-9]+");
  std::vector<std::string> lines;
  {
    std::istringstream in(markdown);
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
  }
  // Front matter counts only when a later line closes it. For "---", "title: x", "---" the text
  // starts at line index 3; with no closing line `first` stays 0 and the whole example is checked.
  std::size_t first = 0;
  if (!lines.empty() && std::regex_match(lines[0], rule))
    for (std::size_t i = 1; i < lines.size(); ++i)
      if (std::regex_match(lines[i], rule)) {
        first = i + 1;
        break;
      }
  std::string kept;
  for (std::size_t i = first; i < lines.size(); ++i)
    if (!std::regex_search(lines[i], fenceLine))
      kept += std::regex_replace(lines[i], itemNumber, "$1 ") + "\n";
  // These replacements run on the joined text because an image or a link may span lines, which the
  // line-by-line loop above could not match.
  kept = std::regex_replace(kept, imageAddress, "$1");
  // "(/url "title")" becomes "(/url)": the title may be lost, but the words of the address stay in
  // the set and must appear in the note.
  kept = std::regex_replace(kept, linkTitle, "($1)");
  kept = std::regex_replace(kept, htmlBreak, " ");
  std::set<std::string> words;
  for (auto it = std::sregex_iterator(kept.begin(), kept.end(), word); it != std::sregex_iterator(); ++it)
    words.insert(it->str());
  return words;
}

TEST(NoteReadersOutside, EveryCommonMarkExampleReadsWithoutLosingText) {
  const auto path = vardle::testkit::outsideTestData("commonmark-spec/examples.json");
  QAVRO_REQUIRE_TEST_DATA(path);
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  vardle::json_reader::ReaderOptions options;
  // The top level of the examples file is an array, not an object.
  options.requireObject = false;
  const vardle::Json examples = vardle::json_reader::parse(bytes, options);
  // Pins the size of the example set, since a shortened file would otherwise pass with fewer
  // examples checked.
  ASSERT_EQ(examples.asArray().size(), 652u);
  // Counts every lost word, though only the first ten are printed; the check after the loop then
  // reports the full total.
  int losses = 0;
  for (const vardle::Json& example : examples.asArray()) {
    const std::string& markdown = example["markdown"].asString();
    const ParsedNote note = parseMarkdownNote(markdown);
    const std::string all = everyText(note);
    // The words come as a set, so a word missing from an example counts once however often the
    // example repeats it.
    for (const std::string& word : textWordsOf(markdown)) {
      if (all.find(word) != std::string::npos) continue;
      if (++losses <= 10)
        ADD_FAILURE() << "example " << example["number"].asInt() << " lost \"" << word << "\" of\n"
                      << markdown;
    }
  }
  EXPECT_EQ(losses, 0);
}

// A note with each kind of block the readers know, as pandoc's own Markdown.
constexpr const char* kSample = R"(---
title: Reisebericht
---

# Ankunft

Der Zug kam *spät* an, aber **pünktlich** genug.

## Gepäck

- Koffer
- Rucksack

1. Ticket kaufen
2. Einsteigen

> Ein Zitat über Reisen.

```python
code line one
  code line two
```

| Stadt | Tage |
|-------|------|
| Wien  | 3    |
| Prag  | 2    |
)";

// Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
// After a failed command the test goes on with whatever was printed.
std::string outsideOutput(const std::string& command) {
  std::string output;
  EXPECT_TRUE(outside::runCommand(command, output)) << command;
  return output;
}

// Flattens a note into pairs that compare and print easily. A heading of level 2 gets the kind
// "heading2"; a table becomes one text with " · " between cells and a newline between rows.
std::vector<std::pair<std::string, std::string>> kindsAndTexts(const ParsedNote& note) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const ImportedBlock& block : note.blocks) {
    std::string text = block.text;
    if (block.cells)
      for (const auto& row : *block.cells) {
        // The separator depends on the line so far being empty, so an empty first cell leaves no
        // trace: the cells "" and "x" give "x".
        std::string line;
        for (const std::string& cell : row)
          line += (line.empty() ? "" : " · ") + cell;
        text += (text.empty() ? "" : "\n") + line;
      }
    out.emplace_back(block.type + (block.level ? std::to_string(*block.level) : ""), text);
  }
  return out;
}

TEST(NoteReadersOutside, PandocsMarkdownAndHtmlGiveTheSamplesBlocks) {
  QAVRO_REQUIRE_PROGRAM("/usr/bin/pandoc");
  // Has to outlive every pandoc call below, because its destructor deletes the folder.
  const outside::OutsideFile sample("sample.md", kSample);
  // The Markdown reader gives each table row as a paragraph of its own, hence the last three
  // entries. The HTML part below replaces them with a single table block.
  const std::vector<std::pair<std::string, std::string>> markdownBlocks = {
      {"heading1", "Ankunft"},
      {"paragraph", "Der Zug kam spät an, aber pünktlich genug."},
      // Below a title every heading moves one level up.
      {"heading1", "Gepäck"},
      {"bullet_item", "Koffer"},
      {"bullet_item", "Rucksack"},
      {"numbered_item", "Ticket kaufen"},
      {"numbered_item", "Einsteigen"},
      {"quote", "Ein Zitat über Reisen."},
      {"code", "code line one\n  code line two"},
      {"paragraph", "Stadt · Tage"},
      {"paragraph", "Wien · 3"},
      {"paragraph", "Prag · 2"},
  };
  for (const char* format : {"gfm", "commonmark", "markdown"}) {
    SCOPED_TRACE(format);
    // The extension switches follow the format name without a space, as in
    // "markdown-simple_tables-multiline_tables-grid_tables"; the space comes only before the path.
    const std::string text = outsideOutput(
        "/usr/bin/pandoc --standalone -f markdown -t " + std::string(format) +
        // pandoc's own Markdown writes pipe tables only when the others are off.
        (std::string(format) == "markdown" ? "-simple_tables-multiline_tables-grid_tables" : "") + " " +
        sample.path());
    const ParsedNote note = parseMarkdownNote(text);
    auto blocks = kindsAndTexts(note);
    // CommonMark has neither front matter nor tables: the first heading is
    // the title and the table stays the HTML pandoc wrote.
    if (std::string(format) != "commonmark") {
      EXPECT_EQ(note.title, "Reisebericht");
      EXPECT_EQ(blocks, markdownBlocks);
    } else {
      EXPECT_EQ(note.title, "Ankunft");
      // Stops the test here on an empty list, since back() and pop_back() below need an element.
      ASSERT_FALSE(blocks.empty());
      EXPECT_NE(blocks.back().second.find("<td>Wien</td>"), std::string::npos);
      blocks.pop_back();
      // Leaves out "Ankunft", which became the title, and the three table rows: 8 of the 12
      // entries remain. "Gepäck" is still heading1, because here too a title stands above it.
      std::vector<std::pair<std::string, std::string>> rest(markdownBlocks.begin() + 1,
                                                            markdownBlocks.end() - 3);
      EXPECT_EQ(blocks, rest);
    }
  }
  const std::string html =
      outsideOutput("/usr/bin/pandoc --standalone -f markdown -t html5 " + sample.path());
  const ParsedNote note = html_note_import::parseHtmlNote(html);
  EXPECT_EQ(note.title, "Reisebericht");
  auto expected = markdownBlocks;
  expected.erase(expected.end() - 3, expected.end());
  // pandoc writes the title as a header of its own, before the blocks;
  // HTML keeps the heading levels.
  expected.insert(expected.begin(), {"heading1", "Reisebericht"});
  // The index counts the title inserted just above: 0 is "Reisebericht", 1 "Ankunft", 2 the
  // paragraph, 3 "Gepäck". Erasing or inserting in another order would change the wrong entry.
  expected[3].first = "heading2";
  expected.push_back({"table", "Stadt · Tage\nWien · 3\nPrag · 2"});
  EXPECT_EQ(kindsAndTexts(note), expected);
}

TEST(NoteReadersOutside, LibreOfficesHtmlGivesTheDocumentsBlocks) {
  QAVRO_REQUIRE_PROGRAM("/usr/bin/soffice");
  QAVRO_REQUIRE_PROGRAM("/usr/bin/pandoc");
  // A Word document written by pandoc, saved again as HTML by LibreOffice.
  const outside::OutsideFile sample("sample.md", kSample);
  // The Word and HTML files go beside the sample, so they are deleted along with its folder.
  const std::string folder = sample.path().substr(0, sample.path().rfind('/'));
  outsideOutput("/usr/bin/pandoc -f markdown -t docx -o " + folder + "/sample.docx " + sample.path());
  // HOME points into the fresh folder, so LibreOffice keeps its profile there and not in the
  // user's own. Its messages are thrown away; the exit status and the file opened below show
  // whether it worked.
  outsideOutput("cd " + folder + " && HOME=" + folder +
                " /usr/bin/soffice --headless --norestore --convert-to html --outdir " + folder + " " +
                folder + "/sample.docx > /dev/null 2>&1");
  std::ifstream in(folder + "/sample.html", std::ios::binary);
  ASSERT_TRUE(in.good()) << "LibreOffice wrote no HTML";
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const ParsedNote note = html_note_import::parseHtmlNote(bytes);
  const auto blocks = kindsAndTexts(note);
  // Looks for an exact pair anywhere in the note. Order and additional blocks are not checked,
  // unlike in the pandoc test, which compares whole lists.
  const auto has = [&blocks](const std::string& kind, const std::string& text) {
    for (const auto& block : blocks)
      if (block.first == kind && block.second == text) return true;
    return false;
  };
  for (const auto& [kind, text] : std::vector<std::pair<std::string, std::string>>{
           {"heading1", "Ankunft"},
           {"paragraph", "Der Zug kam spät an, aber pünktlich genug."},
           {"heading2", "Gepäck"},
           {"bullet_item", "Koffer"},
           {"numbered_item", "Ticket kaufen"},
           {"table", "Stadt · Tage\nWien · 3\nPrag · 2"}})
    EXPECT_TRUE(has(kind, text)) << kind << ": " << text << "\n" << ::testing::PrintToString(note.blocks);
}

TEST(NoteReadersOutside, WhatTheMarkdownWriterWritesReadsBackAsTheSameBlocks) {
  using namespace fixtures;
  // The second argument lists the ids of the top-level blocks in reading order; the blocks
  // themselves follow, each under its id.
  const Json data = noteOf(
      "Plan", {"h", "p", "b", "n", "q", "c", "t"},
      {said("h", "heading", "Schritte", {}, Json::object({{"level", 1}})),
       BlockSpec{
           "p",
           "paragraph",
           {textRunOf("Erst "), textRunOf("fett", Json::object({{"bold", true}})), textRunOf(" dann\nneu")}},
       said("b", "bullet_item", "Punkt"), said("n", "numbered_item", "Zahl"), said("q", "quote", "Gesagt"),
       said("c", "code", "a = 1\n  b"), said("t", "task", "offen")});
  const ParsedNote note = parseMarkdownNote(documentToMarkdown(data, "Plan", {}).text);
  EXPECT_EQ(note.title, "Plan");
  // Not everything comes back as it went in: the three runs merge into one text without the bold
  // mark, and the task returns as a bullet item with "☐" before its text. The line break inside
  // the paragraph has to survive.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"heading1", "Schritte"},   {"paragraph", "Erst fett dann\nneu"},
      {"bullet_item", "Punkt"},   {"numbered_item", "Zahl"},
      {"quote", "Gesagt"},        {"code", "a = 1\n  b"},
      {"bullet_item", "☐ offen"},
  };
  EXPECT_EQ(kindsAndTexts(note), expected);
}

}  // namespace
}  // namespace qavro::document_formats
