/*
 * Checks how HTML is turned into a flat list of note blocks, and where the reader refuses its
 * input. Most tests pass a string straight to parseHtmlNote and compare either the blocks or the
 * text of the FormatError. A separate group covers the quick depth estimate made on the raw text,
 * and the last test goes through real files, where size, encoding and access faults come in. Many
 * inputs sit exactly on a limit or one step beyond it, so changing a limit means changing the
 * repeat counts too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fstream>
#include "document_formats/html_note_reader.h"

#include "vardle_domain/errors.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_testkit/scratch_directory.h"

namespace qavro::html_note_import {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Leaves cells unset, as table() leaves the level unset: the comparison covers all fields, so a
// paragraph that carried a level would fail.
ImportedBlock block(std::string type, std::string text, std::optional<int> level = std::nullopt) {
  return ImportedBlock{std::move(type), std::move(text), level, std::nullopt};
}
ImportedBlock table(Rows rows) { return ImportedBlock{"table", "", std::nullopt, std::move(rows)}; }

std::string repeated(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out.append(piece);
  return out;
}

// Catches FormatError only, so an exception of another type escapes and fails the test. The "(no
// failure)" text lets EXPECT_EQ show that the input was accepted.
std::string failureOf(const std::string& html) {
  try {
    parseHtmlNote(html);
  } catch (const vardle::FormatError& error) {
    return error.what();
  }
  return "(no failure)";
}

struct HtmlCase {
  const char* name;
  std::string html;
  std::vector<ImportedBlock> blocks;
};

TEST(HtmlNoteReader, BlocksOfTheCaseTable) {
  // A break is a space in a paragraph but a new line in a table cell, where blank lines drop out:
  // "a  b<br><br> c " becomes "a b\nc". Spans are filled with empty cells, so every row has the
  // same width: a cell with rowspan 2 leaves "" in the first column of the row below, giving {"",
  // "c"}. Spans of 0 or without a number count as 1. A table with nothing but blank cells gives no
  // block.
  const std::vector<HtmlCase> cases = {
      {"inline markup joins", "<p>Hello <b>World</b></p>", {block("paragraph", "Hello World")}},
      {"stray text nodes are paragraphs",
       "<div>Hello <b>World</b></div>",
       {block("paragraph", "Hello"), block("paragraph", "World")}},
      {"a break is white space", "<p>a<br>b</p>", {block("paragraph", "a b")}},
      {"code keeps its spacing", "<pre>\n  x\r\n  y</pre>", {block("code", "  x\n  y")}},
      {"h4 is a paragraph",
       "<h4>Four</h4><h2>Two</h2>",
       {block("paragraph", "Four"), block("heading", "Two", 2)}},
      {"nested list joins into its item",
       "<ul><li>a<ul><li>b</li></ul></li></ul>",
       {block("bullet_item", "ab")}},
      {"ordered and bare items",
       "<ol><li>one</li></ol><li>two</li>",
       {block("numbered_item", "one"), block("bullet_item", "two")}},
      {"images in blocks",
       "<p><img alt=' Sky '> <img></p><img alt='lost'>",
       {block("paragraph", "[Bild: Sky] [Bild]")}},
      // (The parser puts text written straight into a form after the form, so the form here holds an
      // element.)
      {"skipped elements",
       "<p>a<script>x()</script><style>p{}</style></p><form><label>f</label></form><p>b</p>",
       {block("paragraph", "a"), block("paragraph", "b")}},
      {"quote", "<blockquote>said\n  this</blockquote>", {block("quote", "said this")}},
      {"no-break space collapses", "<p>a\xC2\xA0\xC2\xA0 b</p>", {block("paragraph", "a b")}},
      {"links are text only",
       "<p><a href='javascript:alert(1)' onclick='x()'>go</a></p>",
       {block("paragraph", "go")}},
      {"colspan pads the row",
       "<table><tr><td colspan=3>a</td></tr><tr><td>b</td></tr></table>",
       {table({{"a", "", ""}, {"b", "", ""}})}},
      {"rowspan covers below",
       "<table><tr><td rowspan=2>a</td><td>b</td></tr><tr><td>c</td></tr></table>",
       {table({{"a", "b"}, {"", "c"}})}},
      {"odd spans count as one",
       "<table><tr><td colspan=x>a</td><td colspan=0>b</td><td rowspan=0>c</td></tr></table>",
       {table({{"a", "b", "c"}})}},
      {"cell lines", "<table><tr><td>a  b<br><br> c </td></tr></table>", {table({{"a b\nc"}})}},
      {"empty table", "<table><tr><td> </td></tr></table><p>x</p>", {block("paragraph", "x")}},
      {"nested table text",
       "<table><tr><td>a<table><tr><td>b</td></tr></table></td></tr></table>",
       {table({{"ab"}})}},
  };
  for (const HtmlCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseHtmlNote(c.html).blocks, c.blocks);
  }
}

TEST(HtmlNoteReader, TableLimits) {
  // The first row spans 99 columns and the second has 60 cells; both are cut to 50.
  const std::string wide =
      "<table><tr><td colspan=99>a</td></tr><tr>" + repeated("<td>c</td>", 60) + "</tr></table>";
  const ParsedNote note = parseHtmlNote(wide);
  ASSERT_EQ(note.blocks.size(), 1u);
  const Rows& rows = *note.blocks[0].cells;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].size(), 50u);
  EXPECT_EQ(rows[1].size(), 50u);
  // The last column kept still holds its own text, so the row is cut and not squeezed or padded.
  EXPECT_EQ(rows[1][49], "c");

  const ParsedNote tall = parseHtmlNote("<table>" + repeated("<tr><td>r</td></tr>", 150) + "</table>");
  EXPECT_EQ(tall.blocks[0].cells->size(), 100u);

  // Spans far beyond the kept columns and rows stay bounded.
  const ParsedNote spans = parseHtmlNote(
      "<table>" + repeated("<tr>" + repeated("<td colspan=50 rowspan=1000000>s</td>", 20) + "</tr>", 120) +
      "</table>");
  // Each source row asks for 20 * 50 = 1000 columns, and each cell for a million rows. The work
  // has to be bounded while the spans are spread out, not just by cutting the finished table.
  EXPECT_EQ(spans.blocks[0].cells->size(), 100u);
  EXPECT_EQ((*spans.blocks[0].cells)[99].size(), 50u);
}

TEST(HtmlNoteReader, TitleAndFailures) {
  EXPECT_EQ(parseHtmlNote("<title> My\n  note </title><p>x</p>").title, "My note");
  // A blank title counts as no title, so that the caller can choose another one.
  EXPECT_FALSE(parseHtmlNote("<title> </title><p>x</p>").title);
  EXPECT_EQ(parseHtmlNote("<title>" + repeated("t", 200) + "</title><p>x</p>").title->size(), 200u);
  EXPECT_EQ(failureOf("<title>" + repeated("t", 201) + "</title><p>x</p>"), "HTML-Titel ist zu lang");
  // The title is judged before the walk.
  EXPECT_EQ(failureOf("<title>" + repeated("t", 201) + "</title>" + repeated("<div>", 70)),
            "HTML-Titel ist zu lang");
  // 401 open tags exceed the rough estimate, which has a message of its own.
  EXPECT_EQ(failureOf(repeated("<div>", 401) + "x"), "HTML ist zu tief verschachtelt");
  // The closed pairs leave the estimate at 400, which still passes. The input is then refused by
  // the later check on structure, as the different message shows.
  EXPECT_EQ(failureOf(repeated("<div></div>", 1000) + repeated("<div>", 400) + "x"),
            "HTML-Struktur ist zu groß oder zu tief");
  // 70 levels are far below the limit of the estimate but too deep for the walk.
  EXPECT_EQ(failureOf(repeated("<div>", 70) + "x"), "HTML-Struktur ist zu groß oder zu tief");
  // HTML closes an open p or li when the next one starts, so these 401 tags are not real nesting
  // and must not trip the estimate.
  EXPECT_NE(failureOf(repeated("<p>", 401) + "x"), "HTML ist zu tief verschachtelt");
  EXPECT_NE(failureOf(repeated("<li>", 401) + "x"), "HTML ist zu tief verschachtelt");
  // Nesting is shallow here; it is the number of nodes that is too large, with 30,000 elements and
  // as many texts.
  EXPECT_EQ(failureOf("<p>" + repeated("<span>x</span>", 30000) + "</p>"),
            "HTML-Struktur ist zu groß oder zu tief");
  EXPECT_EQ(failureOf(repeated("<p>x</p>", 2001)), "Zu viele oder zu lange HTML-Absätze");
  EXPECT_EQ(failureOf("<p>" + repeated("x", 100001) + "</p>"), "Zu viele oder zu lange HTML-Absätze");
  EXPECT_EQ(failureOf("<table><tr><td>" + repeated("x", 100001) + "</td></tr></table>"),
            "Zu lange Tabellenzelle");
  // Comments, scripts and styles are not note text, so this page counts as empty and is refused.
  EXPECT_EQ(failureOf("  <!-- c --> <script>x</script><style>y</style>"),
            "HTML-Datei enthält keinen importierbaren Text");
  // One byte over 2 MiB. The input is also blank, yet the message is about its size.
  EXPECT_EQ(failureOf(std::string(2097153, ' ')), "HTML-Datei ist größer als 2 MiB");
  // The limits themselves pass.
  EXPECT_EQ(parseHtmlNote(repeated("<p>x</p>", 2000)).blocks.size(), 2000u);
  EXPECT_EQ(parseHtmlNote("<p>" + repeated("x", 100000) + "</p>").blocks[0].text.size(), 100000u);
}

TEST(HtmlNoteReader, RoughNestingDepthCountsOpenTags) {
  struct DepthCase {
    std::string html;
    int depth;
  };
  // Closing tags lower the count without their names being compared: in "<div></span><div>" the
  // depth goes 1, 0, 1, so the maximum is 1. It does not fall below zero, so after "</a></a>" the
  // "<b>" still gives 1. Void, self-closed, p and li tags do not count, nor does a tag that never
  // ends. A ">" inside quotes does not end its tag.
  const std::vector<DepthCase> cases = {
      {"", 0},
      {"<div><div></div></div>", 2},
      {"<div></span><div>", 1},
      {"</a></a><b>", 1},
      {"<br/><img src=x><P><Li><div/>", 0},
      {"<a <b>", 1},
      {"<1><-><a", 0},
      {"<DIV class='a>b'>", 1},
      {"<div><div/ ><section id=1 /></section>", 2},
  };
  for (const DepthCase& c : cases)
    EXPECT_EQ(roughNestingDepth(c.html), c.depth) << c.html;
  // A long text of unclosed tags is scanned once.
  EXPECT_EQ(roughNestingDepth(repeated("<a", 200000)), 0);
}

TEST(HtmlNoteReader, FilesAreReadInChunksUpToTheLimitAndMustBeUtf8) {
  const vardle::testkit::ScratchDirectory folder;
  vardle::FileSystem& files = *vardle::FileSystem::posix();
  // Returns the path, so that writing a file and reading it fit in one expression.
  const auto write = [&folder](const std::string& name, const std::string& bytes) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
    return folder / name;
  };
  const auto failure = [&files](const std::string& path) -> std::string {
    try {
      readHtmlNotePreview(files, path);
    } catch (const vardle::Error& error) {
      // The type name goes in front because bad content and failed access must stay
      // distinguishable to callers.
      return std::string(error.typeName()) + ": " + error.what();
    }
    return "(no failure)";
  };
  // 2 MiB exactly, read in 32 chunks; one byte more is refused.
  std::string page = "<title>T</title>" + repeated("<p>" + std::string(2000, 'x') + "</p>", 1000) + "<!--";
  // The comment fills the page up to the limit without adding a block. The 3 leaves room for
  // "-->": 2,097,152 - 2,007,020 - 3 = 90,129 hyphens.
  page += std::string(kMaxHtmlBytes - page.size() - 3, '-') + "-->";
  ASSERT_EQ(page.size(), kMaxHtmlBytes);
  const ParsedNote note = readHtmlNotePreview(files, write("page.html", page));
  EXPECT_EQ(note.title, "T");
  EXPECT_EQ(note.blocks.size(), 1000u);
  EXPECT_EQ(failure(write("big.html", page + " ")), "FormatError: HTML-Datei ist größer als 2 MiB");
  // 0xE9 is an accented letter in Latin-1, but in UTF-8 it needs continuation bytes after it, so
  // the file is refused rather than read with a replaced character.
  EXPECT_EQ(failure(write("latin1.html", "<p>caf\xE9</p>")),
            "FormatError: HTML-Datei ist kein gültiges UTF-8");
  EXPECT_EQ(failure(folder.path()), "FileSystemError: Keine Datei");
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(failure(folder / "missing.html").rfind("FileSystemError: open failed", 0), 0u);
}

}  // namespace
}  // namespace qavro::html_note_import
