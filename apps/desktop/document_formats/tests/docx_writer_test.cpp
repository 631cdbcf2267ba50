/*
 * Checks the Word writer, mostly by looking for exact XML in the parts it returns, so a change of
 * attribute order or spacing fails here too. Notes come from the fixture builders, images from a
 * table that maps a hash to its bytes. docxPart picks a part by name and bodyOf narrows the
 * document part to the content between the body tag and the section. Image bytes are bare headers,
 * since the writer needs only type and size from them. The last test zips a whole note and has
 * Python, unzip and pandoc read it.
 */
#include "document_formats/docx_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "note_fixtures.h"
#include "outside_readers.h"

using namespace qavro::document_formats;
using namespace qavro::document_formats::fixtures;

namespace {

// A missing part is recorded as a failure, but the test goes on with an empty string, so the
// comparisons that follow are likely to fail as well.
std::string docxPart(const std::vector<DocxPart>& parts, const std::string& name) {
  for (const DocxPart& part : parts)
    if (part.name == name) return part.bytes;
  ADD_FAILURE() << "no part " << name;
  return {};
}

// The body of word/document.xml, between <w:body> and the section.
std::string bodyOf(const Json& data, const ImageTable& images = {}, const NamesTable& names = {}) {
  // Renders the note afresh on every call. Tests that also look at other parts rely on the same
  // input giving the same ids each time.
  const std::string document = docxPart(documentToDocxParts(data, images, names), "word/document.xml");
  // 8 is the length of "<w:body>", so the result starts at the first paragraph.
  const std::size_t start = document.find("<w:body>") + 8;
  return document.substr(start, document.find("<w:sectPr>") - start);
}

std::string bigEndianBytes(std::uint32_t value) {
  std::string out(4, '\0');
  // The shifts are 24, 16, 8 and 0, and the cast keeps the low byte. 1200 is 0x04B0 and becomes 00
  // 00 04 B0.
  for (int i = 0; i < 4; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
  return out;
}

// Only the start of a PNG: the 8-byte signature, the chunk length 13, "IHDR", then width at offset
// 16 and height at 20. There is no checksum and no pixel data. The explicit lengths 16 and 5 are
// needed because the literals contain zero bytes, at which a plain conversion to std::string would
// stop.
std::string pngOf(std::uint32_t width, std::uint32_t height) {
  return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + bigEndianBytes(width) + bigEndianBytes(height) +
         std::string("\x08\x06\0\0\0", 5);
}

// The hash is the key into the ImageTable; the name appears in the output as the picture's
// description or in its placeholder.
Json imageBlockAsset(const std::string& hash, const std::string& name) {
  return Json::object({{"asset", Json::object({{"hash", Json(hash)}, {"name", Json(name)}})}});
}

// The url is passed on unchecked, so tests can also hand the writer schemes and characters it has
// to deal with.
Json linkedRun(const std::string& text, const std::string& url) {
  return Json::object({{"kind", "external_link"}, {"text", Json(text)}, {"url", Json(url)}});
}

constexpr char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

}  // namespace

TEST(DocxWriter, FixedPartsHoldTheirExactBytes) {
  // The ampersand shows that the title is escaped in both places where it is written, the first
  // paragraph and the core properties.
  const Json data = noteOf("A & B", {"p"}, {said("p", "paragraph", "Hallo")});
  const std::vector<DocxPart> parts = documentToDocxParts(data, {}, {});
  std::vector<std::string> names;
  for (const DocxPart& part : parts)
    names.push_back(part.name);
  // The order counts as well as the names, with the content types first.
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "docProps/core.xml",
                                             "word/_rels/document.xml.rels", "word/document.xml",
                                             "word/styles.xml", "word/numbering.xml"}));
  // An ordinary paragraph has an empty w:pPr, while the title gets its style. Page size and
  // margins are in twentieths of a point, so 11906 by 16838 is A4. The image height limit tested
  // further down follows from these numbers.
  EXPECT_EQ(
      docxPart(parts, "word/document.xml"),
      std::string(kDecl) +
          "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
          "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
          "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
          "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>"
          "<w:p><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr><w:r><w:t xml:space=\"preserve\">A &amp; "
          "B</w:t></w:r>"
          "</w:p><w:p><w:pPr></w:pPr><w:r><w:t xml:space=\"preserve\">Hallo</w:t></w:r></w:p>"
          "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1417\" w:right=\"1417\" "
          "w:bottom=\"1134\" w:left=\"1417\" w:header=\"708\" w:footer=\"708\" w:gutter=\"0\"/></w:sectPr>"
          "</w:body></w:document>");
  EXPECT_EQ(
      docxPart(parts, "docProps/core.xml"),
      std::string(kDecl) +
          "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/"
          "core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>A &amp; B</dc:title>"
          "</cp:coreProperties>");
  EXPECT_EQ(
      docxPart(parts, "_rels/.rels"),
      std::string(kDecl) +
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
          "relationships/officeDocument\" Target=\"word/document.xml\"/><Relationship Id=\"rId2\" "
          "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
          "Target=\"docProps/core.xml\"/></Relationships>");
  // The fixed relationships use rId1 and rId2. Images and links are numbered from rId10 and so
  // cannot collide with them.
  EXPECT_EQ(docxPart(parts, "word/_rels/document.xml.rels"),
            std::string(kDecl) +
                "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                "relationships/styles\" Target=\"styles.xml\"/><Relationship Id=\"rId2\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering\" "
                "Target=\"numbering.xml\"/></Relationships>");
  // No image extension is listed, because this note has no images.
  EXPECT_EQ(
      docxPart(parts, "[Content_Types].xml"),
      std::string(kDecl) +
          "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
          "Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
          "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Override "
          "PartName=\"/word/document.xml\" "
          "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
          "<Override PartName=\"/word/styles.xml\" "
          "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
          "<Override PartName=\"/word/numbering.xml\" "
          "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml\"/>"
          "<Override PartName=\"/docProps/core.xml\" "
          "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/></Types>");
  const std::string styles = docxPart(parts, "word/styles.xml");
  EXPECT_TRUE(styles.starts_with(
      std::string(kDecl) +
      "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"));
  // The space at the end of the search text keeps the enclosing "<w:styles " from being counted.
  std::size_t count = 0;
  for (std::size_t at = styles.find("<w:style "); at != std::string::npos;
       at = styles.find("<w:style ", at + 1))
    ++count;
  EXPECT_EQ(count, 13u);
  // Each fragment is searched for on its own, so the order between fragments is not checked, only
  // the order inside one. The last fragment ends with the closing w:styles tag, which pins
  // TableGrid as the last style. Outline levels count from zero, so Heading4 carries 3, and font
  // sizes are in half points, so 48 is 24 pt.
  for (
      const char* fragment :
      {"<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name "
       "w:val=\"Normal\"/><w:qFormat/>"
       "</w:style><w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/><w:basedOn "
       "w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/><w:pPr><w:spacing "
       "w:after=\"240\"/></w:pPr><w:rPr>"
       "<w:sz w:val=\"48\"/><w:b/></w:rPr></w:style>",
       "<w:style w:type=\"paragraph\" w:styleId=\"Heading4\"><w:name w:val=\"heading 4\"/><w:basedOn "
       "w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/><w:pPr><w:keepNext/><w:outlineLvl "
       "w:val=\"3\"/>"
       "</w:pPr><w:rPr><w:b/><w:i/></w:rPr></w:style>",
       "<w:style w:type=\"character\" w:styleId=\"Hyperlink\"><w:name w:val=\"Hyperlink\"/><w:rPr><w:color "
       "w:val=\"0563C1\"/><w:u w:val=\"single\"/></w:rPr></w:style>",
       "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\" "
       "w:cs=\"Calibri\"/>"
       "<w:sz w:val=\"22\"/><w:lang w:val=\"de-DE\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing "
       "w:after=\"120\" w:line=\"276\" w:lineRule=\"auto\"/></w:pPr></w:pPrDefault></w:docDefaults>",
       "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/><w:basedOn "
       "w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/><w:pPr><w:keepNext/><w:spacing "
       "w:before=\"360\" "
       "w:after=\"120\"/><w:outlineLvl w:val=\"0\"/></w:pPr><w:rPr><w:b/><w:sz "
       "w:val=\"36\"/></w:rPr></w:style>",
       "<w:style w:type=\"paragraph\" w:styleId=\"ListParagraph\"><w:name w:val=\"List "
       "Paragraph\"/><w:basedOn "
       "w:val=\"Normal\"/><w:qFormat/><w:pPr><w:spacing "
       "w:after=\"40\"/><w:contextualSpacing/></w:pPr></w:style>"
       "<w:style w:type=\"paragraph\" w:styleId=\"Quote\"><w:name w:val=\"Quote\"/><w:basedOn "
       "w:val=\"Normal\"/>"
       "<w:qFormat/><w:pPr><w:ind w:left=\"567\"/><w:pBdr><w:left w:val=\"single\" w:sz=\"12\" w:space=\"8\" "
       "w:color=\"BBBBBB\"/></w:pBdr></w:pPr><w:rPr><w:i/><w:color w:val=\"555555\"/></w:rPr></w:style>"
       "<w:style w:type=\"paragraph\" w:styleId=\"Code\"><w:name w:val=\"Code\"/><w:basedOn "
       "w:val=\"Normal\"/>"
       "<w:pPr><w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"F2F2F2\"/><w:spacing w:after=\"0\" "
       "w:line=\"240\" w:lineRule=\"auto\"/></w:pPr><w:rPr><w:rFonts w:ascii=\"Consolas\" "
       "w:hAnsi=\"Consolas\" "
       "w:cs=\"Consolas\"/><w:sz w:val=\"20\"/></w:rPr></w:style>",
       "<w:style w:type=\"table\" w:styleId=\"TableGrid\"><w:name w:val=\"Table "
       "Grid\"/><w:tblPr><w:tblBorders>"
       "<w:top w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"BFBFBF\"/><w:left w:val=\"single\" "
       "w:sz=\"4\" w:space=\"0\" w:color=\"BFBFBF\"/><w:bottom w:val=\"single\" w:sz=\"4\" w:space=\"0\" "
       "w:color=\"BFBFBF\"/><w:right w:val=\"single\" w:sz=\"4\" w:space=\"0\" "
       "w:color=\"BFBFBF\"/><w:insideH "
       "w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"BFBFBF\"/><w:insideV w:val=\"single\" w:sz=\"4\" "
       "w:space=\"0\" w:color=\"BFBFBF\"/></w:tblBorders><w:tblCellMar><w:left w:w=\"108\" w:type=\"dxa\"/>"
       "<w:right w:w=\"108\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr></w:style></w:styles>"})
    EXPECT_NE(styles.find(fragment), std::string::npos) << fragment;
  // The arguments are the abstract id and whether it is a bullet list. Level 0 is indented by 720.
  EXPECT_TRUE(_abstractNumbering(1, false).starts_with(
      "<w:abstractNum w:abstractNumId=\"1\"><w:multiLevelType w:val=\"hybridMultilevel\"/><w:lvl "
      "w:ilvl=\"0\">"
      "<w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/><w:lvlJc w:val=\"left\"/>"
      "<w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr></w:lvl><w:lvl w:ilvl=\"1\">"));
  // Each level adds 360 to the indent of 720: level 1 gives 1080 and level 8 gives 720 + 8 × 360 =
  // 3600. The closing tag right after level 8 shows that it is the last one.
  const std::string bullets = _abstractNumbering(0, true);
  for (const char* level :
       {"<w:lvl w:ilvl=\"1\"><w:start w:val=\"1\"/><w:numFmt w:val=\"bullet\"/><w:lvlText "
        "w:val=\"◦\"/><w:lvlJc "
        "w:val=\"left\"/><w:pPr><w:ind w:left=\"1080\" w:hanging=\"360\"/></w:pPr></w:lvl>",
        "<w:lvl w:ilvl=\"8\"><w:start w:val=\"1\"/><w:numFmt w:val=\"bullet\"/><w:lvlText "
        "w:val=\"▪\"/><w:lvlJc "
        "w:val=\"left\"/><w:pPr><w:ind w:left=\"3600\" w:hanging=\"360\"/></w:pPr></w:lvl></w:abstractNum>"})
    EXPECT_NE(bullets.find(level), std::string::npos) << level;
  // The placeholder in the level text counts from one, so the level with ilvl 5 refers to its own
  // number as %6.
  EXPECT_NE(_abstractNumbering(1, false).find("<w:lvl w:ilvl=\"5\"><w:start w:val=\"1\"/><w:numFmt "
                                              "w:val=\"lowerRoman\"/><w:lvlText w:val=\"%6.\"/>"),
            std::string::npos);
  // Both list definitions and the bullet list with numId 1 are written even though this note has
  // no list. Numbered lists therefore start at numId 2.
  EXPECT_EQ(docxPart(parts, "word/numbering.xml"),
            std::string(kDecl) +
                "<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" +
                bullets + _abstractNumbering(1, false) +
                "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>");
  // A blank title: no Title paragraph, an empty title element.
  const std::vector<DocxPart> blank = documentToDocxParts(noteOf(" ", {}, {}), {}, {});
  // The title is a single space. It reaches the core properties unchanged, but is blank enough to
  // get no paragraph.
  EXPECT_NE(docxPart(blank, "docProps/core.xml").find("<dc:title> </dc:title>"), std::string::npos);
  // Searching for the bare word also rules out the style reference.
  EXPECT_EQ(docxPart(blank, "word/document.xml").find("Title"), std::string::npos);
}

TEST(DocxWriter, HeadingsListsAndNumbering) {
  // The order of these blocks is the test. "b" directly follows "a" and its nested item, "Mitte"
  // separates "b" from "c", and "c" has a nested bullet before "d" comes.
  const Json data =
      noteOf("", {"h", "z", "n1", "n2", "p", "n3", "n4", "n5"},
             {said("h", "heading", "ohne"), said("z", "heading", "null", {}, Json::object({{"level", 0}})),
              said("n1", "numbered_item", "a", {"n1a"}), said("n1a", "numbered_item", "a.1"),
              said("n2", "numbered_item", "b"), said("p", "paragraph", "Mitte"),
              said("n3", "numbered_item", "c", {"b1"}), said("b1", "bullet_item", "x"),
              said("n4", "numbered_item", "d"), said("n5", "task", "t")});
  const std::string body = bodyOf(data);
  // A heading without a level is written as Heading2.
  EXPECT_NE(body.find("<w:pStyle w:val=\"Heading2\"/></w:pPr><w:r><w:t xml:space=\"preserve\">ohne"),
            std::string::npos);
  // Level 0 is raised to the lowest heading style there is, Heading1.
  EXPECT_NE(body.find("<w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t xml:space=\"preserve\">null"),
            std::string::npos);
  // Finds the text run and then searches backwards for the nearest numbering before it. The text
  // is matched together with the markup on both sides, so "a" does not match "a.1". The result
  // leaves out the closing tag. It is meant for list items only; for another block it would return
  // the numbering of an earlier one.
  const auto numberOf = [&](const std::string& text) {
    const std::size_t at = body.find("preserve\">" + text + "<");
    const std::size_t num = body.rfind("<w:numPr>", at);
    return body.substr(num, body.find("</w:numPr>", num) - num);
  };
  EXPECT_EQ(numberOf("a"), "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/>");
  // A nested numbered item stays in its parent's list, one level deeper, and does not end it, so
  // "b" still belongs to list 2.
  EXPECT_EQ(numberOf("a.1"), "<w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"2\"/>");
  EXPECT_EQ(numberOf("b"), "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/>");
  // The paragraph in between ended list 2, so a new numId starts here.
  EXPECT_EQ(numberOf("c"), "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"3\"/>");
  // Bullets share numId 1 wherever they occur; only the level tells them apart.
  EXPECT_EQ(numberOf("x"), "<w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"1\"/>");
  // The bullet nested under "c" ends the numbered list, so "d" starts list 4 although both items
  // are at the top level.
  EXPECT_EQ(numberOf("d"), "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"4\"/>");
  // A task is no list item but a plain paragraph, with the box in a run of its own before the
  // text.
  EXPECT_NE(body.find("<w:p><w:pPr></w:pPr><w:r><w:t xml:space=\"preserve\">☐ </w:t></w:r><w:r><w:t "
                      "xml:space=\"preserve\">t</w:t></w:r></w:p>"),
            std::string::npos);
  const std::string numbering = docxPart(documentToDocxParts(data, {}, {}), "word/numbering.xml");
  // All numbered lists share abstract definition 1. The start override is what makes each begin at
  // 1 again; without it Word would go on counting from the list before.
  EXPECT_NE(numbering.find(
                "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num><w:num w:numId=\"2\">"
                "<w:abstractNumId w:val=\"1\"/><w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"1\"/>"
                "</w:lvlOverride></w:num><w:num w:numId=\"3\">"),
            std::string::npos);
  // Bullets ten levels deep stay at level 8 from the ninth on.
  std::vector<BlockSpec> deep;
  // Each block names the next one as its child and the last has none, which gives a single chain
  // with depths 0 to 9.
  for (int i = 0; i < 10; ++i)
    deep.push_back(
        said("b" + std::to_string(i), "bullet_item", "L" + std::to_string(i),
             i < 9 ? std::vector<std::string>{"b" + std::to_string(i + 1)} : std::vector<std::string>{}));
  const std::string deepBody = bodyOf(noteOf("", {"b0"}, deep));
  // Word knows only the levels 0 to 8, so the tenth item, at depth 9, is held at 8 and looks like
  // its parent.
  EXPECT_NE(deepBody.find("<w:ilvl w:val=\"8\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t "
                          "xml:space=\"preserve\">L9"),
            std::string::npos);
  EXPECT_NE(deepBody.find("<w:ilvl w:val=\"8\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t "
                          "xml:space=\"preserve\">L8"),
            std::string::npos);
}

TEST(DocxWriter, ImagesAndLinksShareRelationshipIdsFromTen) {
  // Each letter stands for one case: wider than the page, small enough to fit, a JPEG start
  // without a readable size, a format that is not embedded, and a hash that has no entry in the
  // table.
  const std::string large(64, 'a'), small(64, 'b'), broken(64, 'c'), webp(64, 'd'), missing(64, 'e');
  const ImageTable images{{large, pngOf(1200, 800)},
                          {small, pngOf(300, 200)},
                          {broken, "\xFF\xD8\xFF\xE0 not really a jpeg"},
                          {webp, "RIFF\0\0\0\0WEBPVP8 "}};
  // Relationship ids are given in order of first use, across images and links alike: the large
  // image gets rId10, the link rId11, the small image rId12 and the broken JPEG rId13. The
  // repeated image reuses rId10, and the javascript link gets no id.
  const Json data =
      noteOf("", {"i1", "l", "i2", "i1again", "i3", "i4", "i5"},
             {BlockSpec{"i1", "image", {}, {}, imageBlockAsset(large, "gross.png")},
              BlockSpec{"l",
                        "paragraph",
                        {linkedRun("hier", "https://example.org/a b"), linkedRun("nein", "javascript:x")}},
              BlockSpec{"i2", "image", {}, {}, imageBlockAsset(small, "klein.png")},
              BlockSpec{"i1again", "image", {}, {}, imageBlockAsset(large, "gross.png")},
              BlockSpec{"i3", "image", {}, {}, imageBlockAsset(broken, "kaputt.jpg")},
              BlockSpec{"i4", "image", {}, {}, imageBlockAsset(webp, "bild.webp")},
              BlockSpec{"i5", "image", {}, {}, imageBlockAsset(missing, "weg.png")}});
  const std::vector<DocxPart> parts = documentToDocxParts(data, images, {});
  const std::string body = bodyOf(data, images);
  // One pixel counts as 9525 units, so 1200 pixels would be 11,430,000 wide. The width is cut to
  // 5,486,400, which is 6 inches, and the height shrinks in proportion: two thirds of that is
  // 3,657,600.
  EXPECT_NE(body.find("<wp:extent cx=\"5486400\" cy=\"3657600\"/><wp:docPr id=\"1\" name=\"Bild 1\" "
                      "descr=\"gross.png\"/>"),
            std::string::npos);
  // This one fits and keeps its natural size: 300 × 9525 = 2,857,500 and 200 × 9525 = 1,905,000.
  EXPECT_NE(body.find("<wp:extent cx=\"2857500\" cy=\"1905000\"/><wp:docPr id=\"2\""), std::string::npos);
  // The repeated image shares its file, but each drawing gets its own docPr id, so the second use
  // of the large image is number 3.
  EXPECT_NE(body.find("<wp:docPr id=\"3\" name=\"Bild 3\""), std::string::npos);
  // The bytes start like a JPEG but give no size. The image is still embedded, at full width and
  // in a 4:3 shape.
  EXPECT_NE(body.find("<wp:extent cx=\"5486400\" cy=\"4114800\"/><wp:docPr id=\"4\""), std::string::npos);
  // An image that cannot be embedded leaves its name in brackets, so the reader of the document
  // sees that something belongs there.
  EXPECT_NE(body.find("[Bild: bild.webp]"), std::string::npos);
  EXPECT_NE(body.find("[Bild: weg.png]"), std::string::npos);
  EXPECT_NE(body.find("<w:hyperlink r:id=\"rId11\"><w:r><w:rPr><w:rStyle w:val=\"Hyperlink\"/></w:rPr>"),
            std::string::npos);
  // Ids 10 to 13 are used up by the three images and the one accepted link. A rId14 would mean
  // that the repeated image or the javascript link had been given one.
  EXPECT_EQ(body.find("rId14"), std::string::npos);
  const std::string relationships = docxPart(parts, "word/_rels/document.xml.rels");
  // The space in the address is percent-encoded in the target. TargetMode marks it as an address
  // outside the package; without it the target would be taken for a part inside.
  EXPECT_NE(
      relationships.find("<Relationship Id=\"rId10\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
                         "2006/relationships/image\" Target=\"media/" +
                         large +
                         ".png\"/><Relationship Id=\"rId11\" Type=\"http://schemas.openxmlformats.org/"
                         "officeDocument/2006/relationships/hyperlink\" Target=\"https://example.org/a%20b\" "
                         "TargetMode=\"External\"/><Relationship Id=\"rId12\""),
      std::string::npos);
  std::vector<std::string> media;
  for (const DocxPart& part : parts)
    if (part.name.starts_with("word/media/")) media.push_back(part.name);
  // One file per hash, in order of first use, although the large image occurs twice. The extension
  // comes from the bytes and not the name: "kaputt.jpg" is stored as .jpeg.
  EXPECT_EQ(media, (std::vector<std::string>{"word/media/" + large + ".png", "word/media/" + small + ".png",
                                             "word/media/" + broken + ".jpeg"}));
  const std::string types = docxPart(parts, "[Content_Types].xml");
  // Only extensions that occur among the media files get a content type, which is why gif is
  // absent.
  EXPECT_NE(types.find("Extension=\"png\""), std::string::npos);
  EXPECT_NE(types.find("Extension=\"jpeg\""), std::string::npos);
  EXPECT_EQ(types.find("Extension=\"gif\""), std::string::npos);
  // The first link of a document without images is rId10.
  EXPECT_NE(bodyOf(noteOf("", {"l"}, {BlockSpec{"l", "paragraph", {linkedRun("a", "mailto:x@example.org")}}}))
                .find("r:id=\"rId10\""),
            std::string::npos);
}

TEST(DocxWriter, ImageHeadersGiveSizesAndLiesStayOnThePage) {
  EXPECT_EQ(imageSize(pngOf(1200, 800)), (ImageSize{1200, 800}));
  // GIF stores its size in little-endian order, width first: 20 03 is 0x0320 = 800 and 58 02 is
  // 0x0258 = 600.
  EXPECT_EQ(imageSize(std::string("GIF89a\x20\x03\x58\x02\0\0", 12)), (ImageSize{800, 600}));
  // The APP0 segment has to be skipped by its length, 4, which includes the two length bytes. Then
  // comes the frame header FF C0, where height precedes width: 01 E0 is 480 and 02 80 is 640.
  const std::string jpeg =
      std::string("\xFF\xD8\xFF\xE0\x00\x04\0\0\xFF\xC0\x00\x11\x08\x01\xE0\x02\x80\0\0\0", 20);
  EXPECT_EQ(imageSize(jpeg), (ImageSize{640, 480}));
  // The marker C4 lies among the frame markers but introduces Huffman tables, and the data ends
  // right there, so there is no size to read.
  EXPECT_EQ(imageSize("\xFF\xD8\xFF\xC4"), std::nullopt);
  EXPECT_EQ(imageSize("RIFF....WEBP"), std::nullopt);
  // Four bytes are enough to recognise a GIF, while two bytes of the PNG signature are not enough
  // for a PNG.
  EXPECT_EQ(_imageExtension("GIF8"), "gif");
  EXPECT_EQ(_imageExtension("\x89P"), "");
  // A header that claims 0 × 0, or a picture far taller than a page.
  const std::string zero(64, '1'), tall(64, '2');
  const std::string body =
      bodyOf(noteOf("", {"a", "b"},
                    {BlockSpec{"a", "image", {}, {}, imageBlockAsset(zero, "null.png")},
                     BlockSpec{"b", "image", {}, {}, imageBlockAsset(tall, "hoch.png")}}),
             {{zero, pngOf(0, 0)}, {tall, pngOf(10, 60000)}});
  // A size of zero gives no ratio to scale by, so the fallback of full width at 4:3 is used, as
  // for an unreadable header.
  EXPECT_NE(body.find("<wp:extent cx=\"5486400\" cy=\"4114800\"/>"), std::string::npos);
  // The height limit is the A4 page less its margins: 16838 − 1417 − 1134 = 14287 twentieths of a
  // point, times 635 gives 9,072,245 units. The width shrinks by the same factor, from 10 × 9525 =
  // 95,250 to 1512, with the fraction dropped.
  EXPECT_NE(body.find("<wp:extent cx=\"1512\" cy=\"9072245\"/>"), std::string::npos);
}

TEST(DocxWriter, TextRunsTablesAndForbiddenCharacters) {
  // Three cases are hidden in the data. The row names a cell "gone" that has no block. The
  // attachment carries no file name. The code text consists of characters XML does not allow,
  // encoded as U+FFFE, U+FFFF and a lone surrogate, then "z", then a UTF-8 sequence cut off after
  // its first byte.
  const Json data =
      noteOf("", {"p", "t", "a", "c"},
             {BlockSpec{"p",
                        "paragraph",
                        {textRunOf("a\tb\nc<\x01"), textRunOf(""),
                         textRunOf("x", Json::object({{"bold", true},
                                                      {"italic", true},
                                                      {"underline", true},
                                                      {"strike", true},
                                                      {"inline_code", true},
                                                      {"highlight", true}}))}},
              said("t", "table", "", {"r"}), said("r", "", "", {"c1", "c2", "gone"}),
              BlockSpec{"c1", "", {}, {}, Json::object({{"width", 100}})}, said("c2", "", "", {"x"}),
              said("x", "heading", "Zelle"), said("a", "attachment", ""),
              said("c", "code", "\xEF\xBF\xBE\xEF\xBF\xBF\xED\xA0\x80z\xC3")});
  const std::string body = bodyOf(data);
  // Tab and line break become elements inside the same run, and the control character disappears.
  // The empty run leaves nothing behind, so the formatted run follows directly. The formatting
  // elements come in a fixed order.
  EXPECT_NE(
      body.find(
          "<w:r><w:t xml:space=\"preserve\">a</w:t><w:tab/><w:t xml:space=\"preserve\">b</w:t><w:br/>"
          "<w:t xml:space=\"preserve\">c&lt;</w:t></w:r><w:r><w:rPr><w:b/><w:i/><w:u w:val=\"single\"/>"
          "<w:strike/><w:rFonts w:ascii=\"Consolas\" w:hAnsi=\"Consolas\" w:cs=\"Consolas\"/><w:highlight "
          "w:val=\"yellow\"/></w:rPr>"),
      std::string::npos);
  // A width of 100 pixels becomes 1500 twentieths of a point, 15 for each pixel; a cell without a
  // width gets 2400. The missing cell still counts as a grid column but is not written. An empty
  // cell needs a paragraph, because Word does not accept a cell without one. The heading inside
  // the cell is written without its heading style, and an empty paragraph follows the table.
  EXPECT_NE(
      body.find(
          "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr>"
          "<w:tblGrid><w:gridCol w:w=\"1500\"/><w:gridCol w:w=\"2400\"/><w:gridCol w:w=\"2400\"/></w:tblGrid>"
          "<w:tr><w:tc><w:tcPr><w:tcW w:w=\"1500\" w:type=\"dxa\"/></w:tcPr><w:p/></w:tc><w:tc><w:tcPr>"
          "<w:tcW w:w=\"2400\" w:type=\"dxa\"/></w:tcPr><w:p><w:pPr></w:pPr><w:r><w:t "
          "xml:space=\"preserve\">Zelle</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/>"),
      std::string::npos);
  // Without a name the attachment is called "Datei".
  EXPECT_NE(body.find("Anhang: Datei"), std::string::npos);
  // Only the "z" survives: the forbidden characters and the incomplete sequence are dropped, not
  // replaced.
  EXPECT_NE(
      body.find("<w:pStyle w:val=\"Code\"/></w:pPr><w:r><w:rPr><w:rFonts w:ascii=\"Consolas\" "
                "w:hAnsi=\"Consolas\" w:cs=\"Consolas\"/></w:rPr><w:t xml:space=\"preserve\">z</w:t></w:r>"),
      std::string::npos);
  // Tab, line feed and carriage return are the only characters below the space that XML allows, so
  // they stay while 01, 0B and 1F go. U+FFFD stays too, right at the edge of the two forbidden
  // code points after it.
  EXPECT_EQ(_xml("\"&<>\t\n\r\x01\x0B\x1F\xEF\xBF\xBD"), "&quot;&amp;&lt;&gt;\t\n\r\xEF\xBF\xBD");
}

// Outside readers: Python's zipfile and XML parser, unzip and pandoc.
TEST(DocxWriter, OutsideReadersOpenThePackage) {
  QAVRO_REQUIRE_PROGRAM("/usr/bin/pandoc");
  QAVRO_REQUIRE_PROGRAM("/usr/bin/unzip");
  const std::string png(64, 'f');
  // The table, its row and its cell are separate blocks linked by their child lists, and only the
  // table is named at the top level of the note. The run with \x02 would make the XML unreadable
  // for a strict parser if the character got through.
  std::vector<BlockSpec> blocks = {
      said("h", "heading", "Kapitel", {}, Json::object({{"level", 1}})),
      said("b", "bullet_item", "Punkt", {"bb"}),
      said("bb", "bullet_item", "Unterpunkt"),
      said("n", "numbered_item", "Erstens"),
      BlockSpec{"p",
                "paragraph",
                {textRunOf("Text mit "), linkedRun("Link", "https://example.org/"), textRunOf(" \x02")}},
      said("q", "quote", "Zitat"),
      BlockSpec{"i", "image", {}, {}, imageBlockAsset(png, "bild.png")},
      said("t", "table", "", {"r"}),
      said("r", "", "", {"c"}),
      said("c", "", "", {"x"}),
      said("x", "paragraph", "Zelle"),
  };
  const ImageTable images{{png, pngOf(4, 3)}};
  outside::OutsideFile file(
      "note.docx",
      documentToDocx(noteOf("Titel & Co", {"h", "b", "n", "p", "q", "i", "t"}, blocks), images, {}));
  std::string outline;
  // The script lists the zip entries with their compression and then the paragraphs with their
  // style, which ties the order of the parts to the order of the content.
  ASSERT_TRUE(outside::runCommand(
      "/usr/bin/python3 '" + outside::testScript("docx_outline.py") + "' '" + file.path() + "'", outline));
  // The two numbers after ListParagraph are numId and level, so the bullets are in list 1 and the
  // numbered item in list 2. The text line ends in a space because only the control character
  // after it was removed. The first line with a bare dash is the picture's paragraph, the second
  // the empty one after the table.
  EXPECT_EQ(outline,
            "[Content_Types].xml deflated\n_rels/.rels deflated\ndocProps/core.xml deflated\n"
            "word/_rels/document.xml.rels deflated\nword/document.xml deflated\nword/styles.xml deflated\n"
            "word/numbering.xml deflated\nword/media/" +
                png +
                ".png deflated\nTitle Titel & Co\nHeading1 Kapitel\nListParagraph 1/0 Punkt\n"
                "ListParagraph 1/1 Unterpunkt\nListParagraph 2/0 Erstens\n- Text mit Link \nQuote Zitat\n- \n"
                "table 1x1\n- \n");
  std::string tested;
  // With -t unzip unpacks every entry in memory and compares its checksum, so a damaged entry
  // fails even if no other reader looks at it.
  EXPECT_TRUE(outside::runCommand("/usr/bin/unzip -tq '" + file.path() + "'", tested)) << tested;
  std::string markdown;
  // The -s option is needed for the title, which pandoc writes into the metadata block only for a
  // standalone document. Warnings are thrown away so that just the Markdown is compared.
  ASSERT_TRUE(outside::runCommand("/usr/bin/pandoc -s -f docx -t markdown '" + file.path() + "' 2>/dev/null",
                                  markdown));
  // These show that pandoc understands the structure and not just the text: the styles lead to a
  // heading and a quote, the numbering to a nested and a numbered list, and the relationships to
  // the link address and the image file.
  for (const std::string& expected : std::vector<std::string>{
           "title: Titel & Co", "# Kapitel", "![bild.png](media/" + png + ".png)", "-   Punkt",
           "    -   Unterpunkt", "1.  Erstens", "[Link](https://example.org/)", "> Zitat", "Zelle"})
    EXPECT_NE(markdown.find(expected), std::string::npos) << expected << "\n" << markdown;
}
