/*
 * Feeds Word packages to parseDocxNote and compares the title, blocks or error text it gives back.
 * Small helpers turn XML fragments into paragraphs, wrap them in a document part and zip that with
 * optional styles and numbering parts, so a test controls the package down to single elements.
 * Refusals are read through failureOf, which turns a thrown FormatError into its message. The size
 * test drives libzip directly because it needs an archive whose headers can be falsified. The last
 * tests read files produced by pandoc, LibreOffice and python-docx, to check the reader against
 * markup the helpers did not shape.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "document_formats/docx_note_reader.h"
#include "document_formats/docx_writer.h"
#include "document_formats/markdown_note_reader.h"
#include "note_fixtures.h"
#include "outside_readers.h"
#include "vardle_domain/errors.h"

namespace qavro::document_formats {
namespace {

using html_note_import::ImportedBlock;
using html_note_import::ParsedNote;

// Goes into the root tag of the parts built below, so that the w: and wp: prefixes are bound. The
// first literal ends in a space because the two are joined and XML needs white space between
// attributes.
constexpr char kW[] = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
                      R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")";

// The body goes in as raw markup, so callers must pass well-formed XML and escape text themselves.
std::string documentXml(const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document ") + kW + "><w:body>" + body +
         "</w:body></w:document>";
}

// Without properties the w:pPr element is left out completely, not written empty. The xml:space
// attribute matters for the blank texts: paragraph(" ") really holds a space.
std::string paragraph(const std::string& text, const std::string& properties = "") {
  return "<w:p>" + (properties.empty() ? "" : "<w:pPr>" + properties + "</w:pPr>") +
         "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}
// Sets the style id, which is not the style name. The name comes from the styles part, if the
// package has one that defines the id.
std::string styled(const std::string& text, const std::string& style) {
  return paragraph(text, "<w:pStyle w:val=\"" + style + "\"/>");
}
// The level is fixed at 0; only the numId varies, and it has to be resolved through the numbering
// part.
std::string listed(const std::string& text, const std::string& numId) {
  return paragraph(text, "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"" + numId + "\"/></w:numPr>");
}

// An empty styles or numbering argument means that the part is absent, not that it is empty. A
// plain package(body) therefore also checks that the reader copes without both.
std::string package(const std::string& body, const std::string& styles = "",
                    const std::string& numbering = "") {
  std::vector<DocxPart> parts{{"word/document.xml", documentXml(body)}};
  if (!styles.empty())
    parts.push_back({"word/styles.xml",
                     std::string("<?xml version=\"1.0\"?><w:styles ") + kW + ">" + styles + "</w:styles>"});
  if (!numbering.empty())
    parts.push_back({"word/numbering.xml", std::string("<?xml version=\"1.0\"?><w:numbering ") + kW + ">" +
                                               numbering + "</w:numbering>"});
  return zipDocxParts(parts);
}

// The fourth field stays empty, since no block expected here carries a value for it.
ImportedBlock wordBlock(std::string type, std::string text, std::optional<int> level = std::nullopt) {
  return ImportedBlock{std::move(type), std::move(text), level, std::nullopt};
}

// Only FormatError is turned into text. Another exception type would escape and fail the test, so
// a comparison with a message also checks the kind of error.
std::string failureOf(std::string_view bytes) {
  try {
    parseDocxNote(bytes);
  } catch (const vardle::FormatError& error) {
    return error.what();
  }
  // Differs from the expected messages, so input that is accepted by mistake shows up as a
  // mismatch.
  return "(no failure)";
}

TEST(DocxNoteReader, TitlesHeadingsListsQuotesAndTables) {
  // The ids are German or arbitrary on purpose: "Berschrift2" can only become a level 2 heading
  // through its name "heading 2". The body also uses "Title", "Heading5" and "Quote", which are
  // not defined here and have to be recognised by the id alone.
  const std::string styles = R"(<w:style w:styleId="Berschrift2"><w:name w:val="heading 2"/></w:style>)"
                             R"(<w:style w:styleId="Acht"><w:name w:val="Heading 8"/></w:style>)"
                             R"(<w:style w:styleId="Zitat"><w:name w:val="Block Quote"/></w:style>)"
                             R"(<w:style w:styleId="Titel"><w:name w:val="Title"/></w:style>)";
  // Two steps lead from a paragraph to its list kind: numId 7 points to abstract 1, which is
  // decimal, and numId 8 to abstract 2, which is a bullet.
  const std::string numbering =
      R"(<w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/></w:lvl></w:abstractNum>)"
      R"(<w:abstractNum w:abstractNumId="2"><w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/></w:lvl></w:abstractNum>)"
      R"(<w:num w:numId="7"><w:abstractNumId w:val="1"/></w:num><w:num w:numId="8"><w:abstractNumId w:val="2"/></w:num>)";
  // Each piece covers one rule. The w:tab inside w:tabs is a tab stop and must not add a tab
  // character, even though these properties come after the run. The inserted text stays and the
  // deleted text goes. The blank paragraph before "Mitte" is kept, while the three blank ones at
  // the end are dropped.
  const std::string body =
      styled("Der Titel", "Titel") + styled("Zweiter Titel", "Title") + styled("Zwei", "Berschrift2") +
      styled("Fünf", "Heading5") + styled("Acht", "Acht") +
      paragraph("Gliederung", "<w:outlineLvl w:val=\"0\"/>") +
      paragraph("Neun", "<w:outlineLvl w:val=\"9\"/>") + styled("", "Berschrift2") + listed("eins", "7") +
      listed("Punkt", "8") + listed("fremd", "99") + listed("kein", "0") + styled("Gesagt", "Quote") +
      styled("Auch gesagt", "Zitat") + "<w:tbl><w:tr><w:tc>" + paragraph("a") + "</w:tc><w:tc>" +
      paragraph("") + "</w:tc><w:tc>" + paragraph("b") + paragraph("c") + "</w:tc></w:tr><w:tr><w:tc>" +
      paragraph(" ") + "</w:tc></w:tr></w:tbl>" +
      "<w:p><w:r><w:t>x</w:t><w:tab/><w:t>y</w:t><w:br/><w:t>z</w:t></w:r><w:pPr><w:tabs><w:tab/></w:tabs></"
      "w:pPr></w:p>" +
      "<w:p><w:r><w:drawing><wp:inline><wp:docPr id=\"1\" "
      "descr=\"Berg\"/></wp:inline></w:drawing><w:pict/></w:r></w:p>" +
      "<w:sdt><w:sdtContent>" + paragraph("im Steuerelement") + "</w:sdtContent></w:sdt>" + "<w:customXml>" +
      paragraph("verpackt") + "</w:customXml>" +
      "<w:p><w:ins><w:r><w:t>neu</w:t></w:r></w:ins><w:del><w:r><w:delText>alt</w:delText></w:r></w:del></"
      "w:p>" +
      paragraph("") + paragraph("Mitte") + paragraph("") + paragraph("") + paragraph(" ");
  const ParsedNote note = parseDocxNote(package(body, styles, numbering));
  // The first title paragraph becomes the note title and yields no block; the second one is
  // demoted to a level 1 heading.
  EXPECT_EQ(note.title, "Der Titel");
  // Heading 5 is capped at level 3, but heading 8 becomes a plain paragraph. Outline levels count
  // from zero, so 0 gives level 1, and 9 means body text. The empty heading is kept as an empty
  // paragraph. The unknown numId 99 falls back to a bullet, while 0 means no list. A table row
  // becomes one paragraph: cells are joined by " · " and paragraphs within a cell by " / ", so the
  // empty second cell leaves two spaces between the dots. The blank second row yields nothing.
  const std::vector<ImportedBlock> expected = {
      wordBlock("heading", "Zweiter Titel", 1),
      wordBlock("heading", "Zwei", 2),
      wordBlock("heading", "Fünf", 3),
      wordBlock("paragraph", "Acht"),
      wordBlock("heading", "Gliederung", 1),
      wordBlock("paragraph", "Neun"),
      wordBlock("paragraph", ""),
      wordBlock("numbered_item", "eins"),
      wordBlock("bullet_item", "Punkt"),
      wordBlock("bullet_item", "fremd"),
      wordBlock("paragraph", "kein"),
      wordBlock("quote", "Gesagt"),
      wordBlock("quote", "Auch gesagt"),
      wordBlock("paragraph", "a ·  · b / c"),
      wordBlock("paragraph", "x\ty\nz"),
      wordBlock("paragraph", "[Bild: Berg][Bild]"),
      wordBlock("paragraph", "im Steuerelement"),
      wordBlock("paragraph", "neu"),
      wordBlock("paragraph", ""),
      wordBlock("paragraph", "Mitte"),
  };
  EXPECT_EQ(note.blocks, expected);
}

TEST(DocxNoteReader, TheTitleOnlyBeforeAnyBlock) {
  // Even an empty paragraph counts as a block, so the title style after it gives a heading and the
  // note has no title.
  const ParsedNote after = parseDocxNote(package(paragraph("") + styled("Spät", "Title")));
  EXPECT_FALSE(after.title);
  EXPECT_EQ(after.blocks,
            (std::vector<ImportedBlock>{wordBlock("paragraph", ""), wordBlock("heading", "Spät", 1)}));
  EXPECT_TRUE(parseDocxNote(package("")).blocks.empty());
  // A document part without a body: no blocks, no title.
  const std::string bodiless = zipDocxParts({{"word/document.xml", std::string("<w:document ") + kW + "/>"}});
  EXPECT_TRUE(parseDocxNote(bodiless).blocks.empty());
}

TEST(DocxNoteReader, BadPackagesAreRefused) {
  EXPECT_EQ(failureOf("not a zip at all"), "Keine gültige Word-Datei (.docx)");
  // A readable zip is not enough; it must hold word/document.xml.
  EXPECT_EQ(failureOf(zipDocxParts({{"word/other.xml", "<x/>"}})), "Keine gültige Word-Datei (.docx)");
  // The entry name has to match exactly. A path that merely ends in word/document.xml is not taken
  // for the document.
  EXPECT_EQ(failureOf(zipDocxParts({{"../word/document.xml", documentXml(paragraph("x"))}})),
            "Keine gültige Word-Datei (.docx)");
  EXPECT_EQ(
      failureOf(zipDocxParts({{"word/document.xml", "<!DOCTYPE x [<!ENTITY a \"b\">]>" + documentXml("")}})),
      "Word-Datei enthält eine Dokumenttypdefinition");
  // The declaration sits in the styles part here and has no DOCTYPE around it, so the check covers
  // more than the main part and more than one keyword.
  EXPECT_EQ(failureOf(package(paragraph("x"), "<!ENTITY lol \"lol\">")),
            "Word-Datei enthält eine Dokumenttypdefinition");
  // Only the word XML is required, which leaves the rest of the message free to carry details of
  // the parse error.
  EXPECT_NE(failureOf(zipDocxParts({{"word/document.xml", "<w:document><w:body>"}})).find("XML"),
            std::string::npos);
  // These bytes are no zip either. Getting the size message shows that the length is checked
  // before the archive is opened.
  EXPECT_EQ(failureOf(std::string(kMaxDocxBytes + 1, 'P')), "Word-Datei ist zu groß");
  std::string many;
  // Too many paragraphs refuse the whole file; the note is not cut short.
  for (int i = 0; i < 2001; ++i)
    many += paragraph("p");
  EXPECT_EQ(failureOf(package(many)), "Zu viele Absätze");
  // Deeply nested content controls are walked without recursion.
  std::string nested;
  // This opens 40,000 elements around one paragraph, which would strain the call stack if each
  // level cost a call.
  for (int i = 0; i < 20000; ++i)
    nested += "<w:sdt><w:sdtContent>";
  nested += paragraph("tief");
  for (int i = 0; i < 20000; ++i)
    nested += "</w:sdtContent></w:sdt>";
  EXPECT_EQ(parseDocxNote(package(nested)).blocks,
            (std::vector<ImportedBlock>{wordBlock("paragraph", "tief")}));
  // A block longer than 100,000 units is cut.
  EXPECT_EQ(parseDocxNote(package(paragraph(std::string(100005, 'x')))).blocks[0].text.size(), 100000u);
}

// A part whose header declares a small size but inflates to more than the
// limit stops at the limit.
TEST(DocxNoteReader, APartThatLiesAboutItsSizeStopsAtTheLimit) {
  // The source made from this string below does not copy it, and libzip reads it only in
  // zip_close, so the string has to live until then.
  std::string huge = documentXml(paragraph(std::string(kMaxDocxBytes + 10, 'a')));
  zip_error_t error;
  zip_error_init(&error);
  // An empty buffer source that libzip writes the archive into, so no temporary file is needed.
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close gives up the archive's reference to the source. This extra one keeps the finished
  // bytes readable afterwards and is released by zip_source_free below.
  zip_source_keep(target);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  zip_source_t* part = zip_source_buffer(archive, huge.data(), huge.size(), 0);
  const zip_int64_t index = zip_file_add(archive, "word/document.xml", part, ZIP_FL_OVERWRITE);
  ASSERT_GE(index, 0);
  // A long run of one letter deflates to a tiny fraction of its size. The package itself thus
  // stays below the limit and only the inflated part exceeds it.
  zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 9);
  // The compression and the writing into the buffer happen here, so the size can only be asked for
  // after this call.
  ASSERT_EQ(zip_close(archive), 0);
  zip_source_open(target);
  // Seeking to the end and asking for the position gives the archive length, then the read starts
  // again from the front.
  zip_source_seek(target, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(target);
  zip_source_seek(target, 0, SEEK_SET);
  std::string bytes(std::size_t(size), '\0');
  zip_source_read(target, bytes.data(), zip_uint64_t(size));
  zip_source_close(target);
  zip_source_free(target);
  zip_error_fini(&error);
  EXPECT_EQ(failureOf(bytes), "Word-Datei ist zu groß");
  // The same archive with its sizes rewritten to 1 KB in both headers.
  for (std::size_t at = bytes.find("PK\x03\x04"); at != std::string::npos;
       at = bytes.find("PK\x03\x04", at + 4))
    for (int k = 0; k < 4; ++k)
      bytes[at + 22 + std::size_t(k)] = k == 1 ? '\x04' : '\0';
  // The uncompressed size is a four-byte little-endian field, at offset 22 of a local header and
  // 24 of a central directory entry. Setting the second byte to 4 and the others to 0 gives
  // 0x0400, which is 1024.
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos;
       at = bytes.find("PK\x01\x02", at + 4))
    for (int k = 0; k < 4; ++k)
      bytes[at + 24 + std::size_t(k)] = k == 1 ? '\x04' : '\0';
  const std::string failure = failureOf(bytes);
  // Either refusal is fine: the reader may reach its own limit, or the mismatch between declared
  // and real size may count as a damaged archive. What must not happen is that the note is
  // accepted.
  EXPECT_TRUE(failure == "Word-Datei ist zu groß" || failure == "Keine gültige Word-Datei (.docx)")
      << failure;
}

TEST(DocxNoteReader, WordFilesWrittenOutside) {
  QAVRO_REQUIRE_PROGRAM("/usr/bin/pandoc");
  const outside::OutsideFile sample(
      "sample.md",
      "---\ntitle: Bericht\n---\n\n# Teil\n\nText mit *Betonung*.\n\n- Punkt\n\n"
      "1. Schritt\n\n> Gesagt\n\n| a | b |\n|---|---|\n| c | d |\n");
  // The converted files are written next to the sample, so the folder is cut from its path.
  const std::string folder = sample.path().substr(0, sample.path().rfind('/'));
  std::string ignored;
  ASSERT_TRUE(outside::runCommand("/usr/bin/pandoc -o " + folder + "/p.docx " + sample.path(), ignored));
  // Binary mode, because a .docx is a zip and its bytes must arrive unchanged.
  const auto readDocx = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const ParsedNote fromPandoc = parseDocxNote(readDocx(folder + "/p.docx"));
  EXPECT_EQ(fromPandoc.title, "Bericht");
  // Emphasis is dropped without splitting the paragraph, and the table's header row is read like
  // any other row. The HTML round further down has to give this same list.
  const std::vector<ImportedBlock> expected = {
      wordBlock("heading", "Teil", 1),   wordBlock("paragraph", "Text mit Betonung."),
      wordBlock("bullet_item", "Punkt"), wordBlock("numbered_item", "Schritt"),
      wordBlock("paragraph", "Gesagt"),  wordBlock("paragraph", "a · b"),
      wordBlock("paragraph", "c · d")};
  // pandoc's quote style is "Block Text", which is no quote.
  EXPECT_EQ(fromPandoc.blocks, expected);
  // Asked for only now, after the pandoc results have been checked, since the first half does not
  // need LibreOffice.
  QAVRO_REQUIRE_PROGRAM("/usr/bin/soffice");
  // LibreOffice writes the same document again, from its own model.
  ASSERT_TRUE(outside::runCommand(
      "cd " + folder + " && HOME=" + folder + " /usr/bin/pandoc -o " + folder + "/p.odt " + sample.path() +
          " && HOME=" + folder +
          " /usr/bin/soffice --headless --norestore --convert-to docx:\"MS Word 2007 XML\" --outdir " +
          folder + "/lo " + folder + "/p.odt > /dev/null 2>&1",
      ignored));
  const ParsedNote fromOffice = parseDocxNote(readDocx(folder + "/lo/p.docx"));
  // Type and text are joined into one string so that a block can be searched for without its level
  // or position.
  std::vector<std::string> texts;
  for (const ImportedBlock& imported : fromOffice.blocks)
    texts.push_back(imported.type + ":" + imported.text);
  // Only these four blocks are required, in any order. The heading, the quote and the header row
  // are left open for this route through ODT.
  for (const char* wanted :
       {"paragraph:Text mit Betonung.", "bullet_item:Punkt", "numbered_item:Schritt", "paragraph:c · d"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), wanted), texts.end()) << wanted << "\n"
                                                                          << ::testing::PrintToString(texts);

  // LibreOffice again, from the same content written as HTML: its quote
  // style is "Quotations", which names no quote.
  const outside::OutsideFile html(
      "sample.html",
      "<html><head><title>Bericht</title></head><body><h1>Teil</h1><p>Text mit <em>Betonung</em>.</p>"
      "<ul><li>Punkt</li></ul><ol><li>Schritt</li></ol><blockquote>Gesagt</blockquote>"
      "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table></body></html>");
  const std::string htmlFolder = html.path().substr(0, html.path().rfind('/'));
  // HOME points into the sample's folder so that LibreOffice keeps its profile there. The input
  // filter opens the page as a Writer text document and not as a web page. The output takes its
  // name from the input, hence sample.docx below.
  ASSERT_TRUE(
      outside::runCommand("HOME=" + htmlFolder +
                              " /usr/bin/soffice --headless --norestore --infilter=\"HTML (StarWriter)\""
                              " --convert-to docx:\"MS Word 2007 XML\" --outdir " +
                              htmlFolder + "/lo " + html.path() + " > /dev/null 2>&1",
                          ignored));
  const ParsedNote fromHtml = parseDocxNote(readDocx(htmlFolder + "/lo/sample.docx"));
  EXPECT_EQ(fromHtml.title, std::nullopt) << "the page title is a property, no paragraph";
  EXPECT_EQ(fromHtml.blocks, expected);
}

// A Word file made with python-docx: a title, a heading, a quote, a
// paragraph with an outline level, one inside a content control and a
// picture with its description.
TEST(DocxNoteReader, AWordFileWrittenByAPythonLibrary) {
  QAVRO_REQUIRE_PROGRAM("/usr/bin/python3");
  // The script builds its PNG with struct and zlib, so it needs no imaging library. It edits the
  // XML directly for what it sets by hand: the outline level, the content control that "Im Feld"
  // is moved into, and the picture description on the last docPr.
  const outside::OutsideFile script("make_docx.py", R"PY(
import struct, sys, zlib
import docx
from docx.oxml import OxmlElement
from docx.oxml.ns import qn

def png(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + b"\x20\x80\x40" * width for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")

folder = sys.argv[1]
with open(folder + "/pixel.png", "wb") as out:
    out.write(png(8, 6))
document = docx.Document()
document.add_paragraph("Bericht", style="Title")
document.add_heading("Teil", level=1)
document.add_paragraph("Gesagt", style="Quote")
outlined = document.add_paragraph("Gliederung")
level = OxmlElement("w:outlineLvl")
level.set(qn("w:val"), "1")
outlined._p.get_or_add_pPr().append(level)
inner = document.add_paragraph("Im Feld")._p
control = OxmlElement("w:sdt")
content = OxmlElement("w:sdtContent")
control.append(content)
inner.addprevious(control)
content.append(inner)
document.add_picture(folder + "/pixel.png")
document.element.body.findall(".//" + qn("wp:docPr"))[-1].set("descr", "Skizze")
document.save(folder + "/python.docx")
)PY");
  const std::string folder = script.path().substr(0, script.path().rfind('/'));
  std::string output;
  // Error output is merged into the captured text, so a Python traceback appears in the failure
  // message.
  ASSERT_TRUE(outside::runCommand("/usr/bin/python3 " + script.path() + " " + folder + " 2>&1", output))
      << output;
  std::ifstream in(folder + "/python.docx", std::ios::binary);
  const ParsedNote parsed =
      parseDocxNote(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  EXPECT_EQ(parsed.title, "Bericht");
  // The outline level 1 set in the script counts from zero and therefore reads as a level 2
  // heading. The content control leaves no trace, and the picture becomes its description in
  // brackets.
  EXPECT_EQ(parsed.blocks, (std::vector<ImportedBlock>{
                               wordBlock("heading", "Teil", 1), wordBlock("quote", "Gesagt"),
                               wordBlock("heading", "Gliederung", 2), wordBlock("paragraph", "Im Feld"),
                               wordBlock("paragraph", "[Bild: Skizze]")}));
}

}  // namespace
}  // namespace qavro::document_formats
