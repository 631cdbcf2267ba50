// Random notes against outside readers: paragraphs, headings, list items
// and quotes of punctuation-heavy text keep their type and exact text
// through cmark-gfm, and every Word package of
// random blocks and characters is a valid archive of well-formed XML parts.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "document_formats/docx_writer.h"
#include "document_formats/markdown_note_reader.h"
#include "document_formats/markdown_writer.h"
#include "note_fixtures.h"
#include "outside_readers.h"
#include "vardle_domain/utf16.h"

using namespace qavro::document_formats;
using namespace qavro::document_formats::fixtures;

namespace {

// A word of letters, digits and the punctuation Markdown gives meaning to
// (but "&", whose entity references a reader decodes, and "~", the
// strike-through extension's marker: neither is escaped by the writer).
std::string randomWord(std::mt19937& random) {
  // A new character here must be one the writer escapes or a reader leaves alone, or the exact
  // comparisons below fail.
  static const std::string kAlphabet = "abcXYZ019#-+=>*_`[]<>|\\!.()\"':;/?%$^{}@";
  // One to six characters, never none. The standard fixes the numbers mt19937 gives for a seed,
  // and `%` keeps the choice independent of the library, which a standard distribution would not.
  const int length = 1 + static_cast<int>(random() % 6);
  std::string word;
  for (int i = 0; i < length; ++i)
    word.push_back(kAlphabet[random() % kAlphabet.size()]);
  return word;
}

// One to three lines of one to five words. No line is empty or has a space at either end: a blank
// line would split a paragraph in Markdown, and outer spaces would be dropped.
std::string randomLines(std::mt19937& random) {
  std::string text;
  const int lines = 1 + static_cast<int>(random() % 3);
  for (int line = 0; line < lines; ++line) {
    if (line > 0) text += "\n";
    const int words = 1 + static_cast<int>(random() % 5);
    for (int w = 0; w < words; ++w)
      text += (w > 0 ? " " : "") + randomWord(random);
  }
  return text;
}

// Any code point, also those XML forbids, and lone surrogates.
std::string randomUnicode(std::mt19937& random) {
  std::string text;
  // From 0 to 11 code points, so empty texts occur too.
  const int length = static_cast<int>(random() % 12);
  for (int i = 0; i < length; ++i) {
    const auto draw = [&random](std::uint32_t base, std::uint32_t span) {
      return base + static_cast<std::uint32_t>(random() % span);
    };
    // All six candidates are drawn before one is chosen, so each code point uses seven random
    // numbers. The ranges are ASCII, the surrogates D800 to DFFF, FFFE and FFFF, 80 to 207F, 10000
    // to 10FFF, and the control characters below 20.
    const std::uint32_t kinds[] = {draw(0, 0x80),      draw(0xD800, 0x800),   draw(0xFFFE, 2),
                                   draw(0x80, 0x2000), draw(0x10000, 0x1000), draw(0, 0x20)};
    vardle::utf16::appendCodePoint(text, kinds[random() % 6]);
  }
  return text;
}

}  // namespace

TEST(RandomNotes, BlockTextSurvivesACommonMarkReader) {
  QAVRO_REQUIRE_PROGRAM("/usr/bin/cmark-gfm");
  // A fixed seed, so a failing round comes back the same on the next run.
  std::mt19937 random(20261219);
  const char* kinds[] = {"paragraph", "heading", "bullet_item", "numbered_item", "quote"};
  for (int round = 0; round < 6; ++round) {
    std::vector<BlockSpec> blocks;
    std::vector<std::string> roots;
    // The outline the script should print, one line for each block; the formats below have to
    // match commonmark_outline.py exactly.
    std::string expected;
    int ordinal = 1;
    for (int i = 0; i < 40; ++i) {
      const std::string kind = kinds[random() % 5];
      const std::string text = randomLines(random);
      const std::string id = "b" + std::to_string(i);
      const int level = 1 + static_cast<int>(random() % 3);
      blocks.push_back(said(id, kind, text, {}, Json::object({{"level", level}})));
      roots.push_back(id);
      std::string shown = text;
      // A Markdown heading of this kind fits on one line, so its line breaks are expected as
      // spaces; in other blocks the outline shows a break as "⏎".
      const char* lineBreak = kind == "heading" ? " " : "⏎";
      // Each search resumes at the last replacement. It ends because neither replacement contains
      // a newline.
      for (std::size_t at = shown.find('\n'); at != std::string::npos; at = shown.find('\n', at))
        shown.replace(at, 1, lineBreak);
      if (kind == "paragraph") expected += "p " + shown + "\n";
      // The note's title takes h1, so a heading of level 1 is expected as "h2" and one of level 3
      // as "h4".
      if (kind == "heading") expected += "h" + std::to_string(level + 1) + " " + shown + "\n";
      if (kind == "bullet_item") expected += "- " + shown + "\n";
      if (kind == "numbered_item") expected += std::to_string(ordinal) + ". " + shown + "\n";
      if (kind == "quote") expected += "> p " + shown + "\n";
      // Numbering runs on only through neighbouring items: numbered, numbered, quote, numbered
      // gives 1, 2, 1.
      ordinal = kind == "numbered_item" ? ordinal + 1 : 1;
    }
    const std::string markdown = documentToMarkdown(noteOf(randomLines(random), roots, blocks), "D", {}).text;
    outside::OutsideFile file("random.md", markdown);
    std::string outline;
    // A pipeline's exit status is that of its last command, so this checks the Python script;
    // trouble in cmark-gfm shows up through the outline.
    ASSERT_TRUE(outside::runCommand("/usr/bin/cmark-gfm -e table -e tasklist -e strikethrough -t xml '" +
                                        file.path() + "' | /usr/bin/python3 '" +
                                        outside::testScript("commonmark_outline.py") + "'",
                                    outline));
    // The title's line first, then the blocks.
    ASSERT_TRUE(outline.starts_with("h1 ")) << markdown;
    // Drops the title's line, so of the random title only its heading level is checked, not its
    // text.
    EXPECT_EQ(outline.substr(outline.find('\n') + 1), expected) << markdown;
  }
}

// Markdown written here and read back by the Markdown import gives the same
// block types and texts: the title, headings of three levels, items, quotes,
// paragraphs of two lines and code, over words full of Markdown's
// punctuation.
TEST(RandomNotes, MarkdownReadBackByTheImportKeepsBlockTypesAndTexts) {
  std::mt19937 random(20261220);
  const char* kinds[] = {"paragraph", "heading", "bullet_item", "numbered_item", "quote", "code"};
  for (int round = 0; round < 20; ++round) {
    std::vector<BlockSpec> blocks;
    std::vector<std::string> roots;
    std::vector<qavro::html_note_import::ImportedBlock> expected;
    for (int i = 0; i < 30; ++i) {
      const std::string kind = kinds[random() % 6];
      std::string text;
      const int words = 1 + static_cast<int>(random() % 5);
      for (int w = 0; w < words; ++w)
        text += (w > 0 ? " " : "") + randomWord(random);
      // The second line starts with two spaces, which must come back: indentation is part of a
      // code block's text.
      if (kind == "code") text += "\n  " + randomWord(random);
      if (kind == "paragraph") text += "\n" + randomWord(random);
      const std::string id = "b" + std::to_string(i);
      const int level = 1 + static_cast<int>(random() % 3);
      blocks.push_back(said(id, kind, text, {}, Json::object({{"level", level}})));
      roots.push_back(id);
      // Every block was given a level, but the import should report one for headings only. The
      // level returns unchanged because the writer moves headings down below the title and the
      // reader moves them up again.
      expected.push_back({.type = kind,
                          .text = text,
                          .level = kind == "heading" ? std::optional<int>(level) : std::nullopt});
    }
    const std::string title = "Titel " + std::to_string(round);
    const std::string markdown = documentToMarkdown(noteOf(title, roots, blocks), "D", {}).text;
    const auto read = parseMarkdownNote(markdown);
    EXPECT_EQ(read.title, title) << markdown;
    // Must hold before the loop below, which indexes both lists by the same number.
    ASSERT_EQ(read.blocks.size(), expected.size()) << markdown;
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(read.blocks[i], expected[i]) << "block " << i << " of\n" << markdown;
    // Ends the test after the first failing round, since each message prints the whole Markdown
    // text.
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(RandomNotes, WordPackagesAreWellFormedWhateverTheText) {
  QAVRO_REQUIRE_PROGRAM("/usr/bin/python3");
  QAVRO_REQUIRE_PROGRAM("/usr/bin/xmllint");
  std::mt19937 random(4711);
  const char* kinds[] = {"paragraph",       "heading", "bullet_item", "numbered_item", "task",  "quote",
                         "callout",         "code",    "divider",     "attachment",    "image", "web_card",
                         "reference_embed", "table",   "unknown"};
  // The length 10 is needed because of the zero bytes: built from the literal alone, the string
  // would end before the first of them.
  const std::string picture = std::string("GIF89a\x02\x00\x03\x00", 10) + std::string(20, '\0');
  // Every block's asset names this hash, and the writer gets the picture under the same key, so
  // asset lookups meet a picture that exists.
  const std::string hash(64, '9');
  // Held by pointer because an OutsideFile can be neither copied nor moved, and kept in the list
  // because its destructor would delete the package before the checks below.
  std::vector<std::unique_ptr<outside::OutsideFile>> files;
  for (int note = 0; note < 20; ++note) {
    std::vector<BlockSpec> blocks;
    std::vector<std::string> roots;
    for (int i = 0; i < 30; ++i) {
      // The 15 is the length of `kinds` and has to change with it.
      BlockSpec block{"b" + std::to_string(i), kinds[random() % 15], {}, {}};
      for (int r = 0; r < 3; ++r) {
        Json marks = Json::object({{"bold", random() % 2 == 0}, {"highlight", Json(randomUnicode(random))}});
        block.runs.push_back(
            r == 2 ? Json::object({{"kind", "external_link"},
                                   {"text", Json(randomUnicode(random))},
                                   {"url", Json("https://example.org/" + randomUnicode(random))}})
                   : textRunOf(randomUnicode(random), marks));
      }
      // Each block gets the attributes of several kinds whether or not its own uses them, with
      // levels from 0 to 8 where the tests above stay within 1 to 3.
      block.attrs = Json::object(
          {{"asset", Json::object({{"hash", Json(hash)}, {"name", Json(randomUnicode(random))}})},
           {"alt", Json(randomUnicode(random))},
           {"url", Json(randomUnicode(random))},
           {"title", Json(randomUnicode(random))},
           {"level", static_cast<int>(random() % 9)}});
      // Children point anywhere, cycles included.
      for (int c = 0; c < 2; ++c)
        block.children.push_back("b" + std::to_string(random() % 30));
      blocks.push_back(block);
      // About a third of the blocks become roots. Others are reached only as children or not at
      // all, and a root may also be some block's child.
      if (random() % 3 == 0) roots.push_back(block.id);
    }
    // The same file name each time is no clash, since every OutsideFile has its own folder; the
    // unzip command below relies on that name.
    files.push_back(std::make_unique<outside::OutsideFile>(
        "random.docx", documentToDocx(noteOf(randomUnicode(random), roots, blocks), {{hash, picture}}, {})));
  }
  for (const auto& file : files) {
    std::string outline;
    EXPECT_TRUE(outside::runCommand(
        "/usr/bin/python3 '" + outside::testScript("docx_outline.py") + "' '" + file->path() + "' 2>&1",
        outline))
        << outline;
    std::string checked;
    // The steps are joined by "&&", so the first failure decides the result. "-o" lets unzip
    // overwrite without asking, and the quotes keep the shell from reading the brackets of
    // [Content_Types].xml as a pattern.
    EXPECT_TRUE(outside::runCommand(
        "cd \"$(dirname '" + file->path() +
            "')\" && /usr/bin/unzip -tq random.docx && /usr/bin/unzip -qo random.docx && "
            "/usr/bin/xmllint --noout '[Content_Types].xml' _rels/.rels docProps/core.xml "
            "word/_rels/document.xml.rels word/*.xml 2>&1",
        checked))
        << checked;
  }
  // pandoc reads some of them to text without complaint.
  QAVRO_REQUIRE_PROGRAM("/usr/bin/pandoc");
  // Takes packages 0, 5, 10 and 15. The check for pandoc comes this late so that without it the
  // archive and XML checks have already run.
  for (std::size_t i = 0; i < files.size(); i += 5) {
    std::string text;
    EXPECT_TRUE(outside::runCommand("/usr/bin/pandoc -f docx -t plain '" + files[i]->path() + "' 2>&1", text))
        << text;
  }
}
