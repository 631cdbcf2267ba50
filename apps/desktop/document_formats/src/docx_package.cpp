/*
 * Builds the XML parts of a Word package as strings: content types, relationships, properties,
 * main document, styles and numbering. The functions keep no state; the parts fit together through
 * fixed names and ids, such as rId1 and rId2, numId 1 and the style ids. Callers pass the body,
 * further relationships and further list numbers as finished XML, which is inserted unchanged.
 * Such fragments must therefore be well formed and must not reuse an id given out here.
 */
#include "docx_package.h"

#include "document_formats/docx_writer.h"

namespace qavro::document_formats::docx {
namespace {

constexpr char kPackageRelationshipsNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr char kOfficeRelationshipType[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The three values go into the attributes as they are, so they must already be valid there.
std::string relationship(std::string_view id, std::string_view type, std::string_view target) {
  std::string out = "<Relationship Id=\"";
  return out.append(id)
      .append("\" Type=\"")
      .append(type)
      .append("\" Target=\"")
      .append(target)
      .append("\"/>");
}

std::string contentDefault(std::string_view extension, std::string_view type) {
  std::string out = "<Default Extension=\"";
  return out.append(extension).append("\" ContentType=\"").append(type).append("\"/>");
}

// An override names one part by its absolute path, with a leading slash, and takes precedence over
// the default for its extension.
std::string contentOverride(std::string_view part, std::string_view type) {
  std::string out = "<Override PartName=\"";
  return out.append(part).append("\" ContentType=\"").append(type).append("\"/>");
}

// What a style names besides itself: the style it is based on (Normal),
// the style of the next paragraph (Normal), and whether it is a quick style.
struct StyleLinks {
  bool basedOn = false;
  bool next = false;
  bool quick = false;
};

// One style: its head, then the properties as given.
std::string style(std::string_view type, std::string_view id, std::string_view name, StyleLinks links,
                  std::string_view properties) {
  std::string out = "<w:style w:type=\"";
  out.append(type).append("\"");
  // Marks the style used by paragraphs that name none.
  if (id == "Normal") out += " w:default=\"1\"";
  out.append(" w:styleId=\"").append(id).append("\"><w:name w:val=\"").append(name).append("\"/>");
  // Name, basedOn, next, qFormat and then the properties is the order the schema demands.
  if (links.basedOn) out += "<w:basedOn w:val=\"Normal\"/>";
  if (links.next) out += "<w:next w:val=\"Normal\"/>";
  if (links.quick) out += "<w:qFormat/>";
  return out.append(properties).append("</w:style>");
}

// The outline level counts from 0, so heading 2 writes 1. The paragraph fragment lands between
// w:keepNext and w:outlineLvl, so it may hold only elements that the schema allows there, such as
// w:spacing.
std::string headingStyle(int level, std::string_view paragraph, std::string_view run) {
  const std::string number = std::to_string(level);
  return style("paragraph", "Heading" + number, "heading " + number, {true, true, true},
               "<w:pPr><w:keepNext/>" + std::string(paragraph) + "<w:outlineLvl w:val=\"" +
                   std::to_string(level - 1) + "\"/></w:pPr><w:rPr>" + std::string(run) + "</w:rPr>");
}

std::string tableBorder(std::string_view side) {
  // Border widths count eighths of a point, so 4 is half a point.
  return "<w:" + std::string(side) + " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"BFBFBF\"/>";
}

}  // namespace

// Each flag must be set if the package holds an image with that extension, since a part without a
// content type makes the package invalid. JPEG files must end in "jpeg", as "jpg" is not declared.
std::string contentTypes(bool png, bool jpeg, bool gif) {
  std::string out = kDeclaration;
  out += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">";
  out += contentDefault("rels", "application/vnd.openxmlformats-package.relationships+xml");
  // The general type for .xml files; the overrides below give the Word and property parts their
  // specific ones.
  out += contentDefault("xml", "application/xml");
  if (png) out += contentDefault("png", "image/png");
  if (jpeg) out += contentDefault("jpeg", "image/jpeg");
  if (gif) out += contentDefault("gif", "image/gif");
  out += contentOverride("/word/document.xml",
                         "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml");
  out += contentOverride("/word/styles.xml",
                         "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml");
  out += contentOverride("/word/numbering.xml",
                         "application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml");
  out += contentOverride("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
  return out + "</Types>";
}

std::string packageRelationships() {
  std::string out = kDeclaration;
  out.append("<Relationships xmlns=\"").append(kPackageRelationshipsNs).append("\">");
  // Targets here are relative to the package root, unlike the part names in contentTypes, which
  // begin with a slash.
  out += relationship("rId1", std::string(kOfficeRelationshipType) + "officeDocument", "word/document.xml");
  out += relationship("rId2",
                      "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
                      "docProps/core.xml");
  return out + "</Relationships>";
}

std::string coreProperties(std::string_view title) {
  std::string out = kDeclaration;
  out +=
      "<cp:coreProperties "
      "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>";
  // The title goes through _xml, so callers pass plain text here and not a finished fragment.
  return out.append(_xml(title)).append("</dc:title></cp:coreProperties>");
}

// The ids rId1 and rId2 are taken, so the relationships passed in must use others, for example
// from rId3 on. Targets are relative to the folder of the main document, hence "styles.xml"
// without "word/".
std::string documentRelationships(std::string_view relationships) {
  std::string out = kDeclaration;
  out.append("<Relationships xmlns=\"").append(kPackageRelationshipsNs).append("\">");
  out += relationship("rId1", std::string(kOfficeRelationshipType) + "styles", "styles.xml");
  out += relationship("rId2", std::string(kOfficeRelationshipType) + "numbering", "numbering.xml");
  return out.append(relationships).append("</Relationships>");
}

// The root declares the prefixes w, r, wp, a and pic, so the body may use them without
// declarations of its own. The section properties must be the last child of w:body, which is why
// they follow the body. Lengths there are twentieths of a point, about 567 to a centimetre: 1417
// is 2.5 cm.
std::string documentPart(std::string_view body) {
  std::string out = kDeclaration;
  out.append("<w:document xmlns:w=\"").append(kMainNs).append("\" xmlns:r=\"").append(kRelationshipsNs);
  out.append("\" xmlns:wp=\"").append(kDrawingNs).append("\" xmlns:a=\"").append(kDrawingMainNs);
  out.append("\" xmlns:pic=\"").append(kPictureNs).append("\"><w:body>").append(body);
  // A4 portrait; margins 2.5 cm, 2 cm at the bottom; header and footer 1.25 cm.
  out +=
      "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1417\" w:right=\"1417\" "
      "w:bottom=\"1134\" w:left=\"1417\" w:header=\"708\" w:footer=\"708\" w:gutter=\"0\"/></w:sectPr>";
  return out + "</w:body></w:document>";
}

// Font sizes are in half points, so 22 is 11 pt. Spacing is in twentieths of a point, so 120 is 6
// pt, and an automatic line value counts 240 as one line, so 276 is 1.15 lines.
std::string stylesPart() {
  std::string out = kDeclaration;
  out.append("<w:styles xmlns:w=\"").append(kMainNs).append("\">");
  out +=
      "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\" "
      "w:cs=\"Calibri\"/>"
      "<w:sz w:val=\"22\"/><w:lang w:val=\"de-DE\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>"
      "<w:spacing w:after=\"120\" w:line=\"276\" "
      "w:lineRule=\"auto\"/></w:pPr></w:pPrDefault></w:docDefaults>";
  out += style("paragraph", "Normal", "Normal", {false, false, true}, "");
  out += style("paragraph", "Title", "Title", {true, true, true},
               "<w:pPr><w:spacing w:after=\"240\"/></w:pPr><w:rPr><w:sz w:val=\"48\"/><w:b/></w:rPr>");
  // The ids and names of the headings, Title and Quote are ones that the note reader recognises.
  out += headingStyle(1, "<w:spacing w:before=\"360\" w:after=\"120\"/>", "<w:b/><w:sz w:val=\"36\"/>");
  out += headingStyle(2, "<w:spacing w:before=\"280\" w:after=\"100\"/>", "<w:b/><w:sz w:val=\"30\"/>");
  out += headingStyle(3, "<w:spacing w:before=\"240\" w:after=\"80\"/>", "<w:b/><w:sz w:val=\"26\"/>");
  out += headingStyle(4, "", "<w:b/><w:i/>");
  out += headingStyle(5, "", "<w:b/>");
  out += headingStyle(6, "", "<w:i/>");
  // Contextual spacing drops the gap between neighbouring paragraphs of this same style, so list
  // items stand close together.
  out += style("paragraph", "ListParagraph", "List Paragraph", {true, false, true},
               "<w:pPr><w:spacing w:after=\"40\"/><w:contextualSpacing/></w:pPr>");
  out += style("paragraph", "Quote", "Quote", {true, false, true},
               "<w:pPr><w:ind w:left=\"567\"/><w:pBdr><w:left w:val=\"single\" w:sz=\"12\" w:space=\"8\" "
               "w:color=\"BBBBBB\"/></w:pBdr></w:pPr><w:rPr><w:i/><w:color w:val=\"555555\"/></w:rPr>");
  // No space after and single line height let consecutive code paragraphs look like one shaded
  // block.
  out += style("paragraph", "Code", "Code", {true, false, false},
               "<w:pPr><w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"F2F2F2\"/>"
               "<w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr><w:rPr><w:rFonts "
               "w:ascii=\"Consolas\" w:hAnsi=\"Consolas\" w:cs=\"Consolas\"/><w:sz w:val=\"20\"/></w:rPr>");
  // No links, because Normal is a paragraph style and a style can only be based on one of its own
  // type. The same holds for the table style below.
  out += style("character", "Hyperlink", "Hyperlink", {},
               "<w:rPr><w:color w:val=\"0563C1\"/><w:u w:val=\"single\"/></w:rPr>");
  out += style("table", "TableGrid", "Table Grid", {},
               "<w:tblPr><w:tblBorders>" + tableBorder("top") + tableBorder("left") + tableBorder("bottom") +
                   tableBorder("right") + tableBorder("insideH") + tableBorder("insideV") +
                   "</w:tblBorders><w:tblCellMar><w:left w:w=\"108\" w:type=\"dxa\"/><w:right w:w=\"108\" "
                   "w:type=\"dxa\"/></w:tblCellMar></w:tblPr>");
  return out + "</w:styles>";
}

// The schema wants all abstract definitions before the first w:num, so the fragment passed in may
// hold only w:num elements, with ids other than 1. Number 1 is the shared bullet list; numbered
// lists can refer to abstract definition 1.
std::string numberingPart(std::string_view numbering) {
  std::string out = kDeclaration;
  out.append("<w:numbering xmlns:w=\"").append(kMainNs).append("\">");
  out += _abstractNumbering(0, true);
  out += _abstractNumbering(1, false);
  out += "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>";
  return out.append(numbering).append("</w:numbering>");
}

}  // namespace qavro::document_formats::docx

namespace qavro::document_formats {

std::string _abstractNumbering(int id, bool bullet) {
  static constexpr const char* kBullets[] = {"\xE2\x80\xA2", "\xE2\x97\xA6", "\xE2\x96\xAA"};  // • ◦ ▪
  static constexpr const char* kNumberFormats[] = {"decimal", "lowerLetter", "lowerRoman"};
  std::string out = "<w:abstractNum w:abstractNumId=\"" + std::to_string(id) +
                    "\"><w:multiLevelType w:val=\"hybridMultilevel\"/>";
  // Word lists have nine levels. The three symbols or formats repeat, so the fourth level is
  // decimal again.
  for (int i = 0; i < 9; ++i) {
    const std::string format = bullet ? "bullet" : kNumberFormats[i % 3];
    // "%2." is a placeholder that Word replaces with the counter of the second level. Placeholders
    // count from 1 while w:ilvl counts from 0, hence the i + 1.
    const std::string text = bullet ? kBullets[i % 3] : "%" + std::to_string(i + 1) + ".";
    // Each level moves in by 360 twentieths of a point: the first has its text at 720 and its
    // marker at 360, the third its text at 1440.
    out += "<w:lvl w:ilvl=\"" + std::to_string(i) + "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"" + format +
           "\"/><w:lvlText w:val=\"" + text + "\"/><w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"" +
           std::to_string(720 + 360 * i) + "\" w:hanging=\"360\"/></w:pPr></w:lvl>";
  }
  return out + "</w:abstractNum>";
}

}  // namespace qavro::document_formats
