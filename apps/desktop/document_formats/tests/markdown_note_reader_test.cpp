/*
 * Checks the Markdown reader from text to a list of typed blocks and an optional title, then the
 * preview function that picks a reader by file extension. A case table fixes the block forms, and
 * further tests cover the size limits, very long lines of unclosed markers, and files on disk.
 * Expected blocks are compared whole, so type, text, level and table rows must all agree.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fstream>
#include "document_formats/markdown_note_reader.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"

#include "vardle_storage/file_system/file_system.h"
#include "vardle_testkit/scratch_directory.h"

namespace qavro::document_formats {
namespace {

using html_note_import::ImportedBlock;

// Leaves the rows unset, so expected values built with it also demand that the reader sets none,
// even for pipe tables.
ImportedBlock block(std::string type, std::string text, std::optional<int> level = std::nullopt) {
  return ImportedBlock{std::move(type), std::move(text), level, std::nullopt};
}

std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i)
    out.append(piece);
  return out;
}

// A case that names no title demands that the reader finds none.
struct MarkdownCase {
  const char* name;
  std::string markdown;
  std::vector<ImportedBlock> blocks;
  std::optional<std::string> title = std::nullopt;
};

TEST(MarkdownNoteReader, BlocksAndTitlesOfTheCaseTable) {
  // With a title, from front matter or from a first heading of one hash, other headings move up
  // one level but not above 1: after the title Hello, three hashes give level 2, and below front
  // matter both one and two hashes give level 1. Without a title the level is the number of
  // hashes. Table rows become paragraphs with their cells joined by a middle dot, and the
  // separator row gives no block. Rules give no block either but end the paragraph before them.
  const std::vector<MarkdownCase> cases = {
      {"front matter title",
       "---\ntitle: \"Quoted\"\nauthor: x\n---\nBody",
       {block("paragraph", "Body")},
       "Quoted"},
      {"open front matter is a rule", "---\ntitle: x\nBody", {block("paragraph", "title: x\nBody")}},
      {"first heading is the title",
       "# Hello\n## Two\n### Three\n#### Four",
       {block("heading", "Two", 1), block("heading", "Three", 2), block("heading", "Four", 3)},
       "Hello"},
      {"a heading after a paragraph",
       "Intro\n# Hello",
       {block("paragraph", "Intro"), block("heading", "Hello", 1)}},
      {"front matter moves headings up",
       "---\ntitle: T\n---\n# One\n## Two",
       {block("heading", "One", 1), block("heading", "Two", 1)},
       "T"},
      {"a hash without space", "#tag", {block("paragraph", "#tag")}},
      {"closing hashes", "## Title ##  ", {block("heading", "Title", 2)}},
      {"hard break by backslash", "one\ntwo\\\nthree", {block("paragraph", "one\ntwo\nthree")}},
      {"hard break by spaces", "one  \ntwo", {block("paragraph", "one\ntwo")}},
      {"tasks and bullets",
       "- [x] done\n- [ ] open\n* star\n+ plus\n3) third",
       {block("bullet_item", "☑ done"), block("bullet_item", "☐ open"), block("bullet_item", "star"),
        block("bullet_item", "plus"), block("numbered_item", "third")}},
      {"indented bullet", "   - deep", {block("bullet_item", "deep")}},
      {"continuation is a paragraph",
       "- item\n  more",
       {block("bullet_item", "item"), block("paragraph", "more")}},
      {"fence keeps lines and drops language", "```cpp\n  a *b*\n\nc\n````", {block("code", "  a *b*\n\nc")}},
      {"unclosed fence runs to the end", "~~~\nx\ny", {block("code", "x\ny")}},
      {"empty fence", "```\n```", {block("code", "")}},
      {"pipe table",
       "| a | b |\n|---|:--:|\n| c \\| d | e |\n| **f** | g |",
       {block("paragraph", "a · b"), block("paragraph", "c | d · e"), block("paragraph", "f · g")}},
      {"empty table row", "| |", {block("paragraph", "")}},
      {"quote with a nested marker", "> one\n>> two", {block("quote", "one\n> two")}},
      {"image without alt",
       "![](a.png) and ![Sky](b.png)",
       {block("paragraph", "[Bild: ohne Beschreibung] and [Bild: Sky]")}},
      {"links",
       "[text](https://a.example) [https://b.example](https://b.example \"T\") [[Wiki]] <https://c.example>",
       {block("paragraph", "text (https://a.example) https://b.example Wiki https://c.example")}},
      {"markers",
       "**a** __b__ *c* _d_ ~~e~~ ==f== `g` snake_case_name",
       {block("paragraph", "a b c d e f g snake_case_name")}},
      {"rules end paragraphs",
       "text\n* * *\n- - -\nmore\n===",
       {block("paragraph", "text"), block("paragraph", "more\n===")}},
      {"html breaks and escapes", "a<BR/>b \\#c \\[d\\]", {block("paragraph", "a\nb #c [d]")}},
      // Escapes come first: an escaped character is literal in every later pass.
      {"escaped markers stay literal", "\\*c\\*", {block("paragraph", "*c*")}},
      {"an escaped code mark opens no code", "a\\`b` c", {block("paragraph", "a`b` c")}},
      {"a closing run only after a space", "## Lernen mit C#", {block("heading", "Lernen mit C#", 2)}},
      {"an escaped closing run stays", "## Eins \\##", {block("heading", "Eins ##", 2)}},
      {"byte order mark and carriage returns",
       "\xEF\xBB\xBFone\r\rtwo\r\nthree",
       {block("paragraph", "one"), block("paragraph", "two\nthree")}},
      {"ten digits are no number", "1234567890. x", {block("paragraph", "1234567890. x")}},
      {"a lone quote keeps its text", "---\ntitle: \"Half\n---\nx", {block("paragraph", "x")}, "\"Half"},
  };
  for (const MarkdownCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedNote note = parseMarkdownNote(c.markdown);
    EXPECT_EQ(note.blocks, c.blocks);
    EXPECT_EQ(note.title, c.title);
  }
}

TEST(MarkdownNoteReader, LimitsCutBlocksAndRefuseTooMany) {
  // A cut that would split a pair drops the pair.
  const std::string emoji = "\xF0\x9F\x98\x80";
  // Lengths count UTF-16 units with a limit of 100,000. The emoji takes two units, at 99,999 and
  // 100,000, so only its first half would fit; the whole character goes and 99,999 letters remain.
  const ParsedNote cut = parseMarkdownNote(repeated("a", 99999) + emoji + "tail");
  EXPECT_EQ(cut.blocks[0].text, repeated("a", 99999));
  EXPECT_EQ(parseMarkdownNote(repeated("b", 100001)).blocks[0].text.size(), 100000u);

  EXPECT_EQ(parseMarkdownNote(repeated("- x\n", 2000)).blocks.size(), 2000u);
  try {
    parseMarkdownNote(repeated("- x\n", 2001));
    // FAIL leaves the test at once, so a call that does not throw cannot pass unnoticed.
    FAIL() << "2001 blocks were read";
  } catch (const vardle::FormatError& error) {
    EXPECT_STREQ(error.what(), "Zu viele Absätze");
  }
  try {
    // 16777217 is one byte more than 16 MiB.
    parseMarkdownNote(std::string(16777217, 'x'));
    FAIL() << "an oversized text was read";
  } catch (const vardle::FormatError& error) {
    EXPECT_STREQ(error.what(), "Markdown-Datei ist zu groß");
  }
  // NUL bytes and ill-formed bytes are text like any other.
  EXPECT_EQ(parseMarkdownNote(std::string("a\0b", 3)).blocks[0].text, std::string("a\0b", 3));
}

// A scanner that went back over the text for every unclosed marker would take
// hours on these lines.
TEST(MarkdownNoteReader, LongLinesOfUnclosedMarkersAreRead) {
  for (const char* marker : {"**", "__", "~~", "==", "*", "_", "`", "[", "![", "<https://"}) {
    // The leading x keeps the markers away from the start of the line, so the line is read as one
    // paragraph. The test sets no time limit itself: a scanner with quadratic cost would show as a
    // run that does not end. The text may be cut at the length limit, so only the number of blocks
    // is checked.
    const std::string line = "x " + repeated(std::string(marker) + "a ", 100000);
    const ParsedNote note = parseMarkdownNote(line);
    ASSERT_EQ(note.blocks.size(), 1u) << marker;
  }
}

TEST(MarkdownNoteReader, FilesByExtension) {
  const vardle::testkit::ScratchDirectory folder;
  vardle::FileSystem& files = *vardle::FileSystem::posix();
  const auto write = [&folder](const std::string& name, const std::string& bytes) {
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before its path is returned.
    std::ofstream(folder / name, std::ios::binary) << bytes;
    return folder / name;
  };
  write("note.md", "# Note\r\nText \xFF here");
  // A Markdown file needs no Word reader, so an empty function is accepted here. The ill-formed
  // byte FF comes back as the replacement character EF BF BD.
  const ParsedNote note = readDocumentNotePreview(files, folder / "note.md", {});
  EXPECT_EQ(note.title, "Note");
  EXPECT_EQ(note.blocks, std::vector<ImportedBlock>{block("paragraph", "Text \xEF\xBF\xBD here")});

  write("letter.DOCX", "PK");
  // Captures what the preview hands to the Word reader: the file's bytes, unchanged. The
  // upper-case extension shows that case does not matter when the reader is picked, and the
  // reader's own blocks are what comes back.
  std::string seen;
  const ParsedNote word =
      readDocumentNotePreview(files, folder / "letter.DOCX", [&seen](std::string_view bytes) {
        seen = bytes;
        return ParsedNote{{block("paragraph", "from word")}, std::nullopt};
      });
  EXPECT_EQ(seen, "PK");
  EXPECT_EQ(word.blocks.size(), 1u);
  // Without a Word reader the existing file is refused as a format error, whereas a missing file
  // is reported as a file system error.
  EXPECT_THROW(readDocumentNotePreview(files, folder / "letter.DOCX", {}), vardle::FormatError);
  EXPECT_THROW(readDocumentNotePreview(files, folder / "missing.md", {}), vardle::FileSystemError);
}

}  // namespace
}  // namespace qavro::document_formats
