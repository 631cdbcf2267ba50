/*
 * Builds notes from block specs, exports them to PDF and reads the result back, mostly through
 * command-line tools such as pdftotext, pdfinfo and qpdf, so that the checks do not depend on the
 * exporter's own view of its output. One large sample note feeds the tests for reading order, file
 * structure and repeatable bytes; the others build small notes around a single edge case. Pictures
 * reach the export in a table keyed by the hash in a block's asset, and display names in a table
 * keyed by id. The fonts are chosen before the export, where needed from the characters the note
 * will print.
 */
#include "note_pdf/note_pdf_layout.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QSizeF>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "../src/pdf_flow.h"
#include "pdf_test_support.h"
#include "vardle_domain/errors.h"

namespace {

using namespace qavro::note_pdf;
using namespace qavro::note_pdf::testing;
using namespace qavro::document_formats::fixtures;

// Counted in microseconds since the Unix epoch, so it stands for 1,700,000,000 seconds. A fixed
// time keeps the clock out of the file, which the comparisons of whole PDFs depend on.
constexpr std::int64_t kCreated = 1'700'000'000'000'000;  // 2023-11-14T22:13:20Z

Json run(const std::string& text, Json marks = Json::object()) { return textRunOf(text, std::move(marks)); }

Json linkRun(const std::string& text, const std::string& url) {
  return Json::object({{"kind", "external_link"}, {"text", Json(text)}, {"url", Json(url)}});
}

// The label is null, so the printed text has to come from the names table or the fallback. The
// sample has a name for its target, and "Plan B" is expected in place of the fallback "Alt".
Json referenceRun(const std::string& target, const std::string& fallback) {
  return Json::object({{"kind", "reference"},
                       {"targetId", Json(target)},
                       {"label", Json(nullptr)},
                       {"fallbackLabel", Json(fallback)}});
}

// The defaults describe a task with no priority, due date or assignees. The sample's done and
// cancelled tasks use them, while the one in progress sets every field.
Json taskOf(const std::string& status, const std::string& priority = "none", Json due = Json(nullptr),
            Json assignees = Json::array()) {
  return Json::object({{"task", Json::object({{"status", Json(status)},
                                              {"priority", Json(priority)},
                                              {"due", std::move(due)},
                                              {"assigneeIds", std::move(assignees)}})}});
}

// The hash finds the bytes in the image table; the name is what the reader sees in an attachment
// line or in the placeholder of a picture that cannot be shown.
Json assetOf(const std::string& hash, const std::string& name) {
  return Json::object({{"hash", Json(hash)}, {"name", Json(name)}});
}

std::string hashOf(char digit) { return std::string(64, digit); }

// A note of every kind of block, on several pages.
struct SampleNote {
  Json data;
  ImageTable images;
  // Maps ids of projects, topics, people and notes to what is printed. An id without an entry is
  // printed as it stands, as the topic "unbekannt" shows.
  NamesTable names;
};

// The expected texts, links and fonts in the tests below depend on this content and its order, so
// a change here usually needs one there.
SampleNote sampleNote() {
  SampleNote sample;
  sample.images[hashOf('a')] = pictureBytes(2000, 1000, "PNG", Qt::darkGreen);
  // No bytes are stored for the third hash, which belongs to the attachment: that block is printed
  // by its file name alone.
  sample.images[hashOf('b')] = pictureBytes(400, 2000, "JPEG", Qt::darkBlue);
  sample.names = {{"p1", "Umzug"}, {"t1", "Haus"}, {"ada", "Ada"}, {"doc2", "Plan B"}};
  // Several blocks are here for one rule each. The paragraph "mid" splits the numbered list, so
  // "n3" starts again at 1, and "n1a" counts on its own inside "n1". The links cover a space that
  // must be escaped and a scheme that must not become a link. The table's rows have two, three and
  // one cells. The "ftp" web card has no title, so its address is printed instead.
  std::vector<BlockSpec> blocks{
      said("h1", "heading", "Überblick", {}, Json::object({{"level", Json(1)}})),
      BlockSpec{"p",
                "paragraph",
                {run("Fett ", Json::object({{"bold", Json(true)}})),
                 run("markiert ", Json::object({{"highlight", Json("yellow")}})),
                 run("Code ", Json::object({{"inline_code", Json(true)}})),
                 linkRun("Netz", "https://example.org/a b"), run(" und "),
                 linkRun("Post", "mailto:ada@example.org"), run(" "), linkRun("Datei", "file:///etc"),
                 run(" siehe "), referenceRun("doc2", "Alt")}},
      said("n1", "numbered_item", "Eins", {"n1a"}),
      said("n1a", "numbered_item", "Innen"),
      said("n2", "numbered_item", "Zwei"),
      said("mid", "paragraph", "Dazwischen"),
      said("n3", "numbered_item", "Wieder"),
      said("b1", "bullet_item", "Punkt"),
      said("q", "quote", "Ein Zitat"),
      said("c", "callout", "Erledigen", {}, Json::object({{"variant", Json("todo")}})),
      BlockSpec{"code", "code", {run("int main() {\n\treturn 0;\n}")}},
      said("d", "divider", ""),
      BlockSpec{"img1",
                "image",
                {},
                {},
                Json::object({{"asset", assetOf(hashOf('a'), "breit.png")}, {"alt", Json("Breit")}})},
      BlockSpec{"img2", "image", {}, {}, Json::object({{"asset", assetOf(hashOf('b'), "hoch.jpg")}})},
      BlockSpec{"att", "attachment", {}, {}, Json::object({{"asset", assetOf(hashOf('c'), "Vertrag.pdf")}})},
      BlockSpec{"web",
                "web_card",
                {},
                {},
                Json::object({{"url", Json("https://example.com/artikel")},
                              {"title", Json("Artikel")},
                              {"current", Json("s1")},
                              {"snapshots",
                               Json::array({Json::object(
                                   {{"id", Json("s1")}, {"capturedAt", Json("2024-05-07T10:00:00Z")}})})}})},
      BlockSpec{"ftp", "web_card", {}, {}, Json::object({{"url", Json("ftp://example.net/x")}})},
      BlockSpec{"ref", "reference_embed", {}, {}, Json::object({{"targetId", Json("doc2")}})},
      BlockSpec{"tbl", "table", {}, {"r1", "r2", "r3"}},
      BlockSpec{"r1", "table_row", {}, {"c11", "c12"}},
      BlockSpec{"r2", "table_row", {}, {"c21", "c22", "c23"}},
      BlockSpec{"r3", "table_row", {}, {"c31"}},
      BlockSpec{
          "task1",
          "task",
          {run("Koffer packen")},
          {},
          taskOf("in_progress", "high", Json::object({{"kind", Json("date")}, {"date", Json("2024-06-01")}}),
                 Json::array({Json("ada")}))},
      BlockSpec{"task2", "task", {run("Erledigt")}, {}, taskOf("done")},
      BlockSpec{"task3", "task", {run("Verworfen")}, {}, taskOf("cancelled")},
  };
  // A cell has no text of its own; it holds a paragraph. Cell "c11" gets the child "c11t", which
  // prints "Zelle 11".
  for (const std::string cell : {"c11", "c12", "c21", "c22", "c23", "c31"}) {
    blocks.push_back(BlockSpec{cell, "table_cell", {}, {cell + "t"}});
    blocks.push_back(said(cell + "t", "paragraph", "Zelle " + cell.substr(1)));
  }
  // Only top-level blocks are listed; rows, cells and the deeper levels are reached through their
  // parents. "n1" is listed a second time at the end to show that a repeated block is not printed
  // again.
  std::vector<std::string> roots{"h1",  "p",    "n1",    "n2",    "mid",   "n3",    "b1",  "q",
                                 "c",   "code", "d",     "img1",  "img2",  "att",   "web", "ftp",
                                 "ref", "tbl",  "task1", "task2", "task3", "deep0", "n1"};
  // A chain 66 levels deep: the one at depth 64 is shown, the next is not.
  for (int level = 0; level <= 65; ++level)
    blocks.push_back(said("deep" + std::to_string(level), level % 2 == 0 ? "bullet_item" : "paragraph",
                          "Ebene " + std::to_string(level),
                          level < 65 ? std::vector<std::string>{"deep" + std::to_string(level + 1)}
                                     : std::vector<std::string>{}));
  sample.data = noteOf("Reisebericht", roots, blocks);
  // The note's object is copied, extended and put back, which has to come after noteOf() has built
  // it.
  JsonObject data = sample.data.asObject();
  data.set("projectIds", Json::array({Json("p1")}));
  data.set("topicIds", Json::array({Json("t1"), Json("unbekannt")}));
  data.set("meeting",
           Json::object({{"when", Json::object({{"kind", Json("date")}, {"date", Json("2024-05-07")}})},
                         {"participantIds", Json::array({Json("ada")})},
                         {"location", Json("Hamburg")}}));
  sample.data = Json(std::move(data));
  return sample;
}

// Builds the note anew on each call, so two calls share no state. The names are passed to the font
// choice along with the note because they are printed too, and their characters need a face as
// well.
std::string renderedSample(PageFormat page = kA4) {
  const SampleNote sample = sampleNote();
  return documentToPdf(sample.data, sample.images, systemFaces(pdfCodePoints(sample.data, sample.names)),
                       page, PdfLabels{}, sample.names, kCreated);
}

// The fragments in this order, each after the one before.
void expectInOrder(const std::string& text, const std::vector<std::string>& fragments) {
  // The search goes on behind the previous match, so a fragment listed twice must occur twice.
  // Other text may lie between two fragments. A failed assertion leaves only this helper, not the
  // calling test.
  std::size_t at = 0;
  for (const std::string& fragment : fragments) {
    const std::size_t found = text.find(fragment, at);
    ASSERT_NE(found, std::string::npos) << "\"" << fragment << "\" after " << at << " in\n" << text;
    at = found + fragment.size();
  }
}

// pdftotext ends each page with a form feed, so "A\fB\f" gives "A" and "B". Anything after the
// last form feed is dropped, and text without one gives no pages.
std::vector<std::string> pagesOf(const std::string& text) {
  std::vector<std::string> pages;
  std::size_t begin = 0;
  for (std::size_t feed = text.find('\f'); feed != std::string::npos; feed = text.find('\f', begin)) {
    pages.push_back(text.substr(begin, feed - begin));
    begin = feed + 1;
  }
  return pages;
}

TEST(PdfLayout, EveryKindOfBlockReadsBackInReadingOrder) {
  QAVRO_REQUIRE_PROGRAM("/usr/bin/pdftotext");
  const OutsideFile file("sample.pdf", renderedSample());
  // QAVRO_PDF_SAMPLE=path keeps the sample for a look at its pages.
  if (const char* keep = std::getenv("QAVRO_PDF_SAMPLE"))
    std::ofstream(keep, std::ios::binary) << renderedSample();
  const std::string text = pdfText(file.path());
  // The three "1." entries pin the numbering: the outer list, the nested list, and the list that
  // starts again after the paragraph. The file link's text is expected here although it must not
  // be clickable, and the cells are read row by row.
  expectInOrder(text, {"Reisebericht",
                       "Projekte: Umzug",
                       "Themen: Haus, unbekannt",
                       "Meeting: 2024-05-07",
                       "Teilnehmende: Ada",
                       "Ort: Hamburg",
                       "Überblick",
                       "Fett",
                       "markiert",
                       "Code",
                       "Netz",
                       "Post",
                       "Datei",
                       "siehe Plan B",
                       "1.",
                       "Eins",
                       "1.",
                       "Innen",
                       "2.",
                       "Zwei",
                       "Dazwischen",
                       "1.",
                       "Wieder",
                       "•",
                       "Punkt",
                       "Ein Zitat",
                       "TODO: Erledigen",
                       "int main() {",
                       "return 0;",
                       "}",
                       "Breit",
                       "Anhang: Vertrag.pdf",
                       "↗ Artikel",
                       "example.com · 2024-05-07",
                       "ftp://example.net/x",
                       "→ Plan B",
                       "Zelle 11",
                       "Zelle 12",
                       "Zelle 21",
                       "Zelle 22",
                       "Zelle 23",
                       "Zelle 31",
                       "Koffer packen",
                       "in Arbeit · Priorität: hoch · Fällig: 2024-06-01 · Zuständig: Ada",
                       "Erledigt",
                       "Verworfen",
                       "abgebrochen",
                       "Ebene 0",
                       "Ebene 64"});
  // Level 65 is the last block of the chain, so its absence shows that the depth limit cuts
  // exactly one level off.
  EXPECT_EQ(text.find("Ebene 65"), std::string::npos);
  // A block listed twice is shown at its first place only.
  EXPECT_EQ(text.find("Eins", text.find("Eins") + 1), std::string::npos);
  const std::vector<std::string> pages = pagesOf(text);
  ASSERT_GE(pages.size(), 2U);
  // The total in each label is compared with the pages counted in the extracted text, so a wrong
  // total fails as well as a wrong page number.
  for (std::size_t page = 0; page < pages.size(); ++page)
    EXPECT_NE(pages[page].find("Seite " + std::to_string(page + 1) + " von " + std::to_string(pages.size())),
              std::string::npos)
        << "page " << page + 1 << ":\n"
        << pages[page];
}

TEST(PdfLayout, OutsideToolsFindTheStructurePagesFontsAndLinks) {
  QAVRO_REQUIRE_PROGRAM("/usr/bin/pdfinfo");
  QAVRO_REQUIRE_PROGRAM("/usr/bin/pdffonts");
  QAVRO_REQUIRE_PROGRAM("/usr/bin/qpdf");
  const OutsideFile a4("a4.pdf", renderedSample(kA4));
  const OutsideFile letter("letter.pdf", renderedSample(kUsLetter));
  EXPECT_NE(outputOf("/usr/bin/qpdf --check '" + a4.path() + "'").find("No syntax or stream encoding errors"),
            std::string::npos);
  const std::string info = outputOf("/usr/bin/pdfinfo '" + a4.path() + "'");
  // pdfinfo pads its labels to a fixed column, so the run of spaces is part of the match. The page
  // box is expected in whole points, although the layout itself works with a width of 595.28.
  EXPECT_NE(info.find("Page size:       595 x 842 pts (A4)"), std::string::npos) << info;
  EXPECT_NE(info.find("Title:           Reisebericht"), std::string::npos) << info;
  EXPECT_NE(info.find("Creator:         Qavro"), std::string::npos) << info;
  EXPECT_NE(info.find("CreationDate:    Tue Nov 14 22:13:20 2023 UTC"), std::string::npos) << info;
  EXPECT_NE(outputOf("/usr/bin/pdfinfo '" + letter.path() + "'").find("612 x 792 pts (letter)"),
            std::string::npos);
  // Every face is embedded: the design's sans and mono faces among them.
  const std::string fonts = outputOf("/usr/bin/pdffonts '" + a4.path() + "'");
  EXPECT_NE(fonts.find("LiberationSans-Bold"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("LiberationMono"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("DejaVuSans"), std::string::npos) << "the web card's arrow needs the fallback\n"
                                                         << fonts;
  std::istringstream rows(fonts);
  std::string row;
  // The first two lines of pdffonts are the column titles and a row of dashes.
  for (int header = 0; header < 2; ++header)
    std::getline(rows, row);
  while (std::getline(rows, row)) {
    std::istringstream fields(row);
    std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
    ASSERT_GE(field.size(), 6U) << row;
    // Counted from the end because a font type such as "CID TrueType" contains a space and shifts
    // the columns from the left. The last five fields are embedded, subset, unicode and the two
    // numbers of the object id.
    EXPECT_EQ(field[field.size() - 5], "yes") << "not embedded: " << row;
  }
  // Links of the web's and mail's schemes only.
  const std::string urls = outputOf("/usr/bin/pdfinfo -url '" + a4.path() + "'");
  // The note has a plain space in this address; in the link it must appear as %20.
  EXPECT_NE(urls.find("https://example.org/a%20b"), std::string::npos) << urls;
  EXPECT_NE(urls.find("mailto:ada@example.org"), std::string::npos) << urls;
  EXPECT_NE(urls.find("https://example.com/artikel"), std::string::npos) << urls;
  EXPECT_EQ(urls.find("file:"), std::string::npos) << urls;
  EXPECT_EQ(urls.find("ftp:"), std::string::npos) << urls;
}

TEST(PdfLayout, TheSameNoteGivesTheSameBytes) {
  const std::string first = renderedSample();
  EXPECT_EQ(first, renderedSample());
  // Two empty strings would also be equal, so this makes sure that there was a PDF to compare.
  EXPECT_TRUE(first.starts_with("%PDF-"));
}

// Calls the fitting function directly, with the limits the layout uses on A4, so a wrong size can
// be told from a wrong placement.
TEST(PdfLayout, PicturesShrinkToTheWidthThenToHalfThePageAndNeverGrow) {
  struct Case {
    QSizeF pixels;
    QSizeF placed;
  };
  const double width = kA4.width - 100;
  const double height = kA4.height / 2;
  // The first case is limited by the width and the second by the height; both keep their
  // proportions. The last one, 495 wide, is 0.28 below the limit and must not be stretched to fill
  // it.
  for (const Case& c : {Case{{2000, 1000}, {495.28, 247.64}}, Case{{400, 2000}, {84.19, 420.94}},
                        Case{{100, 50}, {100, 50}}, Case{{495, 10}, {495, 10}}}) {
    const QSizeF placed = qavro::note_pdf::flow::fittedPicture(c.pixels, width, height);
    EXPECT_NEAR(placed.width(), c.placed.width(), 0.01) << c.pixels.width() << "x" << c.pixels.height();
    EXPECT_NEAR(placed.height(), c.placed.height(), 0.01) << c.pixels.width() << "x" << c.pixels.height();
  }
}

TEST(PdfLayout, PicturesThatCannotBeShownLeaveTheirPlaceholder) {
  QAVRO_REQUIRE_PROGRAM("/usr/bin/pdftotext");
  const std::string whole = pictureBytes(60, 40);
  // The header passes, the pixels are cut off.
  const std::string truncated = whole.substr(0, 60);
  // A header of 30,000 × 10 pixels: beyond the limits before decoding.
  std::string wide("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x75\x30\0\0\0\x0a\x08\x06\0\0\0", 29);
  // The wide header is built with an explicit length of 29 because it contains zero bytes; as a
  // plain C string it would end after the 8-byte signature. Nothing is stored under the hash of
  // '3', which covers a picture whose file is absent.
  const ImageTable images{{hashOf('1'), truncated}, {hashOf('2'), wide}, {hashOf('4'), "kein Bild"}};
  const Json data =
      noteOf("Bilder", {"i1", "i2", "i3", "i4", "i5"},
             {BlockSpec{"i1", "image", {}, {}, Json::object({{"asset", assetOf(hashOf('1'), "kaputt.png")}})},
              BlockSpec{"i2", "image", {}, {}, Json::object({{"asset", assetOf(hashOf('2'), "breit.png")}})},
              BlockSpec{"i3",
                        "image",
                        {},
                        {},
                        Json::object({{"asset", assetOf(hashOf('3'), "fehlt.png")}, {"alt", Json("Alt")}})},
              BlockSpec{"i4", "image", {}, {}, Json::object({{"asset", assetOf(hashOf('4'), "text.png")}})},
              BlockSpec{"i5", "image", {}, {}, Json::object({{"alt", Json("Ohne Datei")}})}});
  const OutsideFile file("pictures.pdf",
                         documentToPdf(data, images, systemFaces(), kA4, PdfLabels{}, {}, kCreated));
  // The file name wins over the alternative text: "i3" has both and prints "fehlt.png". Only "i5",
  // which has no asset at all, falls back to its alternative text.
  expectInOrder(pdfText(file.path()), {"[Bild: kaputt.png]", "[Bild: breit.png]", "[Bild: fehlt.png]",
                                       "[Bild: text.png]", "[Bild: Ohne Datei]"});
}

TEST(PdfLayout, PicturesKeepTheirStoredOrientation) {
  QAVRO_REQUIRE_PROGRAM("/usr/bin/pdfimages");
  // A JPEG of 40 × 20 pixels whose EXIF data says "turned a quarter" (APP1
  // "Exif" with one entry: Orientation 0x0112 = 6) is shown 20 × 40.
  std::string bytes = pictureBytes(40, 20, "JPEG");
  // The literal is split because a hex escape takes in every hex digit that follows: "\x22"
  // directly before "Exif" would swallow the E.
  const char exif[] =
      "\xFF\xE1\x00\x22"
      "Exif\0\0"
      "MM\x00\x2A\x00\x00\x00\x08"
      "\x00\x01"
      "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00"
      "\x00\x00\x00\x00";
  // A JPEG starts with a two-byte marker, and the new segment has to follow it directly. The size
  // leaves out the zero byte that the compiler adds to the literal.
  bytes.insert(2, std::string(exif, sizeof exif - 1));
  const ImageTable images{{hashOf('e'), bytes}};
  const Json data =
      noteOf("Gedreht", {"i"},
             {BlockSpec{"i", "image", {}, {}, Json::object({{"asset", assetOf(hashOf('e'), "x.jpg")}})}});
  const OutsideFile file("turned.pdf",
                         documentToPdf(data, images, systemFaces(), kA4, PdfLabels{}, {}, kCreated));
  std::istringstream list(outputOf("/usr/bin/pdfimages -list '" + file.path() + "'"));
  std::string line;
  // pdfimages prints two heading lines, so the third line read is the first picture.
  for (int header = 0; header < 3; ++header)
    std::getline(list, line);
  std::istringstream fields(line);
  std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
  ASSERT_GE(field.size(), 5U) << line;
  // Fields 3 and 4 are the width and height in pixels, after page, number and type. The stored
  // picture itself must be turned, not just the box it is drawn in.
  EXPECT_EQ(field[3] + " x " + field[4], "20 x 40") << line;
}

TEST(PdfLayout, ATableRowTallerThanAPageFailsTheExport) {
  // All 120 paragraphs go into a single cell. A row is not split across pages, so this one cannot
  // be placed anywhere.
  std::vector<BlockSpec> blocks{BlockSpec{"t", "table", {}, {"r"}}, BlockSpec{"r", "table_row", {}, {"c"}}};
  std::vector<std::string> lines;
  for (int line = 0; line < 120; ++line) {
    lines.push_back("l" + std::to_string(line));
    blocks.push_back(said(lines.back(), "paragraph", "Zeile " + std::to_string(line)));
  }
  blocks.push_back(BlockSpec{"c", "table_cell", {}, lines});
  // An exception of another type passes this handler and fails the test through GoogleTest. The
  // message is compared as text, not by its address.
  try {
    documentToPdf(noteOf("Hoch", {"t"}, blocks), {}, systemFaces(), kA4, PdfLabels{}, {}, kCreated);
    FAIL() << "no failure";
  } catch (const vardle::FormatError& error) {
    EXPECT_STREQ(error.what(), kElementTallerThanPage);
  }
}

TEST(PdfLayout, AHundredPagesCarryTheirNumbersAndOutsideScriptsComeThrough) {
  QAVRO_REQUIRE_PROGRAM("/usr/bin/pdftotext");
  std::vector<BlockSpec> blocks;
  std::vector<std::string> roots;
  const std::string words =
      "Ein Absatz mit vielen Wörtern, der über mehrere Zeilen läuft und die Seiten füllt, bis sie voll "
      "sind. ";
  std::string paragraph;
  for (int n = 0; n < 9; ++n)
    paragraph += words;
  for (int n = 0; n < 460; ++n) {
    roots.push_back("p" + std::to_string(n));
    // Each paragraph starts with its own number, so the last one, 459, can be looked for in the
    // output.
    blocks.push_back(said(roots.back(), "paragraph", std::to_string(n) + " " + paragraph));
  }
  roots.push_back("rtl");
  blocks.push_back(said("rtl", "paragraph", "שלום עולם مرحبا 😀 漢字"));
  // A title far longer than a line goes through both the heading and the footer, and each page
  // must still show its page label.
  const std::string title(10000, 'T');
  const Json data = noteOf(title, roots, blocks);
  // Hebrew, Arabic, emoji and Chinese characters need faces beyond the default ones, so the
  // characters are collected before the fonts are chosen.
  CodePoints wanted = pdfCodePoints(data, {});
  const OutsideFile file("long.pdf",
                         documentToPdf(data, {}, systemFaces(wanted), kA4, PdfLabels{}, {}, kCreated));
  const std::string text = pdfText(file.path());
  const std::vector<std::string> pages = pagesOf(text);
  // The number of pages has to reach three digits for the labels to be tested at that length.
  ASSERT_GE(pages.size(), 100U);
  for (std::size_t page = 0; page < pages.size(); ++page)
    ASSERT_NE(pages[page].find("Seite " + std::to_string(page + 1) + " von " + std::to_string(pages.size())),
              std::string::npos)
        << "page " << page + 1;
  EXPECT_NE(text.find("459 Ein Absatz"), std::string::npos);
  EXPECT_NE(text.find("שלום"), std::string::npos) << "Hebrew through the fallback face";
  EXPECT_NE(
      outputOf("/usr/bin/qpdf --check '" + file.path() + "'").find("No syntax or stream encoding errors"),
      std::string::npos);
}

TEST(PdfLayout, AnEmptyTitleLeavesNoTitleLineAndAnEmptyFooterSlot) {
  QAVRO_REQUIRE_PROGRAM("/usr/bin/pdftotext");
  const Json data = noteOf("   ", {"p"}, {said("p", "paragraph", "Nur Text")});
  const OutsideFile file("untitled.pdf",
                         documentToPdf(data, {}, systemFaces(), kA4, PdfLabels{}, {}, kCreated));
  const std::string text = pdfText(file.path());
  expectInOrder(text, {"Nur Text", "Seite 1 von 1"});
  // The title is exactly three spaces, so finding that run in the text would mean that it had been
  // drawn after all.
  EXPECT_EQ(text.find("   "), std::string::npos);
}

// Comparing whole files also catches what a text search would miss, such as a leftover gap or a
// stray line. It works because equal notes give equal bytes, and the two notes differ only in the
// table.
TEST(PdfLayout, ATableWithoutCellsLeavesNothing) {
  const Json withTable =
      noteOf("T", {"t", "p"},
             {BlockSpec{"t", "table", {}, {"r"}}, BlockSpec{"r", "table_row"}, said("p", "paragraph", "x")});
  const Json without = noteOf("T", {"p"}, {said("p", "paragraph", "x")});
  EXPECT_EQ(documentToPdf(withTable, {}, systemFaces(), kA4, PdfLabels{}, {}, kCreated),
            documentToPdf(without, {}, systemFaces(), kA4, PdfLabels{}, {}, kCreated));
}

}  // namespace
